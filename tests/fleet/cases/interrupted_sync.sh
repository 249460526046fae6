#!/bin/bash
# Restore after an apply killed at each of its syncs follows korvimoctl's own answers: an apply
# killed before its backup was complete changed no file, and the restore playbook, like
# korvimoctl restore, says there is nothing to restore and changes nothing; a backup's name
# must be one korvimoctl accepts; after a later kill the files are put back.
set -eu
here=$(dirname "$0")
# shellcheck source-path=SCRIPTDIR source=../fleet.sh
. "$here/../fleet.sh"
# shellcheck source-path=SCRIPTDIR source=../interrupted.sh
. "$here/../interrupted.sh"

restore_after_kills fsync,fdatasync
echo "nothing to restore after $nothing kills, restored after $restored"
if [ "$nothing" = 0 ] || [ "$restored" = 0 ]; then
    die "the kills never hit both an incomplete and a complete backup"
fi
