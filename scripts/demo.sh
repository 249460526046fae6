#!/usr/bin/env bash
# Builds korvimo and upgrades the bundled sample cluster in the sandbox as node phys-a.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh normal
echo "the sample cluster is not bundled yet" >&2
exit 1
