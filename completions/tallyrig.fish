# fish completion for tallyrig

# The words that are not options on the command line so far, skipping the
# value of --output: the subcommand first, then what follows it.
# (__fish_use_subcommand would take the `json` of `--output json` for a
# subcommand.)
function __tallyrig_words
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l skip_value 0
    for token in $tokens
        if test $skip_value -eq 1
            set skip_value 0
            continue
        end
        switch $token
            case --output --confirm
                set skip_value 1
            case '-*'
            case '*'
                echo $token
        end
    end
end

# True when no subcommand is given yet, or, with arguments, when the
# subcommand is one of them.
function __tallyrig_using_subcommand
    set -l words (__tallyrig_words)
    if test (count $argv) -eq 0
        test (count $words) -eq 0
        return
    end
    test (count $words) -gt 0; and contains -- $words[1] $argv
end

# True after `help` until its subcommand is given.
function __tallyrig_needs_help_topic
    set -l words (__tallyrig_words)
    test (count $words) -eq 1; and test "$words[1]" = help
end

# True when none of the long options named in the arguments has been given
# yet, in either the `--name value` or the `--name=value` form.
function __tallyrig_none_given
    for token in (commandline -opc)
        test "$token" = --; and break
        for name in $argv
            if string match -q -- "--$name" $token; or string match -q -- "--$name=*" $token
                return 1
            end
        end
    end
    return 0
end

# True while options are still options: no lone `--` before the cursor.
function __tallyrig_before_end_of_options
    not contains -- -- (commandline -opc)
end

# True when the word under the cursor is the value of the option named in the
# argument, given as a separate word.
function __tallyrig_value_of
    set -l tokens (commandline -opc)
    __tallyrig_before_end_of_options; and test "$tokens[-1]" = "--$argv[1]"
end

# True when the word under the cursor is a path: after `--`, or any word not
# starting with `-`.
function __tallyrig_wants_path
    not __tallyrig_before_end_of_options; or not string match -q -- '-*' (commandline -ct)
end

complete -c tallyrig -f

# Subcommands
complete -c tallyrig -n __tallyrig_using_subcommand -a check -d 'Measure every selected budget once and report actual, budget and headroom'
complete -c tallyrig -n __tallyrig_using_subcommand -a validate -d "Check the files' shape and id uniqueness; runs no command"
complete -c tallyrig -n __tallyrig_using_subcommand -a list -d 'Report the selected budgets; runs no command'
complete -c tallyrig -n __tallyrig_using_subcommand -a schema -d 'Print the JSON Schema bundle: budgets-file, check-report and list-report'
complete -c tallyrig -n __tallyrig_using_subcommand -a help -d 'Print this message or the help of the given subcommand'

# Global options, before or after the subcommand; --output and --json exclude
# each other and are each given at most once. The second --output line
# completes the value once --output itself is given, which the first line
# then no longer offers.
complete -c tallyrig -n '__tallyrig_before_end_of_options; and __tallyrig_none_given output json' -l output -x -d 'How to print the result' -a 'text\t"One line per result, for a person" json\t"One JSON document on stdout, for a program"'
complete -c tallyrig -n '__tallyrig_value_of output' -l output -x -a 'text\t"One line per result, for a person" json\t"One JSON document on stdout, for a program"'
complete -c tallyrig -n '__tallyrig_before_end_of_options; and __tallyrig_none_given output json' -l json -d 'Shorthand for `--output json`'
complete -c tallyrig -n __tallyrig_before_end_of_options -s h -l help -d 'Print help'
complete -c tallyrig -n __tallyrig_using_subcommand -s V -l version -d 'Print version'

# help <subcommand>
complete -c tallyrig -n __tallyrig_needs_help_topic -a 'check validate list schema'

# Budgets files, or directories with --recursive
complete -c tallyrig -n '__tallyrig_using_subcommand check validate list; and __tallyrig_wants_path' -F
complete -c tallyrig -n '__tallyrig_using_subcommand check validate list; and __tallyrig_before_end_of_options; and __tallyrig_none_given recursive' -l recursive -d 'Search directories for files named budgets.yaml, honouring .gitignore'

# Selection by id and label; each repeatable, the value is the user's to type
complete -c tallyrig -n '__tallyrig_using_subcommand check list; and __tallyrig_before_end_of_options' -l id -x -d 'Keep only this budget (repeatable)'
complete -c tallyrig -n '__tallyrig_using_subcommand check list; and __tallyrig_before_end_of_options' -l label -x -d 'Keep budgets carrying at least one of these labels (repeatable)'
complete -c tallyrig -n '__tallyrig_using_subcommand check list; and __tallyrig_before_end_of_options' -l exclude-label -x -d 'Drop budgets carrying any of these labels (repeatable)'

# Re-runs of a budget that comes out over, check only, given at most once
complete -c tallyrig -n '__tallyrig_using_subcommand check; and __tallyrig_before_end_of_options; and __tallyrig_none_given confirm' -l confirm -x -d 'Measure a budget that comes out over up to N more times (N from 1 to 10), stopping at the first run within; it is over only if every run is. 0, the default, measures once' -a '0 1 2 3 4 5 6 7 8 9 10'
