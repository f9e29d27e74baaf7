#!/usr/bin/env bash
# Debian 12 packages the build, the program and the tests need. Sourced by the
# README commands; installs only what is missing.
DEPS=(
  # build
  cmake ninja-build g++ ccache pkgconf
  qt6-base-dev qt6-websockets-dev qt6-svg-dev qtkeychain-qt6-dev
  libqrencode-dev libx11-dev libxtst-dev libxrandr-dev libgl-dev libssl-dev libsqlite3-dev
  libqt6sql6-sqlite
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev libnice-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  gstreamer1.0-libav gstreamer1.0-nice gstreamer1.0-x gstreamer1.0-tools
  # run
  libqt6svg6 qt6-qpa-plugins fonts-roboto-unhinted fonts-wqy-microhei fonts-dejavu-core
  gnome-keyring libsecret-1-0 dbus dbus-x11 dbus-user-session
  # tests
  xvfb xauth x11-xserver-utils xdotool imagemagick libsecret-tools
  chromium iproute2
  # assets (assets/render.sh)
  librsvg2-bin
)

install_deps() {
  local missing=()
  for p in "${DEPS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
