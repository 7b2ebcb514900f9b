#!/usr/bin/env bash
# Installs what the build needs, builds the program (no tests or benchmarks) and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build" -DVORIN_TESTS=OFF
exec "$here/build/zirk-vorin"
