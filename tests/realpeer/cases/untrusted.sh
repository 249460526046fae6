#!/bin/bash
# The peer does not trust the local node: its /.rhosts names another host. Debian's rshd
# refuses with "Permission denied." (on rsh's error output, which the listing reads), a text
# that is not the nodes' refusal line "permission denied", so the tool does not ask again
# through the peer's private link name: it sees a peer without hostname files, warns with
# rsh's own words, and the CCD writer finds no interface for the peer. The stand-in run in
# which both peer names refuse with the nodes' text ends the same way, after the second,
# private-link listing, whose words its warning quotes.
set -eu
here=$(dirname "$0")
. "$here/../world.sh"
. "$here/../cluster.sh"
cluster_up
printf 'phys-c root\n' >"$(peer_path /.rhosts)"

out=$(on_local /bin/sh -c '/bin/rsh -n phys-b true 2>&1; echo "status $?"')
[ "$out" = "Permission denied.
status 1" ] || die "Debian's rsh refuses otherwise than expected: '$out'"

before=$(rshd_calls)
run_korvimo
sample_world "$WORLD/refusing.world"
printf 'refuse phys-b\nrefuse phys-b-priv1\n' >>"$WORLD/refusing.world"
standin_run "$WORLD/refusing.world"

[ "$(cat "$WORLD/real.status")" = 1 ] || fail_with_logs "the upgrade did not fail"
[ "$(cat "$WORLD/standin.status")" = 1 ] || die "the stand-in run did not fail"
cat >"$WORLD/stderr.expected" <<'MSG'
korvimo:  WARNING - the remote shell to "phys-b" failed: Permission denied.
korvimo:  FATAL ERROR - physical host "phys-b" has no interface for "phys-b"
korvimo:  FATAL ERROR - unable to create the CCD database
MSG
same "$WORLD/stderr.expected" "$WORLD/real.stderr" "the messages of the refused run"
cat >"$WORLD/standin.expected" <<'MSG'
korvimo:  WARNING - the remote shell to "phys-b-priv1" failed: permission denied
korvimo:  FATAL ERROR - physical host "phys-b" has no interface for "phys-b"
korvimo:  FATAL ERROR - unable to create the CCD database
MSG
same "$WORLD/standin.expected" "$WORLD/standin.stderr" "the messages of the refused stand-in run"
sb=$WORLD/standin/phys-a/root
same "$sb$CCD_FILE" "$(local_path "$CCD_FILE")" "the CCD files left by the stand-in and the real run"
same "$EXAMPLES/phys-a/etc/pnmconfig" "$(local_path /etc/pnmconfig)" "the old /etc/pnmconfig and the one after the run"
[ ! -e "$(local_path "$REQUEST_FILE")" ] || die "a request file was written"

calls=$(($(rshd_calls) - before))
[ "$calls" = 1 ] || die "the peer's rshd served $calls connections, not the one refused listing"
asked=$(grep -A2 -x rsh "$WORLD/standin/phys-a/log" | grep -xc $'\tphys-b-priv1' || true)
[ "$asked" = 1 ] || die "the stand-in run did not ask again through phys-b-priv1"
check_clean
