#!/usr/bin/env bash
# Starts the desktop app; without a display, starts the agent server with the
# web UI on 127.0.0.1 and prints the address to open in a browser.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bin"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin/zelvo-agent" "$@"
fi

port="${ZELVO_PORT:-3456}"
echo "No display found: serving the web UI instead."
echo "Open http://127.0.0.1:$port/ in a browser (Ctrl+C stops the server)."
VESPER_H5_DIST_DIR="$root/web/dist" exec "$bin/vesper-sidecar" server --app-root "$bin" --host 127.0.0.1 --port "$port"
