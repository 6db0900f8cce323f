# bash completion for tallyrig
#
# Self-contained: needs only bash 4 and its builtins (compgen, compopt), not the
# bash-completion helpers, so it works whether or not that package is loaded.

_tallyrig()
{
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]}
    COMPREPLY=()

    # Walk the words before the cursor: find the subcommand, the options
    # already given and whether a `--` has ended the options.
    local subcommand='' help_topic='' pending='' end_of_options=0
    local seen_output=0 seen_json=0 seen_recursive=0 seen_confirm=0
    local word i
    for ((i = 1; i < cword; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $pending ]]; then
            # With `=` in COMP_WORDBREAKS, `--output=json` arrives as three
            # words: the option, `=`, and the value.
            if [[ $word == '=' && ${COMP_WORDS[i - 1]} == "$pending" ]]; then
                continue
            fi
            pending=''
            continue
        fi
        if ((end_of_options)); then
            continue
        fi
        case $word in
            --)
                [[ -n $subcommand ]] && end_of_options=1
                ;;
            --output)
                seen_output=1
                pending=$word
                ;;
            --output=*)
                seen_output=1
                ;;
            --json)
                seen_json=1
                ;;
            --recursive)
                seen_recursive=1
                ;;
            --confirm)
                seen_confirm=1
                pending=$word
                ;;
            --confirm=*)
                seen_confirm=1
                ;;
            --id | --label | --exclude-label)
                pending=$word
                ;;
            -*) ;;
            *)
                if [[ -z $subcommand ]]; then
                    subcommand=$word
                elif [[ $subcommand == help && -z $help_topic ]]; then
                    help_topic=$word
                fi
                ;;
        esac
    done

    # The value of an option: after `--output `, `--output=` or `--output=j`.
    local value_of='' prefix='' value=$cur
    if [[ -n $pending ]]; then
        value_of=$pending
        [[ $cur == '=' ]] && value=''
    elif ((!end_of_options)) && [[ $cur == --*=* ]]; then
        # COMP_WORDBREAKS without `=`: the option and its value are one word.
        value_of=${cur%%=*}
        prefix="$value_of="
        value=${cur#*=}
    fi
    if [[ -n $value_of ]]; then
        case $value_of in
            --output)
                local candidate
                while IFS= read -r candidate; do
                    COMPREPLY+=("$prefix$candidate")
                done < <(compgen -W 'text json' -- "$value")
                ;;
            # An id or a label is the user's to type; offering file names
            # there would only mislead.
        esac
        return 0
    fi

    local -a options=()
    if ((!seen_output && !seen_json)); then
        options+=(--output --json)
    fi

    case $subcommand in
        '')
            if [[ $cur == -* ]]; then
                options+=(-h --help -V --version)
            else
                options=(check validate list schema help)
            fi
            mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
            ;;
        help)
            if [[ $cur == -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W '-h --help' -- "$cur")
            elif [[ -z $help_topic ]]; then
                mapfile -t COMPREPLY < <(compgen -W 'check validate list schema' -- "$cur")
            fi
            ;;
        check | list | validate)
            if [[ $cur == -* ]] && ((!end_of_options)); then
                ((seen_recursive)) || options+=(--recursive)
                if [[ $subcommand != validate ]]; then
                    options+=(--id --label --exclude-label)
                fi
                [[ $subcommand == check ]] && ((!seen_confirm)) && options+=(--confirm)
                options+=(-h --help)
                mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
            else
                # Budgets files and the directories holding them; `filenames`
                # makes readline add the slash to directories and quote names.
                compopt -o filenames 2>/dev/null
                local path=$cur
                # Undo the user's quoting of a name typed so far: a leading
                # quote and backslash escapes.
                path=${path#[\"\']}
                path=${path//\\/}
                mapfile -t COMPREPLY < <(compgen -f -- "$path")
            fi
            ;;
        schema)
            if [[ $cur == -* ]]; then
                options+=(-h --help)
                mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
            fi
            ;;
    esac
    return 0
}

complete -F _tallyrig tallyrig
