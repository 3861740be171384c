#!/usr/bin/env bash
# Runs every benchmark program of a build folder, one after another.
set -euo pipefail
BUILD=${1:-build/release}
# A cross build's programs run under its emulator (EH_EMULATOR, a command prefix).
read -ra EMU <<<"${EH_EMULATOR:-}"
for b in "$BUILD"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  # The window's benchmark shows frames on a display: without one, on a virtual one.
  if [ "$(basename "$b")" = bench_window ] && [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a "${EMU[@]}" "$b" --benchmark_min_time=0.2
  else
    "${EMU[@]}" "$b" --benchmark_min_time=0.2
  fi
done
