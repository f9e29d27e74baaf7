#!/usr/bin/env bash
# Renders the SVG sources in assets/src into the images the program embeds
# (assets/images). Needs rsvg-convert (librsvg2-bin) and ImageMagick.
# Usage: assets/render.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/src"
out="$here/images"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# The real ImageMagick binary (a wrapper earlier in PATH may post-process).
IM=convert
[[ -x /usr/bin/convert ]] && IM=/usr/bin/convert

png() { # source.svg target.png [width]
  if [[ -n "${3:-}" ]]; then
    rsvg-convert -w "$3" -o "$tmp/x.png" "$src/$1"
  else
    rsvg-convert -o "$tmp/x.png" "$src/$1"
  fi
  # Drop ancillary chunks so the files stay byte-stable across runs.
  "$IM" "$tmp/x.png" -strip -define png:compression-level=9 "$out/$2"
}

# Frame n of an animated source: elements of class fN are shown, other
# frame classes hidden.
frame() { # source.svg n target.png
  sed "s|</svg>|<style>.f1,.f2,.f3{display:none}.f$2{display:inline}</style></svg>|" "$src/$1" |
    rsvg-convert -o "$3"
}

gif() { # source.svg target.gif
  local frames=()
  for n in 1 2 3; do
    frame "$1" "$n" "$tmp/f$n.png"
    frames+=("$tmp/f$n.png")
  done
  "$IM" -delay 90 -loop 0 "${frames[@]}" -background white -alpha remove \
    +dither -colors 128 -layers Optimize "$out/$2"
}

png logo.svg Corvane-remote-logo.png
png logo-brand.svg Corvane-remote-logo-brand.png
png run-icon.svg run-icon.png
png tray.svg Corvane-remote-logo-systray.png
png tray-observed.svg Corvane-remote-logo-systray_observed.png
png tray-connected.svg Corvane-remote-logo-systray-connected.png
png tray-light.svg Corvane-remote-logo-systray-light.png
png tray-observed-light.svg Corvane-remote-logo-systray_observed-light.png
png tray-connected-light.svg Corvane-remote-logo-systray-connected-light.png

gif remote-support-software.svg remote-support-software.gif
gif remote-file-transfer-sharing.svg remote-file-transfer-sharing.gif
gif unattended-remote-access.svg unattended-remote-access.gif
rsvg-convert -o "$tmp/home.png" "$src/remote-work-from-home.svg"
"$IM" "$tmp/home.png" -background white -alpha remove -strip -quality 88 \
  -sampling-factor 4:4:4 "$out/remote-work-from-home.jpg"

ls -l "$out"
