#!/usr/bin/env bash
# Installs what is missing, lints the shell scripts and manual pages, then builds and runs every
# test: once in a normal build and once under AddressSanitizer and UndefinedBehaviorSanitizer,
# the thread tests also under ThreadSanitizer; runs every fuzz target for 30 seconds; and builds
# the Debian packages and installs them into a throwaway root (tests/package).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Debian's remote shell, rshd and ping for the real-peer cases; the host never offers them.
bash scripts/install-rsh.sh
# ansible-core and the OpenSSH server for the fleet test; the host never offers ssh.
bash scripts/install-fleet.sh
status=0
echo "=== lint (shell scripts, manual pages)"
bash scripts/lint.sh || status=1
for variant in normal asan; do
    echo "=== $variant build"
    bash scripts/build.sh "$variant"
    echo "=== $variant tests"
    ctest --test-dir "build/$variant" --output-on-failure -j"$(nproc)" || status=1
done
# Every fuzz target for 30 seconds under AddressSanitizer and UndefinedBehaviorSanitizer.
echo "=== fuzz"
bash scripts/fuzz.sh 30 || status=1
# The Debian packages, built, checked by lintian and installed into a throwaway root.
echo "=== packages"
rc=0
bash tests/package/install-test.sh || rc=$?
[ "$rc" = 0 ] || [ "$rc" = 77 ] || status=1
# The tests labelled "thread" once more under ThreadSanitizer: only their programs are built
# (a test's name is its program's target).
echo "=== tsan build (the thread tests' programs)"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVIMO_WERROR=ON \
    -DKORVIMO_SANITIZE=thread >/dev/null
mapfile -t thread_tests < <(ctest --test-dir build/tsan -N -L thread | sed -n 's/^ *Test *#[0-9]*: //p')
bash scripts/build.sh tsan "${thread_tests[@]}"
echo "=== tsan tests (label thread)"
ctest --test-dir build/tsan --output-on-failure -L thread || status=1
exit $status
