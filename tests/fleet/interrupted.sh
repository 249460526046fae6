#!/bin/bash
# The world and the kills of the interrupted-apply cases (cases/interrupted_*.sh), sourced by
# each after fleet.sh: one cluster, the apply of c1-a killed at each of its calls of a set of
# system calls in turn, and after each kill the restore playbook compared with korvimoctl's own
# restore. One case a set of calls, so that ctest runs them side by side.

fleet_cluster 1
fleet_up
snapshot_all before

# The directory name of c1-a's incomplete backup, if it has one.
incomplete_backup() {
    find "$(node_path c1-a /var/lib/korvimo/backups)" -mindepth 1 -maxdepth 1 -name '*.incomplete' \
        -printf '%f\n' 2>/dev/null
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
        files_as_in before c1-a "killed at $calls #$n"
        n=$((n + 1))
    done
    echo "apply killed at each of its $((n - 1)) calls of $calls"
    # The last apply got through: its files go back for what follows.
    node_exec c1-a "$KORVIMOCTL" restore >/dev/null || die "the apply that got through cannot be restored"
    files_as_in before c1-a "after the apply that got through, restored"
}

# The counts of the kills after which there was nothing to restore and of those restored.
nothing=0
restored=0
