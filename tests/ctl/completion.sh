#!/usr/bin/env bash
# completion.sh KORVIMOCTL COMPLETION KORVIMO WORK_DIR: korvimoctl's bash completion loaded in a
# real bash (bash --norc) and asked, through the function that `complete -p korvimoctl` names,
# for the words of a command line: subcommands and options as the real program's --help lists
# them, korvimo's options for check and plan, the services of a registered services file, and,
# in the end-to-end sandbox after a real apply, the backup names for restore. Exit 0, 1 on a
# failure, 77 when the sandbox cannot run here.
set -u

if [ $# -ne 4 ]; then
    printf 'usage: completion.sh KORVIMOCTL COMPLETION KORVIMO WORK_DIR\n' >&2
    exit 2
fi
korvimoctl=$(readlink -f -- "$1")
completion=$(readlink -f -- "$2")
korvimo=$3
work=$4
here=$(cd -- "$(dirname -- "$0")" && pwd)
examples=$(cd -- "$here/../../examples" && pwd)
failures=0
fail() {
    printf 'FAIL %s\n' "$*"
    failures=$((failures + 1))
}
# shellcheck source-path=SCRIPTDIR source=ctl-runs.sh
. "$here/ctl-runs.sh"

# completions PROGRAM WORD...: what the completion offers for the last WORD (the one being
# typed) of the command line "korvimoctl WORD...", one a line, sorted.
completions() {
    local program=$1
    shift
    bash --norc --noprofile -c '
        source "$0" || exit 1
        binding=$(complete -p korvimoctl) || exit 1
        function=${binding#*-F }
        function=${function%% *}
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        "$function" korvimoctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$program" "$@" | LC_ALL=C sort
}

# expect WORDS | the completions, blank-separated ("(none)" for none); "..." at the end: at least
# these.
registry=$work/services
cp -- "$examples/phys-a/etc/opt/QELWhadf/hadf/.hadfconfig_services" "$registry"
mkdir -p -- "$work/dirs/plan-a" "$work/dirs/plan-b"
touch -- "$work/dirs/a-file"
while IFS='|' read -r words want; do
    read -ra argv <<<"$words"
    [[ $words == *" " ]] && argv+=("")
    got=$(completions "$korvimoctl" "${argv[@]}" | tr '\n' ' ')
    got=${got% }
    if [[ $want == *" ..." ]]; then
        for word in ${want% ...}; do
            grep -qxF -- "$word" <<<"$(tr ' ' '\n' <<<"$got")" ||
                fail "korvimoctl $words<TAB>: no $word in: $got"
        done
    elif [ "${got:-(none)}" != "$want" ]; then
        fail "korvimoctl $words<TAB>: \"$got\", expected \"$want\""
    fi
done <<EOF_CASES
 |apply backups check plan restore services
ch|check
se|services
--v|--version
-|--help --version -h
check --j|--json
check -|-c -d -h -p -r --help ...
plan -|-o -c -d -h -p -r --help ...
check -c /etc/hostname -p $work/dirs/pl|$work/dirs/plan-a/ $work/dirs/plan-b/
apply $work/dirs/pl|$work/dirs/plan-a $work/dirs/plan-b
services |add list monitor off on remove show unmonitor
services l|list
services --w|--wait
services -f $registry show |nfs oracle webmon
services -f $registry on o|oracle
services -f $registry remove nfs |(none)
services add $work/dirs/a-|$work/dirs/a-file
restore --f|--force
EOF_CASES

# The backup names for restore, from the real backups of a real apply in the sandbox.
world=$work/world
sed "s|^node phys-a local phys-a\$|node phys-a local $examples/phys-a $work/extra|;
     s|^node phys-b phys-b\$|node phys-b $examples/phys-b|" "$examples/world" >"$world"
mkdir -p -- "$work/extra/cases"
cp -- "$completion" "$work/extra/cases/korvimoctl"
declare -f completions >"$work/extra/cases/completions.sh"
args=(-c /etc/opt/QELWcluster/conf/ccd.database -d /etc/opt/QELWcluster/conf/TEMPLATE.cdb
    -h /etc/opt/QELWcluster/conf/TEMPLATE.ccd -p / -r /etc/opt/QELWcluster/conf/upgrade.request
    /etc/opt/QELWhadf/hadf/hadfconfig)
# The node's shell is handed the words of the script and korvimo's arguments.
# shellcheck disable=SC2016
if sandbox_run "$work/restore" "$world" /bin/bash -c '
    set -e
    completion=/cases/korvimoctl
    . /cases/completions.sh
    korvimoctl plan -o /plan "$@" >/dev/null
    korvimoctl apply /plan >/dev/null
    korvimoctl backups | grep -v "^ " | cut -d " " -f 1 >/want
    completions /usr/sbin/korvimoctl restore "" >/got
    [ -s /want ] && cmp -s /want /got || { echo "backups:"; cat /want; echo "completed:"; cat /got; exit 1; }
' sh "${args[@]}"; then
    [ "$(cat -- "$work/restore/result/status")" = 0 ] ||
        fail "restore <TAB> does not give the backups: $(cat -- "$work/restore/stdout" "$work/restore/stderr")"
fi

if [ "$failures" -gt 0 ]; then
    printf '%d failures\n' "$failures"
    exit 1
fi
printf 'ok\n'
