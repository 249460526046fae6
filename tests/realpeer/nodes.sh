# shellcheck shell=bash
# nodes.sh: what the real-peer world (world.sh) and the fleet (tests/fleet/fleet.sh) share to
# run simulated nodes: starting a node (node-init.sh in new network, mount, UTS, IPC and PID
# namespaces), running commands inside it, waiting, and telling whether a namespace is still
# held. Sourced; NODES_HOME is this directory.

NODES_HOME=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# What end_nodes ends and checks: every node's process 1, the processes that hold the nodes'
# namespaces, and those namespaces. launch_node adds to them; a caller adds what it starts itself.
NODE_PIDS=()
NODE_HOLDERS=()
NODE_NS=()

die() {
    printf '%s: %s\n' "${0##*/}" "$*" >&2
    exit 1
}

# require_node_machine WHAT INSTALL COMMAND...: skips (77, which ctest counts as skipped) the
# test WHAT names unless the caller is root and the machine can make network, mount, UTS and
# PID namespaces; fails when one of the commands is missing (INSTALL says what installs them):
# missing packages are a failure, not a skip.
require_node_machine() {
    local what=$1 install=$2 cmd
    shift 2
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIPPED: $what must run as root (rsh binds reserved ports; namespaces)" >&2
        exit 77
    fi
    if ! timeout 10 unshare --net --mount --uts --pid --fork true 2>/dev/null; then
        echo "SKIPPED: this machine cannot create network, mount, UTS and PID namespaces" >&2
        exit 77
    fi
    for cmd in "$@"; do
        [ -x "$cmd" ] || die "$cmd is missing: run $install (the README's test command does)"
    done
}

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds; 1 on timeout.
wait_for() {
    local limit=$(($1 * 10)) i=0
    shift
    while ! "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        [ "$i" -lt "$limit" ] || return 1
        sleep 0.1
    done
}

# wait_settled COMMAND...: wait_for with the time a node's process, shell server or teardown may
# take. Generous: on a loaded machine (a CI runner, parallel tests) starting a namespace and a
# server can take several seconds, and the wait only lasts this long when something is wrong.
wait_settled() {
    wait_for 30 "$@"
}

child_of() {
    local kids
    kids=$(cat "/proc/$1/task/$1/children" 2>/dev/null) || return 1
    # shellcheck disable=SC2086 # the list of pids is split on purpose
    set -- $kids
    [ $# -ge 1 ] || return 1
    printf '%s\n' "$1"
}

node_ready() { [ -e "/proc/$1/root/run/realpeer.ready" ]; }

# exec_in_node PID SECONDS COMMAND...: runs COMMAND inside the node of process 1 PID, as the
# node's root in its root directory with a clean environment, ended after SECONDS at the latest.
exec_in_node() {
    local pid=$1 seconds=$2
    shift 2
    nsenter -t "$pid" -n -m -u -i -p -r -w -- \
        /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/ USER=root LOGNAME=root \
        LC_ALL=C SHELL=/bin/sh /usr/bin/timeout -k 5 "$seconds" "$@"
}

# launch_node NAME ROOT LIFETIME LOG SOURCE BUILD: starts one node whose root is built at ROOT
# (an empty directory), with the source and build trees read-only inside; sets LAUNCHED_PID (its
# process 1) and adds it, its holder and its namespaces to what end_nodes ends.
# shellcheck disable=SC2034 # LAUNCHED_PID is the caller's
launch_node() {
    local name=$1 root=$2 lifetime=$3 log=$4 dirs=("$5") upid pid
    case $6/ in
        "$5"/*) ;;
        *) dirs+=("$6") ;;
    esac
    unshare --net --mount --uts --ipc --pid --fork --kill-child --propagation private \
        /bin/bash "$NODES_HOME/node-init.sh" "$name" "$root" "$lifetime" "${dirs[@]}" \
        >"$log" 2>&1 </dev/null &
    upid=$!
    NODE_HOLDERS+=("$upid")
    wait_settled child_of "$upid" || die "node $name did not start: $(cat "$log")"
    pid=$(child_of "$upid")
    NODE_PIDS+=("$pid")
    wait_settled node_ready "$pid" || die "node $name did not come up: $(cat "$log")"
    NODE_NS+=("$(readlink "/proc/$pid/ns/pid")" "$(readlink "/proc/$pid/ns/net")"
        "$(readlink "/proc/$pid/ns/mnt")")
    LAUNCHED_PID=$pid
}

# The host's files a node needs to resolve services and protocols and to load libraries.
copy_host_etc() {
    cp /etc/services /etc/protocols "$1/"
    cp -a /etc/alternatives "$1/"
    cp -a /etc/ld.so.cache /etc/ld.so.conf /etc/ld.so.conf.d "$1/" 2>/dev/null || true
}

# The node of process 1 PID listens on the remote shell's port (514).
shell_listening() { grep -q ':0202 00000000:0000 0A' "/proc/$1/net/tcp"; }

# process_start PID: the start time of process PID (field 22 of its stat), which tells it from
# a later process given the same number; 1 when there is no such process.
process_start() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    # shellcheck disable=SC2086 # the fields after the command's name are split on purpose
    set -- ${stat##*) }
    printf '%s\n' "${20}"
}

# ns_holders ID...: "PID START" of every process that is in one of the namespaces now.
ns_holders() {
    local dir pid start
    find /proc/[0-9]*/ns -maxdepth 1 \( -name pid -o -name net -o -name mnt \) -printf '%h %l\n' \
        2>/dev/null | grep -F "${@/#/-e}" | while read -r dir _; do
        pid=${dir#/proc/}
        pid=${pid%/ns}
        start=$(process_start "$pid") && printf '%s %s\n' "$pid" "$start"
    done | sort -u
}

# any_alive "PID START"...: one of these processes still runs.
any_alive() {
    local entry
    for entry in "$@"; do
        [ "$(process_start "${entry% *}")" != "${entry#* }" ] || return 0
    done
    return 1
}

# end_nodes DIR [keep]: ends every node (and whatever else the caller added), then removes DIR,
# the world's own directory, unless "keep" is given. 1, with the reason on standard error, when
# a namespace is still held or a mount under DIR is left.
end_nodes() {
    local dir=$1 keep=${2:-} pid left="" holders=()
    # The namespaces' holders are taken before the kill, by process: a namespace's number is
    # given to the next namespace made once it is freed, so another test's new namespace could
    # look like this world's afterwards.
    [ ${#NODE_NS[@]} -eq 0 ] || mapfile -t holders < <(ns_holders "${NODE_NS[@]}")
    for pid in "${NODE_PIDS[@]}"; do
        kill -KILL "$pid" 2>/dev/null
    done
    for pid in "${NODE_HOLDERS[@]}"; do
        wait_settled eval "! kill -0 $pid" || kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    if [ ${#holders[@]} -gt 0 ] && ! wait_settled eval '! any_alive "${holders[@]}"'; then
        left="$left a namespace of the world is still in use;"
    fi
    if [ -n "$dir" ]; then
        if findmnt -rn -o TARGET | grep -qF "$dir"; then
            left="$left a mount under $dir is left on the host;"
        elif [ "$keep" != keep ]; then
            rm -rf -- "$dir"
        fi
    fi
    [ -n "$left" ] || return 0
    printf 'FAIL: teardown:%s\n' "$left" >&2
    return 1
}
