#!/usr/bin/env bash
# Sets up, builds and starts Tarnwick; arguments go to Tarnwick (e.g. --rendering=software).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
exec ./build/src/shell/tarnwick "$@"
