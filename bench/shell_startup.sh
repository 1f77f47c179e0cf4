#!/usr/bin/env bash
# Start-up to the shell: time from process start until the shell has drawn
# and its link is connected to the bundled stand-in back end, and peak RSS,
# each against a minimal gtkmm window (time to its mapped window) measured in
# the same run on the same private X display.
#
#   bench/shell_startup.sh [build-dir] [runs]
#
# The back end listens on the machine-wide port 4848: where the system allows
# it, the measurement runs in a network namespace of its own, always with a
# D-Bus session of its own that starts no services: the key custody then
# finds no Secret Service at once, as on a desktop without a keyring, rather
# than waiting out the bus's time-out for a keyring that never comes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${2:-9}"
cmake --build "$build" --target quarn app quarn-standin quarn_backend_bundle quarn_bench_shell_startup \
  quarn_bench_min_window >/dev/null
app_id="$(sed -n 's/^QUARN_APP_ID:STRING=//p' "$build/CMakeCache.txt")"
inner="exec dbus-run-session --config-file='$here/session_bus.conf' -- '$here/../tests/support/with-xvfb.sh' '$build/bench/quarn_bench_shell_startup' \
'$runs' '$build/stage/quarn' '$build/bench/quarn_bench_min_window' '${app_id:-org.quarn.Quarn}'"
if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c "ip link set lo up && $inner" 2> >(grep -v -e '^dbus-daemon' -e 'Activat' >&2)
fi
exec sh -c "$inner"
