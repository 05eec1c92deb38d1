#!/usr/bin/env bash
# Runs two builds of qrngen on the same object files and reports every file
# on which they differ in any output: the written-back object file, the stack
# map, the error log, standard output, standard error or the exit status.
# A change that is meant to leave the tool's behaviour alone (a faster design,
# a clean-up) must give no difference on the fuzz corpus, the fuzzer's
# findings, the benchmark files and many generated files.
#
#   bench/compare.sh OLD_QRNGEN NEW_QRNGEN FILE_OR_FOLDER...
#
# Each build is copied into a folder of its own with a settings file that
# turns both outputs on (examples/qrngen.ini), and each file is run on a fresh
# copy named x.obj. Exit status 0 when nothing differs, 1 otherwise.
set -euo pipefail

if (($# < 3)); then
  echo "usage: bench/compare.sh OLD_QRNGEN NEW_QRNGEN FILE_OR_FOLDER..." >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for side in old new; do
  mkdir -p "$work/$side/bin"
  cp "$1" "$work/$side/bin/qrngen"
  cp "$root/examples/qrngen.ini" "$work/$side/bin/qrngen.ini"
  shift
done

# One line per run: every output's checksum and the exit status.
outputs() {
  local side=$1 file=$2 dir=$work/$1/run status=0
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$file" "$dir/x.obj"
  (cd "$dir" && timeout 300 "$work/$side/bin/qrngen" x.obj >stdout 2>stderr) || status=$?
  echo "status $status"
  for out in x.obj x.pch x.err stdout stderr; do
    if [ -e "$dir/$out" ]; then
      echo "$out $(sha256sum <"$dir/$out" | cut -c1-16) $(stat -c %s "$dir/$out")"
    else
      echo "$out none"
    fi
  done
}

files=0
differ=0
while IFS= read -r -d '' file; do
  files=$((files + 1))
  if ! diff <(outputs old "$file") <(outputs new "$file") >"$work/diff"; then
    differ=$((differ + 1))
    echo "DIFFERS: $file"
    sed 's/^/  /' "$work/diff"
  fi
done < <(find "$@" -type f -print0 | sort -z)

echo "$files files, $differ differ"
((differ == 0))
