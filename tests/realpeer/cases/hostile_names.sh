#!/bin/bash
# Hostile names in the peer's hostname files, both as interface names (the file names) and as
# their contents: quotes, ";", "$(...)", back-quotes, a backslash, a leading "-". The real
# rshd parses each remote command twice (root's login shell, then /sbin/sh), so every name
# must survive both parses as one word and run nothing. The peer's public interface on the
# second network is one of them; both runs, real and stand-in, must produce the same files,
# and no canary may appear on either node.
set -eu
here=$(dirname "$0")
. "$here/../world.sh"
. "$here/../cluster.sh"
cluster_hosts
world_up

fixtures=$WORLD/fixtures
mkdir "$fixtures"
cp -a "$EXAMPLES/phys-b" "$fixtures/phys-b"
etc=$fixtures/phys-b/etc
rm "$etc/hostname.qfe3"
pub2_if="qfe3';touch\${IFS}canary1;'"
printf 'phys-b-pub2\n' >"$etc/hostname.$pub2_if"
printf 'phys-b-e1\n' >"$etc/hostname.e1\$(touch\${IFS}canary2)"
printf '$(touch${IFS}canary4)\n' >"$etc/hostname.e2\`touch\${IFS}canary3\`"
printf '`touch${IFS}canary5`\n' >"$etc/hostname.e3\\'\\\\\"x"
printf 'phys-b-e4 and;more words\n' >"$etc/hostname.-e4"
sample_world "$fixtures/world" "$fixtures/phys-b"

cluster_load "$EXAMPLES/phys-a" "$fixtures/phys-b"
run_korvimo
standin_run "$fixtures/world"

expect_both_succeeded_alike
grep -qxF "LOGIP:phys-a,phys-b:qfe2,$pub2_if:lh-a-pub2:3" "$(local_path "$CCD_FILE")" ||
    die "the peer's hostile interface name did not arrive whole in the CCD file"

# The listing and one reading per hostname file: le0, qfe0 and the five hostile ones.
calls=$(rshd_calls)
[ "$calls" = 8 ] || die "the peer's rshd served $calls connections, not 8"
check_clean
find "$WORLD/standin" -name 'canary*' | grep -q . && die "a hostile name ran a command in the stand-in run"
exit 0
