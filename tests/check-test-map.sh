#!/usr/bin/env bash
# check-test-map.sh SOURCE_DIR: the table of tests/README.md stays true: every product file (each
# file of cmd/korvimo, cmd/korvimoctl and lib/libhads_legacy but CMakeLists.txt) has exactly one
# row, every row names a product file that exists, and every test file a row names exists and
# the row names a ctest test. Prints each fault and exits 1 when there is one.
set -euo pipefail
cd "$1"
readme=tests/README.md
faults=0
fault() {
    printf '%s: %s\n' "$readme" "$1" >&2
    faults=$((faults + 1))
}

# The table's rows: "| `PRODUCT` | `TEST`, ... | `CTEST`, ... |", one per line.
rows=$(grep -E '^\| `(cmd|lib)/' "$readme" || true)

while IFS= read -r file; do
    count=$(printf '%s\n' "$rows" | grep -cF "| \`$file\` |" || true)
    if [ "$count" -eq 0 ]; then
        fault "no row for $file"
    elif [ "$count" -gt 1 ]; then
        fault "$count rows for $file"
    fi
done < <(find cmd/korvimo cmd/korvimoctl lib/libhads_legacy -type f ! -name CMakeLists.txt | sort)

while IFS='|' read -r _ product tests ctests _; do
    product=$(printf '%s' "$product" | tr -d '` ')
    [ -f "$product" ] || fault "the row of $product names no file of the tree"
    case $product in
        cmd/korvimo/* | cmd/korvimoctl/* | lib/libhads_legacy/*) ;;
        *) fault "$product is no product file" ;;
    esac
    named=0
    for test in $(printf '%s' "$tests" | grep -oE "\`[^\`]+\`" | tr -d '`'); do
        named=$((named + 1))
        [ -e "$test" ] || fault "the row of $product names $test, which does not exist"
    done
    [ "$named" -gt 0 ] || fault "the row of $product names no test file"
    [ -n "$(printf '%s' "$ctests" | tr -d ' ')" ] || fault "the row of $product names no ctest test"
done <<<"$rows"

if [ "$faults" -gt 0 ]; then
    echo "$faults faults: update the table of $readme" >&2
    exit 1
fi
