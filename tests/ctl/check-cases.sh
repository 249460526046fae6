#!/usr/bin/env bash
# check-cases.sh KORVIMO KORVIMOCTL JSON_LINES WORK_DIR CASE_DIR...: on the world of each
# end-to-end case named (a directory of tests/e2e/cases; ctest runs one per test),
# `korvimoctl check` gives the verdict of the korvimo run with the same
# arguments (and, when korvimo fails, carries one of its messages), --json says the same as the
# text, and plan gives korvimo's three files byte for byte where the run succeeds (and makes
# nothing where it fails). Neither check nor plan changes a file of either node or leaves
# anything in /tmp. Exit 0, 1 on a failure, 77 when the sandbox cannot run here.
set -u

if [ $# -lt 5 ]; then
    printf 'usage: check-cases.sh KORVIMO KORVIMOCTL JSON_LINES WORK_DIR CASE_DIR...\n' >&2
    exit 2
fi
korvimo=$1
korvimoctl=$2
json_lines=$(readlink -f -- "$3")
work=$4
shift 4

failures=0
fail() {
    printf 'FAIL %s: %s\n' "$case_name" "$*"
    failures=$((failures + 1))
}
# shellcheck source-path=SCRIPTDIR source=ctl-runs.sh
. "$(dirname -- "$0")/ctl-runs.sh"

# start NAME WORLD WORDS...: one sandbox run with both programs, results in
# $work/$case_name/NAME, started in the background (the runs of a world do not depend on each
# other, and some of them wait on a stand-in); finish_runs waits for them.
started=()
start() {
    local name=$1
    shift
    (sandbox_run "$work/$case_name/$name" "$@") &
    started+=("$name:$!")
}

# finish_runs: waits for the runs started; 0 when every one ran, 77 when the sandbox cannot
# run here, else 1 (after fail).
finish_runs() {
    local entry rc result=0
    for entry in "${started[@]}"; do
        rc=0
        wait "${entry#*:}" || rc=$?
        if [ "$rc" = 77 ]; then
            result=77
        elif [ ! -f "$work/$case_name/${entry%%:*}/result/status" ] && [ "$result" = 0 ]; then
            fail "the sandbox did not run ${entry%%:*}"
            result=1
        fi
    done
    started=()
    return "$result"
}

# The roots of every node after a run equal those of the untouched world (plan's directory
# aside), and /tmp is empty everywhere.
unchanged() {
    local name=$1 node
    for node in "$work/$case_name/$name/result"/*/; do
        node=$(basename -- "$node")
        # diff cannot look into a FIFO: one that is a FIFO on both sides is not a change.
        diff -r --no-dereference -x plan -- "$work/$case_name/before/result/$node/root" \
            "$work/$case_name/$name/result/$node/root" 2>&1 |
            grep -Ev '^File .* is a fifo while file .* is a fifo$' >"$work/$case_name/$name/changes"
        if [ -s "$work/$case_name/$name/changes" ]; then
            fail "$name changed $node:"
            cat -- "$work/$case_name/$name/changes"
        fi
        if [ -n "$(find "$work/$case_name/$name/result/$node/root/tmp" -mindepth 1 -print)" ]; then
            fail "$name left files in $node's /tmp"
        fi
    done
}

# check_case CASE_DIR: the runs and comparisons on one case's world; 77 when the case cannot
# run here.
check_case() {
    case_dir=$(readlink -f -- "$1")
    case_name=$(basename -- "$case_dir")
    [ -f "$case_dir/world" ] || return
    if [ -f "$case_dir/requires-root" ] && [ "$(id -u)" != 0 ]; then
        printf 'skip %s: needs the real root\n' "$case_name"
        return 77
    fi
    world=$case_dir/world
    cmd=(/usr/sbin/korvimo)
    [ ! -f "$case_dir/command" ] || mapfile -t cmd <"$case_dir/command"
    args=()
    [ ! -f "$case_dir/args" ] || mapfile -t args <"$case_dir/args"
    # The same command line with korvimoctl's subcommand in place of korvimo (cases that run
    # something else, such as the stand-ins' own checks, are not runs of korvimo).
    ctl_cmd_index=
    ctl_prefix=()
    for word in "${cmd[@]}"; do
        if [ "$word" = /usr/sbin/korvimo ]; then
            ctl_prefix+=(/usr/sbin/korvimoctl)
            ctl_cmd_index=${#ctl_prefix[@]}
        else
            ctl_prefix+=("$word")
        fi
    done
    if [ -z "$ctl_cmd_index" ]; then
        printf 'skip %s: not a run of korvimo\n' "$case_name"
        return 77
    fi
    subcommand() {
        local sub=("$@")
        printf '%s\0' "${ctl_prefix[@]:0:$ctl_cmd_index}" "${sub[@]}" \
            "${ctl_prefix[@]:$ctl_cmd_index}" ${args[@]+"${args[@]}"}
    }

    mapfile -d '' -t check_cmd < <(subcommand check)
    mapfile -d '' -t json_cmd < <(subcommand check --json)
    mapfile -d '' -t plan_cmd < <(subcommand plan -o /plan)
    start before "$world" /bin/true
    start korvimo "$world" "${cmd[@]}" ${args[@]+"${args[@]}"}
    start check "$world" "${check_cmd[@]}"
    start json "$world" "${json_cmd[@]}"
    start plan "$world" "${plan_cmd[@]}"
    finish_runs || return
    d=$work/$case_name
    want=$(cat -- "$d/korvimo/result/status")
    got=$(cat -- "$d/check/result/status")
    # An option that korvimo does not know either is korvimoctl's own usage error: status 2,
    # the option named on standard error and nothing on standard output, for all three.
    if [ "$got" = 2 ]; then
        [ "$want" = 1 ] || fail "check ended with 2, korvimo with $want"
        for name in check json plan; do
            [ "$(cat -- "$d/$name/result/status")" = 2 ] || fail "$name did not end with 2"
            grep -q '^korvimoctl [a-z]*: unknown option "' "$d/$name/stderr" ||
                fail "$name does not name the option: $(cat -- "$d/$name/stderr")"
            [ ! -s "$d/$name/stdout" ] || fail "$name wrote to standard output"
            unchanged "$name"
        done
        printf 'done %s (usage error of korvimoctl)\n' "$case_name"
        return 0
    fi
    [ "$got" = "$want" ] || fail "check ended with $got, korvimo with $want"
    # Child commands keep their own error output (ping's, as in the run); no log line leaks.
    ! grep -q '^korvimo' "$d/check/stderr" ||
        fail "a logged message reached standard error: $(cat -- "$d/check/stderr")"
    if [ "$want" != 0 ]; then
        carried=no
        while IFS= read -r line; do
            text=${line#*:  }
            text=${text#FATAL ERROR - }
            text=${text#ERROR - }
            if grep -qF -- "$text" "$d/check/stdout"; then
                carried=yes
            fi
        done <"$d/korvimo/stderr"
        [ "$carried" = yes ] || fail "no line of check carries korvimo's message:
$(cat -- "$d/korvimo/stderr")
--- check said:
$(cat -- "$d/check/stdout")"
    fi
    unchanged check
    unchanged json

    [ "$(cat -- "$d/json/result/status")" = "$got" ] || fail "check --json ended otherwise"
    if ! "$json_lines" <"$d/json/stdout" >"$d/json/lines"; then
        fail "check --json is not the findings' JSON document"
    elif ! diff -u <(sed '$d' "$d/check/stdout") "$d/json/lines"; then
        fail "check --json does not say what check says"
    fi

    local_node=$(awk '$1 == "node" { for (i = 3; i <= NF; i++) if ($i == "local") print $2 }' "$world")
    plan_root=$d/plan/result/$local_node/root
    korvimo_root=$d/korvimo/result/$local_node/root
    plan_status=$(cat -- "$d/plan/result/status")
    unchanged plan
    if [ "$want" = 0 ]; then
        [ "$plan_status" = 0 ] || fail "plan ended with $plan_status on a world korvimo upgrades"
        targets=(/etc/pnmconfig)
        for ((i = 0; i < ${#args[@]}; i++)); do
            case ${args[i]} in -c | -r) targets+=("${args[i + 1]}") ;; esac
        done
        for target in "${targets[@]}"; do
            cmp -s -- "$korvimo_root$target" "$plan_root/plan/files$target" ||
                fail "plan's $target is not korvimo's"
        done
        stat -c %a "$plan_root/plan" | grep -qx 700 || fail "the plan directory is not mode 0700"
        [ -s "$plan_root/plan/plan.json" ] || fail "no plan.json"
        # The diff, then the closing summary of the three targets.
        head -n -1 -- "$d/plan/stdout" | cmp -s -- "$plan_root/plan/plan.diff" - ||
            fail "plan did not print its plan.diff"
        tail -n 1 -- "$d/plan/stdout" |
            grep -Eqx 'plan .*: 3 targets, [0-3] created, [0-3] changed, [0-3] unchanged' ||
            fail "plan did not end with its summary"
    else
        [ "$plan_status" = 1 ] || fail "plan ended with $plan_status on a world korvimo refuses"
        [ ! -e "$plan_root/plan" ] || fail "plan made its directory although it found problems"
    fi
    printf 'done %s (korvimo %s)\n' "$case_name" "$want"
}

ran=0
for case_dir in "$@"; do
    check_case "$case_dir" && ran=$((ran + 1))
done

if [ "$failures" -gt 0 ]; then
    printf '%d failures\n' "$failures"
    exit 1
fi
[ "$ran" -gt 0 ] || exit 77
printf 'ok\n'
