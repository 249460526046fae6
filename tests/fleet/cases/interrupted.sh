#!/bin/bash
# Restore after an interrupted apply follows korvimoctl's own answers: an apply killed before
# its backup was complete (at its first sync) and one killed at its first rename changed no
# file, and the restore playbook, like korvimoctl restore, says there is nothing to restore and
# changes nothing; a backup's name must be one korvimoctl accepts. After a whole upgrade, the
# restore playbook puts every node's files back.
set -eu
here=$(dirname "$0")
# shellcheck source-path=SCRIPTDIR source=../fleet.sh
. "$here/../fleet.sh"

fleet_cluster 1
fleet_up
snapshot_all before

# The directory name of c1-a's incomplete backup, if it has one.
incomplete_backup() {
    find "$(node_path c1-a /var/lib/korvimo/backups)" -mindepth 1 -maxdepth 1 -name '*.incomplete' \
        -printf '%f\n' 2>/dev/null
}

targets_as_before() {
    local f
    for f in "${FILES[@]}"; do
        [ "$(awk -v p="${f#/}" '$1 == p' "$WORLD/before.c1-a")" = \
            "$(snapshot c1-a | awk -v p="${f#/}" '$1 == p')" ] || die "$1: $f is not as before"
    done
}

# killed_apply CALLS N: a plan on c1-a, then its apply killed at the Nth of the system calls
# CALLS; 1 when the apply got through all the same (it made fewer such calls).
killed_apply() {
    node_exec c1-a /bin/rm -rf /root/plan
    korvimoctl_on c1-a plan -o /root/plan >/dev/null || die "the plan on c1-a failed"
    ! node_exec c1-a strace -f -qq -o /dev/null -e trace="$1" -e inject="$1":signal=KILL:when="$2" \
        "$KORVIMOCTL" apply /root/plan >/dev/null 2>&1
}

# After each kill, the restore playbook answers as korvimoctl restore does: nothing to restore
# (with korvimoctl's words, no change), a failure where korvimoctl fails (no backup yet), or
# the files put back; in every case the node's files end as before the apply.
restore_after_kills() {
    local calls=$1 n=1 own status
    while killed_apply "$calls" "$n"; do
        snapshot c1-a >"$WORLD/killed.c1-a"
        playbook "$RESTORE" --limit c1-a --check
        cp "$WORLD/play.out" "$WORLD/check.out"
        snapshot c1-a | diff -u "$WORLD/killed.c1-a" - >&2 || die "the restore in check mode changed c1-a"
        playbook "$RESTORE" --limit c1-a -v
        status=0
        own=$(node_exec c1-a "$KORVIMOCTL" restore 2>&1) || status=$?
        case $own in
        "nothing to restore"*)
            expect_play 0
            expect_recap c1-a 0 0
            expect_in_play "$own" "killed at $calls #$n: the module does not give korvimoctl's answer \"$own\""
            incomplete=$(incomplete_backup)
            [ -n "$incomplete" ] || die "killed at $calls #$n: nothing to restore, but no incomplete backup"
            playbook "$RESTORE" --limit c1-a -e korvimo_backup="$incomplete"
            expect_play 1
            expect_in_play 'is not the name of a backup' "the incomplete backup's own name is not refused"
            nothing=$((nothing + 1)) ;;
        *)
            if [ "$status" != 0 ]; then
                expect_play 1
            else
                expect_play 0
                restored=$((restored + 1))
            fi ;;
        esac
        targets_as_before "killed at $calls #$n"
        n=$((n + 1))
    done
    echo "apply killed at each of its $((n - 1)) calls of $calls"
    # The last apply got through: its files go back for what follows.
    node_exec c1-a "$KORVIMOCTL" restore >/dev/null || die "the apply that got through cannot be restored"
    targets_as_before "the apply that got through, restored"
}

nothing=0
restored=0
restore_after_kills fsync,fdatasync
restore_after_kills rename,renameat,renameat2
echo "nothing to restore after $nothing kills, restored after $restored"
if [ "$nothing" = 0 ] || [ "$restored" = 0 ]; then
    die "the kills never hit both an incomplete and a complete backup"
fi

# A whole upgrade replaces the incomplete backup; the restore playbook gives the files back.
playbook "$UPGRADE"
expect_play 0
[ -z "$(incomplete_backup)" ] || die "the whole upgrade left the incomplete backup $(incomplete_backup)"
playbook "$RESTORE"
expect_play 0
for id in "${NODES[@]}"; do
    expect_recap "$id" 1 0
    for f in "${FILES[@]}"; do
        [ "$(awk -v p="${f#/}" '$1 == p' "$WORLD/before.$id")" = \
            "$(snapshot "$id" | awk -v p="${f#/}" '$1 == p')" ] || die "$id: $f is not back"
    done
done
