#!/bin/bash
# The peer answers the remote shell but not ping: its kernel ignores echo requests. The ping
# wrapper sends its one echo, waits the full 20 seconds and fails; the tool then does not take
# the peer's address from the ARP table, although the rsh traffic has put it there. The CCD
# file and /etc/pnmconfig are written as in the stand-in run, the request file stops after
# the peer's NODEARCH line, and the run exits 1.
set -eu
here=$(dirname "$0")
. "$here/../world.sh"
. "$here/../cluster.sh"
cluster_up
on_peer /bin/sh -c 'echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all'

run_korvimo
standin_run "$EXAMPLES/world"

[ "$(cat "$WORLD/real.status")" = 1 ] || fail_with_logs "the run did not fail"
cat >"$WORLD/stderr.expected" <<MSG
korvimo:  FATAL ERROR - unable to determine phys-b's ethernet address
korvimo:  FATAL ERROR - unable to create "$REQUEST_FILE"
MSG
same "$WORLD/stderr.expected" "$WORLD/real.stderr" "the messages of the run"
sb=$WORLD/standin/phys-a/root
same "$sb$CCD_FILE" "$(local_path "$CCD_FILE")" "the CCD files of the stand-in and the real run"
same "$sb/etc/pnmconfig" "$(local_path /etc/pnmconfig)" "/etc/pnmconfig of the stand-in and the real run"
sed -e "s/^PHYS0=.*/PHYS0=$(local_mac)/" -e '/^NODEARCH1=/q' "$sb$REQUEST_FILE" >"$WORLD/request.expected"
same "$WORLD/request.expected" "$(local_path "$REQUEST_FILE")" "the request files (cut after the peer's NODEARCH line)"

on_local /usr/sbin/arp -a | grep -q "^rp0 *phys-b .*$(cat "$(peer_path /sys/class/net/rp1/address)")\$" ||
    die "the ARP table does not hold the peer's address"
check_clean
