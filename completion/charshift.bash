# SPDX-License-Identifier: MIT
# bash completion for charshift                           -*- shell-script -*-
#
# Encoding names and transliterator ids come from the charshift being
# completed, so they are always those of the ICU it runs with.

_charshift_options='-h -? --help -V --version -s --silent -v --verbose
  -l --list --list-code --default-code -L --list-transliterators --canon
  -x --to-callback -c --from-callback -i --callback --fallback --no-fallback
  -b --block-size -f --from-code -t --to-code --add-signature
  --remove-signature -o --output --in-place --output-dir --files0-from'

_charshift_error_actions='substitute skip stop escape escape-icu escape-java
  escape-c escape-xml escape-xml-hex escape-xml-dec escape-unicode'

# Sets COMPREPLY to the words of $1 that begin with $2, once each (ICU gives
# some aliases to two converters). With $3 = nocase a word matches whatever
# the case of $2 and is offered as listed, once whatever its case (ICU looks
# names up without regard to case, and lists GB18030 also as gb18030).
_charshift_reply_words() {
  local cur=$2 fold=${3:-} prefix=$2 word key
  local -a words
  local -A seen=()
  COMPREPLY=()
  # read splits at blanks without globbing the words.
  IFS=$' \t\n' read -r -d '' -a words <<<"$1"
  [[ $fold == nocase ]] && prefix=${prefix,,}
  for word in "${words[@]}"; do
    key=$word
    [[ $fold == nocase ]] && key=${key,,}
    [[ ${key:0:${#prefix}} == "$prefix" && -z ${seen["$key"]+set} ]] || continue
    seen["$key"]=1
    COMPREPLY+=("$word")
  done
  # ICU's aliases hold ':' and '=' ("ISO_8859-1:1987"); readline replaces only
  # what follows the last of them that breaks words, so drop what precedes,
  # which is as long in every reply as in what was typed.
  local breaks=${COMP_WORDBREAKS//[^:=]/}
  if [[ -n $breaks && $cur == *["$breaks"]* ]]; then
    local head=${cur%"${cur##*["$breaks"]}"} i
    for i in "${!COMPREPLY[@]}"; do
      COMPREPLY[i]=${COMPREPLY[i]:${#head}}
    done
  fi
}

# The transliterator ids, and each "Any-X" also as "X", the form ICU reads
# the same way and the one users type (NFKD, Latin).
_charshift_transliterators() {
  local id
  for id in $("$1" -L 2>/dev/null); do
    printf '%s\n' "$id"
    [[ $id == Any-* ]] && printf '%s\n' "${id#Any-}"
  done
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
  local reply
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
    -f | --from-code)
      # auto: the encoding of each input detected.
      _charshift_reply_words "auto $("$program" -l 2>/dev/null)" "$cur" nocase
      return
      ;;
    -t | --to-code | --list-code)
      _charshift_reply_words "$("$program" -l 2>/dev/null)" "$cur" nocase
      return
      ;;
    -x)
      _charshift_reply_words "$(_charshift_transliterators "$program")" "$cur" nocase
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
    -o | --output | --files0-from)
      _charshift_reply_files "$cur"
      return
      ;;
    --output-dir)
      COMPREPLY=()
      while IFS= read -r reply; do
        COMPREPLY+=("$reply")
      done < <(compgen -d -- "$cur")
      compopt -o filenames 2>/dev/null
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
