#!/bin/bash
# Two nodes whose 1.3 files and registered services drifted apart (tests/fleet/drifted: phys-b
# registers nfs only, with another time-out of one method, and two entries of its 1.3 file
# differ): korvimoctl check --peer lists
# every difference with its place on both nodes, the playbook changes neither node of that
# cluster and upgrades the healthy one; a cluster whose nodes agree but would still write
# different CCD files (their CCD templates differ) fails after its upgrade, and only it.
set -eu
here=$(dirname "$0")
# shellcheck source-path=SCRIPTDIR source=../fleet.sh
. "$here/../fleet.sh"

HADF=/etc/opt/QELWhadf/hadf/hadfconfig
SERVICES=/etc/opt/QELWhadf/hadf/.hadfconfig_services

# block_line NAME: the line of the SERVICE block of NAME in the sample's registry.
block_line() {
    echo $(($(grep -n "SERVICE_NAME= $1;" "$EXAMPLES/phys-a$SERVICES" | head -n 1 | cut -d: -f1) - 1))
}

fleet_cluster 1
fleet_cluster 2
fleet_cluster 3
fleet_up
cp -a "$FLEET_HOME/drifted/phys-b/." "$(node_path c2-b /)"
printf '# a line only the template of phys-b has\n' >>"$(node_path c3-b "$CONF/TEMPLATE.ccd")"
snapshot_all before

# The sample cluster agrees with itself.
korvimoctl_on c1-a check --peer >"$WORLD/agree.out" || { cat "$WORLD/agree.out" >&2; die "check --peer fails on the sample cluster"; }
grep -qx '0 problems, 0 warnings' "$WORLD/agree.out" || die "check --peer: $(cat "$WORLD/agree.out")"

# The drifted cluster: every difference, at its place, from both sides.
status=0
korvimoctl_on c2-a check --peer >"$WORLD/drift.a" || status=$?
[ "$status" = 1 ] || { cat "$WORLD/drift.a" >&2; die "check --peer on the drifted node ended with $status"; }
status=0
korvimoctl_on c2-b check --peer >"$WORLD/drift.b" || status=$?
[ "$status" = 1 ] || { cat "$WORLD/drift.b" >&2; die "check --peer on the other drifted node ended with $status"; }
cat >"$WORLD/drift.a.want" <<WANT
$HADF:18: "PATHPREFIX lh-b /lh-b" is not in the file of phys-b
phys-b:$HADF:18: "PATHPREFIX lh-b /export/lh-b" is not in the file of this node
$HADF:22: "SYSLOG local0" is not in the file of phys-b
phys-b:$HADF:22: "SYSLOG local1" is not in the file of this node
$SERVICES:$(block_line nfs): service nfs: METHOD FM_CHECK is "bin/nfs_fm_check 90" on this node, "bin/nfs_fm_check 60" on phys-b
$SERVICES:$(block_line oracle): service oracle is not registered on phys-b
$SERVICES:$(block_line webmon): service webmon is not registered on phys-b
7 problems, 0 warnings
WANT
grep -vE '^warning|problems,' "$WORLD/drift.a" >"$WORLD/drift.a.got" || true
tail -n 1 "$WORLD/drift.a" >>"$WORLD/drift.a.got"
diff -u "$WORLD/drift.a.want" "$WORLD/drift.a.got" >&2 || die "check --peer on phys-a does not list the differences as expected"
grep -qF "phys-a:$HADF:22: \"SYSLOG local0\" is not in the file of this node" "$WORLD/drift.b" ||
    die "check --peer on phys-b does not place phys-a's entry on phys-a: $(cat "$WORLD/drift.b")"
korvimoctl_on c2-a check --peer --json | python3 -c '
import json, sys
peer = [f for f in json.load(sys.stdin) if f["check"] == "peer"]
assert len(peer) == 7 and all(f["severity"] == "problem" and f["file"] for f in peer), peer
' || die "check --peer --json does not give the seven differences as problems with their places"

# The playbook: the drifted cluster is refused on both nodes and left as it was, the sample
# cluster upgraded, the cluster whose templates differ upgraded and then failed.
playbook "$UPGRADE"
expect_play 1
expect_recap c1-a 1 0 c1-b 1 0 c2-a 0 1 c2-b 0 1 c3-a 1 0 c3-b 1 1
for id in c2-a c2-b; do
    snapshot "$id" | diff -u "$WORLD/before.$id" - >&2 || die "the drifted node $id was changed"
done
expect_in_play '"SYSLOG local1\" is not in the file of this node' "the refusal does not name the difference"
expect_in_play 'the dynamic CCD files of cluster3 differ' "the cluster with two CCD files is not failed for it"
cmp -s "$(node_path c3-a "$CONF/ccd.database")" "$(node_path c3-b "$CONF/ccd.database")" &&
    die "cluster 3's CCD files were expected to differ"
cmp "$(node_path c1-a "$CONF/ccd.database")" "$(node_path c1-b "$CONF/ccd.database")" ||
    die "the sample cluster's nodes hold different CCD files"
