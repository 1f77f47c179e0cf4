#!/usr/bin/env bash
# Start-up of the desktop runner: time from process start to the first frame
# (the moment its window is mapped, which the runner does only after the
# application's first frame) and peak RSS, each against a minimal gtkmm
# window measured in the same run on the same private X display.
#
#   bench/startup.sh [build-dir] [runs] [settle-ms]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${2:-15}"
settle="${3:-1000}"
cmake --build "$build" --target quarn quarn_bench_first_frame quarn_bench_min_window >/dev/null
# No session bus: neither program should pay for one the other lacks.
exec env -u DBUS_SESSION_BUS_ADDRESS "$here/../tests/support/with-xvfb.sh" \
  "$build/bench/quarn_bench_first_frame" "$runs" "$settle" "$build/stage/quarn" "$build/bench/quarn_bench_min_window"
