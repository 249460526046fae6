#!/usr/bin/env bash
# Builds the Debian packages (korvimo, libhads-legacy1, libhads-legacy-dev) from a copy of the
# working tree in build/packages/, with dpkg-buildpackage -us -uc -b and without the test suite.
# Leaves the .deb, .buildinfo and .changes files in build/packages/ and the build's output in
# build/packages/build.log (shown only when the build fails).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/packages
version=$(dpkg-parsechangelog -S Version)
src=$out/korvimo-$version
rm -rf -- "$out"
mkdir -p -- "$src"
# The tree as it is, without build trees or the repository.
tar -c --exclude=./.git --exclude='./build*' --exclude='./obj-*' . | tar -x -C "$src"
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
# The compiler output cache of scripts/build.sh, when there is one: CMake takes its launchers
# from the environment.
if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
if ! (cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    >"$out/build.log" 2>&1; then
    tail -n 60 -- "$out/build.log" >&2
    echo "build-packages: dpkg-buildpackage failed (whole output in $out/build.log)" >&2
    exit 1
fi
rm -rf -- "$src"
ls -- "$out"/*.deb
