#!/usr/bin/env bash
# Lints what the compilers do not see: every shell script of the tree with shellcheck (no
# warning or error), and every manual page with mandoc (no message at all, style included) and
# rendered at 80 columns without a longer line.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

# Shell scripts: *.sh files and files whose first line names a shell, outside build trees.
scripts=()
while IFS= read -r -d '' f; do
    case $f in
        *.sh) scripts+=("$f") ;;
        *) head -n1 -- "$f" | grep -Eq '^#! ?/[^ ]*(/env (ba)?sh|/(ba)?sh)( |$)' && scripts+=("$f") ;;
    esac
done < <(find . \( -path ./.git -o -path './build*' -o -path ./obj-\* -o -path ./debian \) -prune \
    -o -type f -print0 | LC_ALL=C sort -z)
echo "shellcheck: ${#scripts[@]} scripts"
shellcheck -x -S warning "${scripts[@]}" || status=1

for page in man/*.8; do
    out=$(mandoc -Tlint -Wstyle "$page" 2>&1) || true
    if [ -n "$out" ]; then
        printf '%s\n' "$out"
        status=1
    fi
    wide=$(mandoc -Tascii -Owidth=80 "$page" | sed "s/.\x08//g" | awk -v p="$page" \
        'length > 80 { printf "%s: rendered line %d is %d columns: %s\n", p, NR, length, $0 }')
    if [ -n "$wide" ]; then
        printf '%s\n' "$wide"
        status=1
    fi
done
exit $status
