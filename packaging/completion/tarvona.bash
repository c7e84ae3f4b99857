# bash completion for tarvona                                  -*- shell-script -*-
#
# Commands, their options, the settings of `tarvona set` with their usual values, and for
# `tarvona app` the names of the apps in the last seven days of history (the first column of
# `tarvona export apps`). The packaging tests hold the command lists against `tarvona --help`.

# The apps of the recent history, one a line. Names come from other programs, so they are never
# handed to compgen -W (which would expand them) but matched here as plain text.
_tarvona_app_names()
{
    tarvona export apps --since 7d 2>/dev/null | awk '
        NR == 1 { next }
        /^"/ {
            s = substr($0, 2); name = ""
            while ((i = index(s, "\"")) > 0) {
                name = name substr(s, 1, i - 1)
                if (substr(s, i + 1, 1) != "\"") break
                name = name "\""; s = substr(s, i + 2)
            }
            print name; next
        }
        { sub(/,.*/, ""); print }'
}

_tarvona()
{
    local cur prev words cword
    _init_completion -n : || return

    local commands='act advise app apps charger conflicts devices export health insights open-url predict probe record report set status today tray'
    local with_value='--days --html --since --out --textfile --interval --count --target --hours --for --format'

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
        --html | --out) _filedir; return ;;
        --textfile) _filedir -d; return ;;
        --format) COMPREPLY=($(compgen -W 'waybar plain' -- "$cur")); return ;;
        --days | --since | --interval | --count | --target | --hours | --for) return ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local words_here='' options='--help'
    case $command in
        status) options+=' --json --format --follow' ;;
        tray) options+=' --verbose' ;;
        set)
            if [[ -z $arg ]]; then
                words_here='limit sail discharge led heat lowpower calibration topup boost'
            elif [[ $prev == "$arg" ]]; then
                case $arg in
                    limit) words_here='60 70 75 80 85 90 95 100' ;;
                    sail) words_here='3 5 10' ;;
                    discharge) words_here='off 50' ;;
                    led) words_here='system off' ;;
                    heat) words_here='off 35 40 45' ;;
                    lowpower) words_here='off 10 20' ;;
                    calibration) words_here='start stop' ;;
                    topup) words_here='off daily weekdays mon tue wed thu fri sat sun' ;;
                    boost) words_here='off 100' ;;
                esac
            fi
            [[ $arg == boost ]] && options+=' --hours'
            ;;
        open-url)
            [[ -z $arg ]] && words_here='tarvona://limit/on tarvona://limit/off tarvona://full tarvona://open'
            ;;
        record) options+=' --for --end-now --quiet' ;;
        report) options+=' --days --html --json' ;;
        insights | today | predict | advise | health | devices | conflicts | charger | probe) options+=' --json' ;;
        app)
            options+=' --json'
            if [[ -z $arg && $cur != -* ]]; then
                local name
                while IFS= read -r name; do
                    [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
                done < <(_tarvona_app_names)
                return
            fi
            ;;
        export)
            if [[ $arg == metrics ]]; then
                options+=' --textfile'
            else
                [[ -z $arg ]] && words_here='samples hours apps metrics'
                options+=' --since --out'
            fi
            ;;
        apps) options+=' --once --json --interval --count' ;;
        act)
            if [[ -z $arg ]]; then
                words_here='top-up keyboard-light-off quit-app'
            fi
            case $arg in
                top-up) options+=' --target' ;;
                quit-app) options+=' --yes' ;;
            esac
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$words_here" -- "$cur"))
        __ltrim_colon_completions "$cur"
    fi
} &&
    complete -F _tarvona tarvona

# ex: filetype=sh
