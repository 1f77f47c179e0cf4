#!/usr/bin/env bash
# Runs every in-process benchmark of one build, one after another in one
# sitting, and prints the table of figures the binaries printed (the lines
# that start with "figure", bench/figures.hpp) as markdown: benchmark,
# figure, value, target, met or MISSED. A benchmark that fails or prints no
# figure is a MISSED row of its own, never a gap. Builds nothing: build the
# benchmarks first (for example `cmake --build build --target
# $(ninja -C build -t targets all | grep -o '^quarn_bench_[a-z_]*' | sort -u)`).
#
#   bench/run_all.sh [build-dir]
#
# CORES (6,7) are the cores every run is pinned to, the private X server of
# the display ones included; LOGS (build-dir/bench-logs) keeps each run's
# whole output. Each run has a time limit; the header line of the table
# says how long the whole sitting took. ONLY ("people_tab link ...") runs
# just the benchmarks named; BUDGET (seconds) skips every run whose time
# limit would end past it. A benchmark not run is a row of its own, "not
# measured", never a figure.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
cores="${CORES:-6,7}"
logs="${LOGS:-$build/bench-logs}"
bin="$build/bench"
xvfb="$here/../tests/support/with-xvfb.sh"
mkdir -p "$logs"
figures="$(mktemp)"
trap 'rm -f "$figures"' EXIT

commit="$(git -C "$here/.." rev-parse --short HEAD 2>/dev/null || echo unknown)"
dirty="$(git -C "$here/.." status --porcelain --untracked-files=no 2>/dev/null | head -c1)"
machine="$(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
started=$(date +%s)
only="${ONLY:-}"
budget="${BUDGET:-}"
load="$(cut -d' ' -f1-3 /proc/loadavg)"

# run NAME LIMIT-SECONDS [display] [ENV=VALUE...] -- PROGRAM [ARGS...]
run() {
  local name="$1" limit="$2"
  shift 2
  local display=
  [ "${1:-}" = display ] && { display=1; shift; }
  local env=(env)
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  local log="$logs/$name.log" status
  local begin=$(date +%s)
  if [ -n "$only" ] && [[ " $only " != *" $name "* ]]; then
    printf 'figure\t%s\t(all)\t(not run in this sitting)\t-\tnot measured\n' "$name" >>"$figures"
    return
  fi
  if [ -n "$budget" ] && [ $((begin + limit)) -gt $((started + budget)) ]; then
    printf 'figure\t%s\t(all)\t(not run: out of time)\t-\tnot measured\n' "$name" >>"$figures"
    echo "$name: not run, out of time" >&2
    return
  fi
  if [ ! -x "$1" ]; then
    printf 'figure\t%s\t(all)\t(not built: %s)\t-\tMISSED\n' "$name" "${1##*/}" >>"$figures"
    echo "$name: not built" >&2
    return
  fi
  if [ -n "$display" ]; then
    # The time limit inside, so that the X server is stopped after it.
    "${env[@]}" taskset -c "$cores" "$xvfb" timeout "$limit" "$@" >"$log" 2>&1
  else
    "${env[@]}" timeout "$limit" taskset -c "$cores" "$@" >"$log" 2>&1
  fi
  status=$?
  # Google Benchmark's colours can run into the next line: strip them.
  sed -i 's/\x1b\[[0-9;]*m//g' "$log"
  local found
  found=$(grep -c '^figure	' "$log")
  grep '^figure	' "$log" >>"$figures"
  if [ "$status" -ne 0 ] || [ "$found" -eq 0 ]; then
    local why="exit $status"
    [ "$status" -eq 124 ] && why="stopped after ${limit} s"
    [ "$status" -eq 0 ] && why="no figure printed"
    printf 'figure\t%s\t(run)\t(%s)\t-\tMISSED\n' "$name" "$why" >>"$figures"
  fi
  echo "$name: $found figures, $(($(date +%s) - begin)) s" >&2
}

run backup_staging 120 -- "$bin/quarn_bench_backup_staging"
run diagnostics 120 -- "$bin/quarn_bench_diagnostics"
run invite_code 120 -- "$bin/quarn_bench_invite_code"
run micron 120 -- "$bin/quarn_bench_micron"
run my_pages 60 -- "$bin/quarn_bench_my_pages"
run tour 60 -- "$bin/quarn_bench_tour"
run people 180 -- "$bin/quarn_bench_people"
run store 120 -- "$bin/quarn_bench_store"
run link 180 -- "$bin/quarn_bench_link"
run received_image 120 -- "$bin/quarn_bench_received_image"
run image 120 -- "$bin/quarn_bench_image"
run voice 180 -- "$bin/quarn_bench_voice"
run link_backlog 60 -- "$bin/quarn_bench_link_backlog" --values 499990
run link_backlog_refused 60 -- "$bin/quarn_bench_link_backlog" --values 2000000
run comms 240 display -- "$bin/quarn_bench_comms"
run settings 180 display -- "$bin/quarn_bench_settings"
run people_tab 180 display -- "$bin/quarn_bench_people_tab"
run people_tab_20000 240 display QUARN_BENCH_CONTACTS=20000 -- "$bin/quarn_bench_people_tab"
run people_tab_50000 300 display QUARN_BENCH_CONTACTS=50000 -- "$bin/quarn_bench_people_tab"
run pages_directory 120 display -- "$bin/quarn_bench_pages_directory"
run pages_directory_5000 180 display QUARN_BENCH_NODES=5000 -- "$bin/quarn_bench_pages_directory"
run interface_detail 120 display -- "$bin/quarn_bench_interface_detail"
run networks 180 display -- "$bin/quarn_bench_networks"
run connections 120 display -- "$bin/quarn_bench_connections"
run new_message 120 display -- "$bin/quarn_bench_new_message"
run micron_view 180 display -- "$bin/quarn_bench_micron_view"
run image_thread 240 display -- "$bin/quarn_bench_image_thread"
run thread 300 display -- "$bin/quarn_bench_thread"

elapsed=$(($(date +%s) - started))
echo
echo "Measured at ${commit}${dirty:+ (with uncommitted changes)} on ${machine}, cores ${cores}," \
  "$(date -u +%Y-%m-%d), in $((elapsed / 60)) min $((elapsed % 60)) s; load average before it: ${load}."
echo
echo "| benchmark | figure | measured | target | met |"
echo "| --- | --- | --- | --- | --- |"
awk -F'\t' '{ printf "| `%s` | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6 }' "$figures"
missed=$(awk -F'\t' '$6 == "MISSED"' "$figures" | wc -l)
unmeasured=$(awk -F'\t' '$6 == "not measured"' "$figures" | wc -l)
echo
echo "$(($(wc -l <"$figures") - unmeasured)) figures, $missed missed; $unmeasured benchmarks not measured."
