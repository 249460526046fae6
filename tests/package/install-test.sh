#!/usr/bin/env bash
# install-test.sh: builds the Debian packages, has lintian check them (no error, no warning),
# and installs them with dpkg into a throwaway root: an overlay of / on a tmpfs inside a
# private mount namespace, so the host's files and package database are never touched. There
# it runs korvimoctl --version, finds both manual pages with man -w, and builds and runs a C
# program against the -dev package with pkg-config (shared and static) and with CMake's
# find_package(hads_legacy). Needs root (skipped with status 77 otherwise).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
pkgs=$top/build/packages

if [ "$(id -u)" != 0 ]; then
    echo "install-test: SKIPPED: installing packages into a throwaway root needs root" >&2
    exit 77
fi

echo "install-test: building the packages"
bash "$top/scripts/build-packages.sh" >/dev/null

echo "install-test: lintian"
# Only the .changes' own packages are checked; the detached debug packages too.
lint=$(lintian --fail-on none "$pkgs"/*.changes 2>&1 | grep -E '^[EW]:' || true)
if [ -n "$lint" ]; then
    printf '%s\n' "$lint" >&2
    echo "install-test: lintian reports errors or warnings" >&2
    exit 1
fi

status_before=$(sha256sum /var/lib/dpkg/status)
scratch=$(mktemp -d "$pkgs/root.XXXXXX")
rc=0
unshare --mount --propagation private bash -s "$scratch" "$pkgs" "$here" "$top" <<'INSIDE' || rc=$?
set -euo pipefail
scratch=$1 pkgs=$2 here=$3 top=$4
mount -t tmpfs -o mode=0755 install-test "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
root=$scratch/root
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=1777 tmp "$root/tmp"
mkdir "$root/tmp/t"
cp -- "$pkgs"/korvimo_*.deb "$pkgs"/libhads-legacy1_*.deb "$pkgs"/libhads-legacy-dev_*.deb "$root/tmp/t/"
cp -- "$top/tests/library/hads_c_client.c" "$root/tmp/t/"
cp -r -- "$here/cmake_client" "$root/tmp/t/"
cp -- "$top/tests/library/hads_c_client.c" "$root/tmp/t/cmake_client/"
cp -- "$here/in-root.sh" "$root/tmp/t/"
exec /usr/sbin/chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp \
    LC_ALL=C.UTF-8 /bin/bash /tmp/t/in-root.sh
INSIDE
# The namespace is gone with its mounts: only the empty mount point is left.
rmdir -- "$scratch"
if [ "$(sha256sum /var/lib/dpkg/status)" != "$status_before" ]; then
    echo "install-test: the host's package database changed" >&2
    exit 1
fi
[ "$rc" = 0 ] || { echo "install-test: FAILED in the throwaway root (status $rc)" >&2; exit 1; }
echo "install-test: passed"
