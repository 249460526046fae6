# korvimoctl-completion.bash: bash completion of korvimoctl, installed as
# /usr/share/bash-completion/completions/korvimoctl. The subcommands and options come from the
# command's own --help, so they stay those of the installed program; backup names come from
# `korvimoctl backups`, service names from `korvimoctl services list`.
# shellcheck shell=bash

# _korvimoctl_help PROGRAM WORDS...: the subcommands (after "Subcommands:") and the option
# names ("-f", "--file", korvimo's "-c" ...) that `PROGRAM WORDS... --help` lists, one a line.
_korvimoctl_help() {
    local program=$1 line word in_subcommands=
    shift
    while IFS= read -r line; do
        case $line in
        Subcommands:) in_subcommands=1 ;;
        [A-Za-z]*) in_subcommands= ;;
        "  -"*)
            word=${line#  }
            word=${word%% *}
            printf '%s\n' "${word//,/$'\n'}"
            ;;
        "  "[a-z]*)
            if [ -n "$in_subcommands" ]; then
                word=${line#  }
                printf '%s\n' "${word%% *}"
            fi
            ;;
        esac
    done < <("$program" "$@" --help 2>/dev/null)
}

# _korvimoctl_first_words PROGRAM WORDS...: the first word of each line of PROGRAM WORDS...
# that does not begin with a blank (the backups' names, the services' names).
_korvimoctl_first_words() {
    local program=$1 line
    shift
    while IFS= read -r line; do
        case $line in
        " "* | "") ;;
        *) printf '%s\n' "${line%% *}" ;;
        esac
    done < <("$program" "$@" 2>/dev/null)
}

_korvimoctl() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    local program=${COMP_WORDS[0]} i word
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # The subcommands typed so far ("services add"), and services' -f FILE.
    local path=() services_file=() operands=0 known
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        -f | --file)
            if [ "${path[*]}" = services ]; then
                services_file=(-f "${COMP_WORDS[i + 1]}")
                ((i++))
            fi
            ;;
        -*) ;;
        *)
            known=$(_korvimoctl_help "$program" "${path[@]}")
            if [ "${#path[@]}" -lt 2 ] && grep -qxF -- "$word" <<<"$known" &&
                [ "${path[0]:-}" != check ] && [ "${path[0]:-}" != plan ]; then
                path+=("$word")
            else
                operands=$((operands + 1))
            fi
            ;;
        esac
    done
    COMPREPLY=()
    case ${path[0]:-}:$prev in
    check:-c | check:-d | check:-h | check:-r | plan:-c | plan:-d | plan:-h | plan:-r)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    check:-p | plan:-p)
        # korvimo puts the base directory unchanged in front of its paths: it ends with "/".
        mapfile -t COMPREPLY < <(compgen -d -S / -- "$cur")
        compopt -o nospace 2>/dev/null
        return
        ;;
    plan:-o)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    services:-f | services:--file)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_korvimoctl_help "$program" "${path[@]}")" -- "$cur")
        return
    fi
    case ${path[*]} in
    "" | services)
        mapfile -t COMPREPLY < <(compgen -W "$(_korvimoctl_help "$program" "${path[@]}" |
            grep -v '^-')" -- "$cur")
        ;;
    restore)
        [ "$operands" -eq 0 ] &&
            mapfile -t COMPREPLY < <(compgen -W "$(_korvimoctl_first_words "$program" backups)" \
                -- "$cur")
        ;;
    "services show" | "services on" | "services off" | "services monitor" | \
        "services unmonitor" | "services remove")
        [ "$operands" -eq 0 ] &&
            mapfile -t COMPREPLY < <(compgen -W "$(_korvimoctl_first_words "$program" services \
                "${services_file[@]}" list)" -- "$cur")
        ;;
    "services add" | check | plan)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        ;;
    apply)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        ;;
    esac
}

complete -F _korvimoctl korvimoctl
