# SPDX-License-Identifier: MIT
# Usage: zsh -f zsh_complete.zsh COMPLETION_DIR LINE [DUMP]
#
# Types LINE into an interactive zsh whose completion system (compinit) finds
# its functions first in COMPLETION_DIR, presses Tab, and prints what the
# completion offered: each word that compadd added ("match: WORD"), and the
# display strings it was given with them ("display: TEXT"), which carry the
# descriptions of options. With DUMP, compinit keeps its index of the
# completion functions in that file and reads it back on later runs.
zmodload zsh/zpty || exit 2
emulate -L zsh

local dir=$1 line=$2 dump=(-D)
(( $# > 2 )) && dump=(-d $3)
local record=$(mktemp) setup=$(mktemp)

# compadd -O stores the words that match what was typed instead of adding
# them; a call that already stores or filters its words is passed on as is.
cat >$setup <<SETUP
fpath=(${(q)dir} \$fpath)
autoload -Uz compinit && compinit -u ${(q)dump}
unsetopt auto_list auto_menu list_ambiguous
zstyle ':completion:*' list-grouped no
stty columns 1000
compadd() {
  if (( \${@[(I)-[OAD]*]} )); then builtin compadd "\$@"; return; fi
  local -a matched
  builtin compadd -O matched "\$@"
  local i
  for i in {1..\$#}; do
    if [[ \${@[i]} == -d ]]; then
      print -rl -- "display: "\${^\${(P)@[i+1]}} >>${(q)record}
    fi
  done
  (( \$#matched )) && print -rl -- "match: "\${^matched} >>${(q)record}
  builtin compadd "\$@"
}
# Typed before the line editor runs, keys would meet the terminal's own line
# discipline; this says when it has started.
zle-line-init() { print -n READY-\$((6 * 7)) }
zle -N zle-line-init
SETUP

zpty z zsh -f -i || exit 2
local out
zpty -w z "source ${(q)setup}"
zpty -r z out '*READY-42*' || exit 3
zpty -w -n z "$line"$'\t'$'\C-u'
zpty -w z 'print DONE-$((6 * 7)); exit'
zpty -r z out '*DONE-42*' || exit 3
zpty -d z
cat $record
rm -f -- $record $setup
