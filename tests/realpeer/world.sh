# shellcheck shell=bash
# world.sh: the two-node world of the real-peer cases, sourced by each case (bash).
#
# Each node is a process tree in its own network, mount, UTS, IPC and PID namespaces (one kill
# of its process 1 ends it), with a root of its own on a tmpfs: the host's /usr and /dev seen
# inside, the project's source and build trees read-only, and /etc, /run, /tmp, /root, /var
# and /.rhosts of its own. A veth pair created inside the namespaces joins the two nodes on
# 10.213.0.0/16; no address outside the namespaces is ever used. The local node runs Debian's
# rsh and rcp (rsh-client's, whichever implementation the host's alternatives choose) as
# /bin/rsh and /bin/rcp, with the ping wrapper and the arp layer of this
# directory laid over /usr/sbin; the peer runs the real rshd under inetd, with /sbin/sh and a
# recording /sbin/ifconfig laid over its /usr/sbin.
#
# A case sets the names, optionally calls world_host for more names, then world_up; the EXIT
# trap that world_up installs tears everything down on every path and fails the case when
# anything is left behind.

REALPEER_HOME=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=nodes.sh
. "$REALPEER_HOME/nodes.sh"

LOCAL_NAME=${LOCAL_NAME:-phys-a}
PEER_NAME=${PEER_NAME:-phys-b}
LOCAL_ADDR=10.213.0.1
PEER_ADDR=10.213.0.2
WORLD_LIFETIME=${WORLD_LIFETIME:-150}
# Lines "NODE ADDRESS NAME..." for /etc/hosts of both nodes; NODE is local, peer or none (an
# address that nobody holds).
WORLD_HOSTS=()
WORLD=
LOCAL_PID=
PEER_PID=

# world_host NODE ADDRESS NAME...: one more line of the nodes' /etc/hosts; an address of the
# local or the peer node is added to that node's end of the link.
world_host() {
    WORLD_HOSTS+=("$*")
}

world_require() {
    require_node_machine "the real-peer cases" scripts/install-rsh.sh /usr/bin/netkit-rsh \
        /usr/bin/netkit-rcp /usr/sbin/in.rshd /usr/sbin/inetd /usr/bin/ping /usr/sbin/ip
    [ -n "${REALPEER_STATE:-}" ] && [ -d "$REALPEER_STATE" ] || die "REALPEER_STATE must name a directory"
    [ -n "${REALPEER_SOURCE:-}" ] && [ -n "${REALPEER_BUILD:-}" ] || die "REALPEER_SOURCE and REALPEER_BUILD must be set"
}

# node_exec PID COMMAND...: runs COMMAND inside the node of process 1 PID, as the node's root
# in its root directory with a clean environment, ended after 60 seconds at the latest.
node_exec() {
    local pid=$1
    shift
    exec_in_node "$pid" 60 "$@"
}
on_local() { node_exec "$LOCAL_PID" "$@"; }
on_peer() { node_exec "$PEER_PID" "$@"; }

# Paths of a node's files as the host sees them (for the test's own checks and fixtures).
local_path() { printf '/proc/%s/root%s\n' "$LOCAL_PID" "$1"; }
peer_path() { printf '/proc/%s/root%s\n' "$PEER_PID" "$1"; }

# start_node ROLE NAME: starts one node; sets ROLE_PID (its process 1).
start_node() {
    local role=$1 name=$2
    mkdir "$WORLD/$role.root"
    launch_node "$name" "$WORLD/$role.root" "$WORLD_LIFETIME" "$WORLD/$role.log" \
        "$REALPEER_SOURCE" "$REALPEER_BUILD"
    if [ "$role" = local ]; then
        LOCAL_PID=$LAUNCHED_PID
    else
        PEER_PID=$LAUNCHED_PID
    fi
}

# The link: created inside the local node's network namespace, its other end born inside the
# peer's; only the test's own addresses on it.
make_link() {
    nsenter --net="/proc/$LOCAL_PID/ns/net" ip link add name rp0 type veth peer name rp1 netns "$PEER_PID"
    nsenter --net="/proc/$LOCAL_PID/ns/net" ip addr add "$LOCAL_ADDR/16" dev rp0
    nsenter --net="/proc/$PEER_PID/ns/net" ip addr add "$PEER_ADDR/16" dev rp1
    local line node addr
    for line in "${WORLD_HOSTS[@]}"; do
        read -r node addr _ <<<"$line"
        case $node in
            local) nsenter --net="/proc/$LOCAL_PID/ns/net" ip addr add "$addr/16" dev rp0 ;;
            peer) nsenter --net="/proc/$PEER_PID/ns/net" ip addr add "$addr/16" dev rp1 ;;
        esac
    done
    nsenter --net="/proc/$LOCAL_PID/ns/net" ip link set rp0 up
    nsenter --net="/proc/$PEER_PID/ns/net" ip link set rp1 up
}

