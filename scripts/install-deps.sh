#!/usr/bin/env bash
# install-deps.sh [PACKAGE...]: installs with apt-get the Debian packages named (by default
# those of scripts/packages.txt) that are not installed yet; nothing when all are there.
# Run by another user than root with some missing, it names them and fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wanted=("$@")
if [ ${#wanted[@]} -eq 0 ]; then
    while read -r pkg; do
        case $pkg in '' | '#'*) continue ;; esac
        wanted+=("$pkg")
    done <"$here/packages.txt"
fi
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -gt 0 ] || exit 0
if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing Debian packages: ${missing[*]}" >&2
    echo "install-deps: install them as root (apt-get install ${missing[*]}) and run again" >&2
    exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
