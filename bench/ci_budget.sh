#!/usr/bin/env bash
# The test command's cost on a small CI machine: runs scripts/test.sh on a
# clean clone of the current commit, pinned to two cores, without a compiler
# cache, and prints the wall and CPU time of each phase and of the whole run.
# The packages must already be installed (scripts/install-deps.sh). A
# measurement, not a check: it always exits 0.
#
#   bench/ci_budget.sh [cpu-list]      (default 0,1, as given to taskset -c)
#
# Budget: under 15 minutes of wall time on two cores today; the figure stays
# under 45 minutes as screens land, and whoever sees it pass 30 reads the
# phase table first.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
cpus="${1:-0,1}"
commit="$(git -C "$repo" rev-parse HEAD)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-ci-budget.XXXXXX")"
log="${work}.log"
trap 'rm -rf "$work"' EXIT

if ! git clone --quiet --no-checkout "$repo" "$work/src" || ! git -C "$work/src" checkout --quiet "$commit"; then
  echo "ci_budget: could not clone $repo" >&2
  exit 0
fi
if ! git -C "$repo" diff --quiet HEAD; then
  echo "ci_budget: measuring commit ${commit:0:12}; uncommitted changes are not included" >&2
fi

echo "ci_budget: running the test command on cores $cpus (output: $log)"
# Other work on the machine inflates every figure; the load shows how much.
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
# A compiler cache would time the cache, not the build.
status=0
env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DISABLE=1 CI=true \
  QUARN_PHASE_LOG="$work/phases" \
  /usr/bin/time -o "$work/total" -f "total	%e	%U	%S" \
  taskset -c "$cpus" bash "$work/src/scripts/test.sh" >"$log" 2>&1 || status=$?

awk -F'\t' '
  function mmss(s) { return sprintf("%d:%02d", int(s / 60), int(s) % 60) }
  BEGIN { printf "%-22s %8s %8s %8s %8s\n", "phase", "wall", "user", "system", "cpu" }
  NF == 4 {
    if ($1 == "total") print "";
    printf "%-22s %8s %8s %8s %8s\n", $1, mmss($2), mmss($3), mmss($4), mmss($3 + $4)
  }' "$work/phases" "$work/total"
echo
grep -E 'tests passed|tests failed out of' "$log" | sed 's/^/ctest: /'
echo "test command exit status: $status"
echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit 0
