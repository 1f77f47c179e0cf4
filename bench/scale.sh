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
#   peak       the most resident memory the run held (MB)
#
#   bench/scale.sh [build-dir] [runs] [factors...]
#
# The factor "live" is a hold instead: the stand-in's ordinary lively mesh
# (the one a person sees with scripts/run.sh), the program held open for
# QUARN_SCALE_HOLD_MINUTES (60), every rail item (QUARN_SCALE_RAIL) and
# settings section (QUARN_SCALE_SECTIONS) visited and the newest
# conversation opened at the start and every QUARN_SCALE_VISIT_MINUTES (5);
# it prints resident memory and its anonymous part after the first visits
# and each minute, and the growth and the longest main-loop gap at the end.
# For example:
#
#   QUARN_SCALE_HOLD_MINUTES=60 bench/scale.sh build 1 live
#
# With QUARN_SCALE_BEFORE set to another build's stage folder (its `quarn`
# and `lib/`), each run measures that program and then this build's, against
# the same stand-in, and the medians of both and their ratio (after / before)
# are printed at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${2:-3}"
shift $(($# > 2 ? 2 : $#))
factors=(1 10 100 page100)
[ $# -gt 0 ] && factors=("$@")
cmake --build "$build" --target quarn app quarn-standin quarn_backend_bundle quarn_bench_scale >/dev/null
app_id="$(sed -n 's/^QUARN_APP_ID:STRING=//p' "$build/CMakeCache.txt")"
# Where the shell puts the rail at 1280 x 720 (window coordinates): Chats,
# Map, People, Pages and Settings from the top.
people="${QUARN_SCALE_PEOPLE:-41,222}"
chats="${QUARN_SCALE_CHATS:-41,98}"
first_row="${QUARN_SCALE_FIRST_ROW:-300,400}"
pages="${QUARN_SCALE_PAGES:-41,284}"
address="${QUARN_SCALE_ADDRESS:-300,120}"
export QUARN_SCALE_RAIL="${QUARN_SCALE_RAIL:-41,98 41,160 41,222 41,284 41,346}"
export QUARN_SCALE_SECTIONS="${QUARN_SCALE_SECTIONS:-180,230 180,270 180,310 180,350 180,390 180,430 180,470}"
conf="$here/session_bus.conf"
programs=("after=$build/stage/quarn")
[ -n "${QUARN_SCALE_BEFORE:-}" ] && programs=("before=$QUARN_SCALE_BEFORE/quarn" "${programs[@]}")
results="$(mktemp)"
trap 'rm -f "$results"' EXIT
session() {
  if unshare --net true 2>/dev/null; then
    unshare --net sh -c "ip link set lo up && $1" 2> >(grep --line-buffered -v -e '^dbus-daemon' -e 'Activat' >&2)
  else
    sh -c "$1"
  fi
}
header=
for factor in "${factors[@]}"; do
  if [ "$factor" != live ] && [ -z "$header" ]; then
    header=1
    printf 'build\tfactor\tconnect\tbusy\tgap\tpeople\tp.wheel\tchats\tc.wheel\tthread\tpage\tgap.conn\trss\tpeak\n'
  fi
  for _ in $(seq 1 "$runs"); do
    for entry in "${programs[@]}"; do
      name="${entry%%=*}"
      program="${entry#*=}"
      inner="exec dbus-run-session --config-file='$conf' -- '$here/../tests/support/with-xvfb.sh' \
'$build/bench/quarn_bench_scale' '$program' '${app_id:-org.quarn.Quarn}' '$factor' '$people' '$chats' '$first_row' '$pages' '$address'"
      if [ "$factor" = live ]; then
        # A line a minute, as it comes.
        session "$inner" | sed -u "s/^/$name\t/" || true
        continue
      fi
      line="$(session "$inner")" || true
      [ -n "$line" ] && printf '%s\t%s\n' "$name" "$line" | tee -a "$results"
    done
  done
done
[ ${#programs[@]} -gt 1 ] && [ -n "$header" ] || exit 0
# Medians per build and factor (a "first/last" cell by each half), then
# after / before.
echo
printf 'median\tfactor\tconnect\tbusy\tgap\tpeople\tp.wheel\tchats\tc.wheel\tthread\tpage\tgap.conn\trss\tpeak\n'
awk -F'\t' '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n == 0 ? "" : (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2)
  }
  function cell(key, c,   parts) {
    if (!((key, c, 2) in seen)) return sprintf("%.0f", median(v[key, c, 1]))
    return sprintf("%.0f/%.0f", median(v[key, c, 1]), median(v[key, c, 2]))
  }
  function ratio(f, c,   b, a) {
    b = median(v["before" SUBSEP f, c, 1]); a = median(v["after" SUBSEP f, c, 1])
    if (b + 0 <= 0) return "-"
    out = sprintf("%.2f", a / b)
    if ((("after" SUBSEP f), c, 2) in seen) {
      b = median(v["before" SUBSEP f, c, 2]); a = median(v["after" SUBSEP f, c, 2])
      out = out "/" (b + 0 > 0 ? sprintf("%.2f", a / b) : "-")
    }
    return out
  }
  {
    if (!($2 in known)) { known[$2] = 1; order[++factors] = $2 }
    key = $1 SUBSEP $2
    for (c = 3; c <= NF; ++c) {
      n = split($c, half, "/")
      for (h = 1; h <= n; ++h) { v[key, c, h] = v[key, c, h] " " half[h]; seen[key, c, h] = 1 }
    }
    width = NF
  }
  END {
    for (i = 1; i <= factors; ++i) {
      f = order[i]
      for (b = 1; b <= 2; ++b) {
        name = b == 1 ? "before" : "after"
        line = name "\t" f
        for (c = 3; c <= width; ++c) line = line "\t" cell(name SUBSEP f, c)
        print line
      }
      line = "ratio\t" f
      for (c = 3; c <= width; ++c) line = line "\t" ratio(f, c)
      print line
    }
  }' "$results"
