#!/bin/bash
# ha_dotrhosts_update and ha_dotrhosts_remove on the peer's /.rhosts, read through Debian's
# rsh and written back with Debian's rcp into the real rshd's trust file: entries added once,
# a hostile host name kept as data, every line of a host removed while "+host" stays and blank
# lines go, the file rewritten in place, a peer that cannot be reached, and a peer that
# refuses the local node (Debian's rsh and rcp: "Permission denied.", exit 1), whose file
# must stay as it is. The same calls in the stand-in sandbox must answer the same and leave
# the same file.
set -eu
here=$(dirname "$0")
. "$here/../world.sh"
. "$here/../cluster.sh"
need_remote_probe
cluster_hosts
world_host none 10.213.0.99 phys-z
world_up

hostile="x';touch\${IFS}canary1;'"
start=$(printf 'phys-a root\n\n+phys-c\nphys-c root\n  phys-c other\nphys-d root\n')
fixtures=$WORLD/fixtures
mkdir -p "$fixtures/phys-b"
printf '%s\n' "$start" >"$fixtures/phys-b/.rhosts"
chmod 0600 "$fixtures/phys-b/.rhosts"
cp -a "$fixtures/phys-b/.rhosts" "$(peer_path /.rhosts)"
inode=$(stat -c %i "$(peer_path /.rhosts)")

# Each call prints its operation and result code; after each, the peer's file as it is.
calls='
p=$1 h=$2
for call in "ha_dotrhosts_update phys-a phys-b" "ha_dotrhosts_update $h phys-b" \
    "ha_dotrhosts_remove phys-q phys-b" "ha_dotrhosts_remove phys-c phys-b" \
    "ha_dotrhosts_check phys-a phys-z" "ha_dotrhosts_remove phys-a phys-z" \
    "ha_dotrhosts_update phys-e phys-z"; do
    set -- $call
    printf "%s %s\n" "$call" "$("$p" "$@" 2>/dev/null)"
    /bin/rsh -n phys-b /bin/cat /.rhosts
done'
on_local /bin/sh -c "$calls" sh "$REMOTE_PROBE" "$hostile" >"$WORLD/real.out"

sample_world "$WORLD/world" "$fixtures/phys-b"
echo 'down phys-z' >>"$WORLD/world"
"$SANDBOX_RUN" --result "$WORLD/standin" --sbin "$REMOTE_PROBE" "$WORLD/world" -- \
    /bin/sh -c "$calls" sh /usr/sbin/remote_probe "$hostile" >"$WORLD/standin.out"

added="$start
$hostile root"
removed="phys-a root
+phys-c
phys-d root
$hostile root"
cat >"$WORLD/expected.out" <<OUT
ha_dotrhosts_update phys-a phys-b 0
$start
ha_dotrhosts_update $hostile phys-b 0
$added
ha_dotrhosts_remove phys-q phys-b 0
$added
ha_dotrhosts_remove phys-c phys-b 0
$removed
ha_dotrhosts_check phys-a phys-z 19
$removed
ha_dotrhosts_remove phys-a phys-z 0
$removed
ha_dotrhosts_update phys-e phys-z 19
$removed
OUT
same "$WORLD/expected.out" "$WORLD/real.out" "the results and files of the real peer"
same "$WORLD/standin.out" "$WORLD/real.out" "the results and files of the stand-in and the real peer"
[ "$(stat -c '%i %a %u' "$(peer_path /.rhosts)")" = "$inode 600 0" ] ||
    die "the peer's /.rhosts was not rewritten in place"

# A peer that does not trust the local node: nothing can be read, the entry cannot be written.
refused='
p=$1
for call in "ha_dotrhosts_check phys-c phys-b" "ha_dotrhosts_update phys-a phys-b" \
    "ha_dotrhosts_remove phys-c phys-b"; do
    set -- $call
    printf "%s %s\n" "$call" "$("$p" "$@" 2>/dev/null)"
done'
printf 'phys-c root\n' >"$(peer_path /.rhosts)"
on_local /bin/sh -c "$refused" sh "$REMOTE_PROBE" >"$WORLD/real.refused"
sample_world "$WORLD/refusing.world" "$fixtures/phys-b"
printf 'refuse phys-b\n' >>"$WORLD/refusing.world"
printf 'phys-c root\n' >"$fixtures/phys-b/.rhosts"
"$SANDBOX_RUN" --result "$WORLD/standin-refused" --sbin "$REMOTE_PROBE" "$WORLD/refusing.world" -- \
    /bin/sh -c "$refused" sh /usr/sbin/remote_probe >"$WORLD/standin.refused"
printf '%s\n' "ha_dotrhosts_check phys-c phys-b 19" "ha_dotrhosts_update phys-a phys-b 19" \
    "ha_dotrhosts_remove phys-c phys-b 0" >"$WORLD/expected.refused"
same "$WORLD/expected.refused" "$WORLD/real.refused" "the results of the refusing peer"
same "$WORLD/standin.refused" "$WORLD/real.refused" "the results of the refusing stand-in and real peer"
[ "$(cat "$(peer_path /.rhosts)")" = "phys-c root" ] || die "the refusing peer's /.rhosts changed"
check_clean
