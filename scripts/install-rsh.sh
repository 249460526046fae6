#!/usr/bin/env bash
# Installs the remote shell, the inet superserver and ping that the real-peer tests run inside
# their network namespaces, without ever letting the host itself offer a remote shell: no
# package script may start a service, and the superserver lines the packages add are disabled.
# The real-peer nodes use rsh-client's rsh and rcp whichever implementation the host's
# alternatives choose (the host's choice is left alone).
# Safe to run again: it installs only what is missing and always re-checks the host.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=service-policy.sh
. "$here/service-policy.sh"

forbid_services
mapfile -t missing < <(missing_packages rsh-client rsh-server openbsd-inetd iputils-ping iproute2)
install_packages "${missing[@]}"

# The packages register shell, login and exec with the host's superserver: switch them off.
if [ -f /etc/inetd.conf ] && command -v update-inetd >/dev/null 2>&1; then
    for service in shell login exec; do
        if grep -Eq "^${service}[[:space:]]" /etc/inetd.conf; then
            update-inetd --disable "$service"
        fi
    done
fi
if command -v update-rc.d >/dev/null 2>&1 && [ -e /etc/init.d/openbsd-inetd ]; then
    update-rc.d openbsd-inetd disable >/dev/null 2>&1 || true
fi

restore_policy
trap - EXIT

if [ -f /etc/inetd.conf ] && grep -Eq '^(shell|login|exec)[[:space:]]' /etc/inetd.conf; then
    echo "install-rsh: /etc/inetd.conf still offers a remote shell" >&2
    exit 1
fi

# An inetd in the host's own network namespace would offer the host's services: there must be
# none. Those of the test nodes live in namespaces of their own and are left alone.
no_host_daemon inetd

for cmd in /usr/bin/netkit-rsh /usr/bin/netkit-rcp /usr/sbin/in.rshd /usr/sbin/inetd /usr/bin/ping /usr/sbin/ip; do
    if [ ! -x "$cmd" ]; then
        echo "install-rsh: $cmd is missing after the install" >&2
        exit 1
    fi
done
