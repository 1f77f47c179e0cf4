#!/usr/bin/env bash
# The program against 1x, 10x and 100x the data: contacts (500 / 5,000 /
# 50,000), direct conversations (200 / 2,000 / 20,000) and one thread of
# messages (1,000 / 10,000 / 100,000) and a Micron page (10 KB / 100 KB /
# 1 MB), served by the bundled stand-in (scenario "scale_<factor>"; the
# factor "page<n>" serves the page of factor n alone). Each factor runs in a private session of its
# own (network namespace where allowed, D-Bus without a Secret Service, X
# display), as many times as asked; the driver measures from outside:
#
#   connect    start to the link connected and the shell drawn (ms)
#   busy       main-thread processor time after connect until quiet (ms)
#   gap        the longest main-loop gap of the whole run (ms)
#   people     a click on People: first / last damaged frame (ms)
#   p.wheel    a wheel notch over People: median / worst (ms)
#   chats      a click on Chats: first / last damaged frame (ms)
#   c.wheel    a wheel notch over the conversation list: median / worst (ms)
#   thread     a click on the newest conversation: first / last frame (ms)
#   page       the page's node address typed on Pages: first / last frame
#              after Return (ms)
#   gap.conn   the longest main-loop gap while the data arrived (ms)
#   rss        resident memory at the end (MB)
#
#   bench/scale.sh [build-dir] [runs] [factors...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${2:-3}"
shift $(($# > 2 ? 2 : $#))
factors=(1 10 100 page100)
[ $# -gt 0 ] && factors=("$@")
cmake --build "$build" --target quarn app quarn-standin quarn_backend_bundle quarn_bench_scale >/dev/null
app_id="$(sed -n 's/^QUARN_APP_ID:STRING=//p' "$build/CMakeCache.txt")"
# Where the shell puts the rail at 1280 x 720 (window coordinates).
people="${QUARN_SCALE_PEOPLE:-41,222}"
chats="${QUARN_SCALE_CHATS:-41,98}"
first_row="${QUARN_SCALE_FIRST_ROW:-300,400}"
pages="${QUARN_SCALE_PAGES:-41,160}"
address="${QUARN_SCALE_ADDRESS:-300,120}"
conf="$here/session_bus.conf"
printf 'factor\tconnect\tbusy\tgap\tpeople\tp.wheel\tchats\tc.wheel\tthread\tpage\tgap.conn\trss\n'
for factor in "${factors[@]}"; do
  for _ in $(seq 1 "$runs"); do
    inner="exec dbus-run-session --config-file='$conf' -- '$here/../tests/support/with-xvfb.sh' \
'$build/bench/quarn_bench_scale' '$build/stage/quarn' '${app_id:-org.quarn.Quarn}' '$factor' '$people' '$chats' '$first_row' '$pages' '$address'"
    if unshare --net true 2>/dev/null; then
      unshare --net sh -c "ip link set lo up && $inner" 2> >(grep -v -e '^dbus-daemon' -e 'Activat' >&2) || true
    else
      sh -c "$inner" || true
    fi
  done
done
