# bash completion for norvex; installed as share/bash-completion/completions/norvex.
_norvex() {
  local cur prev command
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD - 1]}"
  command="${COMP_WORDS[1]}"
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "init mount unmount umount status passwd check adopt ls cat export import --help --version" -- "$cur"))
    return
  fi
  case "$prev" in
  -k | --key-file | --passfile | --new-passfile | --log-file | --daemon)
    COMPREPLY=($(compgen -f -- "$cur"))
    return
    ;;
  -m | --method)
    COMPREPLY=($(compgen -W "AES_CTR_128 AES_CTR_256" -- "$cur"))
    return
    ;;
  --log-level)
    COMPREPLY=($(compgen -W "FATAL ERROR WARNING INFO DEBUG VERB" -- "$cur"))
    return
    ;;
  --extpass | -q | --quota | -l | --label | -o | --fuse-options | --scrypt-n)
    return
    ;;
  esac
  local options
  case "$command" in
  init) options="--key-file --method --passfile --extpass --scrypt-n --help" ;;
  mount) options="--key-file --method --label --quota --log-level --log-file --log-console --foreground --read-only
    --allow-nonempty --keep-mountpoint --passfile --extpass --fuse-options --console --daemon --help" ;;
  passwd) options="--key-file --passfile --extpass --new-passfile --scrypt-n --help" ;;
  adopt) options="--key-file --method --passfile --extpass --help" ;;
  ls | cat | export | import) options="--key-file --method --passfile --extpass --help" ;;
  unmount | umount)
    if [[ "$cur" != -* ]]; then
      COMPREPLY=($(awk '$3 == "fuse.norvex" { print $2 }' /proc/self/mounts | grep -- "^$cur"))
      return
    fi
    options="--lazy --help"
    ;;
  status) options="--help" ;;
  check) options="--key-file --passfile --extpass --repair --help" ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ "$command" == import ]]; then
    COMPREPLY=($(compgen -f -- "$cur")) # the source may be a file; paths in the drive are not known here
  else
    COMPREPLY=($(compgen -d -- "$cur"))
  fi
}
complete -F _norvex norvex
