#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each, from its seed corpus, for a bounded time: SECONDS per target (default 30), every
# target or the ones named, as many side by side as there are cores. A finding fails the run; its input is kept in build/fuzz/findings/
# and becomes a regression case of the unit tests.
#   bash scripts/fuzz.sh             # 30 seconds per target
#   bash scripts/fuzz.sh 10          # 10 seconds per target, as the test command runs them
#   bash scripts/fuzz.sh 3600        # an hour per target
#   bash scripts/fuzz.sh 600 ccd     # ten minutes of one target
#   bash scripts/fuzz.sh --build-only # the targets built, none run
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=false
if [ "${1-}" = --build-only ]; then
    build_only=true
    shift
fi
seconds=${1:-30}
shift || true
if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=(kv_parse kv_rewrite scan hostname ccd service_block)
fi
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S fuzz -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 ${launcher[@]+"${launcher[@]}"} >/dev/null
cmake --build build/fuzz -j"$(nproc)"
if $build_only; then
    exit 0
fi
mkdir -p build/fuzz/findings

# fuzz_one TARGET: one target's run; its status in build/fuzz/TARGET.status (1 on a finding).
fuzz_one() {
    local target=$1 work rc=0
    # New inputs go into a working corpus beside the build, never into the committed seeds; the
    # targets that write files run in a private namespace whose /tmp hides the host's.
    work=build/fuzz/run/$target
    rm -rf "$work"
    mkdir -p "$work"
    cp fuzz/corpus/"$target"/* "$work"/
    build/fuzz/"${target}"_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix=build/fuzz/findings/"$target"- "$work" \
        >build/fuzz/"$target".log 2>&1 || rc=1
    echo "$rc" >build/fuzz/"$target".status
}

# The targets run side by side, one a core, each for its own SECONDS; the reports follow in
# the targets' order.
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
        wait -n || true
    done
    echo "=== fuzz $target: $seconds s"
    rm -f build/fuzz/"$target".status
    fuzz_one "$target" &
done
wait
status=0
for target in "${targets[@]}"; do
    if [ "$(cat build/fuzz/"$target".status 2>/dev/null)" != 0 ]; then
        tail -n 40 build/fuzz/"$target".log
        echo "fuzz $target: a finding, kept in build/fuzz/findings/" >&2
        status=1
    else
        echo "fuzz $target:"
        grep -E '^stat::number_of_executed_units|^Done' build/fuzz/"$target".log || true
    fi
done
exit $status
