#!/usr/bin/env bash
# Clones the checkout's commit under /tmp, into a directory with a blank in its name, builds
# what a quick subset of the tests needs there and runs that subset: the tests whose private
# namespace covers /tmp (test programs with fixtures in the build tree, the end-to-end sandbox,
# the worlds that name fixture paths), so that a test that finds its files only outside /tmp
# fails here. The clone is removed afterwards.
#   bash scripts/test-checkout-location.sh [PARENT]   # PARENT defaults to /tmp
set -euo pipefail
cd "$(dirname "$0")/.."
parent=${1:-/tmp}
top=$(mktemp -d "$parent/korvimo checkout.XXXXXX")
trap 'rm -rf -- "$top"' EXIT
# Readable by all, as a checkout is: one case runs as an ordinary user.
chmod 0755 "$top"
clone="$top/with blank"
git clone -q --no-hardlinks . "$clone"
git -C "$clone" checkout -q --detach "$(git rev-parse HEAD)"
cd "$clone"
# The compiler cache takes paths inside the clone as relative ones (as scripts/build.sh does in
# every checkout), so that the clone finds what the checkout's own normal build compiled, and
# the next run's clone, in a directory of another name, what this one compiled (the few files
# whose command line names the clone's own path are compiled afresh).
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1
targets=(headers_test products_test log_test common_test ctl_apply_test korvimo korvimoctl
    findings_json_lines remote_probe remote_cases_test)
bash scripts/build.sh normal "${targets[@]}"
ctest --test-dir build/normal --output-on-failure -j"$(($(nproc) * 2))" \
    -R '^(headers_test|products_test|log_test|common_test|ctl_apply_test|e2e\.full_run|e2e\.as_user\.full_run|ctl\.e2e_cases\.(full_run|hostile_names)|ctl\.worlds|ctl\.apply_e2e|realpeer\.full_run|Sandbox/RemoteCase\.Runs/update_hostile_peer_0 .*)$'
