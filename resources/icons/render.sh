#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG (needs librsvg2-bin). The PNGs are
# committed, so building needs no SVG renderer.
set -eu
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" dravik-resume-refresher.svg -o "dravik-resume-refresher-$size.png"
done
