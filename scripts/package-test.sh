#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from the build in build/ (only what it
# installs is built), checked with lintian, installed with apt-get, then the installed program
# (its --help, a translation and a project's plan with a scripted local model, with the build
# folder hidden so that only installed files can serve), its manual page, its completion under
# an interactive bash and its desktop files; then purged, leaving only what the user made.
# Needs root. Refuses to run where tarnwick is installed already, and leaves it uninstalled.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath -m "${BUILD_DIR:-build}")
. tests/support/check.sh

if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q "ok installed"; then
  echo "package-test: tarnwick is installed on this machine; remove it first" >&2
  exit 2
fi
needed=(lintian man-db bash-completion desktop-file-utils appstream python3 dpkg-dev util-linux)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The package, from the build as it is (configured first where there is none).
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF \
    ${CMAKE_ARGS:-}
cmake --build "$build" --target tarnwick tarnwick-read-c tarnwick-docs-files
rm -f "$build"/tarnwick_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb=$(echo "$build"/tarnwick_*_*.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes," \
  "installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
work=$(mktemp -d)
cleanup() {
  kill "${model_pid:-}" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q "ok installed"; then
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq tarnwick >/dev/null
  fi
  rm -rf "$work" "${user_home:-}"
}
trap cleanup EXIT
# From here on each check counts, and the script goes on after a failed one.
set +e

lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1
check "lintian: no error, no warning" 0 "$?"
echo "lintian: $(grep -v '^running with root privileges' "$work/lintian" || echo '(nothing)')"

# Installed as a user installs it. Recommends are left out: cargo comes from rustup (or was
# installed before), and what comes with the package is purged with it below.
before=$(dpkg-query -W -f='${Package}\n' | sort)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
came=$(comm -13 <(echo "$before") <(dpkg-query -W -f='${Package}\n' | sort) | grep -vx tarnwick ||
  true)
installed_files=$(dpkg -L tarnwick)

check "installed on the search path" /usr/bin/tarnwick "$(command -v tarnwick)"
out=$(tarnwick --help); status=$?
check "tarnwick --help" "0 Usage: tarnwick [--rendering=software|hardware]" "$status $(head -1 <<<"$out")"
check "man -w tarnwick" /usr/share/man/man1/tarnwick.1.gz "$(man -w tarnwick)"
check "the manual page opens" 1 "$(MANWIDTH=80 man tarnwick 2>/dev/null | grep -c '^EXIT STATUS')"

# The completion as bash-completion loads it, on demand, in an interactive shell.
completed=$(bash --norc -i -c '
  . /usr/share/bash-completion/bash_completion
  _completion_loader tarnwick
  COMP_WORDS=(tarnwick project w); COMP_CWORD=2; COMP_LINE="tarnwick project w"; COMP_POINT=18
  _tarnwick tarnwick w project
  echo "${COMPREPLY[*]}"' 2>/dev/null)
check "completion under bash -i" work "$completed"

out=$(desktop-file-validate /usr/share/applications/org.tarnwick.Tarnwick.desktop 2>&1); status=$?
check "desktop-file-validate" "0 " "$status $out"
out=$(appstreamcli validate --no-net /usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml 2>&1)
status=$?
check "appstreamcli validate" 0 "$status"
[ "$status" -eq 0 ] || echo "$out"

# The user's own files: a home of its own (scratch crates refuse a folder below /tmp), whose
# settings point Local mode at the scripted model.
user_home=${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-package-test
rm -rf "$user_home"
mkdir -p -m 700 "$user_home/config/tarnwick" "$user_home/cache"
printf 'pub fn add(a: i32, b: i32) -> i32 {\n    a.wrapping_add(b)\n}\n' >"$work/reply.rs"
python3 tests/packaging/scripted_model.py "$work/reply.rs" "$work/port" "$work/requests" &
model_pid=$!
for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.1; done
printf '{"localUrl": "http://127.0.0.1:%s/v1/chat/completions", "behaviourCheck": false}\n' \
  "$(cat "$work/port")" >"$user_home/config/tarnwick/settings.json"
printf 'int add(int a, int b) { return a + b; }\n' >"$user_home/add.c"
cargo_home=${CARGO_HOME:-$HOME/.cargo}
# The installed program alone: the build folder, where a built one finds its reading program,
# is hidden behind an empty one.
as_user() {
  unshare --mount -- sh -c 'mount -t tmpfs tmpfs "$0" && exec "$@"' "$build" \
    env -i HOME="$user_home" XDG_CONFIG_HOME="$user_home/config" XDG_CACHE_HOME="$user_home/cache" \
    PATH="$cargo_home/bin:/usr/local/bin:/usr/bin:/bin" CARGO_HOME="$cargo_home" \
    RUSTUP_HOME="${RUSTUP_HOME:-$HOME/.rustup}" LANG=C.UTF-8 "$@"
}
check "the build folder hidden" "" "$(as_user ls -A "$build")"
out=$(as_user tarnwick translate "$user_home/add.c" 2>"$work/err"); status=$?
check "tarnwick translate: the scripted model's Rust, compiled" \
  "0 $(cat "$work/reply.rs")" "$status $(tail -n "$(wc -l <"$work/reply.rs")" <<<"$out")"
[ "$status" -eq 0 ] || cat "$work/err"
check "one request sent" 1 "$(cat "$work/requests")"
cp -r tests/project/fixture "$user_home/fixture"
as_user tarnwick project plan "$user_home/fixture" --out "$user_home/crate" >"$work/plan" 2>&1
status=$?
check "tarnwick project plan: read with the installed reading program" 0 "$status"
[ "$status" -eq 0 ] || cat "$work/plan"
check "the plan's crate" yes "$([ -f "$user_home/crate/Cargo.toml" ] && echo yes)"
check "no scratch crate left" "" "$(ls -A "$user_home/cache/tarnwick/tarnwick_check" 2>/dev/null)"

# Purged, nothing of the package stays; what the user made does.
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq tarnwick >/dev/null
if [ -n "$came" ]; then
  # shellcheck disable=SC2086  # one package a word
  DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq $came >/dev/null
fi
check "purged" "" "$(dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep 'ok installed')"
left=""
while IFS= read -r path; do
  [ -f "$path" ] || [ -L "$path" ] && left+=" $path"
done <<<"$installed_files"
for dir in /usr/libexec/tarnwick /usr/share/doc/tarnwick; do [ -e "$dir" ] && left+=" $dir"; done
check "no file of the package left" "" "$left"
check "the packages list as before" "$before" "$(dpkg-query -W -f='${Package}\n' | sort)"
check "the user's files stay" "yes yes yes" "$([ -f "$user_home/config/tarnwick/settings.json" ] &&
  echo yes) $([ -f "$user_home/add.c" ] && echo yes) $([ -f "$user_home/crate/Cargo.toml" ] &&
  echo yes)"
checks_done
