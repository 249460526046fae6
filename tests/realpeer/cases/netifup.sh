#!/bin/bash
# ha_netifup on the peer through Debian's rsh and the real rshd: the recorded host name read
# from the peer's hostname file, a given name that disagrees, a missing file, a logical
# interface, hostile host names that must reach the peer's ifconfig as one word each, a name
# beginning with "-", and an ifconfig that fails on the peer (rsh does not pass the remote
# status back, so the tool cannot see it). The peer's ifconfig words must equal those of the
# stand-in run, and no hostname file may appear or change on either node.
set -eu
here=$(dirname "$0")
. "$here/../world.sh"
. "$here/../cluster.sh"
need_remote_probe
cluster_up

hostile="lh';touch\${IFS}canary1;'\$(touch\${IFS}canary2)"
calls='
p=$1
shift
for call in "qfe3 NULL" "qfe3 phys-b-pub2" "qfe3 phys-b" "qfe9 NULL" "qfe9 $1" "qfe3:1 $2" \
    "-qfe3 NULL" "le0 NULL"; do
    i=${call%% *}
    h=${call#* }
    printf "%s %s %s\n" "$i" "$h" "$("$p" ha_netifup "$i" "$h" phys-b 2>/dev/null)"
done'
# The peer's ifconfig fails for every call on le0.
echo le0 >"$(peer_path /run/realpeer/ifconfig.fail)"
on_local /bin/sh -c "$calls" sh "$REMOTE_PROBE" "$hostile" 'lh b	c' >"$WORLD/real.out"

sample_world "$WORLD/world"
echo 'ifconfig phys-b 1 le0' >>"$WORLD/world"
"$SANDBOX_RUN" --result "$WORLD/standin" --sbin "$REMOTE_PROBE" "$WORLD/world" -- \
    /bin/sh -c "$calls" sh /usr/sbin/remote_probe "$hostile" 'lh b	c' >"$WORLD/standin.out"

cat >"$WORLD/expected.out" <<OUT
qfe3 NULL 0
qfe3 phys-b-pub2 0
qfe3 phys-b 19
qfe9 NULL 19
qfe9 $hostile 0
qfe3:1 lh b	c 0
-qfe3 NULL 19
le0 NULL 0
OUT
same "$WORLD/expected.out" "$WORLD/real.out" "the results of the real peer"
same "$WORLD/standin.out" "$WORLD/real.out" "the results of the stand-in and the real peer"

words() { printf 'ifconfig\n'; printf '\t%s\n' "$@"; }
{
    words qfe3 plumb
    words qfe3 phys-b-pub2 netmask + broadcast + -trailers up
    words qfe3 plumb
    words qfe3 phys-b-pub2 netmask + broadcast + -trailers up
    words qfe9 plumb
    words qfe9 "$hostile" netmask + broadcast + -trailers up
    words qfe3:1 plumb
    words qfe3:1 'lh b	c' netmask + broadcast + -trailers up
    # The failed plumb is not seen through rsh: the interface is brought up all the same.
    words le0 plumb
    words le0 phys-b netmask + broadcast + -trailers up
} >"$WORLD/words.expected"
same "$WORLD/words.expected" "$(peer_path /var/log/ifconfig.words)" "the peer's ifconfig words"
same "$WORLD/words.expected" "$WORLD/standin/phys-b/log" "the ifconfig words of the stand-in and the real peer"

for node in phys-a phys-b; do
    root=$(local_path /)
    [ "$node" = phys-a ] || root=$(peer_path /)
    (cd "$EXAMPLES/$node/etc" && ls -d hostname.* && cat hostname.*) >"$WORLD/$node.hostnames.expected"
    (cd "$root/etc" && ls -d hostname.* && cat hostname.*) >"$WORLD/$node.hostnames"
    same "$WORLD/$node.hostnames.expected" "$WORLD/$node.hostnames" "the hostname files of $node"
done
check_clean
