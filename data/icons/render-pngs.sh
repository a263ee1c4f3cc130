#!/usr/bin/env bash
# Renders the application icon's PNGs at the usual hicolor sizes from the SVG beside this script. Run it by hand
# after changing the SVG and commit the results: the build only installs them, so it needs no SVG renderer.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
id=org.brenvale.Brenvale
for n in 16 22 24 32 48 64 128 256; do
  mkdir -p "$here/hicolor/${n}x${n}/apps"
  rsvg-convert --width "$n" --height "$n" --output "$here/hicolor/${n}x${n}/apps/$id.png" "$here/$id.svg"
done
