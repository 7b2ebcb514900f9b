#!/bin/bash
# End-to-end tests of the real program: Xvfb, WebKitWebDriver, window_test.mjs, then
# ui_flow_test.mjs (the page with the real yt-dlp and ffmpeg against media on 127.0.0.1) and
# ending_test.mjs (the program ended in the middle of a download).
#   e2e/run.sh <build-dir>
# Leaves the screenshots and the program's logs under <build-dir>/e2e/.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: e2e/run.sh <build-dir>}" && pwd)
program=$build/zirk-vorin
out=$build/e2e
limit=${VORIN_E2E_TIMEOUT:-150}
ui_limit=${VORIN_E2E_UI_TIMEOUT:-120}
ending_limit=${VORIN_E2E_ENDING_TIMEOUT:-180}

for tool in Xvfb WebKitWebDriver node xwininfo xprop xdotool import composite; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing"; exit 1; }
done
[ -x "$program" ] || { echo "e2e: $program is not built"; exit 1; }

# The program inherits the driver's environment: a fake file manager that records its calls,
# and no proxy, so that yt-dlp talks to 127.0.0.1 itself.
export PATH=$here/file-manager:$PATH
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
. "$here/session.sh"
mkdir -p "$out" "$tmp/picked"
rm -f "$out"/*.png "$out"/app.log.*

# One test file under its time limit, in the background, so that a signal to this script is
# handled at once.
run_test() {
  local seconds=$1 file=$2 code started=$SECONDS
  shift 2
  timeout --kill-after=5 "$seconds" node "$here/$file" \
    --driver="http://127.0.0.1:$port" --driver-pid="$driver_pid" --program="$program" --out="$out" \
    --data="$XDG_DATA_HOME/com.zirk.vorin" "$@" &
  test_pid=$!
  wait "$test_pid"
  code=$?
  test_pid=
  echo "e2e: $file took $((SECONDS - started))s"
  if [ "$code" -ne 0 ]; then
    [ "$code" -eq 124 ] && echo "e2e: $file timed out after ${seconds}s"
    echo "---- driver log"; tail -n 40 "$tmp/driver.log"
  fi
  return "$code"
}

# A session that never starts on a loaded machine is retried once, in fresh folders; a test that
# fails twice fails the run.
failed=0
for attempt in 1 2; do
  run_test "$limit" window_test.mjs --pick="$tmp/picked" \
    --update-endpoint="$(sed -n 's/^VORIN_UPDATE_ENDPOINT:STRING=//p' "$build/CMakeCache.txt")" &&
    break
  [ "$attempt" -eq 2 ] && failed=1 || echo "e2e: retrying window_test.mjs once"
done
for attempt in 1 2; do
  rm -f "$HOME/file-manager-calls"
  run_test "$ui_limit" ui_flow_test.mjs --work="$tmp/ui-flow-$attempt" --tools="$build/resources/bin" \
    --calls="$HOME/file-manager-calls" && break
  [ "$attempt" -eq 2 ] && failed=1 || echo "e2e: retrying ui_flow_test.mjs once"
done
for attempt in 1 2; do
  run_test "$ending_limit" ending_test.mjs --work="$tmp/ending-$attempt" --tools="$build/resources/bin" &&
    break
  [ "$attempt" -eq 2 ] && failed=1 || echo "e2e: retrying ending_test.mjs once"
done
cp "$XDG_DATA_HOME"/com.zirk.vorin/logs/app.log.* "$out/" 2>/dev/null
exit "$failed"
