#!/usr/bin/env bash
# Builds Quarn and runs every test: the headless, display (Xvfb) and D-Bus
# suites, then the headless suite again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
bash scripts/build.sh
export QUARN_TEST_ARTIFACTS="${QUARN_TEST_ARTIFACTS:-$PWD/build/test-artifacts}"
mkdir -p "$QUARN_TEST_ARTIFACTS"
status=0
# GUI tests start a private Xvfb per test case; the D-Bus session serves the
# keyring and notification tests.
dbus-run-session -- \
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 --repeat after-timeout:2 || status=$?

cmake --preset asan >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L headless --output-on-failure -j "$jobs" --timeout 600 || status=$?
exit "$status"
