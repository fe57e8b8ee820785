#!/usr/bin/env bash
# Renders the logo into the icon images that are committed beside it. Run it after changing
# tevrasol.svg; it needs rsvg-convert (Debian package librsvg2-bin) and python3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
icons="$here/../icons"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

render() { rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio "$here/tevrasol.svg" -o "$2"; }

# The executable's icon set: default window icon and tray image.
mkdir -p "$here/png"
for size in 16 24 32 48 64 256; do render "$size" "$here/png/$size.png"; done

# The installer's icon files.
render 32 "$icons/32x32.png"
render 128 "$icons/128x128.png"
render 256 "$icons/128x128@2x.png"
for size in 16 24 32 48 64 128 256 512 1024; do render "$size" "$tmp/$size.png"; done
python3 "$here/pack_icons.py" "$tmp" "$icons/icon.ico" "$icons/icon.icns"

# The page uses the same artwork.
if [ -d "$here/../../ui/public" ]; then cp "$here/tevrasol.svg" "$here/../../ui/public/tevrasol.svg"; fi
