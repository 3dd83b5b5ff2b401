# SPDX-License-Identifier: MIT
# bash completion for charshift-cluster                   -*- shell-script -*-
#
# Its own options and folders before --; after --, charshift's options,
# completed by charshift's own completion when it can be loaded.

_charshift_cluster() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev= i
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] || continue
    # bash-completion loads charshift's completion on demand; without it,
    # the file installed beside this one.
    if ! declare -F _charshift >/dev/null; then
      if declare -F __load_completion >/dev/null; then
        __load_completion charshift
      elif [[ -r ${BASH_SOURCE[0]%/*}/charshift ]]; then
        source "${BASH_SOURCE[0]%/*}/charshift"
      elif [[ -r ${BASH_SOURCE[0]%/*}/charshift.bash ]]; then
        source "${BASH_SOURCE[0]%/*}/charshift.bash"
      fi
    fi
    declare -F _charshift >/dev/null || return
    # The words after --, as a command line of charshift's own.
    local line=${COMP_LINE:0:COMP_POINT}
    local COMP_LINE="charshift ${line#*[[:space:]]--[[:space:]]}"
    local COMP_POINT=${#COMP_LINE}
    local -a COMP_WORDS=(charshift "${COMP_WORDS[@]:i+1}")
    local COMP_CWORD=$((COMP_CWORD - i))
    _charshift
    return
  done

  case $prev in
    --scheduler)
      return
      ;;
    --files-from)
      while IFS= read -r i; do COMPREPLY+=("$i"); done < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    while IFS= read -r i; do COMPREPLY+=("$i"); done < <(compgen -W '--scheduler --files-from --help -h --' -- "$cur")
  else
    while IFS= read -r i; do COMPREPLY+=("$i"); done < <(compgen -d -- "$cur")
    compopt -o filenames 2>/dev/null
  fi
}

complete -F _charshift_cluster charshift-cluster
