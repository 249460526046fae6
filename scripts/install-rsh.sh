#!/usr/bin/env bash
# Installs the remote shell, the inet superserver and ping that the real-peer tests run inside
# their network namespaces, without ever letting the host itself offer a remote shell: no
# package script may start a service, and the superserver lines the packages add are disabled.
# The real-peer nodes use rsh-client's rsh and rcp whichever implementation the host's
# alternatives choose (the host's choice is left alone).
# Safe to run again: it installs only what is missing and always re-checks the host.
set -eu

packages="rsh-client rsh-server openbsd-inetd iputils-ping iproute2"

missing=""
for pkg in $packages; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $pkg"
    fi
done

policy=/usr/sbin/policy-rc.d
saved_policy=""
placed_policy=no

restore_policy() {
    if [ "$placed_policy" = yes ]; then
        rm -f "$policy"
        if [ -n "$saved_policy" ]; then
            mv -f "$saved_policy" "$policy"
        fi
        placed_policy=no
    fi
}

# A policy that answers 101 ("action forbidden") keeps invoke-rc.d from starting anything.
forbid_services() {
    if [ -x "$policy" ]; then
        rc=0
        "$policy" openbsd-inetd start >/dev/null 2>&1 || rc=$?
        if [ "$rc" -eq 101 ]; then
            return 0
        fi
        saved_policy=$(mktemp "$policy.saved.XXXXXX")
        cp -p "$policy" "$saved_policy"
    fi
    trap restore_policy EXIT
    placed_policy=yes
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 0755 "$policy"
}

forbid_services

if [ -n "$missing" ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    # One update of the package lists, and only when they do not know the packages yet (the
    # other installer may just have updated them).
    for pkg in $missing; do
        if ! apt-cache policy "$pkg" 2>/dev/null | grep -q 'Candidate: [0-9]'; then
            apt-get update -qq
            break
        fi
    done
    # shellcheck disable=SC2086 # the list is made of plain package names
    apt-get install -y -qq --no-install-recommends $missing
fi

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
host_net=$(readlink /proc/self/ns/net)
for dir in /proc/[0-9]*; do
    comm=$(cat "$dir/comm" 2>/dev/null) || continue
    [ "$comm" = inetd ] || continue
    net=$(readlink "$dir/ns/net" 2>/dev/null) || continue
    if [ "$net" = "$host_net" ]; then
        echo "install-rsh: an inetd runs on the host (pid ${dir#/proc/}); stop it before testing" >&2
        exit 1
    fi
done

for cmd in /usr/bin/netkit-rsh /usr/bin/netkit-rcp /usr/sbin/in.rshd /usr/sbin/inetd /usr/bin/ping /usr/sbin/ip; do
    if [ ! -x "$cmd" ]; then
        echo "install-rsh: $cmd is missing after the install" >&2
        exit 1
    fi
done
