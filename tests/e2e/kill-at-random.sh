#!/usr/bin/env bash
# kill-at-random.sh KORVIMO [RUNS] [MAX_MS]: runs the sample cluster's upgrade (cases/full_run)
# RUNS times in the sandbox, each time sending SIGKILL to korvimo after a random delay of 0 to
# MAX_MS milliseconds, and counts the runs that left a file in the local node's /tmp. SIGKILL
# cannot be caught: what it leaves measures how long a temporary file keeps its name. A
# measurement, not a test (not run by ctest): it prints the figures and exits 0.
set -eu

korvimo=$(readlink -f -- "$1")
runs=${2:-200}
max_ms=${3:-40}
here=$(cd -- "$(dirname -- "$0")" && pwd)
case_dir=$here/cases/full_run
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

mapfile -t args <"$case_dir/args"
left=0
killed=0
for ((i = 0; i < runs; i++)); do
    us=$(((RANDOM * 32768 + RANDOM) % (max_ms * 1000 + 1)))
    delay=$(printf '%d.%06d' $((us / 1000000)) $((us % 1000000)))
    rm -rf -- "$work/result"
    DELAY=$delay "$here/sandbox/sandbox-run" --result "$work/result" --sbin "$korvimo" \
        --keep-env DELAY "$case_dir/world" -- \
        /bin/sh -c '/usr/sbin/korvimo "$@" & pid=$!; sleep "$DELAY"; kill -9 $pid 2>/dev/null;
                    wait $pid; echo "$?" >/tmp/.status' korvimo "${args[@]}" \
        >/dev/null 2>&1 </dev/null || true
    status=$(cat "$work/result/phys-a/root/tmp/.status" 2>/dev/null || echo '?')
    [ "$status" != 137 ] || killed=$((killed + 1))
    files=$(find "$work/result/phys-a/root/tmp" -mindepth 1 ! -name .status -print | wc -l)
    if [ "$files" != 0 ]; then
        left=$((left + 1))
        find "$work/result/phys-a/root/tmp" -mindepth 1 ! -name .status -printf "left %f, killed after ${delay}s\n"
    fi
done
printf 'runs %d, killed by SIGKILL %d, a file left in /tmp %d\n' "$runs" "$killed" "$left"
