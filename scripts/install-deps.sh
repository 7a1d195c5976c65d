#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages for the native
# libraries and tools, then `npm ci` for every Node project with a lock file.
# Idempotent and quick when everything is already present.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates tar
  nlohmann-json3-dev libboost1.81-dev libcurl4-openssl-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev
  googletest libgtest-dev libgmock-dev
  xvfb xauth webkit2gtk-driver chromium dbus-x11 procps openbox
  xdotool python3-gi gir1.2-gtk-3.0
  clang libclang-rt-14-dev
  ripgrep
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "[deps] installing Debian packages: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when node_modules is missing or older than the lock file.
for lock in "$root"/web/package-lock.json "$root"/tests/e2e/package-lock.json; do
  [ -f "$lock" ] || continue
  dir="$(dirname "$lock")"
  stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
    echo "[deps] npm ci in ${dir#"$root"/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
