#!/usr/bin/env bash
# Whole runs of korvimoctl apply, restore and backups on the sample cluster's node phys-a in the
# end-to-end sandbox: every refusal, two applies at once, the listing, hostile names for the
# plan directory and the backup, and nothing written outside /var/lib/korvimo and the three
# targets. The cases themselves run on the node (node_cases.sh); this script builds the
# sandbox for them and reports.
#
#   apply_cases.sh KORVIMOCTL KORVIMO WORK_DIR
#
# Exit status 0 when every case passed, 1 otherwise, 77 when the sandbox cannot be made here.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
korvimoctl=$1
korvimo=$2
work=$3

rm -rf -- "$work"
mkdir -p -- "$work/extra/cases"
cp -- "$here/node_cases.sh" "$work/extra/cases/"
# shellcheck source-path=SCRIPTDIR source=../../e2e/sandbox/world-word.sh
. "$top/tests/e2e/sandbox/world-word.sh"
phys_a="$(world_word "$top/examples/phys-a") $(world_word "$work/extra")"
phys_b=$(world_word "$top/examples/phys-b")
sed "s|^node phys-a local phys-a\$|node phys-a local $phys_a|;
     s|^node phys-b phys-b\$|node phys-b $phys_b|" "$top/examples/world" >"$work/world"
grep -q "^node phys-a local $phys_a\$" "$work/world"

status=0
"$top/tests/e2e/sandbox/sandbox-run" --result "$work/result" --sbin "$korvimoctl" --sbin "$korvimo" \
    "$work/world" \
    -- /bin/bash /cases/node_cases.sh || status=$?
exit "$status"
