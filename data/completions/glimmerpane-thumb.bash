# bash completion for glimmerpane-thumb: its options, the flavour names after --flavour, and
# file names (every word after -- is one). Works with or without the bash-completion package.
_glimmerpane_thumb() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]:-}
  local i filling="" ended=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --) ended=1 ;;
      --fill-cache) filling=1 ;;
    esac
  done
  COMPREPLY=()
  # "--flavour=x" reaches here as "--flavour" "=" "x" (= is a word break), or whole.
  if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  fi
  if [[ -z $ended ]]; then
    case $prev in
      --flavour)
        mapfile -t COMPREPLY < <(compgen -W 'normal large x-large xx-large' -- "$cur")
        return 0
        ;;
      --width | --height | --size) return 0 ;;
    esac
    if [[ $cur == -* ]]; then
      local options='--width --height --size --no-transparency --no-cache --fill-cache --help --version --'
      [[ -n $filling ]] && options='--flavour --'
      mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
      return 0
    fi
  fi
  # Files and folders; "-" (standard output) is typed, not offered.
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  return 0
}
complete -F _glimmerpane_thumb glimmerpane-thumb
