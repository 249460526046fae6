#!/usr/bin/env bash
# ctl-worlds.sh KORVIMO KORVIMOCTL JSON_LINES WORK_DIR: korvimoctl check and plan on worlds of
# their own, built from the sample cluster (examples/) and the overlays in worlds/: several
# independent problems listed in one run with their places, the lines of syntax and schema
# errors in the 1.3 file and in the services file, a bad stored checksum as a warning, plan's
# diff of the old /etc/pnmconfig, and plan directories that cannot hold a plan or have hostile
# names. Exit 0, 1 on a failure, 77 when the sandbox cannot run here.
set -u

if [ $# -ne 4 ]; then
    printf 'usage: ctl-worlds.sh KORVIMO KORVIMOCTL JSON_LINES WORK_DIR\n' >&2
    exit 2
fi
korvimo=$1
korvimoctl=$2
json_lines=$(readlink -f -- "$3")
work=$4
here=$(cd -- "$(dirname -- "$0")" && pwd)
examples=$(cd -- "$here/../../examples" && pwd)
conf=/etc/opt/QELWcluster/conf
hadfconfig=/etc/opt/QELWhadf/hadf/hadfconfig
services=/etc/opt/QELWhadf/hadf/.hadfconfig_services

# shellcheck source-path=SCRIPTDIR source=ctl-runs.sh
. "$here/ctl-runs.sh"
# shellcheck source-path=SCRIPTDIR source=../e2e/sandbox/world-word.sh
. "$here/../e2e/sandbox/world-word.sh"

# world NAME [OVERLAY] [LINE...]: the sample cluster's world with phys-a's root overlaid by
# worlds/OVERLAY (when not "-") and the extra world lines; prints the world file's path.
world() {
    local name=$1 overlay=${2:--}
    shift 2
    local file=$work/$name.world
    {
        if [ "$overlay" = - ]; then
            printf 'node phys-a local %s\n' "$(world_word "$examples/phys-a")"
        else
            printf 'node phys-a local %s %s\n' "$(world_word "$examples/phys-a")" \
                "$(world_word "$here/worlds/$overlay")"
        fi
        printf 'node phys-b %s\n' "$(world_word "$examples/phys-b")"
        grep -v -e '^node ' -e '^arp hme0 phys-b ' "$examples/world"
        printf '%s\n' "$@"
    } >"$file"
    printf '%s\n' "$file"
}

# run WORLD WORDS...: one run in the sandbox; results in $out (stdout, stderr, result/).
run() {
    local world=$1
    shift
    out=$work/$test_name
    rm -rf -- "$out"
    if ! sandbox_run "$out" "$world" "$@"; then
        status=none
        return
    fi
    status=$(cat -- "$out/result/status")
    root=$out/result/phys-a/root
    for tmp in "$out"/result/*/root/tmp; do
        [ -z "$(find "$tmp" -mindepth 1 -print)" ] || fail "files left in /tmp"
    done
}

expect_status() {
    [ "$status" = "$1" ] || fail "status $status, expected $1; it said:
$(cat -- "$out/stdout" "$out/stderr")"
}

# expect_lines FILE LINE...: each LINE is a whole line of FILE.
expect_lines() {
    local file=$1 line
    shift
    for line in "$@"; do
        grep -qxF -- "$line" "$file" || fail "no line \"$line\" in:
$(cat -- "$file")"
    done
}

args() {
    printf '%s\n' -c "${1:-$conf/ccd.database}" -d "$conf/TEMPLATE.cdb" -h "${2:-$conf/TEMPLATE.ccd}" \
        -p / -r "$conf/upgrade.request" "$hadfconfig"
}
mapfile -t sample_args < <(args)

# ---- several independent problems in one run -----------------------------------------------
test_name=several_problems
w=$(world several bad_keyword)
mapfile -t several_args < <(args "$conf/missing/ccd.database" "$conf/missing.ccd")
run "$w" /usr/sbin/korvimoctl check "${several_args[@]}"
expect_status 1
expect_lines "$out/stdout" \
    "$hadfconfig:8: Unrecognized keyword - \"NODENAME\"" \
    "cannot read template file:  \"$conf/missing.ccd\"" \
    "cannot open \"$conf/missing/ccd.database\": the directory \"$conf/missing\" does not exist" \
    "unable to determine phys-b's ethernet address"
tail -n 1 "$out/stdout" | grep -qE '^[0-9]+ problems, [0-9]+ warnings?$' || fail "no summary line"
run "$w" /usr/sbin/korvimoctl check --json "${several_args[@]}"
expect_status 1
"$json_lines" <"$out/stdout" >"$out/lines" || fail "--json is not the findings' document"
expect_lines "$out/lines" "$hadfconfig:8: Unrecognized keyword - \"NODENAME\"" \
    "unable to determine phys-b's ethernet address"
# plan finds the same and makes nothing, not even in an empty directory it was given.
run "$w" /bin/sh -c 'mkdir /plans && /usr/sbin/korvimoctl plan -o /plans "$@"' sh \
    "${several_args[@]}"
expect_status 1
expect_lines "$out/stdout" "$hadfconfig:8: Unrecognized keyword - \"NODENAME\""
if [ ! -d "$root/plans" ] || [ -n "$(ls -A "$root/plans")" ]; then
    fail "plan left something in /plans"
fi

# ---- every node without an address, although the request writer stops at the first -------------
test_name=no_addresses
w=$(world no_addresses -)
sed -i '/^arp hme0 phys-a /d' "$w"
run "$w" /usr/sbin/korvimoctl check "${sample_args[@]}"
expect_status 1
expect_lines "$out/stdout" "unable to determine phys-a's ethernet address" \
    "unable to determine phys-b's ethernet address" \
    "unable to create \"$conf/upgrade.request\""

# ---- the lines of syntax and schema errors -----------------------------------------------------
# world overlay | line of check's output | korvimo's own message
while IFS='|' read -r overlay line korvimo_says; do
    test_name=lines_$overlay
    w=$(world "$overlay" "$overlay" "arp hme0 phys-b 255.255.255.255 - 08:00:20:bb:00:02")
    run "$w" /usr/sbin/korvimoctl check "${sample_args[@]}"
    expect_status 1
    expect_lines "$out/stdout" "$line"
    if [ -n "$korvimo_says" ]; then
        expect_lines "$out/stdout" "$korvimo_says"
    fi
done <<EOF_LINES
syntax|$hadfconfig:12: Keyword "PRIVATE" is not followed by whitespace|cannot open "$hadfconfig"
schema|$hadfconfig:7: Bad usage of "HOSTNAME" keyword - at least 4 values are required|cannot open "$hadfconfig"
services_bad_line|$services:14: Unrecognized keyword - "SERVICE_COLOUR"|unable to create the CCD database
template_tokens|$conf/TEMPLATE.ccd:8: the line has no token: it begins with a NUL byte or holds only ":" characters|unable to create the CCD database
EOF_LINES

# ---- several schema faults, each at the line of its own entry ---------------------------------
# world overlay | the file | line:message ... (separated by " ;; ")
while IFS='|' read -r overlay file places; do
    test_name=several_lines_$overlay
    w=$(world "$overlay" "$overlay" "arp hme0 phys-b 255.255.255.255 - 08:00:20:bb:00:02")
    run "$w" /usr/sbin/korvimoctl check "${sample_args[@]}"
    expect_status 1
    rest=$places
    while [ -n "$rest" ]; do
        place=${rest%% ;; *}
        [ "$place" = "$rest" ] && rest= || rest=${rest#* ;; }
        expect_lines "$out/stdout" "$file:$place"
    done
    run "$w" /usr/sbin/korvimoctl check --json "${sample_args[@]}"
    "$json_lines" <"$out/stdout" >"$out/lines" || fail "--json is not the findings' document"
    expect_lines "$out/lines" "$file:${places%% ;; *}"
done <<EOF_SEVERAL
schema_several|$hadfconfig|7: Unrecognized keyword - "NODENAME" ;; 12: Bad usage of "PRIVATELINK" keyword - at least 3 values are required ;; 20: Unrecognized keyword - "COLOUR"
services_several|$services|14: Unrecognized keyword - "SERVICE_COLOUR" ;; 69: Bad usage of "SERVICE_VERSION" keyword - no more than 1 values are allowed ;; 82: Unrecognized keyword - "METHOD_COLOUR"
EOF_SEVERAL

# ---- -p without its final "/": korvimo's paths, and a warning of check and plan that names them ---
test_name=basedir_slash
w=$(world basedir_slash - "arp hme0 phys-b 255.255.255.255 - 08:00:20:bb:00:02")
mapfile -t slashless_args < <(args | sed 's|^/$|/etc|')
run "$w" /usr/sbin/korvimoctl check "${slashless_args[@]}"
expect_status 0
basedir_warning='warning: -p "/etc" does not end with "/": the CCD file names the package directories /etcopt/QELWcluster/ha/nfs, /etcopt/QELWcluster/ha/oracle (did you mean -p /etc/?)'
expect_lines "$out/stdout" "$basedir_warning" "0 problems, 1 warning"
run "$w" /usr/sbin/korvimoctl plan -o /plan "${slashless_args[@]}"
expect_status 0
expect_lines "$out/stderr" "$basedir_warning"
grep -q '/etcopt/QELWcluster/ha/nfs' "$root/plan/files$conf/ccd.database" ||
    fail "the plan's CCD file does not carry korvimo's paths"
run "$w" /usr/sbin/korvimo "${slashless_args[@]}"
expect_status 0
grep -q '/etcopt/QELWcluster/ha/nfs' "$root$conf/ccd.database" || fail "korvimo's paths changed"
[ ! -s "$out/stderr" ] || fail "korvimo says something of it: $(cat -- "$out/stderr")"

# ---- a stored checksum that does not match warns and stops nothing ------------------------------
test_name=bad_checksum
w=$(world bad_checksum services_bad_cksum "arp hme0 phys-b 255.255.255.255 - 08:00:20:bb:00:02")
run "$w" /usr/sbin/korvimoctl check "${sample_args[@]}"
expect_status 0
grep -q "^$services:7: warning: Configuration warning - checksum mismatch" "$out/stdout" ||
    fail "no checksum warning at line 7: $(cat -- "$out/stdout")"
expect_lines "$out/stdout" "0 problems, 1 warning"
run "$w" /usr/sbin/korvimo "${sample_args[@]}"
expect_status 0

# ---- plan's diff of the sample cluster's old /etc/pnmconfig --------------------------------------
test_name=pnm_diff
w=$(world pnm_diff - "arp hme0 phys-b 255.255.255.255 - 08:00:20:bb:00:02")
run "$w" /usr/sbin/korvimoctl plan -o /plan "${sample_args[@]}"
expect_status 0
printf -- '--- /etc/pnmconfig\n+++ /etc/pnmconfig\n@@ -1 +1,2 @@\n-nafo0\tle9\n+nafo0\thme0\n+nafo1\tqfe2\n' \
    >"$out/want"
awk '/^--- /{on = ($2 == "/etc/pnmconfig")} on' "$out/stdout" >"$out/got"
diff -u "$out/want" "$out/got" || fail "plan's diff of /etc/pnmconfig"
cmp -s "$root/etc/pnmconfig" "$examples/phys-a/etc/pnmconfig" || fail "plan changed /etc/pnmconfig"
grep -q '^--- /etc/opt/QELWcluster/conf/ccd.database$' "$out/stdout" ||
    fail "no diff of the CCD file"
grep -q '^@@ -0,0 +1,26 @@$' "$out/stdout" || fail "the absent request file is not diffed against nothing"

# ---- plan directories that cannot hold a plan, and hostile names ---------------------------------
# a shell line run before plan | plan's -o | expected status | what must hold afterwards (shell)
while IFS='|' read -r name setup dir want after; do
    test_name=dir_$name
    w=$(world "dir_$name" - "arp hme0 phys-b 255.255.255.255 - 08:00:20:bb:00:02")
    # The plan's directory and korvimo's words are the inner shell's own parameters.
    # shellcheck disable=SC2016
    run "$w" /bin/sh -c "$setup"'
        /usr/sbin/korvimoctl plan -o "$0" "$@" >/dev/null; s=$?
        '"$after"' || { echo "afterwards: failed"; exit 99; }
        exit $s' "$dir" "${sample_args[@]}"
    expect_status "$want"
done <<'EOF_DIRS'
not_empty|mkdir /p && echo keep >/p/x|/p|1|[ "$(ls -A /p)" = x ] && [ "$(cat /p/x)" = keep ]
a_file|echo keep >/p|/p|1|[ "$(cat /p)" = keep ]
a_link|mkdir /e && ln -s /e /p|/p|1|[ -z "$(ls -A /e)" ] && [ -L /p ]
no_parent|:|/no/such/p|1|[ ! -e /no ]
empty|mkdir /p|/p|0|[ -f /p/plan.json ] && [ -f /p/files/etc/pnmconfig ]
relative|:|./p|0|[ -f /p/plan.diff ]
hostile_name|:|/p q$(touch canary)`touch canary`;'x|0|[ -f "/p q\$(touch canary)\`touch canary\`;'x/plan.json" ]
dash|:|/-p|0|[ -f /-p/plan.json ]
EOF_DIRS
find "$work" -name 'canary*' -print | grep -q . && fail "a name ran as a command"

if [ "$failures" -gt 0 ]; then
    printf '%d failures\n' "$failures"
    exit 1
fi
printf 'ok\n'
