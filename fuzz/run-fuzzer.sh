#!/usr/bin/env bash
# Runs one libFuzzer target from its seed corpus for a while; ctest and `make fuzz` use it.
#   run-fuzzer.sh FUZZER SEEDS WORK [libFuzzer options...]
# EH_FUZZ_SECONDS (default 10) is the time the target gets. New inputs it finds go to
# WORK/corpus (kept between runs, so longer runs build on earlier ones); the seed folder
# is only read. A fault leaves crash-*, leak-*, timeout-* or oom-* in WORK, and the
# target's report names it; replay one with `FUZZER WORK/crash-<id>`.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
shift 3
mkdir -p "$work/corpus"
# One input may take at most 10 s: a slower one is a fault (a quadratic parse, a hang).
exec "$fuzzer" -max_total_time="${EH_FUZZ_SECONDS:-10}" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds"
