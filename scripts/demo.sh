#!/usr/bin/env bash
# Upgrades the bundled sample cluster (examples/) on its node phys-a, inside the sandbox of
# tests/e2e, and tells each step in a sentence: korvimoctl check, korvimoctl plan (each of the
# three files it would write shown once: the diff of /etc/pnmconfig, the request file, the
# entries the CCD file adds to its template), korvimoctl apply, backups and restore (the node's
# files put back), then korvimo itself with the same options, whose files are compared byte for
# byte with the plan's; a summary closes. The node roots are copies inside private namespaces:
# nothing of this machine is read or changed but the build tree. Builds only korvimo and
# korvimoctl (build/demo-tool, showing the compiler's errors and warnings, not its progress);
# leaves the node's root after the run in build/demo (the plan in build/demo/phys-a/root/plan).
# Run as root, it first installs the build dependencies that are missing with apt-get; run by
# another user, it names those missing and stops.
set -eu
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ make libcli11-dev nlohmann-json3-dev nettle-dev util-linux

tool=build/demo-tool
cmake -S . -B "$tool" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
cmake --build "$tool" --target korvimo korvimoctl -j"$jobs" >/dev/null

result=build/demo
conf=/etc/opt/QELWcluster/conf
opts=(-c "$conf/ccd.database" -d "$conf/TEMPLATE.cdb" -h "$conf/TEMPLATE.ccd" -p /
    -r "$conf/upgrade.request" /etc/opt/QELWhadf/hadf/hadfconfig)
rm -rf -- "$result"

# The steps, run by the node's bash with korvimo's options as its arguments.
# shellcheck disable=SC2016 # expanded by the node's shell
steps='
conf=/etc/opt/QELWcluster/conf
ccd=$conf/ccd.database request=$conf/upgrade.request
say() { printf "\n%s\n" "$*"; }
indent() { sed "s/^/    /"; }
failed() { printf "demo: %s failed; the run stops here\n" "$1"; exit 1; }
pnm_before=$(cat /etc/pnmconfig)

printf "The sample cluster of examples/, on node phys-a, in a private sandbox.\n"
printf "OPTIONS below stands for korvimo'"'"'s options and operand:\n"
printf "%s %s\n" "${@:1:$#-1}" | indent
printf "%s\n" "${@: -1}" | indent

say "1. korvimoctl check OPTIONS: every check of the upgrade, writing nothing."
korvimoctl check "$@" >/tmp/check || { indent </tmp/check; failed check; }
indent </tmp/check

say "2. korvimoctl plan -o /plan OPTIONS: the files the upgrade would write now."
korvimoctl plan -o /plan "$@" >/tmp/plan || failed plan
# What plan says besides the diffs (a summary, when it gives one).
grep -v -e "^[-+@ ]" /tmp/plan | indent
say "   /etc/pnmconfig (this node'"'"'s adapter groups), plan'"'"'s diff with the old file:"
sed -n "\|^--- /etc/pnmconfig\$|,\|^--- /etc/opt|p" /tmp/plan | grep "^[-+][^-+]" | indent
say "   $request, new, for the 2.2 installation:"
pr -3 -t -w 76 "/plan/files$request" | expand | indent
inserted=$(grep -vxF -f "$conf/TEMPLATE.ccd" "/plan/files$ccd")
say "   $ccd, new: its template and $(wc -l <<<"$inserted") entries:"
cut -d: -f1 <<<"$inserted" | uniq -c | sed "s/^ *\([0-9]*\) \(.*\)/\2 \1/" | paste -sd , |
    sed "s/,/, /g" | fold -s -w 72 | sed "s/ *\$//" | indent
printf "    for instance:\n"
{ grep -m 1 "^LOGHOST:" <<<"$inserted"; grep -m 1 "^DS_DEPSVC_LIST:webmon" <<<"$inserted"; } |
    indent | indent

say "3. korvimoctl apply /plan: the files installed, all or none, with a backup."
korvimoctl apply /plan >/tmp/apply || failed apply
indent </tmp/apply
backup=$(korvimoctl backups | grep -v "^ " | tail -n 1 | cut -d " " -f 1)

say "4. korvimoctl backups: what each apply replaced or created."
korvimoctl backups | indent

say "5. korvimoctl restore: the latest backup put back, the node as it was."
korvimoctl restore >/tmp/restore || failed restore
indent </tmp/restore
restored=no
[ "$(cat /etc/pnmconfig)" = "$pnm_before" ] && [ ! -e "$ccd" ] && [ ! -e "$request" ] &&
    restored=yes

say "6. korvimo OPTIONS: the upgrade itself, compared with the plan byte for byte."
korvimo "$@" || failed korvimo
same=yes
for file in "$ccd" /etc/pnmconfig "$request"; do
    cmp -s "$file" "/plan/files$file" || same=no
done
printf "    the same three files as the plan: %s\n" "$same"

created=$(korvimoctl backups | grep -c "^ *created")
replaced=$(korvimoctl backups | grep -c "^ *replaced")
say "Summary: check found no problem; plan made 3 files in /plan; apply created $created" \
    "and replaced $replaced of them, keeping backup $backup; restore put the node'"'"'s files" \
    "back (as before: $restored); korvimo wrote the files of the plan (same: $same)." |
    fold -s -w 78 | sed "s/ *\$//"
[ "$restored" = yes ] && [ "$same" = yes ]
'
status=0
tests/e2e/sandbox/sandbox-run --result "$result" --sbin "$tool/cmd/korvimo/korvimo" \
    --sbin "$tool/cmd/korvimoctl/korvimoctl" examples/world -- /bin/bash -c "$steps" sh \
    "${opts[@]}" || status=$?
exit "$status"
