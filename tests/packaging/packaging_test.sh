#!/usr/bin/env bash
# What `cmake --install` puts on a system, as the desktop reads it: a valid desktop entry and
# AppStream metainfo, named after the application id and pointing at each other, the
# executable the entry starts, and the icon in every size, drawn with the whole mark.
# Usage: packaging_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
id=org.tarnwick.Tarnwick
. "$(dirname "$0")/../support/check.sh"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: install"; exit 1; }
share=$prefix/share
entry=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml

check "desktop entry named after the id" yes "$([ -f "$entry" ] && echo yes)"
check "metainfo named after the id" yes "$([ -f "$metainfo" ] && echo yes)"
out=$(desktop-file-validate "$entry" 2>&1); status=$?
check "desktop-file-validate" "0 " "$status $out"
out=$(appstreamcli validate --no-net --strict "$metainfo" 2>&1); status=$?
check "appstreamcli validate" 0 "$status"
[ $status -eq 0 ] || echo "$out"
# The tree as a whole: the metainfo's launchable must be an installed desktop entry.
out=$(appstreamcli validate-tree --no-net --strict "$prefix" 2>&1); status=$?
check "appstreamcli validate-tree" 0 "$status"
[ $status -eq 0 ] || echo "$out"

field() { sed -n "s/^$1=//p" "$entry"; }
check "metainfo id" "$id" "$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")"
check "launchable" "$id.desktop" "$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")"
check "content rating" 1 "$(grep -c '<content_rating type="oars-1.1"' "$metainfo")"
check "entry starts the installed executable" "yes" "$([ -x "$prefix/bin/$(field Exec)" ] && echo yes)"
check "entry's icon" "$id" "$(field Icon)"
check "window class" "tarnwick" "$(field StartupWMClass)"
for size in 16 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/$id.png
  check "icon ${size}x${size}" "$size x $size" "$(identify -format '%w x %h' "$png" 2>&1)"
done
check "scalable icon" yes "$([ -f "$share/icons/hicolor/scalable/apps/$id.svg" ] && echo yes)"

# The mark's vertical and horizontal lines show in the icon (at 68 % down the middle, and at
# 43 % across its height of 60 %), not only the background there.
png=$share/icons/hicolor/256x256/apps/$id.png
pixel() { convert "$png" -format "%[pixel:p{$1,$2}]" info:; }
background=$(pixel 128 244)
check "vertical line drawn" yes "$([ "$(pixel 128 174)" != "$background" ] && echo yes)"
check "horizontal line drawn" yes "$([ "$(pixel 110 154)" != "$background" ] && echo yes)"
# And the committed sizes are what icons/render.sh draws from the SVG now.
for size in 16 48 256; do
  fresh=$prefix/fresh-$size.png
  rsvg-convert -w "$size" -h "$size" "$source/icons/tarnwick.svg" -o "$fresh"
  check "icon ${size} rendered from the current SVG" 0 \
    "$(compare -metric AE "$fresh" "$share/icons/hicolor/${size}x${size}/apps/$id.png" null: 2>&1)"
done

checks_done
