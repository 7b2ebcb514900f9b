#!/bin/bash
# End-to-end test of the settings panel's update buttons. Builds a test build of the program
# whose GitHub API and update endpoint are HTTPS servers of this script on 127.0.0.1 (with a
# certificate authority and a minisign key pair made here), serves a newer yt-dlp and a signed
# newer application from them, and drives the panel through WebKitWebDriver under Xvfb.
#   e2e/update_build.sh <source-dir> <work-dir>
# The build goes to <work-dir>/build; screenshots, the request log and the program's log to
# <work-dir> and <work-dir>/run. Installs nothing and reaches nothing but 127.0.0.1: when the
# system allows it, the test runs in a network namespace of its own that has only loopback.
# Time limits (seconds): VORIN_UPDATE_E2E_BUILD_TIMEOUT (build, default 1500) and
# VORIN_UPDATE_E2E_TIMEOUT (the test, default 180).
set -u
here=$(cd "$(dirname "$0")" && pwd)

# The release that the loopback servers offer.
ytdlp_tag=2099.01.01
app_version=0.2.0

if [ "${1:-}" != "--run" ]; then
  # ---- outside: keys, certificates, the release files and the build ----
  [ $# -eq 2 ] || { echo "usage: e2e/update_build.sh <source-dir> <work-dir>"; exit 2; }
  src=$(cd "$1" && pwd) || exit 2
  mkdir -p "$2" && work=$(cd "$2" && pwd) || exit 2
  build=$work/build
  pki=$work/pki
  run=$work/run
  fail() { echo "update e2e: $*"; exit 1; }
  for tool in cmake ninja cc openssl minisign node base64 sha256sum timeout Xvfb WebKitWebDriver; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
  done

  # The servers' ports are build settings, so they are picked before the build, free on this
  # host (and so in a namespace of its own too): the last build's while they are still free,
  # which spares a rebuild, else new ones below the range the system hands to outgoing
  # connections, so that none of those takes one before the servers listen.
  last_port() {
    sed -n "s|^$1:STRING=https://127\.0\.0\.1:\([0-9]*\).*|\1|p" "$build/CMakeCache.txt" 2>/dev/null
  }
  ports=$(node - "$(last_port VORIN_GITHUB_API)" "$(last_port VORIN_UPDATE_ENDPOINT)" <<'EOF'
const net = require("node:net");
const fs = require("node:fs");
const range = fs.readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8");
const low = Number(range.split(/\s+/)[0]);
const top = low > 20000 ? low : 65536;
const listen = (port) =>
  new Promise((resolve) => {
    const server = net.createServer();
    server.once("error", () => resolve(null));
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
(async () => {
  // Each held until both are picked, so that the two differ.
  const held = [];
  for (const last of process.argv.slice(2).map(Number)) {
    let server = last > 0 ? await listen(last) : null;
    for (let tries = 0; !server && tries < 100; tries++)
      server = await listen(10000 + Math.floor(Math.random() * (top - 10000)));
    if (!server) process.exit(1);
    held.push(server);
  }
  console.log(held.map((server) => server.address().port).join(" "));
  for (const server of held) server.close();
})();
EOF
  ) || fail "no free ports on 127.0.0.1"
  read -r github_port update_port <<<"$ports"
  [ -f "$src/dist/index.html" ] || fail "$src/dist is not built (npm --prefix ui run build)"

  # A certificate authority and a server certificate for 127.0.0.1, kept while they are valid
  # (a new pair changes no build setting: the CA file keeps its path).
  mkdir -p "$pki"
  if ! openssl x509 -checkend 7200 -noout -in "$pki/server.pem" >/dev/null 2>&1; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
      -keyout "$pki/ca.key" -out "$pki/ca.pem" -subj "/CN=ZIRK-Vorin e2e CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
      >/dev/null 2>&1 || fail "cannot make the CA"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/server.key" \
      -out "$pki/server.csr" -subj "/CN=127.0.0.1" >/dev/null 2>&1 || fail "cannot make the key"
    printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
      >"$pki/server.ext"
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
      -CAcreateserial -days 29 -extfile "$pki/server.ext" -out "$pki/server.pem" >/dev/null 2>&1 ||
      fail "cannot sign the server certificate"
  fi
  # The update key pair; kept, because the public key is a build setting.
  if [ ! -s "$pki/update.pub" ] || [ ! -s "$pki/update.key" ]; then
    rm -f "$pki/update.pub" "$pki/update.key"
    minisign -G -W -p "$pki/update.pub" -s "$pki/update.key" >/dev/null ||
      fail "cannot make the minisign key pair"
  fi
  pubkey=$(base64 -w0 "$pki/update.pub")
  [ ${#pubkey} -eq 152 ] || fail "unexpected public key length ${#pubkey}"

  # ---- the release files, served from $run/www/<server>/<path> ----
  rm -rf "$run"
  mkdir -p "$run/www/github/repos/yt-dlp/yt-dlp/releases" "$run/variants" "$run/tmp" \
    "$run/www/update/download"
  github=https://127.0.0.1:$github_port
  update=https://127.0.0.1:$update_port
  assets=$run/www/github/yt-dlp/yt-dlp/releases/download/$ytdlp_tag
  mkdir -p "$assets"

  # The new yt-dlp: a script that prints its version and notes every run.
  for name in yt-dlp_linux yt-dlp_linux_aarch64; do
    printf '#!/bin/sh\necho "$*" >> %s\necho %s\n' "'$run/ytdlp-runs.log'" "$ytdlp_tag" \
      >"$assets/$name"
  done
  printf 'not the program\n' >"$run/variants/other"
  sum() { sha256sum "$1" | cut -d' ' -f1; }
  {
    echo "$(sum "$run/variants/other")  yt-dlp_linux.zip"
    echo "$(sum "$assets/yt-dlp_linux")  yt-dlp_linux"
    echo "$(sum "$assets/yt-dlp_linux_aarch64")  yt-dlp_linux_aarch64"
  } >"$run/variants/SHA2-256SUMS.good"
  # The same list with another program's checksum for both assets.
  sed -E "s/^[0-9a-f]{64}  (yt-dlp_linux(_aarch64)?)\$/$(sum "$run/variants/other")  \\1/" \
    "$run/variants/SHA2-256SUMS.good" >"$run/variants/SHA2-256SUMS.tampered"
  cp "$run/variants/SHA2-256SUMS.good" "$assets/SHA2-256SUMS"
  asset() {
    printf '{"url":"%s/repos/yt-dlp/yt-dlp/releases/assets/%s","id":%s,"name":"%s","label":null,' \
      "$github" "$2" "$2" "$1"
    printf '"content_type":"application/octet-stream","state":"uploaded","size":%s,' \
      "$(stat -c %s "$assets/$1")"
    printf '"browser_download_url":"%s/yt-dlp/yt-dlp/releases/download/%s/%s"}' \
      "$github" "$ytdlp_tag" "$1"
  }
  printf '{"url":"%s/repos/yt-dlp/yt-dlp/releases/1","id":1,"tag_name":"%s","name":"yt-dlp %s",' \
    "$github" "$ytdlp_tag" "$ytdlp_tag" >"$run/www/github/repos/yt-dlp/yt-dlp/releases/latest"
  printf '"draft":false,"prerelease":false,"author":{"login":"e2e","id":7},"assets":[%s,%s,%s],' \
    "$(asset SHA2-256SUMS 11)" "$(asset yt-dlp_linux 12)" "$(asset yt-dlp_linux_aarch64 13)" \
    >>"$run/www/github/repos/yt-dlp/yt-dlp/releases/latest"
  printf '"body":"End-to-end release"}\n' >>"$run/www/github/repos/yt-dlp/yt-dlp/releases/latest"

  # The new application: an ELF installer that notes its start, signed with the update key.
  installer=$run/www/update/download/zirk-vorin-$app_version
  cc -O1 -o "$installer" -DVORIN_MARKER="\"$run/installer-started.json\"" \
    "$here/fixtures/update/installer.c" || fail "cannot compile the installer"
  minisign -S -s "$pki/update.key" -m "$installer" -x "$run/variants/installer.minisig" \
    >/dev/null || fail "cannot sign the installer"
  signature=$(base64 -w0 "$run/variants/installer.minisig")
  entry() { printf '"%s":{"url":"%s/download/zirk-vorin-%s","signature":"%s"}' \
    "$1" "$update" "$app_version" "$signature"; }
  printf '{"version":"%s","notes":"End-to-end release","pub_date":"2099-01-01T00:00:00Z",%s}\n' \
    "$app_version" "\"platforms\":{$(entry linux-x86_64),$(entry linux-aarch64)}" \
    >"$run/www/update/latest.json"

  # ---- the test build ----
  build_limit=${VORIN_UPDATE_E2E_BUILD_TIMEOUT:-1500}
  started=$(date +%s)
  timeout --kill-after=10 "$build_limit" cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DVORIN_BENCH=OFF \
    -DVORIN_GITHUB_API="$github" -DVORIN_GITHUB_CA_FILE="$pki/ca.pem" \
    -DVORIN_UPDATE_ENDPOINT="$update/latest.json" -DVORIN_UPDATE_PUBKEY="$pubkey" \
    -DVORIN_UPDATE_CA_FILE="$pki/ca.pem" >"$work/configure.log" 2>&1 ||
    { tail -n 30 "$work/configure.log"; fail "configure failed"; }
  left=$((build_limit - ($(date +%s) - started)))
  [ "$left" -gt 0 ] || fail "no time left to build"
  timeout --kill-after=10 "$left" ninja -C "$build" zirk-vorin >"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log"; fail "build failed or timed out (see $work/build.log)"; }
  echo "update e2e: test build ready in $(($(date +%s) - started))s"

  # Nothing below may press an update button unless both hosts of this build are ours.
  setting() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
  if [ "$(setting VORIN_GITHUB_API)" != "$github" ] ||
    [ "$(setting VORIN_UPDATE_ENDPOINT)" != "$update/latest.json" ]; then
    fail "the build's update hosts are not the loopback servers"
  fi

  export VORIN_UE_SRC=$src VORIN_UE_WORK=$work VORIN_UE_GITHUB=$github VORIN_UE_UPDATE=$update
  limit=${VORIN_UPDATE_E2E_TIMEOUT:-180}
  if command -v unshare >/dev/null && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    export VORIN_UE_NETNS=1
    timeout --kill-after=10 "$limit" unshare -n bash "$0" --run
  else
    echo "update e2e: no network namespace here; running with the host's network"
    export VORIN_UE_NETNS=0
    timeout --kill-after=10 "$limit" bash "$0" --run
  fi
  code=$?
  [ "$code" -eq 124 ] && echo "update e2e: timed out after ${limit}s"
  exit "$code"
fi

# ---- inside: the servers, the display, the driver and the test ----
src=$VORIN_UE_SRC
work=$VORIN_UE_WORK
run=$work/run
program=$work/build/zirk-vorin
if [ "$VORIN_UE_NETNS" = 1 ]; then
  ip link set lo up || { echo "update e2e: cannot bring up loopback"; exit 1; }
fi
# The installer lands in the temporary folder; keep it in the run folder.
export TMPDIR=$run/tmp

. "$here/session.sh"
server_pid=
update_cleanup() {
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null
  vorin_session_cleanup
}
trap update_cleanup EXIT

node "$here/update_server.mjs" --cert="$work/pki/server.pem" --key="$work/pki/server.key" \
  --github="$VORIN_UE_GITHUB" --update="$VORIN_UE_UPDATE" --www="$run/www" \
  --log="$run/requests.jsonl" --ready="$run/server.ready" \
  --watch="$XDG_DATA_HOME/com.zirk.vorin/tools/yt-dlp" >"$run/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  [ -e "$run/server.ready" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -e "$run/server.ready" ] || { echo "update e2e: the servers did not start"; cat "$run/server.log"; exit 1; }

# The driver starts this in place of the program, so that its exit code is seen.
cat >"$run/program.sh" <<EOF
#!/bin/sh
'$program' "\$@"
echo \$? > '$run/exit-code'
EOF
chmod +x "$run/program.sh"

node "$here/update_buttons_test.mjs" --driver="http://127.0.0.1:$port" --driver-pid="$driver_pid" \
  --program="$program" --launch="$run/program.sh" --run="$run" --out="$work" \
  --data="$XDG_DATA_HOME/com.zirk.vorin" --bundled="$work/build/resources/bin/yt-dlp" \
  --github="$VORIN_UE_GITHUB" --update="$VORIN_UE_UPDATE" \
  --ytdlp-tag="$ytdlp_tag" --app-version="$app_version" &
test_pid=$!
wait "$test_pid"
code=$?
if [ "$code" -ne 0 ]; then
  echo "---- requests"; cat "$run/requests.jsonl" 2>/dev/null
  echo "---- server"; tail -n 20 "$run/server.log"
  echo "---- driver log"; tail -n 40 "$tmp/driver.log"
fi
cp "$XDG_DATA_HOME"/com.zirk.vorin/logs/app.log.* "$run/" 2>/dev/null
exit "$code"
