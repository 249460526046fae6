#!/bin/bash
# The peer's rshd stops in the middle of the run: inetd is ended while the peer lists its
# hostname files, so the listing completes and the reading after it meets a closed port
# (Debian's rsh tries a refused connection again for about 31 seconds, then says "phys-b:
# Connection refused" and exits 1). The peer's interfaces cannot be read,
# the conversion fails with its message, the run exits 1 before any writer, and no temporary
# file of the tool is left.
set -eu
here=$(dirname "$0")
. "$here/../world.sh"
. "$here/../cluster.sh"
cluster_up

# The peer's /bin/ls ends inetd first, waits (10 s at most) until the remote shell's port is
# closed, so that on a loaded machine the reading after the listing cannot reach an inetd that
# has not yet taken its signal, then lists.
mkdir -p "$(peer_path /run/realpeer/bin)"
cp /usr/bin/ls "$(peer_path /run/realpeer/ls.real)"
cat >"$(peer_path /run/realpeer/bin/ls)" <<'HOOK'
#!/bin/sh
kill "$(cat /run/inetd.pid)"
n=0
while grep -q ':0202 00000000:0000 0A' /proc/net/tcp && [ "$n" -lt 1000 ]; do
    sleep 0.01
    n=$((n + 1))
done
exec /run/realpeer/ls.real "$@"
HOOK
chmod 0755 "$(peer_path /run/realpeer/bin/ls)"
on_peer mount -t overlay realpeer-bin -o lowerdir=/run/realpeer/bin:/usr/bin /usr/bin

run_korvimo
peer_shell_listening && die "rshd still listens on the peer"

[ "$(cat "$WORLD/real.status")" = 1 ] || fail_with_logs "the run did not fail"
cat >"$WORLD/stderr.expected" <<MSG
korvimo:  FATAL ERROR - an unrecoverable error occured while parsing "$HADFCONFIG"
MSG
same "$WORLD/stderr.expected" "$WORLD/real.stderr" "the messages of the run"
calls=$(rshd_calls)
[ "$calls" = 1 ] || die "the peer's rshd served $calls connections, not the one listing"
[ ! -e "$(local_path "$CCD_FILE")" ] || die "a CCD file was written"
[ ! -e "$(local_path "$REQUEST_FILE")" ] || die "a request file was written"
same "$EXAMPLES/phys-a/etc/pnmconfig" "$(local_path /etc/pnmconfig)" "the old /etc/pnmconfig and the one after the run"
check_clean
