# SPDX-License-Identifier: MIT
# bash completion for charshift                           -*- shell-script -*-
#
# Encoding names and transliterator ids come from the charshift being
# completed, so they are always those of the ICU it runs with.

_charshift_options='-h -? --help -V --version -s --silent -v --verbose
  -l --list --list-code --default-code -L --list-transliterators --canon
  -x --to-callback -c --from-callback -i --callback --fallback --no-fallback
  -b --block-size -f --from-code -t --to-code --add-signature
  --remove-signature -o --output'

_charshift_error_actions='substitute skip stop escape escape-icu escape-java
  escape-c escape-xml escape-xml-hex escape-xml-dec escape-unicode'

# Sets COMPREPLY to the words of $1 that begin with $2, once each (ICU gives
# some aliases to two converters), without letting the shell split or glob
# them again.
_charshift_reply_words() {
  local words=$1 cur=$2 reply
  local -A seen=()
  COMPREPLY=()
  while IFS= read -r reply; do
    [[ -n ${seen["$reply"]+set} ]] && continue
    seen["$reply"]=1
    COMPREPLY+=("$reply")
  done < <(compgen -W "$words" -- "$cur")
  # ICU's aliases hold ':' and '=' ("ISO_8859-1:1987"); readline replaces only
  # what follows the last of them that breaks words, so drop what precedes.
  local breaks=${COMP_WORDBREAKS//[^:=]/}
  if [[ -n $breaks && $cur == *["$breaks"]* ]]; then
    local head=${cur%"${cur##*["$breaks"]}"} i
    for i in "${!COMPREPLY[@]}"; do
      COMPREPLY[i]=${COMPREPLY[i]#"$head"}
    done
  fi
}

_charshift_reply_files() {
  local cur=$1 reply
  COMPREPLY=()
  while IFS= read -r reply; do
    COMPREPLY+=("$reply")
  done < <(compgen -f -- "$cur")
  # Only meaningful inside a real completion; harmless to skip elsewhere.
  compopt -o filenames 2>/dev/null
}

_charshift() {
  # Bash splits "ISO_8859-1:1987" into three words; join back the pieces that
  # COMP_LINE shows with no blank between them.
  local line=${COMP_LINE:0:COMP_POINT} trimmed i
  local -a words=()
  for ((i = 0; i <= COMP_CWORD; i++)); do
    trimmed=${line#"${line%%[![:space:]]*}"}
    if ((i > 0 && ${#trimmed} == ${#line})); then
      words[-1]+=${COMP_WORDS[i]}
    else
      words+=("${COMP_WORDS[i]}")
    fi
    line=${trimmed#"${COMP_WORDS[i]}"}
  done
  local cur=${words[-1]} prev=
  ((${#words[@]} > 1)) && prev=${words[-2]}

  local program=${COMP_WORDS[0]}
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  type -P -- "$program" >/dev/null || program=charshift

  case $prev in
    -f | --from-code | -t | --to-code | --list-code)
      _charshift_reply_words "$("$program" -l 2>/dev/null)" "$cur"
      return
      ;;
    -x)
      _charshift_reply_words "$("$program" -L 2>/dev/null)" "$cur"
      return
      ;;
    --to-callback | --from-callback | --callback)
      _charshift_reply_words "$_charshift_error_actions" "$cur"
      return
      ;;
    -b | --block-size)
      COMPREPLY=()
      return
      ;;
    -o | --output)
      _charshift_reply_files "$cur"
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    _charshift_reply_words "$_charshift_options" "$cur"
  else
    _charshift_reply_files "$cur"
  fi
}

complete -F _charshift charshift
