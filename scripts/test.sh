#!/usr/bin/env bash
# Builds Quarn and runs every test, each suite once, from one build
# (build-test/): the display-free code and the headless suite are compiled
# with AddressSanitizer and UBSan, everything else optimised. The display
# (Xvfb) and D-Bus suites run first, on the sanitized core, then the headless
# suite.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
# A display test spends most of its time waiting for its X server and its
# main loop, so three of them share a core; the headless tests under the
# sanitizers wait less and run two to a core.
gui_jobs=$((jobs * 3 > 16 ? 16 : jobs * 3))
headless_jobs=$((jobs * 2))

# phase NAME COMMAND...: runs one step; with QUARN_PHASE_LOG set, appends the
# step's wall, user and system seconds to that file (bench/ci_budget.sh).
phase() {
  local name="$1"
  shift
  if [ -n "${QUARN_PHASE_LOG:-}" ]; then
    /usr/bin/time -a -o "$QUARN_PHASE_LOG" -f "$name	%e	%U	%S" "$@"
  else
    "$@"
  fi
}

phase "configure" cmake --preset test >/dev/null
phase "build" cmake --build build-test -j "$jobs"
export QUARN_TEST_ARTIFACTS="${QUARN_TEST_ARTIFACTS:-$PWD/build-test/test-artifacts}"
mkdir -p "$QUARN_TEST_ARTIFACTS"
status=0
# GUI tests start a private Xvfb per test case; the D-Bus session serves the
# keyring and notification tests (journeys start their own session, display
# and accessibility bus). A display test that fails is run once more:
# on a loaded two-core machine the X server or the stand-in can answer
# later than a test waits for. The first failure's output stays in the log,
# so a test that fails now and then is still seen and mended.
phase "display tests" dbus-run-session -- \
  ctest --test-dir build-test -LE headless --output-on-failure -j "$gui_jobs" --timeout 600 --repeat until-pass:2 || status=$?
phase "headless tests" ctest --test-dir build-test -L headless --output-on-failure -j "$headless_jobs" --timeout 600 || status=$?
exit "$status"
