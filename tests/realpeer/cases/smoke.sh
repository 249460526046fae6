#!/bin/bash
# The world itself: Debian's rsh on the local node reaches the real rshd of the peer, the
# remote command runs on the peer as root in /, the real ping answers through the wrapper and
# the arp layer then shows the peer's veth address; the host itself offers no remote shell.
set -eu
. "$(dirname "$0")/../world.sh"
world_host none 10.213.0.99 phys-z
world_up

out=$(on_local /bin/rsh -n "$PEER_NAME" 'echo "$(hostname) $(id -u) $(pwd)"')
[ "$out" = "$PEER_NAME 0 /" ] || die "rsh ran on the wrong node or user: '$out'"

out=$(on_local /usr/sbin/ping "$PEER_NAME")
[ "$out" = "$PEER_NAME is alive" ] || die "ping of the peer: '$out'"
mac=$(cat "$(peer_path /sys/class/net/rp1/address)")
on_local /usr/sbin/arp -a | grep -qx "rp0 *$PEER_NAME *255\.255\.255\.255 *$mac" ||
    die "the arp layer does not show the peer's address $mac"

status=0
out=$(on_local /usr/sbin/ping phys-z) || status=$?
[ "$status" = 1 ] && [ "$out" = "no answer from phys-z" ] || die "ping of a silent name: $status '$out'"
status=0
out=$(on_local /usr/sbin/ping nosuch 2>&1) || status=$?
[ "$status" = 1 ] && [ "$out" = "ping: unknown host nosuch" ] || die "ping of an unknown name: $status '$out'"

for table in /proc/self/net/tcp /proc/self/net/tcp6; do
    if grep -q ':0202 [0-9A-F:]* 0A' "$table" 2>/dev/null; then
        die "the host listens on the remote shell port"
    fi
done
