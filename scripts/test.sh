#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test through CTest: the web
# interface's unit tests, the layer and format checks, the C++ tests, the end-to-end tests of
# the real window under Xvfb; then the core's tests again under AddressSanitizer and UBSan, and
# the update buttons in a build of their own whose hosts are loopback servers.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)/.."
here="$(cd "$here" && pwd)"
jobs="$(nproc)"
failed=0
passed_total=0
failed_total=0
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# Each stage begins with its name and the time the one before it took.
stage_began=$SECONDS
step() {
  echo
  [ -z "${stage:-}" ] || echo "=== ${stage}: $((SECONDS - stage_began)) s"
  stage=$*
  stage_began=$SECONDS
  [ -z "$stage" ] || echo "=== $stage"
}

count_ctest() {
  # "100% tests passed, 0 tests failed out of 12"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  [ -n "$line" ] || return 0
  local bad total
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')
  passed_total=$((passed_total + total - bad))
  failed_total=$((failed_total + bad))
}

# The interface tests run as one CTest test; their own counts are in its log.
count_vitest() {
  [ -f "$1" ] || return 0
  # "Tests  207 passed (207)" or "Tests  2 failed | 205 passed (207)"
  local summary ui_passed ui_failed
  summary=$(sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -E '^ *Tests +' | tail -n 1)
  ui_passed=$(echo "$summary" | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+' || true)
  ui_failed=$(echo "$summary" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+' || true)
  passed_total=$((passed_total + ${ui_passed:-0}))
  failed_total=$((failed_total + ${ui_failed:-0}))
  # CTest has already counted the one test that ran them, as failed when any of them failed.
  if [ "${ui_failed:-0}" -gt 0 ]; then
    failed_total=$((failed_total - 1))
  else
    passed_total=$((passed_total - 1))
  fi
}

run_ctest() {
  local dir=$1 log=$2
  shift 2
  ctest --test-dir "$dir" --output-on-failure "$@" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || failed=1
  count_ctest "$log"
}

set -e
step "dependencies"
"$here/scripts/install-deps.sh"
set +e
# The Node.js that install-deps.sh placed in the project when the machine's was too old.
[ -x "$here/.node/bin/node" ] && export PATH="$here/.node/bin:$PATH"

step "build"
"$here/scripts/build.sh" "$here/build" -DVORIN_TESTS=ON || { echo "build failed"; exit 1; }

step "unit and integration tests"
rm -f "$here/build/vitest.log"
run_ctest "$here/build" "$here/build/ctest.log" -j "$jobs" -LE e2e
count_vitest "$here/build/vitest.log"

step "end-to-end tests"
run_ctest "$here/build" "$here/build/ctest-e2e.log" -L e2e

step "core tests under AddressSanitizer and UBSan"
if cmake -S "$here" -B "$here/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORIN_SANITIZE=ON \
    -DVORIN_CORE_ONLY=ON -DVORIN_WERROR="$werror" && cmake --build "$here/build-asan"; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "$here/build-asan" "$here/build-asan/ctest.log" -j "$jobs"
else
  failed=1
fi

# A build of its own whose GitHub host and update endpoint are loopback servers.
step "end-to-end tests of the update buttons"
"$here/e2e/update_build.sh" "$here" "$here/build-update-e2e" || failed=1

step ""
echo "tests: ${passed_total} passed, ${failed_total} failed in ${SECONDS} s"
exit "$failed"
