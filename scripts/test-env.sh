# Sourced by the test scripts. cargo is usually a rustup proxy in ~/.cargo/bin; tests that move
# HOME still need to find it and its toolchains.
export PATH="${CARGO_HOME:-$HOME/.cargo}/bin:$PATH"
export RUSTUP_HOME="${RUSTUP_HOME:-$HOME/.rustup}" CARGO_HOME="${CARGO_HOME:-$HOME/.cargo}"
# Scratch crates refuse folders that other users may write to, and folders below one (/tmp is
# one): the tests keep their files in a private folder of the user's own.
export TARNWICK_TEST_TMPDIR="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-tests"
mkdir -p "$TARNWICK_TEST_TMPDIR" && chmod 700 "$TARNWICK_TEST_TMPDIR"
