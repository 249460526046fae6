#!/bin/bash
# The collection's playbooks against two simulated clusters over ssh: --check --diff shows each
# node's differences and changes nothing; a real run upgrades the first cluster while the
# second, whose peer refuses the remote shell, fails on both its nodes; once its peer trusts it
# again a run upgrades it and leaves the first alone; a further run changes nothing; the restore
# playbook gives every node its old files back; and the files of the upgrade equal those that
# korvimo itself writes on each node.
set -eu
here=$(dirname "$0")
# shellcheck source-path=SCRIPTDIR source=../fleet.sh
. "$here/../fleet.sh"

fleet_cluster 1
fleet_cluster 2
fleet_up
snapshot_all before

# --check --diff: every node's differences shown, nothing changed anywhere.
playbook "$UPGRADE" --check --diff
expect_play 0
for id in "${NODES[@]}"; do
    expect_recap "$id" 1 0
done
shown=$(grep -c '^+++ after: /etc/pnmconfig' "$WORLD/play.out" || true)
[ "$shown" = 4 ] || { cat "$WORLD/play.out" >&2; die "the diffs of /etc/pnmconfig were shown $shown times, not 4"; }
grep -q '^+nafo0	hme0$' "$WORLD/play.out" || die "the diff does not show phys-a's new adapter group"
same_as_snapshot before "the run in check mode"

# The second cluster's peer no longer trusts its first node: that cluster fails, the first is
# upgraded.
cp -p "$(node_path c2-b /.rhosts)" "$WORLD/c2-b.rhosts"
: >"$(node_path c2-b /.rhosts)"
playbook "$UPGRADE"
expect_play 1
expect_recap c1-a 1 0 c1-b 1 0 c2-a 0 1 c2-b 0 1
grep -q 'the first node of cluster2 (c2-a) is not upgraded' "$WORLD/play.out" ||
    die "the second node of the failed cluster does not say why it stopped"
for id in c2-a c2-b; do
    snapshot "$id" | grep -v '^\.rhosts ' >"$WORLD/now.$id"
    grep -v '^\.rhosts ' "$WORLD/before.$id" | diff -u - "$WORLD/now.$id" >&2 ||
        die "the failed cluster's node $id was changed"
done

# Trusted again: the second cluster is upgraded, the first left as it is.
cp -p "$WORLD/c2-b.rhosts" "$(node_path c2-b /.rhosts)"
playbook "$UPGRADE"
expect_play 0
expect_recap c1-a 0 0 c1-b 0 0 c2-a 1 0 c2-b 1 0

# Once more: nothing to do anywhere, nothing applied.
snapshot_all upgraded
playbook "$UPGRADE"
expect_play 0
for id in "${NODES[@]}"; do
    expect_recap "$id" 0 0
    [ "$(backups_of "$id")" = 1 ] || die "$id has $(backups_of "$id") backups, not 1"
done
same_as_snapshot upgraded "the run on upgraded clusters"
for id in "${NODES[@]}"; do
    for f in "${FILES[@]}"; do
        mkdir -p "$WORLD/files/$id$(dirname "$f")"
        cp "$(node_path "$id" "$f")" "$WORLD/files/$id$f"
    done
done

# The restore gives every node its old files back: phys-a its old /etc/pnmconfig, and the files
# that did not exist before are gone.
restore_all

# The upgrade's files are those korvimo writes on each node.
for id in "${NODES[@]}"; do
    node_exec "$id" "$KORVIMO" -c "$CONF/ccd.database" -d "$CONF/TEMPLATE.cdb" -h "$CONF/TEMPLATE.ccd" \
        -p / -r "$CONF/upgrade.request" /etc/opt/QELWhadf/hadf/hadfconfig ||
        die "korvimo failed on $id"
    for f in "${FILES[@]}"; do
        cmp "$WORLD/files/$id$f" "$(node_path "$id" "$f")" || die "$id: $f of the playbook differs from korvimo's"
    done
done
