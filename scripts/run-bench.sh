#!/usr/bin/env bash
# Runs the benchmarks against what `make build` produced. They print figures
# measured side by side; the only failure is an exceeded size budget.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bin"
cd "$root"

echo "=== front end (bench/frontend.ts)"
node --import ./bench/register-ts.mjs bench/frontend.ts
status=$?

if [ -x "$bin/vesper-sidecar-bench" ] && [ -x "$bin/vesper-sidecar" ]; then
  echo
  echo "=== agent server (vesper-sidecar-bench)"
  "$bin/vesper-sidecar-bench" "$bin/vesper-sidecar" || echo "agent server benchmark stopped with status $?"
fi

if [ -x "$bin/vesper-model-relay-bench" ] && [ -x "$bin/vesper-sidecar" ]; then
  echo
  echo "=== model relay (vesper-model-relay-bench)"
  "$bin/vesper-model-relay-bench" "$bin/vesper-sidecar" || echo "model relay benchmark stopped with status $?"
fi

if [ -x "$bin/vesper-sidecar" ]; then
  echo
  echo "=== chat (bench/chat-conversation.ts)"
  node --import ./bench/register-ts.mjs bench/chat-conversation.ts || echo "chat benchmark stopped with status $?"
  echo
  echo "=== composer (bench/composer-typing.ts)"
  node --import ./bench/register-ts.mjs bench/composer-typing.ts || echo "composer benchmark stopped with status $?"
fi

tools_bench="$root/build/bench/tools_bench"
if [ -x "$tools_bench" ]; then
  echo
  echo "=== agent tools (tools_bench: Grep and Glob against ripgrep and find)"
  "$tools_bench" || echo "tools benchmark stopped with status $?"
fi

loop_bench="$root/build/bench/loop_overhead_bench"
if [ -x "$loop_bench" ]; then
  echo
  echo "=== agent loop overhead per tool call (loop_overhead_bench)"
  "$loop_bench" || echo "agent loop benchmark stopped with status $?"
fi

checkpoint_bench="$root/build/bench/checkpoint_bench"
if [ -x "$checkpoint_bench" ]; then
  echo
  echo "=== turn checkpoints (checkpoint_bench: 100,000-file tree, 10 files changed per turn)"
  "$checkpoint_bench" || echo "checkpoint benchmark stopped with status $?"
fi

terminal_bench="$root/build/bench/terminal_throughput_bench"
if [ -x "$terminal_bench" ]; then
  echo
  echo "=== terminal output (terminal_throughput_bench)"
  "$terminal_bench" || echo "terminal benchmark stopped with status $?"
fi

if [ -x "$terminal_bench" ] && [ -x "$bin/zelvo-agent" ]; then
  echo
  echo "=== terminal panel (bench/terminal-panel.ts: seq 1 5000000 in a terminal tab)"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" \
    node --import ./bench/register-ts.mjs bench/terminal-panel.ts || echo "terminal panel benchmark stopped with status $?"
fi

activity_bench="$root/build/bench/activity_stats_bench"
if [ -x "$activity_bench" ] && [ -x "$bin/vesper-sidecar" ]; then
  echo
  echo "=== activity statistics (activity_stats_bench: 2,000 sessions, 200,000 transcript lines)"
  "$activity_bench" "$bin/vesper-sidecar" || echo "activity statistics benchmark stopped with status $?"
fi

startup_bench="$root/build/bench/startup_bench"
if [ -x "$startup_bench" ] && [ -x "$root/build/bench/bare_webview" ] && [ -x "$bin/zelvo-agent" ]; then
  echo
  echo "=== start-up (startup_bench: shell against a bare webview window)"
  # A private X server and session bus, so nothing on the desktop interferes.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" \
    "$startup_bench" "$bin/zelvo-agent" "$root/build/bench/bare_webview" || echo "start-up benchmark stopped with status $?"
fi

exit $status
