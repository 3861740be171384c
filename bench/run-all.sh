#!/usr/bin/env bash
# Runs every benchmark program of a build folder, one after another.
set -euo pipefail
BUILD=${1:-build/release}
for b in "$BUILD"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
