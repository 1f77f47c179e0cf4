#!/usr/bin/env bash
# Runs the display phase of scripts/test.sh (every test not labelled
# `headless`: the gui, integration and journey suites) as CI's loaded
# two-core machine would see it, ten times over and without a second chance:
# pinned to two cores, with the phase's own parallelism (three display tests
# a core) and a CPU hog (stress-ng, one worker a core) on the same cores.
# A test that fails here once has a race to mend, in the app or the test.
#
# Usage: scripts/stress-display.sh [-c CORES] [-s I/N] [-n RUNS] [-l LOAD%] [-b] [-- CTEST ARGS...]
#   -c CORES  cores to pin to, as taskset takes them (default 0,1)
#   -s I/N    run shard I of N (1-based), so that the phase can be split over
#             several core pairs: scripts/stress-display.sh -c 4,5 -s 1/2 -b
#             beside scripts/stress-display.sh -c 6,7 -s 2/2 -b
#   -n RUNS   runs each test until it fails, at most RUNS times (default 10)
#   -l LOAD%  the hog's load on each core (default 100)
#   -b        skip building build-test (it is up to date, or another shard builds it)
#   CTEST ARGS are passed on, e.g. -- -R 'FocusAfter|ConnectionsGui'
# Needs stress-ng (Debian package stress-ng).
set -euo pipefail
cd "$(dirname "$0")/.."

cores="0,1"
shard=""
runs=10
load=100
build=1
while getopts "c:s:n:l:b" opt; do
  case "$opt" in
    c) cores="$OPTARG" ;;
    s) shard="$OPTARG" ;;
    n) runs="$OPTARG" ;;
    l) load="$OPTARG" ;;
    b) build=0 ;;
    *) sed -n '9,18p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if ! command -v stress-ng >/dev/null; then
  echo "stress-ng is not installed (apt-get install stress-ng)" >&2
  exit 2
fi

shard_args=()
if [ -n "$shard" ]; then
  index="${shard%/*}"
  count="${shard#*/}"
  if ! [[ "$index" =~ ^[0-9]+$ && "$count" =~ ^[0-9]+$ ]] || [ "$index" -lt 1 ] || [ "$index" -gt "$count" ]; then
    echo "-s takes I/N with 1 <= I <= N, not '$shard'" >&2
    exit 2
  fi
  shard_args=(-I "$index,,$count")
fi

# The same rule as scripts/test.sh, applied to the cores the run may use.
ncores="$(taskset -c "$cores" nproc)"
gui_jobs=$((ncores * 3 > 16 ? 16 : ncores * 3))

if [ "$build" = 1 ]; then
  cmake --preset test >/dev/null
  cmake --build build-test -j "$ncores"
fi
export QUARN_TEST_ARTIFACTS="${QUARN_TEST_ARTIFACTS:-$PWD/build-test/test-artifacts}"
mkdir -p "$QUARN_TEST_ARTIFACTS"

taskset -c "$cores" stress-ng --cpu "$ncores" --cpu-load "$load" --quiet &
hog=$!
trap 'kill "$hog" 2>/dev/null || true; wait "$hog" 2>/dev/null || true' EXIT

echo "cores $cores ($ncores), $gui_jobs jobs, hog at $load%, until-fail:$runs${shard:+, shard $shard}" >&2
taskset -c "$cores" dbus-run-session -- \
  ctest --test-dir build-test -LE headless "${shard_args[@]}" --output-on-failure -j "$gui_jobs" --timeout 600 \
  --repeat "until-fail:$runs" "$@"
