#!/usr/bin/env bash
# Installs what the build needs, builds the program (no tests or benchmarks) into build-app/,
# apart from the test build in build/, and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build-app" -DVORIN_TESTS=OFF
exec "$here/build-app/zirk-vorin"
