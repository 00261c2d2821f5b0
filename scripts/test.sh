#!/usr/bin/env bash
# Sets up, builds and runs every test. Window tests run in virtual X displays of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
# cargo is usually a rustup proxy in ~/.cargo/bin; tests that move HOME still need to find it.
export PATH="${CARGO_HOME:-$HOME/.cargo}/bin:$PATH"
export RUSTUP_HOME="${RUSTUP_HOME:-$HOME/.rustup}" CARGO_HOME="${CARGO_HOME:-$HOME/.cargo}"
cd "$BUILD_DIR"
ctest --output-on-failure -j2 "$@"
