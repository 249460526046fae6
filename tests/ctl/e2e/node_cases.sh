#!/usr/bin/env bash
# The cases of apply_cases.sh, run as root on node phys-a of the sample cluster inside the
# sandbox. Prints one line per check; exits 1 when any failed.
set -u
ctl=/usr/sbin/korvimoctl
conf=/etc/opt/QELWcluster/conf
ccd=$conf/ccd.database
pnm=/etc/pnmconfig
req=$conf/upgrade.request
state=/var/lib/korvimo
failures=0

check() { # WHAT, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        printf 'ok    %s\n' "$what"
    else
        printf 'FAIL  %s\n' "$what"
        failures=$((failures + 1))
    fi
}

# Runs korvimoctl; its status, output and error output land in $st, $out and $err.
run() {
    out=$("$ctl" "$@" 2>/tmp/err) && st=0 || st=$?
    err=$(cat /tmp/err)
}

# What every file and directory of the node holds, but for /var/lib/korvimo, the targets and
# the plans the cases make: path, type, mode, owner and content digest.
node_files() {
    find / -xdev \( -path /proc -o -path /dev -o -path /usr -o -path /.sandbox -o -path /tmp \
        -o -path /plans -o -path "$state" -o -path "$ccd" -o -path "$pnm" -o -path "$req" \) \
        -prune -o -printf '%p %y %m %u:%g\n' | sort
    find / -xdev \( -path /proc -o -path /dev -o -path /usr -o -path /.sandbox -o -path /tmp \
        -o -path /plans -o -path "$state" \) -prune -o -type f -print0 | sort -z |
        xargs -0 sha256sum
}

# The targets as they are: content digest, mode and owner, or "absent".
targets() {
    local t
    for t in "$ccd" "$pnm" "$req"; do
        if [ -e "$t" ]; then
            printf '%s %s %s\n' "$t" "$(stat -c '%a %u:%g' "$t")" "$(sha256sum <"$t")"
        else
            printf '%s absent\n' "$t"
        fi
    done
}

state_json() {
    if [ -e "$1" ]; then
        printf '{"present": true, "sha256": "%s", "mode": %d, "uid": %d, "gid": %d}' \
            "$(sha256sum <"$1" | cut -d' ' -f1)" "$((8#$(stat -c %a "$1")))" \
            "$(stat -c %u "$1")" "$(stat -c %g "$1")"
    else
        printf '{"present": false}'
    fi
}

target_json() { # ROLE PATH PLANNED_FILE
    printf '{"role": "%s", "path": "%s", "current": %s, "planned_sha256": "%s", "file": "files%s"}' \
        "$1" "$2" "$(state_json "$2")" "$(sha256sum <"$3" | cut -d' ' -f1)" "$2"
}

# make_plan DIR [NODE] [TAG]: a plan of the node's targets as they are now, its planned files
# made of TAG; made on NODE (default: this node).
make_plan() {
    local dir=$1 node=${2:-$(uname -n)} tag=${3:-new}
    mkdir -p -- "$dir/files$conf" "$dir/files/etc"
    printf 'ccd %s\n' "$tag" >"$dir/files$ccd"
    printf 'nafo0\t%s0\n' "$tag" >"$dir/files$pnm"
    printf 'request=%s\n' "$tag" >"$dir/files$req"
    printf -- '--- %s\n' "$ccd" "$pnm" "$req" >"$dir/plan.diff"
    {
        printf '{"format": 1, "kind": "plan", "node": "%s", "created": "2026-12-20T00:00:00Z", ' "$node"
        printf '"command": ["korvimo"], "targets": ['
        target_json ccd_file "$ccd" "$dir/files$ccd"
        printf ', '
        target_json pnm_config "$pnm" "$dir/files$pnm"
        printf ', '
        target_json request_file "$req" "$dir/files$req"
        printf ']}\n'
    } >"$dir/plan.json"
}

# The targets as a plan in DIR would leave them (new files 664 root:root, pnmconfig keeps its
# mode and owner).
planned_targets() {
    local dir=$1
    printf '%s 664 0:0 %s\n' "$ccd" "$(sha256sum <"$dir/files$ccd")"
    printf '%s %s %s\n' "$pnm" "$(stat -c '%a %u:%g' "$pnm")" "$(sha256sum <"$dir/files$pnm")"
    printf '%s 664 0:0 %s\n' "$req" "$(sha256sum <"$dir/files$req")"
}

