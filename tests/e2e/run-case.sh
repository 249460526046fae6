#!/usr/bin/env bash
# run-case.sh KORVIMO CASE_DIR WORK_DIR [--as-user]: runs one end-to-end case (a directory of
# cases/, see README.md) in the sandbox and compares what it did with the case's expected
# files. Exit 0 when everything matches, 1 otherwise, 77 when the case cannot run here.
set -eu

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
    printf 'usage: run-case.sh KORVIMO CASE_DIR WORK_DIR [--as-user]\n' >&2
    exit 2
fi
korvimo=$(readlink -f -- "$1")
case_dir=$(readlink -f -- "$2")
work=$3
as_user=${4:-}
here=$(cd -- "$(dirname -- "$0")" && pwd)
expected=$case_dir/expected

if [ -f "$case_dir/requires-root" ] && { [ "$(id -u)" != 0 ] || [ "${4:-}" = --as-user ]; }; then
    printf 'skipped: this case needs the real root (it changes users inside the sandbox)\n'
    exit 77
fi

rm -rf -- "$work"
mkdir -p -- "$work"
work=$(readlink -f -- "$work")
result=$work/result

cmd=(/usr/sbin/korvimo)
if [ -f "$case_dir/command" ]; then
    mapfile -t cmd <"$case_dir/command"
fi
args=()
if [ -f "$case_dir/args" ]; then
    mapfile -t args <"$case_dir/args"
fi

prefix=()
if [ "$as_user" = --as-user ]; then
    if [ "$(id -u)" != 0 ]; then
        printf 'note: already an ordinary user; running the case as this user\n'
    else
        chown -R 65534:65534 -- "$work"
        prefix=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
elif [ -n "$as_user" ]; then
    printf 'run-case.sh: unknown option %s\n' "$as_user" >&2
    exit 2
fi

set +e
${prefix[@]+"${prefix[@]}"} "$here/sandbox/sandbox-run" --result "$result" --sbin "$korvimo" \
    "$case_dir/world" -- "${cmd[@]}" ${args[@]+"${args[@]}"} >"$work/stdout" 2>"$work/stderr"
rc=$?
set -e

if [ ! -f "$result/status" ]; then
    cat -- "$work/stderr" >&2
    if [ "$rc" = 77 ]; then
        exit 77
    fi
    printf 'FAIL: the sandbox did not run the command (status %s)\n' "$rc" >&2
    exit 1
fi

failures=0
fail() {
    printf 'FAIL: %s\n' "$*"
    failures=$((failures + 1))
}

# Compares an expected file with what the run produced, showing the difference.
same() {
    local what=$1 want=$2 got=$3
    if [ ! -e "$got" ] && [ ! -L "$got" ]; then
        fail "$what: missing"
    elif ! cmp -s -- "$want" "$got"; then
        fail "$what differs (expected, then got):"
        diff -u --label expected --label got -- "$want" "$got" || true
    fi
}

want_status=0
[ ! -f "$expected/status" ] || want_status=$(cat -- "$expected/status")
got_status=$(cat -- "$result/status")
[ "$got_status" = "$want_status" ] || fail "exit status $got_status, expected $want_status"

if [ -f "$expected/stderr" ]; then
    same "standard error" "$expected/stderr" "$work/stderr"
fi
if [ -f "$expected/stdout" ]; then
    same "standard output" "$expected/stdout" "$work/stdout"
elif [ -s "$work/stdout" ]; then
    fail "unexpected standard output:"
    cat -- "$work/stdout"
fi

local_node=
while read -r -a f; do
    [ "${f[0]-}" = node ] || continue
    for w in "${f[@]:2}"; do
        [ "$w" != local ] || local_node=${f[1]}
    done
done <"$case_dir/world"
[ -n "$local_node" ] || fail "no local node in the world file"
lroot=$result/$local_node/root

if [ -d "$expected/files" ]; then
    while IFS= read -r -d '' f; do
        rel=${f#"$expected/files/"}
        same "/$rel" "$f" "$lroot/$rel"
    done < <(find -L "$expected/files" -type f -print0 | sort -z)
fi
if [ -f "$expected/absent" ]; then
    while IFS= read -r path; do
        [ -n "$path" ] || continue
        if [ -e "$lroot$path" ] || [ -L "$lroot$path" ]; then
            fail "$path exists; it should not"
        fi
    done <"$expected/absent"
fi
# "PATH TARGET": PATH is still a symbolic link to TARGET.
if [ -f "$expected/links" ]; then
    while read -r path target; do
        [ -n "$path" ] || continue
        if [ ! -L "$lroot$path" ]; then
            fail "$path is no longer a symbolic link"
        elif [ "$(readlink -- "$lroot$path")" != "$target" ]; then
            fail "$path points to $(readlink -- "$lroot$path"), not $target"
        fi
    done <"$expected/links"
fi
# "PATH MODE UID": the file's permission bits (octal) and owner.
if [ -f "$expected/modes" ]; then
    while read -r path mode uid; do
        [ -n "$path" ] || continue
        got=$(stat -c '%a %u' -- "$lroot$path" 2>/dev/null || echo missing)
        [ "$got" = "$mode $uid" ] || fail "$path: mode and owner $got, expected $mode $uid"
    done <"$expected/modes"
fi
if [ -d "$expected/log" ]; then
    for f in "$expected/log"/*; do
        [ -f "$f" ] || continue
        same "the commands run on ${f##*/}" "$f" "$result/${f##*/}/log"
    done
fi

# After every run: nothing left in any node's /tmp, and no injected command ran.
for tmp in "$result"/*/root/tmp; do
    left=$(find "$tmp" -mindepth 1 -print)
    [ -z "$left" ] || fail "left in /tmp: $left"
done
canaries=$(find "$result" -name 'canary*' -print)
[ -z "$canaries" ] || fail "an injected command ran: $canaries"

if [ "$failures" -gt 0 ]; then
    printf -- '--- standard error of the run:\n'
    cat -- "$work/stderr"
    printf -- '--- commands run on %s:\n' "$local_node"
    cat -- "$result/$local_node/log"
    exit 1
fi
printf 'ok\n'
