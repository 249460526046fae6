#!/usr/bin/env bash
# Configures and builds one variant into build/VARIANT: normal, asan (address and undefined
# behaviour sanitizers) or tsan (thread sanitizer). build.sh VARIANT TARGET... builds only the
# targets named (and what they depend on); build.sh VARIANT --configure-only only configures.
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-normal}
shift $(($# > 0 ? 1 : 0))
# The normal build optimizes the library and the tools as the packages do (-O2); the sanitizer
# builds at -O1, the level the sanitizers are made for, which compiles in half the time of -O2
# under instrumentation and finds the same errors.
case $variant in
    normal) flags=() opt=-O2 ;;
    asan) flags=("-DKORVIMO_SANITIZE=address,undefined") opt=-O1 ;;
    tsan) flags=(-DKORVIMO_SANITIZE=thread) opt=-O1 ;;
    *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
# Debug information: line tables only (-g1), which is what sanitizer reports and backtraces
# need, and compiles the product's modules a quarter faster than full debug information; the code
# compiled is the same. KORVIMO_DEBUG_INFO=full gives full debug information for a debugger.
case ${KORVIMO_DEBUG_INFO:-lines} in
    lines) debug=-g1 ;;
    full) debug=-g ;;
    *) echo "unknown KORVIMO_DEBUG_INFO: $KORVIMO_DEBUG_INFO (lines or full)" >&2; exit 2 ;;
esac
flags+=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt $debug -DNDEBUG"
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt $debug -DNDEBUG")
# Compiler output is cached (ccache, in ~/.cache/ccache) so that a build of a tree that changed
# little, and CI on a machine that keeps the cache, compiles only what changed. Paths inside the
# checkout are taken as relative ones and the working directory is left out of the key, so that
# a checkout elsewhere (the test command's second clone under /tmp) finds what this one compiled;
# only the files whose command line names the checkout's own path are compiled afresh. A hit's
# debug information names the directory of the build that compiled it first.
if command -v ccache >/dev/null; then
    flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
fi
cmake -S . -B "build/$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVIMO_WERROR=ON "${flags[@]}" >/dev/null
if [ "${1-}" = --configure-only ]; then
    exit 0
elif [ $# -gt 0 ]; then
    cmake --build "build/$variant" -j"$(nproc)" --target "$@"
else
    cmake --build "build/$variant" -j"$(nproc)"
fi
