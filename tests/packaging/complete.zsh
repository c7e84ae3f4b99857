# zsh -f complete.zsh COMPLETION_DIR OUT_DIR LINE...: for each LINE, the words zsh's completion
# system offers at its end go to OUT_DIR/N.done (one a line; N counts from 1).
#
# An interactive zsh on a pseudo-terminal (zsh/zpty) with only the base completion functions and
# COMPLETION_DIR on its fpath types each LINE and a tab. compadd is wrapped to write down the
# matches each call adds, and tab runs completion and then names the file done, which is what
# this script waits for: completing with more keys already typed would be cut short.
zmodload zsh/zpty || exit 1
dir=$1 out=$2
shift 2
# Waits at most 60 s for a file the shell writes.
await() { local i; for i in {1..6000}; do [[ -e $1 ]] && return 0; sleep 0.01; done; return 1 }
fndir=$out/functions
mkdir -p $fndir
for f in compinit compaudit compdump compinstall; do ln -s /usr/share/zsh/functions/Completion/$f $fndir/$f; done
zpty shell zsh -f -i
zpty -w shell "PS1=''; unsetopt beep; fpath=(${(q)dir} ${(q)fndir} /usr/share/zsh/functions/Completion/Base); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'compadd() { if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi; local -a m; builtin compadd -O m "$@"; (( $#m )) && print -rl -- $m >> $capture; builtin compadd "$@"; }'
zpty -w shell '_capture_complete() { : > $capture; zle complete-word; mv -f -- $capture $capture.done }; zle -N _capture_complete; bindkey "^I" _capture_complete'
zpty -w shell ": > ${(q)out}/ready"
await $out/ready || exit 1
n=0
for line in "$@"; do
  (( n++ ))
  zpty -w shell "capture=${(q)out}/$n; : > ${(q)out}/$n.set"
  await $out/$n.set || exit 1
  zpty -w -n shell "$line"$'\t'
  await $out/$n.done || exit 1
  zpty -w -n shell $'\x15'
done
zpty -d shell
