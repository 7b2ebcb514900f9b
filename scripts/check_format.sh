#!/usr/bin/env bash
# Fails, listing the files, when a C++ source differs from what clang-format makes of it.
#   scripts/check_format.sh [source-root]
set -uo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' \
  'bench/*.cpp' 'cmake/*.cpp' 'e2e/*.c' 'tests/*.c')
clang-format --dry-run --Werror "${files[@]}"
