#!/usr/bin/env bash
# Installs what is missing, lints the shell scripts and manual pages, then builds and runs every
# test: once in a normal build and once under AddressSanitizer and UndefinedBehaviorSanitizer,
# the thread tests also under ThreadSanitizer; runs every fuzz target from its seed corpus for a
# few seconds; builds the Debian packages and installs them into a throwaway root
# (tests/package); and runs a quick subset of the tests from a second clone under /tmp, in a
# directory with a blank in its name, for the tests that must pass wherever the checkout lies.
# Each step prints its time.
#
# Builds that the next step does not need run beside the tests, at the lowest priority, so that
# they take only the cores the tests leave idle while they wait (a peer's ping, the remote
# shell's retries, a bounded command): the sanitizer build beside the normal tests, the
# packages, the fuzz targets and the thread sanitizer build beside the sanitizer tests.
#   KORVIMO_FUZZ_SECONDS=30 bash scripts/test.sh   # each fuzz target for 30 s (default 10)
#   KORVIMO_CI_SERIAL=1 bash scripts/test.sh       # every step alone, one after the other
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
# Many tests wait: ctest runs three times as many tests as there are cores, so that waiting
# tests do not hold the cores.
jobs=$(($(nproc) * 3))
fuzz_seconds=${KORVIMO_FUZZ_SECONDS:-10}
logs=build/ci
mkdir -p "$logs"

# step NAME COMMAND...: runs one step, prints its time; a failure fails the whole run.
step() {
    local name=$1 start=$SECONDS rc=0
    shift
    echo "=== $name"
    "$@" || rc=$?
    report "$name" "$start" "$rc"
}

# report NAME START STATUS [END]: the line that ends a step begun at START and ended at END
# (in $SECONDS; now by default).
report() {
    local took=$((${4:-$SECONDS} - $2))
    if [ "$3" = 0 ]; then
        echo "=== $1: $took s"
    else
        echo "=== $1: $took s, FAILED (status $3)"
        status=1
    fi
}

# beside NAME COMMAND...: starts a step beside the next ones at the lowest priority (or runs it
# at once with KORVIMO_CI_SERIAL=1); its output goes to build/ci/NAME.log until joined. Each runs
# in a process group of its own, which a run that ends early (interrupted) ends with it.
declare -A beside_pid beside_start
beside() {
    local name=$1
    shift
    if [ -n "${KORVIMO_CI_SERIAL-}" ]; then
        step "$name" "$@"
        return
    fi
    echo "=== $name: started beside the next steps"
    beside_start[$name]=$SECONDS
    rm -f -- "$logs/$name.end"
    set -m
    (
        rc=0
        renice -n 19 "$BASHPID" >/dev/null && "$@" || rc=$?
        # When it ended ($SECONDS goes on from the run's own count).
        echo "$SECONDS" >"$logs/$name.end"
        exit "$rc"
    ) >"$logs/$name.log" 2>&1 &
    beside_pid[$name]=$!
    set +m
}
end_beside() {
    local pid
    for pid in "${beside_pid[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
}

# join NAME: waits for the step started by beside NAME, shows its output and its time (from its
# start to its end, beside the others) and how long the run waited for it.
join() {
    local name=$1 rc=0 waited=$SECONDS ended
    [ -n "${beside_pid[$name]-}" ] || return 0
    wait "${beside_pid[$name]}" || rc=$?
    waited=$((SECONDS - waited))
    echo "=== $name (beside the steps above; the run waited $waited s for it)"
    cat -- "$logs/$name.log"
    ended=$(cat -- "$logs/$name.end" 2>/dev/null) || ended=$SECONDS
    report "$name" "${beside_start[$name]}" "$rc" "$ended"
    unset "beside_pid[$name]"
}

# (A step's body runs without errexit, as the left side of ||: its commands are chained.)
install_all() {
    bash scripts/install-deps.sh &&
        # Debian's remote shell, rshd and ping for the real-peer cases; the host never offers them.
        bash scripts/install-rsh.sh &&
        # ansible-core and the OpenSSH server for the fleet test; the host never offers ssh.
        bash scripts/install-fleet.sh
}

# tests VARIANT: the variant's tests, the longest first. A fresh build tree starts from the
# times kept in scripts/test-costs/VARIANT.txt (ctest's own cost file, which ctest then keeps
# up to date in the tree), so that a long test does not start last and hold up the step.
tests() {
    local costs=build/$1/Testing/Temporary/CTestCostData.txt
    if [ ! -e "$costs" ] && [ -e "scripts/test-costs/$1.txt" ]; then
        mkdir -p "$(dirname "$costs")" && cp "scripts/test-costs/$1.txt" "$costs"
    fi
    ctest --test-dir "build/$1" --output-on-failure -j"$jobs"
}

# The Debian packages, built, checked by lintian and installed into a throwaway root; 77 (not
# root) is no failure.
packages() {
    local rc=0
    bash tests/package/install-test.sh || rc=$?
    [ "$rc" = 0 ] || [ "$rc" = 77 ]
}

# The programs of the tests labelled "thread", built under ThreadSanitizer (a test's name is its
# program's target), and the tests run.
tsan_build() {
    local thread_tests
    bash scripts/build.sh tsan --configure-only &&
        mapfile -t thread_tests < <(tsan_tests) &&
        bash scripts/build.sh tsan "${thread_tests[@]}"
}
tsan_tests() { ctest --test-dir build/tsan -N -L thread | sed -n 's/^ *Test *#[0-9]*: //p'; }

trap end_beside EXIT
trap 'exit 130' INT TERM
step "install" install_all
step "lint (shell scripts, manual pages)" bash scripts/lint.sh
step "normal build" bash scripts/build.sh normal
beside "asan build" bash scripts/build.sh asan
step "normal tests" tests normal
join "asan build"
beside "packages" packages
beside "fuzz build" bash scripts/fuzz.sh --build-only
beside "tsan build (label thread)" tsan_build
step "asan tests" tests asan
join "packages"
join "fuzz build"
join "tsan build (label thread)"
# Every fuzz target from its seed corpus, then fuzzed for the rest of its seconds, under
# AddressSanitizer and UndefinedBehaviorSanitizer.
step "fuzz ($fuzz_seconds s a target)" bash scripts/fuzz.sh "$fuzz_seconds"
step "tsan tests (label thread)" ctest --test-dir build/tsan --output-on-failure -L thread
step "checkout under /tmp, in a path with a blank" bash scripts/test-checkout-location.sh
echo "=== the whole run: $SECONDS s"
exit $status
