# shellcheck shell=bash
# ctl-runs.sh: what the whole-run scripts of korvimoctl share, sourced after they have set
# korvimo, korvimoctl and work (the programs and the work directory, made afresh here): one run
# of both programs in the end-to-end sandbox. A script that names its failures otherwise defines
# failures and fail itself first; the default counts "FAIL TEST_NAME: TEXT" lines.

if ! declare -F fail >/dev/null; then
    failures=0
    fail() {
        # shellcheck disable=SC2154 # test_name is the sourcing script's
        printf 'FAIL %s: %s\n' "$test_name" "$*"
        failures=$((failures + 1))
    }
fi

ctl_here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
sandbox=$ctl_here/../e2e/sandbox/sandbox-run
korvimo=$(readlink -f -- "$korvimo")
korvimoctl=$(readlink -f -- "$korvimoctl")
rm -rf -- "$work"
mkdir -p -- "$work"
work=$(readlink -f -- "$work")
extra_sbin=()

# sandbox_run OUT WORLD WORDS...: WORDS run on the world's local node with both programs in
# /usr/sbin (and the words of the array extra_sbin, when set, before the world: "--sbin FILE"
# pairs that lay a command of the caller's over a stand-in); output in OUT/stdout and OUT/stderr, the nodes' roots in OUT/result. 1 (after
# fail) when the sandbox did not run; the script ends with 77 when it cannot run here.
sandbox_run() {
    local out=$1 world=$2 rc=0
    shift 2
    mkdir -p -- "$out"
    "$sandbox" --result "$out/result" --sbin "$korvimo" --sbin "$korvimoctl" \
        ${extra_sbin[@]+"${extra_sbin[@]}"} "$world" -- "$@" \
        >"$out/stdout" 2>"$out/stderr" || rc=$?
    if [ ! -f "$out/result/status" ]; then
        cat -- "$out/stderr" >&2
        [ "$rc" != 77 ] || exit 77
        fail "the sandbox did not run (status $rc)"
        return 1
    fi
}
