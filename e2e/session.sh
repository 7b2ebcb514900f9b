# Sourced (by bash) by e2e/run.sh and bench/startup/run.sh: a private Xvfb display, temporary XDG folders
# and a WebKitWebDriver on a free loopback port, all ended on exit (even on failure).
# Sets: tmp, DISPLAY, port, driver_pid, xvfb_pid; a caller that starts its test in the
# background puts its pid in test_pid.
tmp=$(mktemp -d)
xvfb_pid=
driver_pid=
test_pid=
# Every process below `pid`, deepest first.
vorin_descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    vorin_descendants "$child"
    echo "$child"
  done
}
vorin_session_cleanup() {
  # By process id: the program that the driver launched, its web processes, the driver, Xvfb.
  local pids
  pids="$([ -n "$test_pid" ] && vorin_descendants "$test_pid") $test_pid"
  pids="$pids $([ -n "$driver_pid" ] && vorin_descendants "$driver_pid") $driver_pid $xvfb_pid"
  if [ -n "${pids// /}" ]; then
    kill -TERM $pids 2>/dev/null
    sleep 0.5
    kill -KILL $pids 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap vorin_session_cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/downloads"
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export XDG_DOWNLOAD_DIR=$tmp/downloads
export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY

# A free display number, told by the server itself once it accepts connections.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 300); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$tmp/display" ]; then
  echo "Xvfb did not start within 30 s"; cat "$tmp/xvfb.log"; exit 1
fi
export DISPLAY=:$(head -n1 "$tmp/display")

# The driver on a free port, ready once it answers its status; a port that another process took
# between the pick and the driver's bind is picked anew.
vorin_driver_ready() {
  local _
  for _ in $(seq 300); do
    kill -0 "$driver_pid" 2>/dev/null || return 1
    curl --noproxy '*' -sf --max-time 5 "http://127.0.0.1:$port/status" 2>/dev/null |
      grep -q '"ready" *: *true' && return 0
    sleep 0.1
  done
  return 1
}
for attempt in 1 2 3; do
  port=$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
  WebKitWebDriver --port="$port" --host=local >"$tmp/driver.log" 2>&1 &
  driver_pid=$!
  vorin_driver_ready && break
  kill -KILL "$driver_pid" 2>/dev/null
  wait "$driver_pid" 2>/dev/null
  driver_pid=
  if [ "$attempt" -eq 3 ]; then
    echo "WebKitWebDriver did not answer on 127.0.0.1"; cat "$tmp/driver.log"; exit 1
  fi
done
