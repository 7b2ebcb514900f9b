#!/bin/bash
# Start-up benchmark of the real program against a minimal WebKitGTK window, both under Xvfb and
# both launched by WebKitWebDriver.
#   bench/startup/run.sh <build-dir> [runs]
# Prints, per program, the median time from process start to the first answer from the page
# (the program's get_settings) and the resident and private memory of the program with its web
# processes, and the ratios of both to the minimal window's in the same run; for the program
# also when get_tool_status answered and the median round trip of get_queue through the bridge.
# A first start of the program, not counted, installs its tools. Not part of the test suite.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/startup/run.sh <build-dir> [runs]}" && pwd)
runs=${2:-5}

for file in "$build/zirk-vorin" "$build/bench/vorin_minimal_window"; do
  [ -x "$file" ] || { echo "bench: $file is not built (ninja zirk-vorin vorin_minimal_window)"; exit 1; }
done

. "$here/../../e2e/session.sh"

timeout --kill-after=5 $((100 + runs * 40)) node "$here/measure.mjs" \
  --driver="http://127.0.0.1:$port" --driver-pid="$driver_pid" --runs="$runs" \
  --program="$build/zirk-vorin" --floor="$build/bench/vorin_minimal_window" &
test_pid=$!
wait "$test_pid"
