#!/usr/bin/env bash
# Renders the application icon from tarnwick.svg into the hicolor sizes kept beside it, named
# after the application id as the desktop expects. Run after changing the SVG (needs
# rsvg-convert from librsvg2-bin); the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
ICON=org.tarnwick.Tarnwick
rm -rf hicolor
for size in 16 24 32 48 64 128 256 512; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" tarnwick.svg -o "hicolor/${size}x${size}/apps/$ICON.png"
done
mkdir -p hicolor/scalable/apps
cp tarnwick.svg "hicolor/scalable/apps/$ICON.svg"
