#!/usr/bin/env bash
# Builds Quarn and starts it (it starts its bundled stand-in back end itself).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/stage/quarn "$@"
