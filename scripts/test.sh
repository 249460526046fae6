#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: once in a normal build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Debian's remote shell, rshd and ping for the real-peer cases; the host never offers them.
bash scripts/install-rsh.sh
status=0
for variant in normal asan; do
    echo "=== $variant build"
    bash scripts/build.sh "$variant"
    echo "=== $variant tests"
    ctest --test-dir "build/$variant" --output-on-failure -j"$(nproc)" || status=1
done
exit $status
