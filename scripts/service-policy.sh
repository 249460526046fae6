# shellcheck shell=bash
# service-policy.sh: sourced by the installers of test packages. forbid_services makes every
# package script's attempt to start a service fail ("action forbidden") until restore_policy,
# which the EXIT trap also runs, puts the host's own policy back.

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
        "$policy" any-service start >/dev/null 2>&1 || rc=$?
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

# missing_packages PKG...: prints those of the packages that are not installed.
missing_packages() {
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            printf '%s\n' "$pkg"
        fi
    done
}

# install_packages PKG...: installs them with every service start forbidden, updating the
# package lists once and only when they do not know a package yet.
install_packages() {
    [ $# -gt 0 ] || return 0
    echo "installing: $*"
    export DEBIAN_FRONTEND=noninteractive
    for pkg in "$@"; do
        if ! apt-cache policy "$pkg" 2>/dev/null | grep -q 'Candidate: [0-9]'; then
            apt-get update -qq
            break
        fi
    done
    apt-get install -y -qq --no-install-recommends "$@"
}

# no_host_daemon NAME: fails when a process called NAME runs in the host's own network
# namespace (those of the test nodes live in namespaces of their own).
no_host_daemon() {
    local host_net dir comm net
    host_net=$(readlink /proc/self/ns/net)
    for dir in /proc/[0-9]*; do
        comm=$(cat "$dir/comm" 2>/dev/null) || continue
        [ "$comm" = "$1" ] || continue
        net=$(readlink "$dir/ns/net" 2>/dev/null) || continue
        if [ "$net" = "$host_net" ]; then
            echo "a $1 runs on the host (pid ${dir#/proc/}); stop it before testing" >&2
            return 1
        fi
    done
}
