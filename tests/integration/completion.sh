#!/usr/bin/env bash
# The bash completion of both tools as an interactive shell runs it:
# bash-completion's helpers, then completion/qrngen.bash and qrndump.bash,
# whose functions are called with the words of a command line as bash hands
# them over, in a folder of sample files. Each must offer exactly the
# options its tool's --help names.
#
#   completion.sh SOURCE QRNGEN QRNDUMP WORK
#
# QRNDUMP is empty when qrndump was not built; its completion is then not
# tried.
source=$1 qrngen=$2 qrndump=$3 work=$4
export LC_ALL=C
source /usr/share/bash-completion/bash_completion || exit 1
source "$source/completion/qrngen.bash" || exit 1
source "$source/completion/qrndump.bash" || exit 1

rm -rf "$work"
mkdir -p "$work/sub"
cd "$work" || exit 1
touch a.ini b.obj C.OBJ d.txt e.pch ./-x.obj

# The candidates for the last word of a line, sorted, on one line; the
# function is the one registered for the line's command. Bash makes "=" a
# word of its own ("--settings=a" is "--settings", "=", "a") and the line
# tells the completion that no blank stood around it.
candidates() {
  local fn
  fn=$(complete -p "$1" | sed -E 's/.* -F ([^ ]+) .*/\1/')
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_LINE=${COMP_LINE// = /=}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

failed=0
# expect CANDIDATES WORD...: the line of those words completes to them.
expect() {
  local expected=$1 got
  shift
  got=$(candidates "$@")
  if [[ $got != "$expected" ]]; then
    echo "FAILED: \"$*<TAB>\" offers \"$got\", not \"$expected\""
    failed=1
  fi
}
# The options a tool's --help names, as its completion should offer them.
help_options() {
  "$1" --help | grep -oE '(^|[ ,|])--?[a-z][a-z-]*' | sed -E 's/^[ ,|]//' | sort -u | paste -sd ' '
}

expect "--pch" qrngen --pc
expect "--no-obj --no-pch --no-settings" qrngen --no-
expect "$(help_options "$qrngen")" qrngen -
expect "-x.obj C.OBJ b.obj sub" qrngen ""
expect "a.ini sub" qrngen --settings ""
expect "a.ini" qrngen --settings = a
expect "e.pch sub" qrngen --pch ""
expect "sub" qrngen --out-dir ""
# After --, a word that starts with - is a file.
expect "-x.obj" qrngen -- -
if [[ -n $qrndump ]]; then
  expect "--tables" qrndump --ta
  expect "$(help_options "$qrndump")" qrndump -
  expect "" qrndump --proc ""
  expect "-x.obj C.OBJ b.obj sub" qrndump ""
fi
((failed == 0)) && echo "every line completes as it should"
exit $failed
