#!/usr/bin/env bash
# ctl_bench.sh [BUILD_DIR] [RUNS]: the cost of `korvimoctl check` and `korvimoctl plan` next to
# the korvimo run they stand for, on the sample cluster (examples/) in the end-to-end sandbox:
# the child commands each runs, and the median and the spread of RUNS runs (default 50) timed
# inside one sandbox, so the sandbox's own start is not counted. Nothing is asserted.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/normal}
runs=${2:-50}
korvimo=$build/cmd/korvimo/korvimo
korvimoctl=$build/cmd/korvimoctl/korvimoctl
conf=/etc/opt/QELWcluster/conf
args="-c $conf/ccd.database -d $conf/TEMPLATE.cdb -h $conf/TEMPLATE.ccd -p / \
-r $conf/upgrade.request /etc/opt/QELWhadf/hadf/hadfconfig"
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# The child commands of one run: the stand-ins' log holds a line per command, then its words.
for what in "korvimo" "korvimoctl check" "korvimoctl plan -o /plan"; do
    tests/e2e/sandbox/sandbox-run --result "$work/one" --sbin "$korvimo" --sbin "$korvimoctl" \
        examples/world -- /bin/sh -c "/usr/sbin/$what $args >/dev/null 2>&1"
    printf '%-26s child commands: %s\n' "$what" \
        "$(grep -cv "$(printf '^\t')" "$work/one/phys-a/log" | tr -d ' ')"
    rm -rf -- "$work/one"
done

# Wall-clock milliseconds of each run, measured inside the sandbox.
# shellcheck disable=SC2016
loop='
ms() { date +%s%N; }
runs=$1
for i in $(seq "$runs"); do
    for what in korvimo check plan; do
        case $what in
        korvimo) set -- /usr/sbin/korvimo ;;
        check) set -- /usr/sbin/korvimoctl check ;;
        plan) set -- /usr/sbin/korvimoctl plan -o "/plan$i" ;;
        esac
        t0=$(ms)
        status=0
        "$@" '"$args"' >/dev/null 2>&1 || status=$?
        t1=$(ms)
        echo "$what $(( (t1 - t0) / 1000 )) $status"
    done
done'
tests/e2e/sandbox/sandbox-run --sbin "$korvimo" --sbin "$korvimoctl" examples/world -- \
    /bin/sh -c "$loop" sh "$runs" >"$work/times"
for what in korvimo check plan; do
    awk -v w="$what" '$1 == w { print $2, $3 }' "$work/times" | sort -n | awk -v w="$what" '
        { t[NR] = $1; if ($2 != 0) failed++ }
        END { printf "%-8s median %.2f ms  (min %.2f, max %.2f) over %d runs, %d failed\n", w,
                     t[int((NR + 1) / 2)] / 1000, t[1] / 1000, t[NR] / 1000, NR, failed }'
done
