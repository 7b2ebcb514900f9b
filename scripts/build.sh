#!/usr/bin/env bash
# Builds the web interface into dist/ and the program into build/ (or the folder given).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift || true

if [ -f "$here/ui/package.json" ]; then
  (cd "$here/ui" && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build)
fi
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORIN_WERROR="$werror" "$@"
ninja -C "$build"
