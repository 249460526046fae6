#!/usr/bin/env bash
# node-commands.sh KORVIMO KORVIMOCTL WORK_DIR: korvimoctl check on the sample cluster whose
# local node has a ping that never ends by itself, or an arp in another form than the Net to
# Media Table: check names the command as a problem before the conversion's findings, ends
# (the run's own ping is stopped after its bound and the node taken as one that did not
# answer), and says what the upgrade would then say. Exit 0, 1 on a failure, 77 when the
# sandbox cannot run here.
set -u

if [ $# -ne 3 ]; then
    printf 'usage: node-commands.sh KORVIMO KORVIMOCTL WORK_DIR\n' >&2
    exit 2
fi
korvimo=$1
korvimoctl=$2
work=$3
here=$(cd -- "$(dirname -- "$0")" && pwd)
examples=$(cd -- "$here/../../examples" && pwd)
conf=/etc/opt/QELWcluster/conf

# shellcheck source-path=SCRIPTDIR source=ctl-runs.sh
. "$here/ctl-runs.sh"
# shellcheck source-path=SCRIPTDIR source=../e2e/sandbox/world-word.sh
. "$here/../e2e/sandbox/world-word.sh"

world=$work/sample.world
{
    printf 'node phys-a local %s\n' "$(world_word "$examples/phys-a")"
    printf 'node phys-b %s\n' "$(world_word "$examples/phys-b")"
    grep -v '^node ' "$examples/world"
} >"$world"
args=(-c "$conf/ccd.database" -d "$conf/TEMPLATE.cdb" -h "$conf/TEMPLATE.ccd" -p /
    -r "$conf/upgrade.request" /etc/opt/QELWhadf/hadf/hadfconfig)

# check_with COMMAND: check with the node's COMMAND replaced by node_commands/COMMAND; the
# output in $out.
check_with() {
    out=$work/$test_name
    extra_sbin=(--sbin "$here/node_commands/$1")
    sandbox_run "$out" "$world" /usr/sbin/korvimoctl check "${args[@]}" || return 1
    [ "$(cat -- "$out/result/status")" = 1 ] || fail "check ended with $(cat -- "$out/result/status")"
}

# expect_before LINE LATER: LINE is a line of check's output, before the line LATER.
expect_before() {
    local at later
    at=$(grep -nxF -- "$1" "$out/stdout" | head -n 1 | cut -d: -f1)
    later=$(grep -nxF -- "$2" "$out/stdout" | head -n 1 | cut -d: -f1)
    if [ -z "$at" ] || [ -z "$later" ] || [ "$at" -ge "$later" ]; then
        fail "no line \"$1\" before \"$2\" in:
$(cat -- "$out/stdout")"
    fi
}

test_name=ping_never_ends
if check_with ping; then
    expect_before "/usr/sbin/ping phys-a did not end within 10 seconds: the run needs a ping that ends by itself, with status 0 when the host answers (see korvimo(8), PREPARING THE NODES)" \
        "no answer from phys-a: /usr/sbin/ping did not end within 30 seconds and was stopped"
    grep -qxF "unable to determine phys-a's ethernet address" "$out/stdout" ||
        fail "the request writer's failure is missing: $(cat -- "$out/stdout")"
fi

test_name=arp_other_form
if check_with arp; then
    expect_before "/usr/sbin/arp -a did not list the ARP table in the Net to Media Table form within 10 seconds (see korvimo(8), PREPARING THE NODES)" \
        "unable to determine phys-a's ethernet address"
fi

if [ "$failures" -gt 0 ]; then
    printf '%d failures\n' "$failures"
    exit 1
fi
printf 'ok\n'
