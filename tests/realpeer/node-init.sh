#!/bin/bash
# node-init.sh NAME ROOT LIFETIME DIR...: becomes process 1 of one test node. Run by world.sh
# through unshare with new network, mount, UTS, IPC and PID namespaces. It builds the node's
# root on a tmpfs at ROOT (the host's /usr and /dev seen inside, each DIR read-only at its own
# path, /etc /run /tmp /root /var of the node's own), turns it into the node's root, takes the
# node name NAME and then only waits: the node ends when this process ends, at the latest
# after LIFETIME seconds.
set -eu

name=$1
root=$2
lifetime=$3
shift 3

mount --make-rprivate /
mount -t tmpfs -o mode=0755,size=64m realpeer-node "$root"
cd "$root"
mkdir usr dev proc sys etc run tmp root var
for link in bin sbin lib lib32 lib64 libx32; do
    if [ -L "/$link" ]; then
        ln -s "$(readlink "/$link")" "$link"
    fi
done

mount --rbind /usr usr
mount -o remount,bind,ro usr
mount --rbind /dev dev
mount -t proc proc proc
mount -t sysfs sysfs sys
for dir in etc run tmp root; do
    mount -t tmpfs -o mode=0755,size=16m "realpeer-$dir" "$dir"
done
chmod 1777 tmp
chmod 0700 root
mkdir -p var/tmp var/log var/lib
ln -s /run var/run

for dir in "$@"; do
    mkdir -p "$root$dir"
    mount --rbind "$dir" "$root$dir"
    mount -o remount,bind,ro "$root$dir"
done

mkdir .oldroot
pivot_root . .oldroot
cd /
umount -l /.oldroot
rmdir /.oldroot

hostname "$name"
ip link set lo up
: >/run/realpeer.ready
exec sleep "$lifetime"
