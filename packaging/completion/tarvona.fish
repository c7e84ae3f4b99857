# fish completion for tarvona: commands, their options, the settings of `tarvona set` with their
# usual values, and for `tarvona app` the names of the apps in the last seven days of history
# (the first column of `tarvona export apps`). The packaging tests hold the command lists
# against `tarvona --help`.

set -l commands act advise app apps charger conflicts devices export health insights open-url predict probe record report set status today tray
set -l views insights today predict advise health devices conflicts charger probe

# The apps of the recent history, one a line, unquoted from the CSV.
function __tarvona_app_names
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
end

# True when the command line is `tarvona COMMAND ARG` and the word being completed comes
# right after ARG (the value of a setting).
function __tarvona_after -a command arg
    set -l words (commandline -opc)
    test (count $words) -eq 3; and test "$words[2]" = $command; and test "$words[3]" = $arg
end

complete -c tarvona -f
complete -c tarvona -s h -l help -d 'Print help and exit'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print the version and exit'

complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a act -d "Carry out an insight card's remedy"
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a advise -d 'Whether the limit covers the next stretch away'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a app -d "One app's energy over seven days"
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a apps -d 'The applications using power now'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a charger -d 'Whether the charger suits this machine'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a conflicts -d 'Other charge-control tools'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a devices -d 'Battery levels of wireless devices'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a export -d 'Write the history as CSV'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a health -d 'Battery health and wear'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a insights -d 'Cards about the battery and the apps'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a open-url -d 'Carry out a tarvona:// link'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a predict -d 'Time left on battery'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a probe -d 'Which charge controls the kernel offers'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a record -d 'Record the history'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a report -d 'The battery report'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a set -d 'Change a setting'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a status -d "The daemon's status"
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a today -d 'Today against a usual day'
complete -c tarvona -n "not __fish_seen_subcommand_from $commands" -a tray -d "The battery in the desktop's tray"

complete -c tarvona -n "__fish_seen_subcommand_from status $views app report" -l json -d 'Print as JSON'
complete -c tarvona -n '__fish_seen_subcommand_from status' -l format -x -a 'waybar plain' -d 'One line for a status bar'
complete -c tarvona -n '__fish_seen_subcommand_from status' -l follow -d 'With --format: a new line on each change'
complete -c tarvona -n '__fish_seen_subcommand_from tray' -l verbose -d 'Say what the tray hears and does'

set -l settings limit sail discharge led heat lowpower calibration topup boost
complete -c tarvona -n "__fish_seen_subcommand_from set; and not __fish_seen_subcommand_from $settings" -a "$settings"
complete -c tarvona -n '__tarvona_after set limit' -a '60 70 75 80 85 90 95 100'
complete -c tarvona -n '__tarvona_after set sail' -a '3 5 10'
complete -c tarvona -n '__tarvona_after set discharge' -a 'off 50'
complete -c tarvona -n '__tarvona_after set led' -a 'system off'
complete -c tarvona -n '__tarvona_after set heat' -a 'off 35 40 45'
complete -c tarvona -n '__tarvona_after set lowpower' -a 'off 10 20'
complete -c tarvona -n '__tarvona_after set calibration' -a 'start stop'
complete -c tarvona -n '__tarvona_after set topup' -a 'off daily weekdays mon tue wed thu fri sat sun'
complete -c tarvona -n '__tarvona_after set boost' -a 'off 100'
complete -c tarvona -n '__fish_seen_subcommand_from boost' -l hours -x -d 'For how long, at most 48'

complete -c tarvona -n '__fish_seen_subcommand_from open-url' -a 'tarvona://limit/on tarvona://limit/off tarvona://full tarvona://open'

complete -c tarvona -n '__fish_seen_subcommand_from record' -l for -x -d "Stop after this much of the machine's time"
complete -c tarvona -n '__fish_seen_subcommand_from record' -l end-now -d 'With --for: end at the present'
complete -c tarvona -n '__fish_seen_subcommand_from record' -l quiet -d 'No status line'

complete -c tarvona -n '__fish_seen_subcommand_from report' -l days -x -d 'How many days back (1-366)'
complete -c tarvona -n '__fish_seen_subcommand_from report' -l html -r -F -d 'Write a self-contained HTML page'

complete -c tarvona -n '__fish_seen_subcommand_from app; and test (count (commandline -opc)) -eq 2' -a '(__tarvona_app_names)'

set -l kinds samples hours apps metrics
complete -c tarvona -n "__fish_seen_subcommand_from export; and not __fish_seen_subcommand_from $kinds" -a "$kinds"
complete -c tarvona -n '__fish_seen_subcommand_from export; and not __fish_seen_subcommand_from metrics' -l since -x -d 'From a date, a date and time or an age'
complete -c tarvona -n '__fish_seen_subcommand_from export; and not __fish_seen_subcommand_from metrics' -l out -r -F -d 'Write to this file'
complete -c tarvona -n '__fish_seen_subcommand_from metrics' -l textfile -x -a '(__fish_complete_directories)' -d 'Write DIR/tarvona.prom for node_exporter'

complete -c tarvona -n '__fish_seen_subcommand_from apps' -l once -d 'Print one page and end'
complete -c tarvona -n '__fish_seen_subcommand_from apps' -l json -d 'Print pages as JSON'
complete -c tarvona -n '__fish_seen_subcommand_from apps' -l interval -x -d 'Seconds between samples'
complete -c tarvona -n '__fish_seen_subcommand_from apps' -l count -x -d 'Pages to show'

set -l actions top-up keyboard-light-off quit-app
complete -c tarvona -n "__fish_seen_subcommand_from act; and not __fish_seen_subcommand_from $actions" -a "$actions"
complete -c tarvona -n '__fish_seen_subcommand_from top-up' -l target -x -d 'Percent to charge to'
complete -c tarvona -n '__fish_seen_subcommand_from quit-app' -l yes -d 'Do not ask'
