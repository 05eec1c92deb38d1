# bash completion for qrngen, installed as
# share/bash-completion/completions/qrngen, where bash-completion finds it
# when a line starts with qrngen.

_qrngen() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    --settings) _filedir ini; return ;;
    --pch) _filedir pch; return ;;
    --obj) _filedir obj; return ;;
    --log) _filedir; return ;;
    --out-dir) _filedir -d; return ;;
    --sarif) _filedir sarif; return ;;
    --diagnostics-format) COMPREPLY=($(compgen -W 'text json' -- "$cur")); return ;;
    --max-problems | -j | --jobs) return ;;
  esac
  $split && return

  # After --, every word is a file.
  local i
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      _filedir obj
      return
    fi
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--settings --no-settings --pch --no-pch --obj --no-obj
      --log --out-dir -q --quiet --fail-on-error --check --diagnostics-format --sarif
      --max-problems -j --jobs -h --help --version' -- "$cur"))
    return
  fi
  _filedir obj
}
complete -F _qrngen qrngen
