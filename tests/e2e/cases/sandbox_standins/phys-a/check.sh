# shellcheck shell=sh
# Runs on phys-a in the sandbox; every answer goes to /answers.
exec >/answers 2>&1
say() { printf '%s: %s\n' "$1" "$2"; }
say uname "$(uname -n)"
say peer-uname "$(/bin/rsh -n phys-b /bin/uname -n)"
/bin/rsh -n phys-b-refusing /bin/true; say refused "$?"
/bin/rsh -n phys-c /bin/true; say down "$?"
/bin/rsh -n nowhere /bin/true; say unknown "$?"
/bin/rsh -n phys-b-priv1 '/sbin/sh -c' "'cat /etc/hostname.le0; exit 4'"; say rsh-status "$?"
/usr/sbin/ping phys-b; say ping "$?"
/usr/sbin/ping phys-c; say ping-down "$?"
/usr/sbin/arp -a
printf 'phys-a root\nphys-c root\n' >/tmp/rhosts
/bin/rcp /tmp/rhosts phys-b:/.rhosts; say rcp "$?"
rm /tmp/rhosts
/bin/rsh -n phys-b /bin/cat /.rhosts
/sbin/ifconfig hme0 plumb; say ifconfig-local "$?"
/bin/rsh -n phys-b /sbin/sh -c "'/sbin/ifconfig le0 plumb; echo plumb \$?; /sbin/ifconfig le0 phys-b up; echo up \$?'"
touch /usr/bin/x 2>/dev/null; say usr-writable "$?"
# The node's /dev is its own: the devices the runs use, no log socket of the host.
test -c /dev/null && test -c /dev/zero && test -c /dev/urandom; say devices "$?"
test -e /dev/log || test -L /dev/log; say dev-log "$?"
say dev "$(ls /dev | tr '\n' ' ')"
