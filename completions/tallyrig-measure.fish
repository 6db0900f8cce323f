# fish completion for tallyrig-measure: the form, then paths, or --lines and
# `--` before a command completed as one of its own.

function __tallyrig_measure_form
    set -l tokens (commandline -opc)
    test (count $tokens) -ge 2; and contains -- $tokens[2] $argv
end

function __tallyrig_measure_needs_form
    test (count (commandline -opc)) -eq 1
end

function __tallyrig_measure_before_separator
    not contains -- -- (commandline -opc)
end

# The command after `--`, completed as a command line of its own.
function __tallyrig_measure_command
    set -l tokens (commandline -opc) (commandline -ct)
    set -l at (contains -i -- -- $tokens)
    complete -C (string join -- ' ' (string escape -- $tokens[(math $at + 1)..-1]))
end

complete -c tallyrig-measure -f
complete -c tallyrig-measure -n __tallyrig_measure_needs_form -a size -d 'bytes of the files; a directory counts every regular file under it'
complete -c tallyrig-measure -n __tallyrig_measure_needs_form -a gzip-size -d "the same files' sizes after gzip at level 9, summed"
complete -c tallyrig-measure -n __tallyrig_measure_needs_form -a count -d 'the one number COMMAND prints on stdout; with --lines, how many lines it prints'
complete -c tallyrig-measure -n __tallyrig_measure_needs_form -a cpu-time -d 'user + system seconds of COMMAND and of every process it started'
complete -c tallyrig-measure -n __tallyrig_measure_needs_form -a max-rss -d 'the largest peak resident set, in bytes, of COMMAND or any process it started'
complete -c tallyrig-measure -n __tallyrig_measure_needs_form -s h -l help -d 'Print help'
complete -c tallyrig-measure -n __tallyrig_measure_needs_form -s V -l version -d 'Print version'
complete -c tallyrig-measure -n '__tallyrig_measure_form size gzip-size' -F
complete -c tallyrig-measure -n '__tallyrig_measure_form count; and __tallyrig_measure_before_separator' -l lines -d 'how many lines COMMAND prints'
complete -c tallyrig-measure -n '__tallyrig_measure_form count cpu-time max-rss; and __tallyrig_measure_before_separator' -a -- -d 'the command follows'
complete -c tallyrig-measure -n '__tallyrig_measure_form count cpu-time max-rss; and not __tallyrig_measure_before_separator' -a '(__tallyrig_measure_command)'
