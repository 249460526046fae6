#!/bin/bash
# The order inside a cluster holds whatever the run is limited to and whatever the inventory's
# order (here every second node is listed before its first node): a run limited to the second
# node of a cluster whose first node was never upgraded changes neither node and says why, also
# beside another cluster's first node; once the first node is upgraded, a run limited to the
# second node upgrades it; a whole run upgrades the other cluster's first node before its
# second; both nodes of each cluster end with the same CCD file.
set -eu
here=$(dirname "$0")
# shellcheck source-path=SCRIPTDIR source=../fleet.sh
. "$here/../fleet.sh"

fleet_cluster 1
fleet_cluster 2
NODES=(c1-b c1-a c2-b c2-a)
fleet_up
snapshot_all before

playbook "$UPGRADE" --limit c1-b
expect_play 1
expect_recap c1-b 0 1
expect_in_play 'the first node of cluster1 (c1-a) is not upgraded' \
    "the second node does not say that its first node is not upgraded"
same_as_snapshot before "the run limited to a second node"

# Only the second node of cluster 2 and the first node of cluster 1, listed in that order: the
# second node of cluster 2 still refuses, cluster 1's first node is upgraded.
playbook "$UPGRADE" --limit c2-b,c1-a
expect_play 1
expect_recap c1-a 1 0 c2-b 0 1
for id in c1-b c2-a c2-b; do
    snapshot "$id" | diff -u "$WORLD/before.$id" - >&2 || die "$id was changed"
done

# Its first node upgraded, cluster 1's second node may go alone.
playbook "$UPGRADE" --limit c1-b
expect_play 0
expect_recap c1-b 1 0

playbook "$UPGRADE"
expect_play 0
expect_recap c1-a 0 0 c1-b 0 0 c2-a 1 0 c2-b 1 0
[ "$(line_of 'changed: [c2-a]')" -lt "$(line_of 'changed: [c2-b]')" ] ||
    die "cluster 2's second node was upgraded before its first node"
for k in 1 2; do
    cmp "$(node_path "c$k-a" "$CONF/ccd.database")" "$(node_path "c$k-b" "$CONF/ccd.database")" ||
        die "the nodes of cluster $k hold different CCD files"
done
