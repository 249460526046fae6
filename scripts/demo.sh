#!/usr/bin/env bash
# Installs what is missing, builds korvimo, upgrades the bundled sample cluster (examples/) in
# the sandbox of tests/e2e as node phys-a, and prints the three files it wrote. Nothing of this
# machine is read or changed: the run's results are copied to build/demo.
set -eu
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh normal

result=build/demo
conf=/etc/opt/QELWcluster/conf
cmd=(/usr/sbin/korvimo -c "$conf/ccd.database" -d "$conf/TEMPLATE.cdb" -h "$conf/TEMPLATE.ccd"
    -p / -r "$conf/upgrade.request" /etc/opt/QELWhadf/hadf/hadfconfig)

rm -rf -- "$result"
printf '\n=== on phys-a: %s\n' "${cmd[*]}"
status=0
tests/e2e/sandbox/sandbox-run --result "$result" --sbin build/normal/cmd/korvimo/korvimo \
    examples/world -- "${cmd[@]}" || status=$?
printf '=== exit status %s\n' "$status"

for f in "$conf/ccd.database" /etc/pnmconfig "$conf/upgrade.request"; do
    printf '\n=== %s\n' "$f"
    if [ -f "$result/phys-a/root$f" ]; then
        cat -- "$result/phys-a/root$f"
    else
        printf '(not written)\n'
    fi
done
if [ -f "$result/phys-a/log" ]; then
    printf '\n=== child commands run on phys-a (%s/phys-a/log)\n' "$result"
    cat -- "$result/phys-a/log"
fi
exit "$status"
