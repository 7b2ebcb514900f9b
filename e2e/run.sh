#!/bin/bash
# End-to-end test of the real program: Xvfb, WebKitWebDriver and window_test.mjs.
#   e2e/run.sh <build-dir>
# Leaves the screenshot and the program's log under <build-dir>/e2e/.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: e2e/run.sh <build-dir>}" && pwd)
program=$build/zirk-vorin
out=$build/e2e
limit=${VORIN_E2E_TIMEOUT:-150}

for tool in Xvfb WebKitWebDriver node xwininfo xprop xdotool; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing"; exit 1; }
done
[ -x "$program" ] || { echo "e2e: $program is not built"; exit 1; }

. "$here/session.sh"
mkdir -p "$out" "$tmp/picked"
rm -f "$out"/*.png "$out"/app.log.*

# In the background, so that a signal to this script is handled at once.
timeout --kill-after=5 "$limit" node "$here/window_test.mjs" \
  --driver="http://127.0.0.1:$port" --driver-pid="$driver_pid" --program="$program" --out="$out" \
  --data="$XDG_DATA_HOME/com.zirk.vorin" --pick="$tmp/picked" \
  --update-endpoint="$(sed -n 's/^VORIN_UPDATE_ENDPOINT:STRING=//p' "$build/CMakeCache.txt")" &
test_pid=$!
wait "$test_pid"
code=$?
if [ "$code" -ne 0 ]; then
  [ "$code" -eq 124 ] && echo "e2e: timed out after ${limit}s"
  echo "---- driver log"; tail -n 40 "$tmp/driver.log"
fi
cp "$XDG_DATA_HOME"/com.zirk.vorin/logs/app.log.* "$out/" 2>/dev/null
exit "$code"
