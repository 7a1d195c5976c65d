#!/usr/bin/env bash
# Builds the front end into web/dist unless the build is newer than every source.
set -euo pipefail
web="$(cd "$(dirname "$0")/.." && pwd)/web"
[ -f "$web/package.json" ] || exit 0
stamp="$web/dist/index.html"
if [ -f "$stamp" ] && [ -z "$(find "$web" -path "$web/node_modules" -prune -o -path "$web/dist" -prune -o -type f -newer "$stamp" -print -quit)" ]; then
  exit 0
fi
echo "[web] building the front end"
(cd "$web" && npm run --silent build)
