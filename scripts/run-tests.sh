#!/usr/bin/env bash
# Runs every suite, each writing JUnit XML into build/test-results, then prints
# one summary line "N passed, N failed". A suite that fails without leaving a
# report counts as one failure, so a crash can never read as success.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
results="$root/build/test-results"
rm -rf "$results"
mkdir -p "$results"

# Real webviews and notifications want a display and a session bus.
with_desktop() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    set -- xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
    set -- dbus-run-session -- "$@"
  fi
  "$@"
}

run_suite() { # name report-file command...
  local name="$1" report="$2"
  shift 2
  echo "=== $name"
  "$@"
  local status=$?
  if [ ! -s "$report" ] && [ $status -ne 0 ]; then
    printf '<testsuite name="%s"><testcase name="%s suite"><failure message="exit status %s"/></testcase></testsuite>\n' \
      "$name" "$name" "$status" >"$results/$name-crash.xml"
  fi
}

run_suite native "$results/native.xml" \
  with_desktop ctest --test-dir "$root/build" --output-on-failure --parallel 2 --output-junit "$results/native.xml"

# Every committed fuzz input, replayed through its target in a sanitizer build.
run_suite fuzz "$results/fuzz.xml" "$root/scripts/fuzz.sh" replay

if [ -f "$root/web/package.json" ]; then
  run_suite web "$results/web.xml" \
    bash -c "cd '$root/web' && npx vitest run --reporter=dot --reporter=junit --outputFile.junit='$results/web.xml'"
fi

if [ -f "$root/tests/e2e/package.json" ]; then
  run_suite e2e "$results/e2e.xml" \
    with_desktop bash -c "cd '$root/tests/e2e' && PLAYWRIGHT_JUNIT_OUTPUT_NAME='$results/e2e.xml' npx playwright test --reporter=list,junit"
fi

node "$root/scripts/summarize-junit.mjs" "$results"
