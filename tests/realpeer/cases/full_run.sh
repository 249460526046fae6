#!/bin/bash
# The sample cluster upgraded against the real peer: the peer's interfaces come through
# Debian's rsh and the real rshd, both Ethernet addresses from the real ping and the kernel's
# neighbour table. The CCD file and /etc/pnmconfig must equal those of the stand-in run of the
# same cluster, and the request file too but for the two PHYS lines, which carry the nodes'
# real veth addresses.
set -eu
here=$(dirname "$0")
. "$here/../world.sh"
. "$here/../cluster.sh"
cluster_up

run_korvimo
standin_run "$EXAMPLES/world"

expect_both_succeeded_alike

# shellcheck disable=SC2154 # expect_both_succeeded_alike leaves $sb naming the stand-in root
sed -e "s/^PHYS0=.*/PHYS0=$(local_mac)/" -e "s/^PHYS1=.*/PHYS1=$(peer_mac)/" \
    "$sb$REQUEST_FILE" >"$WORLD/request.expected"
grep -qx "PHYS1=$(peer_mac)" "$WORLD/request.expected" || die "the stand-in request file has no PHYS1 line"
same "$WORLD/request.expected" "$(local_path "$REQUEST_FILE")" "the request files (real addresses put in)"

# One listing and one reading per hostname file of the peer (le0, qfe0, qfe3).
calls=$(rshd_calls)
[ "$calls" = 4 ] || die "the peer's rshd served $calls connections, not 4"
check_clean
