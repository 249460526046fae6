#!/usr/bin/env bash
# exports.sh LIBRARY HEADER...: the shared library exports exactly the functions the public
# headers declare and the two schema tables, each in the C interface's version node
# HADS_LEGACY_1, and besides them only C++ functions of namespace hads in the private node that
# the project's own tools use (HADS_LEGACY_PRIVATE_<release>).
set -euo pipefail
lib=$1
shift
declared=$( (grep -ohE '\bhads_[a-z_0-9]+ *\(' "$@" | tr -d ' ('
    printf '%s\n' root_checklist list_root_checklist) | LC_ALL=C sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | LC_ALL=C sort -u)
public=$(printf '%s\n' "$exported" | grep -v '@@HADS_LEGACY_PRIVATE_' || true)
private=$(printf '%s\n' "$exported" | grep '@@HADS_LEGACY_PRIVATE_' || true)
status=0
unversioned=$(printf '%s\n' "$public" | grep -v '@@HADS_LEGACY_1$' || true)
if [ -n "$unversioned" ]; then
    printf 'exported outside the version nodes:\n%s\n' "$unversioned" >&2
    status=1
fi
names=$(printf '%s\n' "$public" | sed 's/@.*//' | LC_ALL=C sort -u)
if [ "$names" != "$declared" ]; then
    printf 'exported (+) against declared in the headers (-); the exports are listed in\n' >&2
    printf 'lib/libhads_legacy/package/hads_legacy.map and debian/libhads-legacy1.symbols:\n' >&2
    diff <(printf '%s\n' "$declared") <(printf '%s\n' "$names") | grep '^[<>]' |
        sed -e 's/^</-/' -e 's/^>/+/' >&2 || true
    status=1
fi
outside=$(printf '%s\n' "$private" | sed 's/@.*//' | c++filt | grep -v '^hads::' || true)
if [ -n "$outside" ]; then
    printf 'the private node exports what is not of namespace hads:\n%s\n' "$outside" >&2
    status=1
fi
echo "$(printf '%s\n' "$names" | wc -l) symbols of the C interface exported," \
    "$(printf '%s\n' "$private" | grep -c . || true) of the private one"
exit $status
