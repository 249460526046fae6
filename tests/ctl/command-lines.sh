#!/usr/bin/env bash
# command-lines.sh KORVIMOCTL: korvimoctl called wrongly (and asked for help) as an
# administrator types it: each command line's exit status, the one stream it writes to, and
# the words that must be there (the word not understood, the nearest known word, the usage).
# None of these calls gets past the command line, so nothing of the host is read or changed.
# Exit 0, 1 on a failure.
set -u

if [ $# -ne 1 ]; then
    printf 'usage: command-lines.sh KORVIMOCTL\n' >&2
    exit 2
fi
korvimoctl=$1
out=$(mktemp -d)
trap 'rm -rf -- "$out"' EXIT
failures=0

# words ("-" for none) | status | stream | texts that must be in that stream, separated by " ;; "
while IFS='|' read -r words want stream texts; do
    argv=()
    [ "$words" = - ] || read -ra argv <<<"$words"
    status=0
    "$korvimoctl" "${argv[@]}" >"$out/stdout" 2>"$out/stderr" || status=$?
    other=stderr
    [ "$stream" = stderr ] && other=stdout
    problem=
    [ "$status" = "$want" ] || problem="status $status, expected $want"
    [ -s "$out/$other" ] && problem="$problem; it wrote to $other"
    rest=$texts
    while [ -n "$rest" ]; do
        text=${rest%% ;; *}
        [ "$text" = "$rest" ] && rest= || rest=${rest#* ;; }
        grep -qF -- "$text" "$out/$stream" || problem="$problem; no \"$text\" on $stream"
    done
    if [ -n "$problem" ]; then
        printf 'FAIL korvimoctl %s: %s; it said:\n' "$words" "$problem"
        cat -- "$out/stdout" "$out/stderr"
        failures=$((failures + 1))
    fi
done <<'EOF_CASES'
chek|2|stderr|korvimoctl: unknown subcommand "chek"; did you mean "check"? ;; Usage: korvimoctl [--version] check|plan|services|apply|restore|backups ;; korvimoctl --help
frobnicate|2|stderr|korvimoctl: unknown subcommand "frobnicate" ;; Usage: korvimoctl
help|2|stderr|unknown subcommand "help"; did you mean "--help"?
--verison|2|stderr|korvimoctl: unknown option "--verison"; did you mean "--version"?
-V|2|stderr|korvimoctl: unknown option "-V" ;; Usage: korvimoctl
services lst|2|stderr|korvimoctl services: unknown subcommand "lst"; did you mean "list"? ;; Usage: korvimoctl services [-f FILE] [--wait] [--json] list|show|add|on|off|monitor|unmonitor|remove
services --jsn list|2|stderr|korvimoctl services list: unknown option "--jsn"; did you mean "--json"? ;; Usage: korvimoctl services [-f FILE] [--wait] [--json] list
services|2|stderr|korvimoctl services: a subcommand is required ;; Usage: korvimoctl services
services show|2|stderr|korvimoctl services show: NAME is required ;; Usage: korvimoctl services [-f FILE] [--wait] [--json] show NAME
services add|2|stderr|FILE is required ;; Usage: korvimoctl services [-f FILE] [--wait] [--json] add FILE
check --jsn -c /c -d /d -h /h -p / -r /r /in|2|stderr|korvimoctl check: unknown option "--jsn"; did you mean "--json"? ;; Usage: korvimoctl check [--json] [--peer] KORVIMO-OPTIONS HADFCONFIG ;; -p PKG_BASEDIR/
check -c /c -d /d -h /h -p / -r /r /in -x|2|stderr|korvimoctl check: unknown option "-x"
check -c /c -q /d|2|stderr|korvimoctl check: unknown option "-q"
plan -o /p -c /c -d /d -h /h -p / -r /r --frob /in|2|stderr|korvimoctl plan: unknown option "--frob" ;; Usage: korvimoctl plan -o DIR [--json] KORVIMO-OPTIONS HADFCONFIG
plan -c /c -d /d -h /h -p / -r /r /in|2|stderr|korvimoctl plan: -o is required ;; Usage: korvimoctl plan -o DIR
restore one two|2|stderr|korvimoctl restore: unexpected argument "two" ;; Usage: korvimoctl restore [--force] [--json] [NAME]
apply|2|stderr|korvimoctl apply: DIR is required ;; Usage: korvimoctl apply [--json] DIR
backups --jsno|2|stderr|korvimoctl backups: unknown option "--jsno"
-|2|stderr|korvimoctl: a subcommand is required ;; Usage: korvimoctl
--help|0|stdout|Usage: korvimoctl ;; check       List every problem ;; services    List, show, add ;; restore     Put back
check --help|0|stdout|Usage: korvimoctl check [--json] [--peer] KORVIMO-OPTIONS HADFCONFIG ;; -p DIR
services add --help|0|stdout|Usage: korvimoctl services [-f FILE] [--wait] [--json] add FILE
--version|0|stdout|korvimoctl 
EOF_CASES

# Each subcommand's line of --help fits a terminal of 80 columns.
"$korvimoctl" --help | awk '/^Subcommands:/ {on = 1; next} on && length($0) > 80 {
    print "FAIL --help: a line longer than 80 columns: " $0; bad = 1 } END { exit bad }' ||
    failures=$((failures + 1))

if [ "$failures" -gt 0 ]; then
    printf '%d failures\n' "$failures"
    exit 1
fi
printf 'ok\n'
