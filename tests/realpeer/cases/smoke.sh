#!/bin/bash
# The world itself: Debian's rsh on the local node reaches the real rshd of the peer, the
# remote command runs on the peer as root in /, the real ping answers through the wrapper and
# the arp layer then shows the peer's veth address.
set -eu
. "$(dirname "$0")/../world.sh"
world_up

out=$(on_local /bin/rsh -n "$PEER_NAME" 'echo "$(hostname) $(id -u) $(pwd)"')
[ "$out" = "$PEER_NAME 0 /" ] || die "rsh ran on the wrong node or user: '$out'"
