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
skipped_total=0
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
  # "100% tests passed, 0 tests failed out of 12"; skipped tests are among those that passed.
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  [ -n "$line" ] || return 0
  local bad total skipped
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$1")
  passed_total=$((passed_total + total - bad - skipped))
  failed_total=$((failed_total + bad))
  skipped_total=$((skipped_total + skipped))
}

# CTest shows a skipped test's output nowhere; its reason is in the full log of the run.
show_skip_reasons() {
  local full=$1/Testing/Temporary/LastTest.log
  [ -f "$full" ] || return 0
  awk '
    /^\[ RUN      \] / { name = $4; reason = ""; next }
    /: Skipped$/ { getline reason; next }
    /^\[  SKIPPED \] / && name != "" { printf "skipped: %s: %s\n", name, reason; name = "" }
  ' "$full"
}

# The interface tests run as one CTest test; their own counts are in its log.
count_vitest() {
  [ -f "$1" ] || return 0
  # "Tests  207 passed (207)" or "Tests  2 failed | 205 passed (207)"
  local summary ui_passed ui_failed ui_skipped
  summary=$(sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -E '^ *Tests +' | tail -n 1)
  # No summary when the type check failed first: CTest's count of the one test stands.
  [ -n "$summary" ] || return 0
  ui_passed=$(echo "$summary" | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+' || true)
  ui_failed=$(echo "$summary" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+' || true)
  ui_skipped=$(echo "$summary" | grep -oE '[0-9]+ skipped' | grep -oE '[0-9]+' || true)
  passed_total=$((passed_total + ${ui_passed:-0}))
  failed_total=$((failed_total + ${ui_failed:-0}))
  skipped_total=$((skipped_total + ${ui_skipped:-0}))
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
  show_skip_reasons "$dir"
  count_ctest "$log"
}

# A test program of its own whose closing line is "N passed, N failed".
count_checks() {
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -n 1)
  if [ -z "$line" ]; then
    failed_total=$((failed_total + 1))
    return 0
  fi
  passed_total=$((passed_total + ${line%% passed*}))
  line=${line#*, }
  failed_total=$((failed_total + ${line%% failed*}))
}

closing_line() {
  step ""
  echo "tests: ${passed_total} passed, ${failed_total} failed, ${skipped_total} skipped in ${SECONDS} s"
}

step "dependencies"
if ! "$here/scripts/install-deps.sh"; then
  echo "the dependencies could not be installed"
  failed_total=1
  closing_line
  exit 1
fi
# The Node.js that install-deps.sh placed in the project when the machine's was too old.
[ -x "$here/.node/bin/node" ] && export PATH="$here/.node/bin:$PATH"

step "build"
if ! "$here/scripts/build.sh" "$here/build" -DVORIN_TESTS=ON; then
  echo "build failed"
  failed_total=1
  closing_line
  exit 1
fi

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
mkdir -p "$here/build-update-e2e"
"$here/e2e/update_build.sh" "$here" "$here/build-update-e2e" 2>&1 | tee "$here/build-update-e2e/test.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || failed=1
count_checks "$here/build-update-e2e/test.log"

closing_line
exit "$failed"
