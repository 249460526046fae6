#!/bin/bash
# Restore after an apply killed at each of its renames follows korvimoctl's own answers: the
# restore playbook says there is nothing to restore, fails or puts the files back where
# korvimoctl restore does, and the node's files end as before the apply. After a whole upgrade,
# which leaves no incomplete backup, the restore playbook puts every node's files back.
set -eu
here=$(dirname "$0")
# shellcheck source-path=SCRIPTDIR source=../fleet.sh
. "$here/../fleet.sh"
# shellcheck source-path=SCRIPTDIR source=../interrupted.sh
. "$here/../interrupted.sh"

restore_after_kills rename,renameat,renameat2
echo "nothing to restore after $nothing kills, restored after $restored"

# A whole upgrade replaces the incomplete backup; the restore playbook gives the files back.
playbook "$UPGRADE"
expect_play 0
[ -z "$(incomplete_backup)" ] || die "the whole upgrade left the incomplete backup $(incomplete_backup)"
restore_all
