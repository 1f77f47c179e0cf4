#!/usr/bin/env bash
# Configures and builds Quarn into build/ (the runnable folder is build/stage).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)"
