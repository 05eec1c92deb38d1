# bash completion for qrndump, installed as
# share/bash-completion/completions/qrndump, where bash-completion finds it
# when a line starts with qrndump.

_qrndump() {
  local cur prev words cword
  _init_completion || return

  # A procedure's name or an address: nothing on the disk to offer.
  case $prev in
    --proc | --addr) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--tables --proc --addr --problems --json -h --help
      --version' -- "$cur"))
    return
  fi
  _filedir obj
}
complete -F _qrndump qrndump
