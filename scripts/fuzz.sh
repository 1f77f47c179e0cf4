#!/usr/bin/env bash
# Fuzzes the Micron page parser with libFuzzer (clang, AddressSanitizer and
# UBSan). Usage: scripts/fuzz.sh [seconds, default 60] [extra libFuzzer flags]
# The corpus grows in build-fuzz/corpus, seeded from tests/fuzz/seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-60}"
shift || true
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j3 --target micron_fuzz
mkdir -p build-fuzz/corpus
cp -n tests/fuzz/seeds/* build-fuzz/corpus/ 2>/dev/null || true
exec build-fuzz/tests/fuzz/micron_fuzz build-fuzz/corpus \
  -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -max_len=400000 "$@"