backups_now() {
    ls -A "$state/backups" 2>/dev/null | tr '\n' ' '
}

mkdir -p /plans
korvimo_options=(-c "$ccd" -d "$conf/TEMPLATE.cdb" -h "$conf/TEMPLATE.ccd" -p / -r "$req"
    /etc/opt/QELWhadf/hadf/hadfconfig)

# ---- plan, apply and restore against a korvimo run -------------------------------------------

# What korvimo itself writes on this node, kept aside; then the node as it was.
cp -p "$pnm" /tmp/pnm.saved
check "korvimo runs" /usr/sbin/korvimo "${korvimo_options[@]}"
mkdir -p /tmp/korvimo
cp -p "$ccd" "$pnm" "$req" /tmp/korvimo/
rm -f "$ccd" "$req"
cp -p /tmp/pnm.saved "$pnm"

original_files=$(node_files)
original_targets=$(targets)

run plan -o /plans/real "${korvimo_options[@]}"
check "plan: status 0" [ "$st" = 0 ]
check "plan: nothing installed" [ "$(targets)" = "$original_targets" ]
run apply /plans/real
check "apply of the plan: status 0" [ "$st" = 0 ]
for f in "$ccd" "$pnm" "$req"; do
    check "apply of the plan: $f as korvimo writes it" cmp "$f" "/tmp/korvimo/${f##*/}"
    check "apply of the plan: $f has korvimo's mode and owner" \
        [ "$(stat -c '%a %u:%g' "$f")" = "$(stat -c '%a %u:%g' "/tmp/korvimo/${f##*/}")" ]
done
run restore
check "restore: status 0" [ "$st" = 0 ]
check "restore: the old /etc/pnmconfig byte for byte" cmp /tmp/pnm.saved "$pnm"
check "restore: its mode and owner" \
    [ "$(stat -c '%a %u:%g' "$pnm")" = "$(stat -c '%a %u:%g' /tmp/pnm.saved)" ]
check "restore: the CCD file that did not exist is removed" [ ! -e "$ccd" ]
check "restore: the request file that did not exist is removed" [ ! -e "$req" ]
check "restore: the targets as before the apply" [ "$(targets)" = "$original_targets" ]

# ---- apply refusals: status 1, their own message, nothing changed -------------------------

refuse_apply() { # WHAT DIR MESSAGE
    local before_targets before_backups
    before_targets=$(targets)
    before_backups=$(backups_now)
    run apply "$2"
    check "$1: status 1" [ "$st" = 1 ]
    check "$1: message" [ "$err" = "korvimoctl apply: $3" ]
    check "$1: no output" [ -z "$out" ]
    check "$1: targets unchanged" [ "$(targets)" = "$before_targets" ]
    check "$1: no backup" [ "$(backups_now)" = "$before_backups" ]
}

make_plan /plans/good
make_plan /plans/no-json && rm /plans/no-json/plan.json
refuse_apply "no plan.json" /plans/no-json \
    "/plans/no-json is not a complete plan: plan.json: No such file or directory"
make_plan /plans/no-file && rm "/plans/no-file/files$req"
refuse_apply "a planned file missing" /plans/no-file \
    "/plans/no-file is not a complete plan: files$req: No such file or directory"
make_plan /plans/edited && printf 'edited\n' >>"/plans/edited/files$pnm"
refuse_apply "a planned file edited" /plans/edited \
    "the planned file for $pnm in /plans/edited was changed after the plan was made (its SHA-256 is not the one plan.json records)"
make_plan /plans/elsewhere phys-b
refuse_apply "a plan of another node" /plans/elsewhere \
    "the plan in /plans/elsewhere was made on node phys-b, not on this node (phys-a)"
make_plan /plans/stale
printf 'nafo0\tedited\n' >"$pnm"
refuse_apply "a target changed since the plan" /plans/stale "$pnm changed since the plan was made"
cp -p /tmp/pnm.saved "$pnm"
make_plan /plans/linked && rm "/plans/linked/files$pnm" && ln -s /etc/passwd "/plans/linked/files$pnm"
refuse_apply "a planned file that is a link" /plans/linked \
    "/plans/linked is not a complete plan: files$pnm: a symbolic link or not a directory where one should be"
run apply
check "no DIR: a usage error" [ "$st" = 2 ]

# ---- apply, backups, restore ---------------------------------------------------------------

run apply /plans/good
check "apply: status 0" [ "$st" = 0 ]
name=${out##* }
check "apply: what it did" [ "$out" = "applied plan /plans/good: 3 files, backup $name" ]
check "apply: prints the backup's name" grep -Eqx '[0-9]{8}T[0-9]{6}[.][0-9]{6}Z' <<<"$name"
check "apply: the planned files installed" [ "$(targets)" = "$(planned_targets /plans/good)" ]
check "apply: the old pnmconfig saved" cmp -s /tmp/pnm.saved "$state/backups/$name/files$pnm"
ls -A "$conf" >/tmp/listing
check "apply: nothing else in the targets' directories" \
    [ "$(tr '\n' ' ' </tmp/listing)" = "TEMPLATE.ccd TEMPLATE.cdb ccd.database upgrade.request " ]
run backups
created=$(sed -n 's/.*"created": "\([^"]*\)".*/\1/p' "$state/backups/$name/manifest.json" | head -n1)
expected="$name  $created  phys-a
  created   $ccd
  replaced  $pnm
  created   $req"
check "backups: the listing ends with this backup" [ "$(tail -n 4 <<<"$out")" = "$expected" ]
check "backups: two backups" [ "$(grep -c '^[0-9]' <<<"$out")" = 2 ]
check "backups: status 0" [ "$st" = 0 ]

printf 'edited by hand\n' >"$ccd"
edited=$(targets)
run restore
check "restore of a changed target: status 1" [ "$st" = 1 ]
check "restore of a changed target: message" [ "$err" = "korvimoctl restore: $ccd changed since the apply of backup $name (it is neither the file that apply installed nor the one it saved); restore --force puts it back all the same" ]
check "restore of a changed target: nothing changed" [ "$(targets)" = "$edited" ]
run restore --force "$name"
check "restore --force: status 0" [ "$st" = 0 ]
check "restore --force: message" [ "$out" = "restored backup $name: 3 files" ]
check "restore: the old targets back" [ "$(targets)" = "$original_targets" ]
check "restore: the old pnmconfig byte for byte" cmp -s /tmp/pnm.saved "$pnm"
check "restore: the created files removed" [ ! -e "$ccd" ]
check "restore: the created files removed" [ ! -e "$req" ]

# ---- two applies at once -------------------------------------------------------------------

make_plan /plans/first . first
make_plan /plans/second . second
sed -i 's/"node": "\."/"node": "phys-a"/' /plans/first/plan.json /plans/second/plan.json
# The first apply is held inside its lock: each rename waits a second. (The leak checker of a
# sanitized build needs ptrace itself, which a traced program cannot have.)
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:delay_enter=1s "$ctl" apply /plans/first >/tmp/first.out 2>&1 &
first=$!
for _ in $(seq 100); do
    ls "$state/backups/"*.incomplete >/dev/null 2>&1 && break
    sleep 0.05
done
run apply /plans/second
check "a second apply at once: status 1" [ "$st" = 1 ]
check "a second apply at once: message" [ "$err" = "korvimoctl apply: another apply or restore is running on this node" ]
run restore
check "a restore meanwhile: refused" [ "$st" = 1 ]
check "a restore meanwhile: refused" [ "$err" = "korvimoctl restore: another apply or restore is running on this node" ]
wait "$first" && first_status=0 || first_status=$?
check "the first apply went through" [ "$first_status" = 0 ]
check "the first plan installed" [ "$(targets)" = "$(planned_targets /plans/first)" ]
run restore
check "and is restored" [ "$st" = 0 ]
check "and is restored" [ "$(targets)" = "$original_targets" ]

# ---- hostile names -------------------------------------------------------------------------

# Plan directories with blanks, quotes, a leading "-", ".." and a symbolic link in their
# names are plain names.
hostile_dirs=("/plans/a b" "/plans/it's \"quoted\"" "/plans/x/../dots" "-lead")
for d in "${hostile_dirs[@]}"; do
    case $d in /*) make_plan "$d" ;; *) (cd /plans && make_plan "./$d") ;; esac
done
mkdir -p /plans/x
ln -s "/plans/a b" /plans/link
for d in "${hostile_dirs[@]}" /plans/link; do
    case $d in
        -*) out=$(cd /plans && "$ctl" apply -- "$d" 2>/tmp/err) && st=0 || st=$? ;;
        *) run apply "$d" ;;
    esac
    check "apply of \"$d\": installed" [ "$st" = 0 ]
    check "apply of \"$d\": installed" [ "$(targets)" = "$(planned_targets /plans/good)" ]
    run restore "${out##* }"
    check "restore after \"$d\"" [ "$st" = 0 ]
    check "restore after \"$d\"" [ "$(targets)" = "$original_targets" ]
done
out=$(cd /plans && "$ctl" apply -lead 2>/tmp/err) && st=0 || st=$?
check "a leading - without -- is an option: usage error" [ "$st" = 2 ]
check "  and changed nothing" [ "$(targets)" = "$original_targets" ]

# Backup names: only the form korvimoctl gives is looked up.
latest=$(ls "$state/backups" | tail -n1)
ln -s "$state/backups/$latest" "$state/backups/29991231T235959.999999Z"
for n in "-x" "$latest " "'$latest'" ".." "../backups/$latest" "a b" "$latest/.." ""; do
    run restore -- "$n"
    check "restore \"$n\": refused" [ "$st" = 1 ]
    check "restore \"$n\": refused" [ "$err" = "korvimoctl restore: \"$n\" is not the name of a backup (see korvimoctl backups)" ]
done
run restore 29991231T235959.999999Z
check "restore of a backup that is a link: refused" [ "$st" = 1 ]
check "restore of a backup that is a link: refused" [ "$err" = "korvimoctl restore: backup 29991231T235959.999999Z cannot be used: 29991231T235959.999999Z is not a directory" ]
run restore -x
check "restore -x: a usage error" [ "$st" = 2 ]
rm "$state/backups/29991231T235959.999999Z"

# A CCD file whose name holds bytes that are not UTF-8: korvimo writes it, so plan, apply and
# restore carry it byte for byte (the manifests hold it as {"hex": ...}).
odd=$conf/$'ccd\xff\xfe.database'
odd_options=(-c "$odd" "${korvimo_options[@]:2}")
run plan -o /plans/odd "${odd_options[@]}"
check "plan of a name that is not UTF-8: status 0" [ "$st" = 0 ]
check "plan of a name that is not UTF-8: the file under its bytes" [ -f "/plans/odd/files$odd" ]
check "plan of a name that is not UTF-8: the hex form" \
    grep -q '"hex": "2f6574632f6f70742f51454c57636c75737465722f636f6e662f636364fffe2e6461746162617365"' /plans/odd/plan.json
run apply /plans/odd
check "apply of a name that is not UTF-8: status 0" [ "$st" = 0 ]
check "apply of a name that is not UTF-8: installed" cmp "$odd" "/plans/odd/files$odd"
run restore
check "restore of a name that is not UTF-8: status 0" [ "$st" = 0 ]
check "restore of a name that is not UTF-8: removed again" [ ! -e "$odd" ]
cp -p /tmp/pnm.saved "$pnm"
rm -f "$req"

# A plan in a directory that another user owns is refused; so is one another user could swap.
mkdir -p /plans/users/theirs
chown 4711:4711 /plans/users
run plan -o /plans/users/theirs "${korvimo_options[@]}"
check "plan below another user's directory: refused" [ "$st" = 1 ]
check "plan below another user's directory: the message" \
    [ "$err" = "korvimoctl plan: \"/plans/users\" is owned by uid 4711, not by the superuser; a plan must lie where no other user can swap it" ]
check "plan below another user's directory: nothing made" [ -z "$(ls -A /plans/users/theirs)" ]
chown 0:0 /plans/users

check "the targets are as at the start" [ "$(targets)" = "$original_targets" ]
# /var and /var/lib, the parents of the state directory, are made when the node has none.
node_files | grep -vx -e '/var d 755 0:0' -e '/var/lib d 755 0:0' >/tmp/files.after
printf '%s\n' "$original_files" >/tmp/files.before
check "nothing written outside $state and the targets" diff /tmp/files.before /tmp/files.after
check "$state belongs to root alone" [ "$(stat -c '%a %u' "$state")" = "700 0" ]

printf '%d failed\n' "$failures"
[ "$failures" = 0 ]
