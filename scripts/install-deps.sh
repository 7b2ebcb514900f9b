#!/usr/bin/env bash
# The one list of what building and testing need, installed on Debian 12 (root or sudo).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libspdlog-dev libfmt-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libbrotli-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  yt-dlp ffmpeg xdg-utils dbus zip fonts-inter
  imagemagick clang-format
  xvfb xauth x11-utils xdotool webkit2gtk-driver minisign openssl python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "npm (Node.js 20 or newer) is needed to build the web interface" >&2
  exit 1
fi
if [ -f "$here/ui/package-lock.json" ]; then
  (cd "$here/ui" && npm ci --no-audit --no-fund)
fi
