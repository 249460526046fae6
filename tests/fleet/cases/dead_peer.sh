#!/bin/bash
# A cluster whose peer's remote shell is down holds up no other cluster: the healthy clusters'
# second nodes are upgraded before the failing cluster's first node gives up (the remote
# shell's own retries take it about half a minute), the failing cluster's nodes both fail
# with the findings of the one check that ran, and neither of them is changed.
set -eu
here=$(dirname "$0")
# shellcheck source-path=SCRIPTDIR source=../fleet.sh
. "$here/../fleet.sh"

fleet_cluster 1
fleet_cluster 2
fleet_cluster 3
fleet_up
stop_rshd c2-b
snapshot_all before

playbook "$UPGRADE"
expect_play 1
for id in c1-a c1-b c3-a c3-b; do
    expect_recap "$id" 1 0
done
expect_recap c2-a 0 1 c2-b 0 1
for id in c2-a c2-b; do
    snapshot "$id" | diff -u "$WORLD/before.$id" - >&2 || die "the failing cluster's node $id was changed"
done

# The order of the events: every healthy cluster done before the failing one's first failure.
failed_at=$(line_of 'fatal: [c2-')
[ -n "$failed_at" ] || die "no failure of cluster 2 in the output"
for id in c1-b c3-b; do
    done_at=$(line_of "changed: [$id]")
    if [ -z "$done_at" ] || [ "$done_at" -gt "$failed_at" ]; then
        cat "$WORLD/play.out" >&2
        die "$id was upgraded at line ${done_at:-never}, after cluster 2 failed at line $failed_at"
    fi
done

# The first node failed in its check, with the remote shell's words, and was not planned.
grep -F 'fatal: [c2-a]' "$WORLD/play.out" | grep -qF 'the remote shell to \"phys-b\" failed' ||
    die "the failing first node does not give the remote shell's failure"
expect_in_play 'the first node of cluster2 (c2-a) is not upgraded' \
    "the failing cluster's second node does not say why it stopped"
