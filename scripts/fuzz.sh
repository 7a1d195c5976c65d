#!/usr/bin/env bash
# The server's fuzz targets (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# built with clang in their own folder, build/fuzz.
#
#   scripts/fuzz.sh replay   runs every committed corpus input once through its
#                            target and writes build/test-results/fuzz.xml (make test)
#   scripts/fuzz.sh run      fuzzes each target for FUZZ_SECONDS (default 180) seconds,
#                            starting from its corpus (make fuzz); new inputs go to
#                            build/fuzz/corpus, crashes to build/fuzz/crashes
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
mode="${1:-replay}"
seconds="${FUZZ_SECONDS:-180}"

configure_and_build() {
  local generator="Unix Makefiles"
  command -v ninja >/dev/null && generator=Ninja
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G "$generator" -DZELVO_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
  fi
  cmake --build "$build" --target fuzzers --parallel
}

xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }

replay() {
  local results="$root/build/test-results" cases="" failures=0 count=0
  mkdir -p "$results"
  while read -r name corpus; do
    [ -n "$name" ] || continue
    count=$((count + 1))
    local log="$build/$name.replay.log"
    if "$build/bin/$name" -rss_limit_mb=2048 "$corpus"/* >"$log" 2>&1; then
      cases+="<testcase classname=\"fuzz\" name=\"$name corpus replay\"/>"
      echo "[fuzz] $name: $(find "$corpus" -type f | wc -l) inputs replayed"
    else
      failures=$((failures + 1))
      local detail
      detail="$(tail -n 40 "$log" | xml_escape)"
      cases+="<testcase classname=\"fuzz\" name=\"$name corpus replay\"><failure message=\"$name failed on its corpus\">$detail</failure></testcase>"
      echo "[fuzz] $name FAILED (see $log)"
    fi
  done <"$build/fuzzers.txt"
  printf '<testsuite name="fuzz" tests="%s" failures="%s">%s</testsuite>\n' "$count" "$failures" "$cases" >"$results/fuzz.xml"
  [ "$failures" -eq 0 ]
}

run() {
  local status=0
  while read -r name corpus; do
    [ -n "$name" ] || continue
    local work="$build/corpus/$name" crashes="$build/crashes/$name/"
    mkdir -p "$work" "$crashes"
    echo "[fuzz] $name for ${seconds}s"
    "$build/bin/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$crashes" "$work" "$corpus" || {
      status=1
      echo "[fuzz] $name found a failure; inputs in $crashes (add them to $corpus once fixed)"
    }
  done <"$build/fuzzers.txt"
  return $status
}

configure_and_build || { echo "[fuzz] build failed"; exit 1; }
case "$mode" in
  replay) replay ;;
  run) run ;;
  *) echo "usage: $0 replay|run" >&2; exit 2 ;;
esac
