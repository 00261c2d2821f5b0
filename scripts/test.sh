#!/usr/bin/env bash
# Sets up, builds and runs every test. Window tests run in virtual X displays of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
. scripts/test-env.sh
cd "$BUILD_DIR"
ctest --output-on-failure -j2 "$@"
