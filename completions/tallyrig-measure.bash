# bash completion for tallyrig-measure
#
# Self-contained, as the completion of tallyrig: the form first; then paths
# for size and gzip-size, or --lines and `--` before the command, which is
# completed as a command of its own.

_tallyrig_measure()
{
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]}
    COMPREPLY=()
    if ((cword == 1)); then
        local words='size gzip-size count cpu-time max-rss'
        [[ $cur == -* ]] && words='-h --help -V --version'
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        return 0
    fi
    local form=${COMP_WORDS[1]} i separator=0
    for ((i = 2; i < cword; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && separator=$i && break
    done
    case $form in
        size | gzip-size)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
        count | cpu-time | max-rss)
            if ((separator == 0)); then
                local options='--'
                [[ $form == count ]] && options='--lines --'
                mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
            elif ((separator + 1 == cword)); then
                mapfile -t COMPREPLY < <(compgen -c -- "$cur")
            else
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            ;;
    esac
    return 0
}

complete -F _tallyrig_measure tallyrig-measure
