#!/usr/bin/env bash
# Configures and builds one variant into build/VARIANT: normal, asan (address and undefined
# behaviour sanitizers) or tsan (thread sanitizer). build.sh VARIANT TARGET... builds only the
# targets named (and what they depend on); build.sh VARIANT --configure-only only configures.
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-normal}
shift $(($# > 0 ? 1 : 0))
case $variant in
    normal) flags=() ;;
    asan) flags=("-DKORVIMO_SANITIZE=address,undefined") ;;
    tsan) flags=(-DKORVIMO_SANITIZE=thread) ;;
    *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
# Compiler output is cached (ccache, in ~/.cache/ccache) so that a build of a tree that changed
# little, and CI on a machine that keeps the cache, compiles only what changed.
if command -v ccache >/dev/null; then
    flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "build/$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVIMO_WERROR=ON "${flags[@]}" >/dev/null
if [ "${1-}" = --configure-only ]; then
    exit 0
elif [ $# -gt 0 ]; then
    cmake --build "build/$variant" -j"$(nproc)" --target "$@"
else
    cmake --build "build/$variant" -j"$(nproc)"
fi
