#!/usr/bin/env bash
# Configures and builds one variant into build/VARIANT: normal, asan (address and undefined
# behaviour sanitizers) or tsan (thread sanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-normal}
case $variant in
    normal) flags=() ;;
    asan) flags=("-DKORVIMO_SANITIZE=address,undefined") ;;
    tsan) flags=(-DKORVIMO_SANITIZE=thread) ;;
    *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
cmake -S . -B "build/$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVIMO_WERROR=ON "${flags[@]}" >/dev/null
cmake --build "build/$variant" -j"$(nproc)"
