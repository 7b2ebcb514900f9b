#!/usr/bin/env bash
# Builds the program with its web page into build/ (or the folder given); extra arguments go
# to CMake.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift || true

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORIN_WERROR="$werror" "$@"
cmake --build "$build"
