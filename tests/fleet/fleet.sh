# shellcheck shell=bash
# fleet.sh: simulated clusters for the fleet test, sourced by each case (bash).
#
# Every node is a process tree in its own network, mount, UTS, IPC and PID namespaces, with a
# root of its own on a tmpfs (tests/realpeer/node-init.sh). A control namespace, which holds only
# a network namespace, carries a bridge to which every node is joined by a veth pair: the
# nodes of one cluster reach each other over it through Debian's rsh and the real rshd (each
# node is the other's peer), and ansible-playbook, run on the host's files inside the control
# namespace, reaches every node through Debian's OpenSSH server with a key made for the test.
# Addresses are 10.214.0.0/16 only: the control end 10.214.0.254, cluster K's nodes 10.214.K.N.
# Names come only from the nodes' own /etc/hosts.
#
# A case calls fleet_cluster for each cluster, then fleet_up; the EXIT trap that fleet_up
# installs tears everything down on every path and fails the case when anything is left.

FLEET_HOME=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REALPEER_HOME=$FLEET_HOME/../realpeer
# shellcheck source=../realpeer/nodes.sh
. "$REALPEER_HOME/nodes.sh"
EXAMPLES=$FLEET_SOURCE/examples
CONTROL_ADDR=10.214.0.254
FLEET_LIFETIME=${FLEET_LIFETIME:-400}
CONF=/etc/opt/QELWcluster/conf

WORLD=
CONTROL_PID=
NODES=()                 # node ids, e.g. c1-a
declare -A NODE_NAME     # id -> node name (uname) inside its cluster
declare -A NODE_ADDR     # id -> address on the bridge
declare -A NODE_CLUSTER  # id -> cluster number
declare -A NODE_ORDER    # id -> 1 or 2: the order of the upgrade inside the cluster
declare -A NODE_PID      # id -> process 1 of the node

fleet_require() {
    require_node_machine "the fleet test" "scripts/install-rsh.sh and scripts/install-fleet.sh" \
        /usr/bin/rsh /usr/sbin/in.rshd /usr/sbin/inetd /usr/bin/ping /usr/sbin/ip \
        /usr/sbin/sshd /usr/bin/ssh /usr/bin/ssh-keygen /usr/bin/ansible-playbook /usr/bin/python3
    if [ -z "${FLEET_STATE:-}" ] || [ ! -d "$FLEET_STATE" ]; then
        die "FLEET_STATE must name a directory"
    fi
    if [ ! -x "${KORVIMO:-}" ] || [ ! -x "${KORVIMOCTL:-}" ]; then
        die "KORVIMO and KORVIMOCTL must name the built programs"
    fi
}

# fleet_cluster K: cluster K (1..9) of two nodes, phys-a (upgraded first) and phys-b.
fleet_cluster() {
    local k=$1
    NODES+=("c$k-a" "c$k-b")
    NODE_NAME[c$k-a]=phys-a
    NODE_NAME[c$k-b]=phys-b
    NODE_ADDR[c$k-a]=10.214.$k.1
    NODE_ADDR[c$k-b]=10.214.$k.2
    NODE_CLUSTER[c$k-a]=$k
    NODE_CLUSTER[c$k-b]=$k
    NODE_ORDER[c$k-a]=1
    NODE_ORDER[c$k-b]=2
}

# The other names of a cluster's hosts: "SUFFIX HOST_OCTET" of phys-a (1) and phys-b (2).
CLUSTER_NAMES=("pub2 1" "priv1 2" "priv2 3")

# node_exec ID COMMAND...: runs COMMAND inside the node as its root, in its root directory, with
# a clean environment, ended after 120 seconds at the latest.
node_exec() {
    local pid=${NODE_PID[$1]}
    shift
    exec_in_node "$pid" 120 "$@"
}

# node_path ID PATH: the node's file as the host sees it.
node_path() { printf '/proc/%s/root%s\n' "${NODE_PID[$1]}" "$2"; }


