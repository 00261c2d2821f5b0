#!/bin/sh
# Writes screenshots of the filled page at 1040 and 800 px wide, and of the settings panel,
# into a folder (default /tmp/tarnwick-shots). Run from the repository root after building page_tests:
#   tests/page/screenshots.sh [build-folder] [output-folder]
set -eu
build=${1:-build-page}
out=${2:-/tmp/tarnwick-shots}
TARNWICK_PAGE_SHOTS=$out exec xvfb-run -a -s "-screen 0 1920x1200x24" \
  "$build/tests/page/page_tests" --gtest_filter='PageShots.*'
