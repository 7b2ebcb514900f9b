#!/usr/bin/env bash
# Installs what the build needs, builds everything and starts the program.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build"
if [ -x "$here/build/zirk-vorin" ]; then
  exec "$here/build/zirk-vorin"
fi
echo "Built everything there is; the program itself is not part of this build yet." >&2
