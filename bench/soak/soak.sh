#!/usr/bin/env bash
# The soak: the client's bundle, without its own back end, against a
# scripted back end that pushes a mix of events at a fixed rate (2,000 a
# second by default) for ten minutes: direct messages from many senders,
# group messages in groups with long names and markup, delivery and
# recipient updates, reactions, 5,000 announcing peers, member changes,
# message requests and mesh health (bench/soak/soak_backend.cpp). It prints
# the client's resident memory over time (read from /proc), the longest
# main-loop gaps (a 10 ms tick preloaded into the client,
# bench/soak/loop_probe.cpp) and the requests the client sent.
#
# Both programs run in a network namespace of their own, so the back end's
# fixed port is this run's alone, and the client on a private X display.
#
#   bench/soak/soak.sh [--build DIR] [--stage DIR] [--minutes N] [--rate N] [--keep] [--wrap CMD] [--no-build]
#
# --stage runs another build's staged client (a copy of build/stage made
# before a change, for a figure to compare with); the back end and the probe
# always come from --build. --keep leaves the run's folder in place.
# --wrap runs the client under a tool (a heap profiler: --wrap
# "heaptrack -o /tmp/soak.heaptrack"); memory is then read from the client
# below it. --no-build takes the back end, the probe and the client as they
# are (while the build folder is being rebuilt for the next figure).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" = "--inside" ]; then
  shift
  work="$1" backend="$2" probe="$3" rate="$4" seconds="$5" wrap="$6"
  ip link set lo up
  "$backend" --home "$HOME/.brelm" --rate "$rate" --seconds $((seconds + 300)) --report "$work/backend.txt" \
    >"$work/backend.log" 2>&1 &
  bpid=$!
  for _ in $(seq 1 500); do [ -s "$HOME/.brelm/ws_token" ] && break; sleep 0.02; done
  "$here/../../tests/support/with-xvfb.sh" bash -c \
    'echo $$ >"$0/client.pid"; exec env -u DBUS_SESSION_BUS_ADDRESS LD_PRELOAD="$1" QUARN_SOAK_PROBE_OUT="$0/gaps.txt" $2 "$0/app/quarn"' \
    "$work" "$probe" "$wrap" >"$work/client.log" 2>&1 &
  xpid=$!
  for _ in $(seq 1 500); do [ -s "$work/client.pid" ] && break; sleep 0.02; done
  cpid=$(cat "$work/client.pid")
  if [ -n "$wrap" ]; then
    # The tool starts the client as its child.
    for _ in $(seq 1 500); do
      child=$(pgrep -P "$cpid" -x quarn || true)
      [ -n "$child" ] && break
      sleep 0.02
    done
    cpid="$child"
  fi
  : >"$work/rss.txt"
  start=$(date +%s)
  while :; do
    now=$(( $(date +%s) - start ))
    rss=$(awk '/^VmRSS:/ {print int($2 / 1024)}' "/proc/$cpid/status" 2>/dev/null || true)
    if [ -z "$rss" ]; then echo "the client ended after $now s" >>"$work/rss.txt"; break; fi
    echo "$now $rss" >>"$work/rss.txt"
    [ "$now" -ge "$seconds" ] && break
    sleep 10
  done
  kill -TERM "$cpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  kill -TERM "$bpid" 2>/dev/null || true
  wait "$bpid" 2>/dev/null || true
  exit 0
fi

build="$here/../../build"
stage=""
minutes=10
rate=2000
keep=0
wrap=""
make=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --stage) stage="$2"; shift 2 ;;
    --minutes) minutes="$2"; shift 2 ;;
    --rate) rate="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --wrap) wrap="$2"; shift 2 ;;
    --no-build) make=0; shift ;;
    *) echo "usage: $0 [--build DIR] [--stage DIR] [--minutes N] [--rate N] [--keep] [--wrap CMD] [--no-build]" >&2; exit 2 ;;
  esac
done
build="$(cd "$build" && pwd)"
[ "$make" = 0 ] || cmake --build "$build" --target quarn quarn_bench_soak_backend quarn_soak_loop_probe >/dev/null
stage="${stage:-$build/stage}"

work="$(mktemp -d /tmp/quarn-soak.XXXXXX)"
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/home/.brelm" "$work/data/org.quarn.Quarn" "$work/config" "$work/cache"
cp -a "$stage/." "$work/app/"
rm -rf "$work/app/backend"
# A profile that has been through setup: the client goes to its shell.
echo '{"setup_complete": true, "explainer_seen": true}' >"$work/data/org.quarn.Quarn/preferences.json"
chmod -R go-rwx "$work"

HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  unshare -rn "$0" --inside "$work" "$build/bench/soak/quarn_bench_soak_backend" \
  "$build/bench/soak/libquarn_soak_loop_probe.so" "$rate" $((minutes * 60)) "$wrap"

echo "soak: $minutes min at $rate events a second ($stage)"
echo
echo "resident memory of the client:"
awk '$1 ~ /^[0-9]+$/ && ($1 % 60 < 10) { printf "  %3d min %6d MB\n", $1 / 60, $2 } $1 !~ /^[0-9]+$/ { print "  " $0 }' "$work/rss.txt"
awk '$1 ~ /^[0-9]+$/ { if ($2 > peak) peak = $2; last = $2 } END { printf "  peak %d MB, last %d MB\n", peak, last }' "$work/rss.txt"
echo
echo "held by malloc (live, not allocator slack) and GLib quarks (never freed):"
awk '$1 % 60 < 10 { printf "  %3d min %6.1f MB %8d quarks\n", $1 / 60, $2 / 1048576, $3 }' "$work/gaps.txt.heap" 2>/dev/null ||
  echo "  no probe output"
echo
echo "main loop (10 ms tick):"
sed 's/^/  /' "$work/gaps.txt" 2>/dev/null || echo "  no probe output"
echo
echo "requests sent by the client:"
sed 's/^/  /' "$work/backend.txt"
[ "$keep" = 1 ] && echo && echo "run folder: $work"
exit 0