# /etc files both nodes need to resolve names, users and services without the host's /etc.
write_common_etc() {
    local etc=$1 line
    cat >"$etc/passwd" <<'EOF'
root:x:0:0:root:/:/bin/sh
daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin
nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin
EOF
    cat >"$etc/group" <<'EOF'
root:x:0:
daemon:x:1:
nogroup:x:65534:
EOF
    printf 'root:*:19000:0:99999:7:::\ndaemon:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n' >"$etc/shadow"
    chmod 0640 "$etc/shadow"
    cat >"$etc/nsswitch.conf" <<'EOF'
passwd: files
group: files
shadow: files
hosts: files
services: files
protocols: files
EOF
    {
        printf '127.0.0.1\tlocalhost\n'
        printf '%s\t%s\n' "$LOCAL_ADDR" "$LOCAL_NAME" "$PEER_ADDR" "$PEER_NAME"
        for line in "${WORLD_HOSTS[@]}"; do
            read -r _ addr names <<<"$line"
            printf '%s\t%s\n' "$addr" "$names"
        done
    } >"$etc/hosts"
    copy_host_etc "$etc"
    # Debian ships two remote shells behind the rsh and rcp alternatives; the cases expect
    # rsh-client's texts (install-rsh.sh installs it), whichever one the host has chosen.
    ln -sfn /usr/bin/netkit-rsh "$etc/alternatives/rsh"
    ln -sfn /usr/bin/netkit-rcp "$etc/alternatives/rcp"
}

# Lays DIR (inside the node) over the node's /usr/sbin, read-only.
overlay_sbin() {
    node_exec "$1" mount -t overlay realpeer-sbin -o "lowerdir=$2:/usr/sbin" /usr/sbin
}

setup_local() {
    local etc
    etc=$(local_path /etc)
    write_common_etc "$etc"
    printf '%s\n' "$LOCAL_NAME" >"$etc/hostname"
    mkdir -p "$(local_path /run/realpeer/sbin)"
    install -m 0755 "$REALPEER_HOME/ping" "$(local_path /run/realpeer/sbin/ping)"
    install -m 0755 "$REALPEER_HOME/arp" "$(local_path /run/realpeer/sbin/arp)"
    overlay_sbin "$LOCAL_PID" /run/realpeer/sbin
}

setup_peer() {
    local etc
    etc=$(peer_path /etc)
    write_common_etc "$etc"
    printf '%s\n' "$PEER_NAME" >"$etc/hostname"
    cp -a /etc/pam.conf /etc/pam.d /etc/security "$etc/" 2>/dev/null || cp -a /etc/pam.d /etc/security "$etc/"
    # No session manager runs inside a node.
    sed -i '/pam_systemd/d' "$etc/pam.d/common-session" 2>/dev/null || true
    printf 'shell\tstream\ttcp\tnowait.60000\troot\t/usr/sbin/in.rshd\tin.rshd\n' >"$etc/inetd.conf"
    printf '%s root\n' "$LOCAL_NAME" >"$(peer_path /.rhosts)"
    chmod 0600 "$(peer_path /.rhosts)"
    mkdir -p "$(peer_path /run/realpeer/sbin)"
    ln -s /bin/sh "$(peer_path /run/realpeer/sbin/sh)"
    install -m 0755 "$REALPEER_HOME/ifconfig" "$(peer_path /run/realpeer/sbin/ifconfig)"
    overlay_sbin "$PEER_PID" /run/realpeer/sbin
}

peer_shell_listening() { shell_listening "$PEER_PID"; }

# Starts inetd on the peer with a rate limit high enough for a test; its pid goes to
# /run/inetd.pid inside the peer.
start_rshd() {
    on_peer /bin/sh -c '/usr/sbin/inetd -d -R 60000 /etc/inetd.conf >/run/inetd.log 2>&1 </dev/null &
        echo $! >/run/inetd.pid'
    wait_settled peer_shell_listening || die "rshd does not listen on the peer: $(cat "$(peer_path /run/inetd.log)")"
}

stop_rshd() {
    on_peer /bin/sh -c 'kill "$(cat /run/inetd.pid)"'
    wait_settled eval '! peer_shell_listening' || die "rshd still listens on the peer"
}

world_up() {
    WORLD=$(mktemp -d "$REALPEER_STATE/world.XXXXXX")
    trap world_down EXIT
    trap 'exit 1' INT TERM HUP
    start_node local "$LOCAL_NAME"
    start_node peer "$PEER_NAME"
    make_link
    setup_local
    setup_peer
    start_rshd
}

# Ends both nodes and removes the world's directory; a namespace still held by a process, a
# mount or a file left behind fails the case.
world_down() {
    local status=$?
    trap - EXIT INT TERM HUP
    set +e
    end_nodes "$WORLD" || status=1
    exit "$status"
}

world_require
