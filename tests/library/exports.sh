#!/usr/bin/env bash
# exports.sh LIBRARY HEADER...: the shared library exports exactly the functions the public
# headers declare and the two schema tables, each in the library's version node.
set -euo pipefail
lib=$1
shift
declared=$( (grep -ohE '\bhads_[a-z_0-9]+ *\(' "$@" | tr -d ' ('
    printf '%s\n' root_checklist list_root_checklist) | LC_ALL=C sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | LC_ALL=C sort -u)
status=0
unversioned=$(printf '%s\n' "$exported" | grep -v '@@HADS_LEGACY_1$' || true)
if [ -n "$unversioned" ]; then
    printf 'exported outside the version node HADS_LEGACY_1:\n%s\n' "$unversioned" >&2
    status=1
fi
names=$(printf '%s\n' "$exported" | sed 's/@.*//' | LC_ALL=C sort -u)
if [ "$names" != "$declared" ]; then
    printf 'exported (+) against declared in the headers (-); the exports are listed in\n' >&2
    printf 'lib/libhads_legacy/package/hads_legacy.map and debian/libhads-legacy1.symbols:\n' >&2
    diff <(printf '%s\n' "$declared") <(printf '%s\n' "$names") | grep '^[<>]' |
        sed -e 's/^</-/' -e 's/^>/+/' >&2 || true
    status=1
fi
echo "$(printf '%s\n' "$names" | wc -l) symbols exported"
exit $status
