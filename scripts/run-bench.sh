#!/usr/bin/env bash
# Runs the benchmarks in bench/ against what `make build` produced. They print
# figures measured side by side; the only failure is an exceeded size budget.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
node --import ./bench/register-ts.mjs bench/frontend.ts
