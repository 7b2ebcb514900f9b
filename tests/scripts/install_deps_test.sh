#!/usr/bin/env bash
# scripts/install-deps.sh against fake apt, npm and node programs: what it says when a step fails,
# that it leaves no folder of its own behind, that the web packages are installed only when
# ui/package-lock.json changed and that a failed install keeps the old ones, and that apt is told
# to ask nothing also through sudo. Nothing here reaches the network.
set -uo pipefail
source_script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    [ ! -f "$work/err" ] || sed 's/^/  stderr: /' "$work/err"
  fi
}
contains() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }
# Nothing in `folder` but the names given.
holds_only() {
  local folder=$1 found expected=""
  shift
  found=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
  [ $# -eq 0 ] || expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$found" = "$expected" ]
}

# A copy of the project with the script and, when asked, a web folder; fake programs first on
# PATH. The fakes log their calls into $work/calls.
fresh_project() {
  rm -rf "$work/repo" "$work/bin" "$work/tmp" "$work/calls" "$work/err"
  mkdir -p "$work/repo/scripts" "$work/bin" "$work/tmp"
  cp "$source_script" "$work/repo/scripts/install-deps.sh"
  # Every package installed unless named in $work/missing.
  cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
for last; do :; done
grep -qx "$last" "$WORK/missing" 2>/dev/null && exit 1
printf 'install ok installed'
FAKE
  cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "apt-get $* DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >>"$WORK/calls"
FAKE
  cat >"$work/bin/sudo" <<'FAKE'
#!/bin/sh
echo "sudo $*" >>"$WORK/calls"
exec env "$@"
FAKE
  cat >"$work/bin/id" <<'FAKE'
#!/bin/sh
echo "${FAKE_UID:-0}"
FAKE
  cat >"$work/bin/node" <<'FAKE'
#!/bin/sh
echo "${FAKE_NODE_VERSION:-v22.13.0}"
FAKE
  # npm pack fails or gives a file that matches nothing; npm ci, as npm's own does, first removes
  # the node_modules it finds, then makes a package, or half of one and fails.
  cat >"$work/bin/npm" <<'FAKE'
#!/bin/sh
echo "npm $*" >>"$WORK/calls"
case "$1" in
  pack)
    if [ "${FAKE_PACK:-fail}" = fail ]; then
      echo "npm error code ECONNREFUSED: no registry here" >&2
      exit 1
    fi
    while [ "$1" != --pack-destination ]; do shift; done
    echo tampered >"$2/node.tgz"
    echo node.tgz
    ;;
  ci)
    rm -rf node_modules
    mkdir -p node_modules/react
    [ "${FAKE_CI:-pass}" = pass ] || { echo "npm error network request failed" >&2; exit 1; }
    echo "$(cat package-lock.json)" >node_modules/react/index.js
    ;;
esac
FAKE
  chmod +x "$work/bin/"*
}

run_script() {
  WORK="$work" TMPDIR="$work/tmp" PATH="$work/bin:$PATH" \
    bash "$work/repo/scripts/install-deps.sh" >"$work/out" 2>"$work/err"
}

# A failed fetch of Node.js says what and why, and leaves no folder behind.
fresh_project
FAKE_NODE_VERSION=v18.19.0 FAKE_PACK=fail run_script
check "a failed npm pack ends the script with an error" [ $? -ne 0 ]
check "npm's own message is shown" contains "$work/err" "npm error code ECONNREFUSED: no registry here"
check "the failed step is named" contains "$work/err" "install-deps.sh: npm could not fetch node-linux-"
check "no temporary folder stays after a failed fetch" holds_only "$work/tmp"
check "no half of .node stays after a failed fetch" holds_only "$work/repo" scripts

FAKE_NODE_VERSION=v18.19.0 FAKE_PACK=tampered run_script
check "a package that does not match its checksum ends the script" [ $? -ne 0 ]
check "the checksum failure is named" contains "$work/err" "does not match its pinned checksum"
check "no temporary folder stays after a checksum failure" holds_only "$work/tmp"
check "no half of .node stays after a checksum failure" holds_only "$work/repo" scripts

# The web packages: installed once per lock file, and kept when an install fails.
fresh_project
mkdir -p "$work/repo/ui"
echo '{}' >"$work/repo/ui/package.json"
echo 'lock 1' >"$work/repo/ui/package-lock.json"
run_script
check "a first run installs the web packages" [ $? -eq 0 ]
check "they are in place" contains "$work/repo/ui/node_modules/react/index.js" "lock 1"
check "ui holds nothing more" holds_only "$work/repo/ui" node_modules package.json package-lock.json
: >"$work/calls"
run_script
check "a second run with the same lock succeeds" [ $? -eq 0 ]
check "a second run with the same lock runs no npm" lacks "$work/calls" "npm"

echo 'lock 2' >"$work/repo/ui/package-lock.json"
FAKE_CI=fail run_script
check "a failed npm ci ends the script with an error" [ $? -ne 0 ]
check "npm's message on a failed install is shown" contains "$work/err" "npm error network request failed"
check "the failed install is named" contains "$work/err" "install-deps.sh: npm ci failed"
check "the old packages are kept whole" contains "$work/repo/ui/node_modules/react/index.js" "lock 1"
check "no half install stays in ui" holds_only "$work/repo/ui" node_modules package.json package-lock.json
run_script
check "a changed lock installs the packages anew" contains "$work/repo/ui/node_modules/react/index.js" "lock 2"
check "nothing stays beside them" holds_only "$work/repo/ui" node_modules package.json package-lock.json

# A fresh clone with no node_modules installs them even where a stamp could be stale.
rm -rf "$work/repo/ui/node_modules"
run_script
check "missing packages are installed" contains "$work/repo/ui/node_modules/react/index.js" "lock 2"

# apt is told to ask nothing, as root and through sudo.
fresh_project
echo yt-dlp >"$work/missing"
run_script
check "apt-get as root asks nothing" contains "$work/calls" "apt-get install -y --no-install-recommends yt-dlp DEBIAN_FRONTEND=noninteractive"
: >"$work/calls"
FAKE_UID=1000 run_script
check "sudo is given the setting on its command line" contains "$work/calls" "sudo DEBIAN_FRONTEND=noninteractive apt-get update"
check "apt-get through sudo asks nothing" contains "$work/calls" "apt-get update DEBIAN_FRONTEND=noninteractive"
rm -f "$work/missing"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
