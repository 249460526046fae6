#!/usr/bin/env bash
# Installs what is missing, lints the shell scripts and manual pages, then builds and runs every
# test: once in a normal build and once under AddressSanitizer and UndefinedBehaviorSanitizer,
# the thread tests also under ThreadSanitizer; runs every fuzz target for 30 seconds; builds
# the Debian packages and installs them into a throwaway root (tests/package); and runs a quick
# subset of the tests from a second clone under /tmp, in a directory with a blank in its name,
# for the tests that must pass wherever the checkout lies. Each step prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
# Many tests wait (a peer's ping, the remote shell's retries, a bounded command): ctest runs
# three times as many tests as there are cores, so that waiting tests do not hold the cores.
jobs=$(($(nproc) * 3))

# step NAME COMMAND...: runs one step, prints its time; a failure fails the whole run.
step() {
    local name=$1 start=$SECONDS rc=0
    shift
    echo "=== $name"
    "$@" || rc=$?
    if [ "$rc" = 0 ]; then
        echo "=== $name: $((SECONDS - start)) s"
    else
        echo "=== $name: $((SECONDS - start)) s, FAILED (status $rc)"
        status=1
    fi
}

# (A step's body runs without errexit, as the left side of ||: its commands are chained.)
install_all() {
    bash scripts/install-deps.sh &&
        # Debian's remote shell, rshd and ping for the real-peer cases; the host never offers them.
        bash scripts/install-rsh.sh &&
        # ansible-core and the OpenSSH server for the fleet test; the host never offers ssh.
        bash scripts/install-fleet.sh
}

# The Debian packages, built, checked by lintian and installed into a throwaway root; 77 (not
# root) is no failure.
packages() {
    local rc=0
    bash tests/package/install-test.sh || rc=$?
    [ "$rc" = 0 ] || [ "$rc" = 77 ]
}

# The tests labelled "thread" once more under ThreadSanitizer: only their programs are built
# (a test's name is its program's target).
tsan() {
    local thread_tests
    bash scripts/build.sh tsan --configure-only &&
        mapfile -t thread_tests < <(ctest --test-dir build/tsan -N -L thread |
            sed -n 's/^ *Test *#[0-9]*: //p') &&
        bash scripts/build.sh tsan "${thread_tests[@]}" &&
        ctest --test-dir build/tsan --output-on-failure -L thread
}

step "install" install_all
step "lint (shell scripts, manual pages)" bash scripts/lint.sh
for variant in normal asan; do
    step "$variant build" bash scripts/build.sh "$variant"
    step "$variant tests" ctest --test-dir "build/$variant" --output-on-failure -j"$jobs"
done
# Every fuzz target for 30 seconds under AddressSanitizer and UndefinedBehaviorSanitizer.
step "fuzz" bash scripts/fuzz.sh 30
step "packages" packages
step "tsan build and tests (label thread)" tsan
step "checkout under /tmp, in a path with a blank" bash scripts/test-checkout-location.sh
exit $status
