# fish completion for tarvona-widget: commands, their options and the values those take. The
# packaging tests hold the command list against `tarvona-widget --help`.

set -l commands control control-state gallery render show timeline watch widgets

complete -c tarvona-widget -f
complete -c tarvona-widget -s h -l help -d 'Print help and exit'
complete -c tarvona-widget -l version -d 'Print the version and exit'
complete -c tarvona-widget -n "not __fish_seen_subcommand_from $commands" -a control -d 'Run a control'
complete -c tarvona-widget -n "not __fish_seen_subcommand_from $commands" -a control-state -d "Print a control's current state"
complete -c tarvona-widget -n "not __fish_seen_subcommand_from $commands" -a gallery -d 'Render the gallery preview'
complete -c tarvona-widget -n "not __fish_seen_subcommand_from $commands" -a render -d 'Render the widget to a file'
complete -c tarvona-widget -n "not __fish_seen_subcommand_from $commands" -a show -d 'Show the widget live in a window'
complete -c tarvona-widget -n "not __fish_seen_subcommand_from $commands" -a timeline -d "Print the timeline's entries"
complete -c tarvona-widget -n "not __fish_seen_subcommand_from $commands" -a watch -d 'Keep pictures current in a folder'
complete -c tarvona-widget -n "not __fish_seen_subcommand_from $commands" -a widgets -d 'List the widget and the controls'

complete -c tarvona-widget -n '__fish_seen_subcommand_from render watch gallery show' -l appearance -x -a 'light dark' -d 'The colours'
complete -c tarvona-widget -n '__fish_seen_subcommand_from render watch gallery show' -l scale -x -d 'PNG pixels per point'
complete -c tarvona-widget -n '__fish_seen_subcommand_from render watch show' -l family -x -a 'small medium large' -d 'The size'
complete -c tarvona-widget -n '__fish_seen_subcommand_from render watch gallery' -l out -r -F -d 'Where to write'
complete -c tarvona-widget -n '__fish_seen_subcommand_from watch gallery' -l format -x -a 'png svg' -d "The pictures' format"
complete -c tarvona-widget -n '__fish_seen_subcommand_from render timeline gallery' -l at -x -d 'The time to show'
complete -c tarvona-widget -n '__fish_seen_subcommand_from render timeline watch show' -l snapshot -r -F -d 'Read this snapshot file'
complete -c tarvona-widget -n '__fish_seen_subcommand_from render control-state' -l preview -d 'The built-in sample'

complete -c tarvona-widget -n '__fish_seen_subcommand_from control; and not __fish_seen_subcommand_from limit full open' -a 'limit full open'
complete -c tarvona-widget -n '__fish_seen_subcommand_from control; and __fish_seen_subcommand_from limit' -a 'on off'
complete -c tarvona-widget -n '__fish_seen_subcommand_from control-state; and not __fish_seen_subcommand_from limit' -a limit
