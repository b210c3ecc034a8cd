#!/bin/bash
# The bash completion of glimmerpane-thumb, driven as bash drives it: COMP_WORDS and COMP_CWORD
# set, the function called, COMPREPLY compared. Each row: the words typed (the last is the one
# being completed), then what must be offered.
# Usage: completion_test.sh data/completions/glimmerpane-thumb.bash
set -u
source "$1"
function=$(complete -p glimmerpane-thumb | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "FAIL: no completion function registered for glimmerpane-thumb"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pictures/holiday"
touch "$work/pictures/a b.png" "$work/pictures/-dash.jpg"
cd "$work"
failed=0
check() {  # check "WANT" WORD...
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function" glimmerpane-thumb "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$*' offered '$got', expected '$want'"
    failed=1
  fi
}
check 'x-large|xx-large' glimmerpane-thumb --fill-cache --flavour x
check 'large|normal|x-large|xx-large' glimmerpane-thumb --fill-cache --flavour ''
check 'x-large|xx-large' glimmerpane-thumb --fill-cache --flavour = x
check '--flavour' glimmerpane-thumb --fill-cache --fl
check '--fill-cache' glimmerpane-thumb --fi
check '--no-cache|--no-transparency' glimmerpane-thumb --no
check '--version' glimmerpane-thumb --v
check '' glimmerpane-thumb --width ''
check 'pictures' glimmerpane-thumb pic
check 'pictures/-dash.jpg|pictures/a b.png|pictures/holiday' glimmerpane-thumb --no-cache pictures/
# After --, a dash starts a file name.
check 'pictures/-dash.jpg' glimmerpane-thumb -- pictures/-
[ "$failed" -eq 0 ] && echo "PASS: completion rows"
exit "$failed"
