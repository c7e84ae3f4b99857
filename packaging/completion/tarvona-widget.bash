# bash completion for tarvona-widget                           -*- shell-script -*-
#
# Commands, their options and the values those take. The packaging tests hold the command
# list against `tarvona-widget --help`.

_tarvona_widget()
{
    local cur prev words cword
    _init_completion || return

    local commands='control control-state gallery render show timeline watch widgets'
    local with_value='--family --out --format --appearance --scale --at --snapshot'

    # The command and its first argument, skipping options and the values they take.
    local i command='' arg='' skip=''
    for ((i = 1; i < cword; i++)); do
        if [[ -n $skip ]]; then skip=''; continue; fi
        case ${words[i]} in
            -*) [[ " $with_value " == *" ${words[i]} "* ]] && skip=1 ;;
            *) if [[ -z $command ]]; then command=${words[i]}; elif [[ -z $arg ]]; then arg=${words[i]}; fi ;;
        esac
    done

    case $prev in
        --family) COMPREPLY=($(compgen -W 'small medium large' -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W 'png svg' -- "$cur")); return ;;
        --appearance) COMPREPLY=($(compgen -W 'light dark' -- "$cur")); return ;;
        --out | --snapshot) _filedir; return ;;
        --at | --scale) return ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi
    local render='--appearance --scale' snapshot='--at --snapshot' options='' words_here=''
    case $command in
        render) options="--family --out --preview $snapshot $render" ;;
        show) options="--family --appearance --scale --snapshot" ;;
        watch) options="--out --family --format --snapshot $render" ;;
        gallery) options="--out --format --at $render" ;;
        timeline) options=$snapshot ;;
        control)
            if [[ -z $arg ]]; then words_here='limit full open'
            elif [[ $arg == limit && $prev == limit ]]; then words_here='on off'
            fi
            ;;
        control-state)
            if [[ -z $arg ]]; then words_here='limit'; else options='--preview'; fi
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$words_here" -- "$cur"))
    fi
} &&
    complete -F _tarvona_widget tarvona-widget

# ex: filetype=sh
