# shellcheck shell=bash
# cluster.sh: the sample cluster of examples/ in the real-peer world, and the same cluster
# upgraded in the stand-in sandbox of tests/e2e, so that a case can compare both runs.
# Sourced after world.sh.

EXAMPLES=$REALPEER_SOURCE/examples
SANDBOX_RUN=$REALPEER_SOURCE/tests/e2e/sandbox/sandbox-run
# shellcheck source=../e2e/sandbox/world-word.sh
. "$REALPEER_SOURCE/tests/e2e/sandbox/world-word.sh"
CONF=/etc/opt/QELWcluster/conf
CCD_FILE=$CONF/ccd.database
REQUEST_FILE=$CONF/upgrade.request
HADFCONFIG=/etc/opt/QELWhadf/hadf/hadfconfig
KORVIMO_ARGS=(-c "$CCD_FILE" -d "$CONF/TEMPLATE.cdb" -h "$CONF/TEMPLATE.ccd" -p /
    -r "$REQUEST_FILE" "$HADFCONFIG")

[ -n "${KORVIMO:-}" ] && [ -x "$KORVIMO" ] || die "KORVIMO must name the built korvimo"

# need_remote_probe: the cases of the administration operations run the built probe.
need_remote_probe() {
    [ -n "${REMOTE_PROBE:-}" ] && [ -x "$REMOTE_PROBE" ] || die "REMOTE_PROBE must name the built remote_probe"
}

# The cluster's other host names, each on the node that carries it; phys-a and phys-b are the
# world's own node names.
# shellcheck disable=SC2034 # world_up (world.sh) names the nodes with LOCAL_NAME and PEER_NAME
cluster_hosts() {
    LOCAL_NAME=phys-a
    PEER_NAME=phys-b
    world_host local 10.213.2.1 phys-a-pub2
    world_host local 10.213.3.1 phys-a-priv1
    world_host local 10.213.4.1 phys-a-priv2
    world_host peer 10.213.2.2 phys-b-pub2
    world_host peer 10.213.3.2 phys-b-priv1
    world_host peer 10.213.4.2 phys-b-priv2
}

# cluster_load [LOCAL_ROOT [PEER_ROOT]]: lays the nodes' fixture roots (by default those of
# examples/) over the world's nodes.
# shellcheck disable=SC2120 # cases with fixtures of their own pass their roots
cluster_load() {
    cp -a "${1:-$EXAMPLES/phys-a}/." "$(local_path /)"
    cp -a "${2:-$EXAMPLES/phys-b}/." "$(peer_path /)"
}

# cluster_up: the world with the sample cluster's names, started, with examples/ laid over it.
cluster_up() {
    cluster_hosts
    world_up
    cluster_load
}

# run_korvimo: the upgrade on the local node; its output, error output and status go to
# $WORLD/real.{stdout,stderr,status}.
run_korvimo() {
    local status=0
    on_local "$KORVIMO" "${KORVIMO_ARGS[@]}" >"$WORLD/real.stdout" 2>"$WORLD/real.stderr" || status=$?
    echo "$status" >"$WORLD/real.status"
}

# expect_both_succeeded_alike: the real run and the stand-in run both ended with status 0,
# said the same on standard error, and wrote the same CCD file and /etc/pnmconfig. $sb is left
# naming the stand-in run's local root.
expect_both_succeeded_alike() {
    [ "$(cat "$WORLD/real.status")" = 0 ] || fail_with_logs "the upgrade against the real peer failed"
    [ "$(cat "$WORLD/standin.status")" = 0 ] || die "the stand-in run failed: $(cat "$WORLD/standin.stderr")"
    same "$WORLD/standin.stderr" "$WORLD/real.stderr" "the error outputs of the two runs"
    sb=$WORLD/standin/phys-a/root
    same "$sb$CCD_FILE" "$(local_path "$CCD_FILE")" "the CCD files of the stand-in and the real run"
    same "$sb/etc/pnmconfig" "$(local_path /etc/pnmconfig)" "/etc/pnmconfig of the stand-in and the real run"
}

# standin_run WORLD_FILE: the same upgrade in the stand-in sandbox; its nodes' roots end up in
# $WORLD/standin/<node>/root, its output and status beside them.
standin_run() {
    local status=0
    "$SANDBOX_RUN" --result "$WORLD/standin" --sbin "$KORVIMO" "$1" -- \
        /usr/sbin/korvimo "${KORVIMO_ARGS[@]}" >"$WORLD/standin.stdout" 2>"$WORLD/standin.stderr" ||
        status=$?
    [ "$status" -ne 125 ] && [ "$status" -ne 77 ] ||
        die "the stand-in sandbox did not run ($status): $(cat "$WORLD/standin.stderr")"
    echo "$status" >"$WORLD/standin.status"
}

# sample_world FILE [PEER_FIXTURE]: the sample cluster's stand-in world with absolute fixture
# paths, so that FILE may lie anywhere and carry lines of its own.
# The paths are world words (world-word.sh), so that a checkout under a path with blanks works.
sample_world() {
    local phys_a phys_b
    phys_a=$(world_word "$EXAMPLES/phys-a")
    phys_b=$(world_word "${2:-$EXAMPLES/phys-b}")
    sed -e "s|^node phys-a local phys-a\$|node phys-a local $phys_a|" \
        -e "s|^node phys-b phys-b\$|node phys-b $phys_b|" "$EXAMPLES/world" >"$1"
    grep -q "^node phys-b $phys_b\$" "$1" || die "the sample world has changed its node lines"
}

# The address text the tool writes for a link address: hexadecimal numbers without leading
# zeros.
mac_text() {
    local IFS=: out="" n
    for n in $1; do
        out+=$(printf '%x:' "0x$n")
    done
    printf '%s\n' "${out%:}"
}
local_mac() { mac_text "$(cat "/proc/$LOCAL_PID/root/sys/class/net/rp0/address")"; }
peer_mac() { mac_text "$(cat "/proc/$PEER_PID/root/sys/class/net/rp1/address")"; }

# The number of remote shell connections the peer's rshd has served.
rshd_calls() {
    grep -c 'execv /usr/sbin/in.rshd' "$(peer_path /run/inetd.log)" || true
}

# same FILE_A FILE_B WHAT: fails the case with a diff when the files differ.
same() {
    if ! cmp -s "$1" "$2"; then
        diff -u "$1" "$2" >&2 || true
        die "$3 differ"
    fi
}

# No file of the tool left in the local node's /tmp (the directories that lead to the source
# or build tree, when that lies under /tmp, are the world's own), no canary on either node.
check_clean() {
    local entry rel top dir dirs=() left
    top=$(local_path "")
    while IFS= read -r entry; do
        rel=${entry#"$top"}
        case $REALPEER_SOURCE/ in "$rel"/*) continue ;; esac
        case $REALPEER_BUILD/ in "$rel"/*) continue ;; esac
        die "left in the local node's /tmp: $rel"
    done < <(find "$(local_path /tmp)" -xdev -mindepth 1)
    for dir in / /etc /tmp /root /run; do
        dirs+=("$(local_path "$dir")" "$(peer_path "$dir")")
    done
    left=$(find "${dirs[@]}" -xdev -name 'canary*' -print -quit 2>/dev/null)
    [ -z "$left" ] || die "a hostile name ran a command: ${left#/proc/*/root}"
}

fail_with_logs() {
    printf -- '--- korvimo status %s, stderr:\n' "$(cat "$WORLD/real.status" 2>/dev/null)" >&2
    cat "$WORLD/real.stderr" >&2 2>/dev/null || true
    die "$*"
}
