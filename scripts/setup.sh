#!/usr/bin/env bash
# Installs the Debian packages Tarnwick builds, runs and tests with (only the missing ones),
# then configures and builds into build/. Needs root (or sudo) for the install step.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake g++ pkg-config ninja-build
  libgtk-4-dev libwebkitgtk-6.0-dev libepoxy-dev libx11-dev libcurl4-openssl-dev nlohmann-json3-dev
  fonts-noto-color-emoji xdg-utils
  libgtest-dev libcpp-httplib-dev
  xvfb xauth xdotool x11-utils xclip librsvg2-bin imagemagick
  desktop-file-utils appstream bash-completion groff-base man-db
  clang libclang-rt-14-dev libclang-dev gcc
  bubblewrap
  iproute2 nftables
  dbus dbus-x11 at-spi2-core gir1.2-atspi-2.0 python3-gi python3-xlib
  libsecret-1-dev gnome-keyring
  libjemalloc-dev
  slurm-wlm slurm-client munge
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The compile-fix loop needs cargo; Debian's own serves where no rustup toolchain exists, and
# the behaviour check's safety lines want clippy beside it.
if ! command -v cargo >/dev/null && [ ! -x "${CARGO_HOME:-$HOME/.cargo}/bin/cargo" ]; then
  missing+=(cargo rust-clippy)
elif [ "$(command -v cargo)" = /usr/bin/cargo ] && ! cargo clippy --version >/dev/null 2>&1; then
  missing+=(rust-clippy)
fi
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  # Installing slurm-wlm and munge starts their system services, which on a machine without
  # systemd (a container) fail for want of a configuration and fail the install. The tests start
  # their own cluster (scripts/slurm.sh), so services are kept from starting while installing,
  # as Debian's container images do.
  allowed_services=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    allowed_services=yes
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [ -n "$allowed_services" ]; then
    $SUDO rm -f /usr/sbin/policy-rc.d
    trap - EXIT
  fi
fi

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR"