start_control() {
    unshare --net --fork --kill-child /usr/bin/sleep "$FLEET_LIFETIME" </dev/null >/dev/null 2>&1 &
    NODE_HOLDERS+=("$!")
    wait_settled child_of "$!" || die "the control namespace did not start"
    CONTROL_PID=$(child_of "$!")
    NODE_PIDS+=("$CONTROL_PID")
    NODE_NS+=("$(readlink "/proc/$CONTROL_PID/ns/net")")
    on_control ip link set lo up
    on_control ip link add name fleet0 type bridge
    on_control ip addr add "$CONTROL_ADDR/16" dev fleet0
    on_control ip link set fleet0 up
}

on_control() { nsenter --net="/proc/$CONTROL_PID/ns/net" -- "$@"; }

start_node() {
    local id=$1
    mkdir "$WORLD/$id.root"
    launch_node "${NODE_NAME[$id]}" "$WORLD/$id.root" "$FLEET_LIFETIME" "$WORLD/$id.log" \
        "$FLEET_SOURCE" "$FLEET_BUILD"
    NODE_PID[$id]=$LAUNCHED_PID
}

# The node's end of its veth pair is eth0, with the node's address and its cluster names.
link_node() {
    local id=$1 k=${NODE_CLUSTER[$1]} host=${NODE_ADDR[$1]##*.} entry suffix octet
    on_control ip link add name "v$id" type veth peer name eth0 netns "${NODE_PID[$id]}"
    on_control ip link set "v$id" master fleet0 up
    node_exec "$id" ip addr add "${NODE_ADDR[$id]}/16" dev eth0
    for entry in "${CLUSTER_NAMES[@]}"; do
        read -r suffix octet <<<"$entry"
        node_exec "$id" ip addr add "10.214.$k.$((octet * 10 + host))/16" dev eth0
        : "$suffix"
    done
    node_exec "$id" ip link set eth0 up
}

# The cluster's hosts table: phys-a and phys-b and their other names.
write_hosts() {
    local k=$1 file=$2 entry suffix octet
    {
        printf '127.0.0.1\tlocalhost\n'
        printf '10.214.%s.1\tphys-a\n10.214.%s.2\tphys-b\n' "$k" "$k"
        for entry in "${CLUSTER_NAMES[@]}"; do
            read -r suffix octet <<<"$entry"
            printf '10.214.%s.%s\tphys-a-%s\n' "$k" "$((octet * 10 + 1))" "$suffix"
            printf '10.214.%s.%s\tphys-b-%s\n' "$k" "$((octet * 10 + 2))" "$suffix"
        done
    } >"$file"
}

write_etc() {
    local id=$1 etc
    etc=$(node_path "$id" /etc)
    cat >"$etc/passwd" <<'EOF'
root:x:0:0:root:/:/bin/sh
daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin
sshd:x:100:65534::/run/sshd:/usr/sbin/nologin
nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin
EOF
    printf 'root:x:0:\ndaemon:x:1:\nnogroup:x:65534:\n' >"$etc/group"
    printf 'root:*:19000:0:99999:7:::\nsshd:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n' >"$etc/shadow"
    chmod 0640 "$etc/shadow"
    printf 'passwd: files\ngroup: files\nshadow: files\nhosts: files\nservices: files\nprotocols: files\n' \
        >"$etc/nsswitch.conf"
    write_hosts "${NODE_CLUSTER[$id]}" "$etc/hosts"
    printf '%s\n' "${NODE_NAME[$id]}" >"$etc/hostname"
    copy_host_etc "$etc"
    cp -a /etc/pam.d /etc/security "$etc/"
    cp /etc/pam.conf "$etc/" 2>/dev/null || true
    sed -i '/pam_systemd/d' "$etc/pam.d/common-session" 2>/dev/null || true
}

# Every node is both the local node of its own upgrade and the peer of the other's: the ping
# wrapper and arp layer, /sbin/sh and the recording ifconfig are laid over its /usr/sbin.
overlay_sbin() {
    local id=$1 dir
    dir=$(node_path "$id" /run/fleet/sbin)
    mkdir -p "$dir"
    install -m 0755 "$REALPEER_HOME/ping" "$dir/ping"
    install -m 0755 "$REALPEER_HOME/arp" "$dir/arp"
    install -m 0755 "$REALPEER_HOME/ifconfig" "$dir/ifconfig"
    ln -s /bin/sh "$dir/sh"
    node_exec "$id" mount -t overlay fleet-sbin -o lowerdir=/run/fleet/sbin:/usr/sbin /usr/sbin
}

ssh_listening() { grep -q ':0016 00000000:0000 0A' "/proc/$1/net/tcp"; }

start_rshd() {
    local id=$1
    printf 'shell\tstream\ttcp\tnowait.60000\troot\t/usr/sbin/in.rshd\tin.rshd\n' >"$(node_path "$id" /etc/inetd.conf)"
    node_exec "$id" /bin/sh -c '/usr/sbin/inetd -d -R 60000 /etc/inetd.conf >/run/inetd.log 2>&1 </dev/null &'
    wait_settled shell_listening "${NODE_PID[$id]}" || die "rshd does not listen on $id: $(cat "$(node_path "$id" /run/inetd.log)")"
}

# sshd with a host key made for the test, root logging in with the test's key only.
start_sshd() {
    local id=$1 ssh
    ssh=$(node_path "$id" /etc/ssh)
    mkdir -p "$ssh/authorized_keys" "$(node_path "$id" /run/sshd)"
    ssh-keygen -q -t ed25519 -N '' -C "$id" -f "$ssh/ssh_host_ed25519_key"
    install -m 0600 "$WORLD/control/id_ed25519.pub" "$ssh/authorized_keys/root"
    cat >"$ssh/sshd_config" <<EOF
ListenAddress ${NODE_ADDR[$id]}
HostKey /etc/ssh/ssh_host_ed25519_key
PermitRootLogin prohibit-password
AuthorizedKeysFile /etc/ssh/authorized_keys/%u
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PidFile /run/sshd.pid
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
    node_exec "$id" /usr/sbin/sshd -f /etc/ssh/sshd_config -E /run/sshd.log
    wait_settled ssh_listening "${NODE_PID[$id]}" || die "sshd does not listen on $id: $(cat "$(node_path "$id" /run/sshd.log)")"
    printf '%s %s\n' "${NODE_ADDR[$id]}" "$(cut -d' ' -f1,2 "$ssh/ssh_host_ed25519_key.pub")" >>"$WORLD/control/known_hosts"
}

# The sample cluster of examples/ on a cluster's node; phys-b gets the templates too, since its
# own upgrade reads them there.
load_sample() {
    local id=$1 root
    root=$(node_path "$id" /)
    cp -a "$EXAMPLES/${NODE_NAME[$id]}/." "$root"
    mkdir -p "$root$CONF"
    cp -a "$EXAMPLES/phys-a$CONF/." "$root$CONF/"
    chmod 0600 "$root/.rhosts"
}

# The control side: the test's key and known hosts, Ansible's settings and the inventory.
write_control() {
    local id
    mkdir -p "$WORLD/control/home" "$WORLD/control/tmp"
    ssh-keygen -q -t ed25519 -N '' -C fleet-control -f "$WORLD/control/id_ed25519"
    : >"$WORLD/control/known_hosts"
    {
        for id in "${NODES[@]}"; do
            printf '[cluster%s]\n%s ansible_host=%s korvimo_cluster=cluster%s korvimo_node_order=%s\n' \
                "${NODE_CLUSTER[$id]}" "$id" "${NODE_ADDR[$id]}" "${NODE_CLUSTER[$id]}" "${NODE_ORDER[$id]}"
        done
        printf '[korvimo_clusters:children]\n'
        for id in "${NODES[@]}"; do
            printf 'cluster%s\n' "${NODE_CLUSTER[$id]}"
        done | sort -u
        printf '[korvimo_clusters:vars]\nansible_user=root\nansible_python_interpreter=/usr/bin/python3\n'
        printf 'korvimoctl_path=%s\n' "$KORVIMOCTL"
    } >"$WORLD/control/inventory"
}

# playbook ARG...: ansible-playbook from the control namespace, on the host's files, reaching the
# nodes over ssh only; output and status in $WORLD/play.{out,status}. The known hosts file is
# quoted for ansible's splitting of the ssh words and again for ssh's own reading of the option,
# so that a checkout under a path with blanks works.
playbook() {
    local status=0
    on_control /usr/bin/env -i PATH=/usr/bin:/bin HOME="$WORLD/control/home" LC_ALL=C.UTF-8 \
        ANSIBLE_COLLECTIONS_PATH="$FLEET_SOURCE/ansible" \
        ANSIBLE_INVENTORY="$WORLD/control/inventory" \
        ANSIBLE_PRIVATE_KEY_FILE="$WORLD/control/id_ed25519" \
        ANSIBLE_SSH_ARGS="-o ControlMaster=no -o 'UserKnownHostsFile=\"$WORLD/control/known_hosts\"' -o IdentitiesOnly=yes -o ConnectTimeout=10" \
        ANSIBLE_HOST_KEY_CHECKING=True ANSIBLE_LOCAL_TEMP="$WORLD/control/tmp" \
        ANSIBLE_REMOTE_TMP=/tmp/.ansible ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
        ANSIBLE_GATHERING=explicit ANSIBLE_FORKS=8 ANSIBLE_PIPELINING=True \
        /usr/bin/timeout -k 10 240 /usr/bin/ansible-playbook "$@" >"$WORLD/play.out" 2>&1 || status=$?
    echo "$status" >"$WORLD/play.status"
    return 0
}

# recap ID FIELD: the number the last playbook's recap gives the node for FIELD (ok, changed,
# failed...).
recap() {
    sed -n "s/^$1 *: .*\\b$2=\\([0-9]*\\).*/\\1/p" "$WORLD/play.out" | tail -n 1
}

# ---- What the cases assert on -------------------------------------------------------------------

# The playbooks and the three files of the upgrade, for the cases.
# shellcheck disable=SC2034
UPGRADE=korvimo.cluster.upgrade
# shellcheck disable=SC2034
RESTORE=korvimo.cluster.restore
# shellcheck disable=SC2034
FILES=("$CONF/ccd.database" /etc/pnmconfig "$CONF/upgrade.request")

# snapshot ID: every file and directory a task could touch on the node, with its mode, owner and
# (for a file) digest; Ansible's own remote directory left out. The digests come from one
# sha256sum for all the files (one a file made the snapshot most of a case's time), matched to
# the files' lines by path.
snapshot() {
    local root
    root=$(node_path "$1" "")
    (cd "$root" && {
        snapshot_find -print0 | xargs -0 -r sha256sum 2>/dev/null | sed 's/^/sum /'
        snapshot_find -printf 'file %p %m %U\n'
        find etc var tmp .rhosts -xdev -path tmp/.ansible -prune -o -type d \
            -printf 'directory %p %m %U\n' 2>/dev/null
    } | awk '$1 == "sum" { sum[$3] = $2; next }
        { print $2, $3, $4, ($1 == "directory" ? "directory" : sum[$2]) }' | LC_ALL=C sort)
}

# snapshot_find ACTION...: find's ACTION on each file and link of the snapshot, from the node's
# root directory.
snapshot_find() {
    find etc var tmp .rhosts -xdev -path tmp/.ansible -prune -o \( -type f -o -type l \) "$@" \
        2>/dev/null
}

snapshot_all() {
    local id
    for id in "${NODES[@]}"; do
        snapshot "$id" >"$WORLD/$1.$id"
    done
}

same_as_snapshot() {
    local id
    for id in "${NODES[@]}"; do
        snapshot "$id" | diff -u "$WORLD/$1.$id" - >&2 || die "$2 changed files on $id"
    done
}

# restore_all: the restore playbook on every node, which succeeds, changes each node once and
# gives it back the upgrade's files of the snapshot "before".
restore_all() {
    local id
    playbook "$RESTORE"
    expect_play 0
    for id in "${NODES[@]}"; do
        expect_recap "$id" 1 0
        files_as_in before "$id" "after the restore"
    done
}

# files_as_in NAME ID WHEN: the upgrade's three files on node ID have the lines (mode, owner,
# digest; none for a file that is absent) of the snapshot NAME, or the case fails, saying WHEN.
files_as_in() {
    local f old now all
    all=$(snapshot "$2")
    for f in "${FILES[@]}"; do
        old=$(awk -v p="${f#/}" '$1 == p' "$WORLD/$1.$2")
        now=$(awk -v p="${f#/}" '$1 == p' <<<"$all")
        [ "$old" = "$now" ] || die "$2: $f $3: '$now', in the snapshot $1: '$old'"
    done
}

expect_play() {
    local want=$1 got
    got=$(cat "$WORLD/play.status")
    if [ "$want" = 0 ] && [ "$got" != 0 ] || [ "$want" != 0 ] && [ "$got" = 0 ]; then
        cat "$WORLD/play.out" >&2
        die "ansible-playbook ended with $got (expected ${want/1/a failure})"
    fi
}

# expect_recap ID CHANGED FAILED [ID CHANGED FAILED]...: the last playbook's recap of each node.
expect_recap() {
    local changed failed
    while [ $# -ge 3 ]; do
        changed=$(recap "$1" changed)
        failed=$(recap "$1" failed)
        if [ "$changed" != "$2" ] || [ "$failed" != "$3" ]; then
            cat "$WORLD/play.out" >&2
            die "$1: changed=$changed failed=$failed, expected changed=$2 failed=$3"
        fi
        shift 3
    done
}

# expect_in_play TEXT WHY: the last playbook's output holds the line fragment TEXT.
expect_in_play() {
    grep -qF -- "$1" "$WORLD/play.out" || { cat "$WORLD/play.out" >&2; die "$2"; }
}

# line_of TEXT: the number of the first line of the last playbook's output that holds TEXT.
line_of() { grep -nF -- "$1" "$WORLD/play.out" | head -n 1 | cut -d: -f1; }

# write_play NAME: the playbook on standard input as $WORLD/control/NAME.yml, for playbook.
write_play() { cat >"$WORLD/control/$1.yml"; }

# korvimoctl_on ID SUBCOMMAND [ARG...]: korvimoctl on the node with the upgrade's options.
korvimoctl_on() {
    local id=$1 sub=$2
    shift 2
    node_exec "$id" "$KORVIMOCTL" "$sub" "$@" -c "$CONF/ccd.database" -d "$CONF/TEMPLATE.cdb" \
        -h "$CONF/TEMPLATE.ccd" -p / -r "$CONF/upgrade.request" /etc/opt/QELWhadf/hadf/hadfconfig
}

# stop_rshd ID: the node's inetd ends, so that its remote shell port refuses connections.
stop_rshd() {
    # shellcheck disable=SC2016 # the node's shell expands them
    node_exec "$1" /bin/sh -c 'for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = inetd ] && kill "${p#/proc/}"; done; true'
    wait_settled eval "! shell_listening ${NODE_PID[$1]}" || die "rshd still listens on $1"
}

# backups_of ID: how many backups the node keeps, complete or not.
backups_of() { find "$(node_path "$1" /var/lib/korvimo/backups)" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

fleet_up() {
    WORLD=$(mktemp -d "$FLEET_STATE/fleet.XXXXXX")
    trap fleet_down EXIT
    trap 'exit 1' INT TERM HUP
    local id
    write_control
    start_control
    for id in "${NODES[@]}"; do
        start_node "$id"
        link_node "$id"
        write_etc "$id"
        overlay_sbin "$id"
        load_sample "$id"
        start_rshd "$id"
        start_sshd "$id"
    done
}

# Ends every node and the control namespace and removes the world's directory; a namespace
# still held by a process, a mount or a file left behind fails the case.
fleet_down() {
    local status=$? keep=
    trap - EXIT INT TERM HUP
    set +e
    [ "${FLEET_KEEP:-}" != 1 ] || keep=keep
    end_nodes "$WORLD" "$keep" || status=1
    exit "$status"
}

fleet_require
