#!/usr/bin/env bash
# Upgrades the bundled sample cluster (examples/) in the sandbox of tests/e2e as node phys-a:
# first `korvimoctl check`, then `korvimoctl plan` (the diff of each file the upgrade would
# write), then `korvimo` itself, and prints each file the upgrade wrote; last the plan applied
# with `korvimoctl apply`, listed by `backups` and rolled back by `restore`. The node roots are
# copies inside private namespaces: nothing of this machine is read or changed
# but the build tree. Builds only korvimo and korvimoctl (build/demo-tool, showing the
# compiler's errors and warnings, not its progress); leaves the run's results in build/demo.
# Run as root, it first installs the build dependencies that are missing with apt-get; run by
# another user, it names those missing and stops.
set -eu
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake g++ make libcli11-dev nlohmann-json3-dev libssl-dev util-linux

tool=build/demo-tool
cmake -S . -B "$tool" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
cmake --build "$tool" --target korvimo korvimoctl -j"$jobs" >/dev/null

result=build/demo
conf=/etc/opt/QELWcluster/conf
opts=(-c "$conf/ccd.database" -d "$conf/TEMPLATE.cdb" -h "$conf/TEMPLATE.ccd" -p /
    -r "$conf/upgrade.request" /etc/opt/QELWhadf/hadf/hadfconfig)
sbin=(--sbin "$tool/cmd/korvimo/korvimo" --sbin "$tool/cmd/korvimoctl/korvimoctl")
rm -rf -- "$result"
mkdir -p -- "$result"

printf '\n=== on phys-a: korvimoctl check %s\n' "${opts[*]}"
status=0
tests/e2e/sandbox/sandbox-run "${sbin[@]}" examples/world -- \
    /usr/sbin/korvimoctl check "${opts[@]}" || status=$?
printf '=== exit status %s\n' "$status"

printf '\n=== on phys-a: korvimoctl plan -o /plan %s\n' "${opts[*]}"
status=0
tests/e2e/sandbox/sandbox-run "${sbin[@]}" examples/world -- \
    /usr/sbin/korvimoctl plan -o /plan "${opts[@]}" || status=$?
printf '=== exit status %s\n' "$status"

# Files the run writes are newer than this mark; the fixtures' own files are older.
mark=$result/.started
: >"$mark"
printf '\n=== on phys-a: korvimo %s\n' "${opts[*]}"
status=0
tests/e2e/sandbox/sandbox-run --result "$result/upgrade" "${sbin[@]}" examples/world -- \
    /usr/sbin/korvimo "${opts[@]}" || status=$?
printf '=== exit status %s\n' "$status"

root=$result/upgrade/phys-a/root
for f in "$conf/ccd.database" /etc/pnmconfig "$conf/upgrade.request"; do
    printf '\n=== %s\n' "$f"
    if [ -f "$root$f" ] && [ "$root$f" -nt "$mark" ]; then
        cat -- "$root$f"
    elif [ -f "$root$f" ]; then
        printf '(not written by this run: the node'"'"'s old file is left as it was)\n'
    else
        printf '(not written)\n'
    fi
done
if [ -s "$result/upgrade/phys-a/log" ]; then
    printf '\n=== child commands run on phys-a (%s/upgrade/phys-a/log)\n' "$result"
    cat -- "$result/upgrade/phys-a/log"
fi

# The plan installed all or nothing and rolled back, on a fresh copy of the node.
steps='korvimoctl plan -o /plan "$@" >/dev/null || exit
for step in "apply /plan" backups restore; do
    printf "\n=== on phys-a: korvimoctl %s\n" "$step"
    korvimoctl $step || exit
done
printf "\n=== /etc/pnmconfig after the restore\n"
cat /etc/pnmconfig'
status=0
tests/e2e/sandbox/sandbox-run --result "$result/apply" "${sbin[@]}" examples/world -- \
    /bin/sh -c "$steps" sh "${opts[@]}" || status=$?
printf '=== exit status %s\n' "$status"
exit "$status"
