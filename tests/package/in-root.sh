#!/usr/bin/env bash
# in-root.sh: the checks install-test.sh runs inside its throwaway root, in /tmp/t.
set -euo pipefail
cd /tmp/t
fail() {
    echo "in-root: $*" >&2
    exit 1
}

# Images that leave manual pages out of installs (dpkg path-exclude) must not hide them here.
dpkg --path-include='/usr/share/man/*' -i ./*.deb >dpkg.log 2>&1 || { cat dpkg.log >&2; fail "dpkg -i failed"; }

version=$(korvimoctl --version) || fail "korvimoctl --version failed"
[ "$version" = "korvimoctl 2.2" ] || fail "korvimoctl --version says '$version'"
for page in korvimo korvimoctl; do
    where=$(man -w 8 "$page") || fail "man -w finds no page $page"
    [ "$where" = "/usr/share/man/man8/$page.8.gz" ] || fail "man -w $page gives $where"
done
[ -x /usr/sbin/korvimo ] || fail "no /usr/sbin/korvimo"
# The bash completion where bash-completion looks for it, completing the installed program.
completion=/usr/share/bash-completion/completions/korvimoctl
# shellcheck disable=SC2016 # the inner bash's own words
words=$(bash --norc -c '. "$0" && COMP_WORDS=(korvimoctl ch) COMP_CWORD=1 && _korvimoctl &&
    printf "%s\n" "${COMPREPLY[@]}"' "$completion") || fail "the completion does not load"
[ "$words" = check ] || fail "the completion of \"korvimoctl ch\" gives '$words'"

# Both tools load the packaged shared library, and korvimo depends on it at the exact version.
packaged=$(dpkg -L libhads-legacy1 | grep '/libhads_legacy\.so\.1$')
for tool in korvimo korvimoctl; do
    objdump -p "/usr/sbin/$tool" | grep -q 'NEEDED *libhads_legacy\.so\.1$' ||
        fail "$tool does not load libhads_legacy.so.1"
    found=$(ldd "/usr/sbin/$tool" | awk '$1 == "libhads_legacy.so.1" { print $3 }')
    [ "$(readlink -f "${found:-/nonexistent}")" = "$(readlink -f "$packaged")" ] ||
        fail "$tool loads '$found', not libhads-legacy1's $packaged"
done
depends=$(dpkg-query -W -f='${Depends}' korvimo)
libversion=$(dpkg-query -W -f='${Version}' libhads-legacy1)
case ", $depends," in
    *", libhads-legacy1 (= $libversion),"*) ;;
    *) fail "korvimo's Depends ($depends) lacks libhads-legacy1 (= $libversion)" ;;
esac

# pkg-config, shared: the C program needs -lhads_legacy alone.
libs=$(pkg-config --libs hads_legacy | xargs)
[ "$libs" = "-lhads_legacy" ] || fail "pkg-config --libs hads_legacy gives '$libs'"
# shellcheck disable=SC2046 # pkg-config's words are flags
cc -Wall -Wextra -Werror -o client hads_c_client.c $(pkg-config --cflags --libs hads_legacy)
objdump -p client | grep -q 'NEEDED *libhads_legacy\.so\.1$' || fail "the client does not load libhads_legacy.so.1"
out=$(./client) || fail "the client built with pkg-config failed"
[ "$out" = "hads_c_client:  NOTE - parsed 3 entries" ] || fail "the client said '$out'"

# pkg-config, static: the archive with the private libraries pkg-config names.
# shellcheck disable=SC2046
cc -o client-static hads_c_client.c $(pkg-config --cflags hads_legacy) \
    $(pkg-config --static --libs hads_legacy | sed 's/-lhads_legacy/-l:libhads_legacy.a/')
if objdump -p client-static | grep -q 'NEEDED *libhads_legacy'; then
    fail "the static client loads the shared library"
fi
out=$(./client-static) || fail "the statically linked client failed"
[ "$out" = "hads_c_client:  NOTE - parsed 3 entries" ] || fail "the static client said '$out'"

# CMake: find_package(hads_legacy) and the imported target.
cmake -S cmake_client -B cmake_build >cmake.log 2>&1 || { cat cmake.log >&2; fail "configuring with find_package(hads_legacy) failed"; }
cmake --build cmake_build >>cmake.log 2>&1 || { cat cmake.log >&2; fail "building the CMake project failed"; }
out=$(cmake_build/hads_c_client) || fail "the client built with CMake failed"
[ "$out" = "hads_c_client:  NOTE - parsed 3 entries" ] || fail "the CMake client said '$out'"
echo "in-root: korvimoctl --version, both manual pages, the tools on the shared library, pkg-config (shared, static) and CMake clients: ok"
