#!/usr/bin/env bash
# Installs every Debian package Zentavo needs to build, run and test. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libwxgtk3.2-dev portaudio19-dev libsndfile1-dev ffmpeg
  juce-modules-source libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
  libasound2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
  libgtk-3-dev
  nlohmann-json3-dev libcli11-dev libfmt-dev libspeechd-dev libespeak-ng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils libasound2-plugins icecast2
  speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
  xvfb xauth openbox at-spi2-core python3-pyatspi gir1.2-atspi-2.0 x11-utils imagemagick
  fonts-noto-core wx3.2-i18n
  sox libsox-fmt-mp3 xdotool gettext clang libclang-rt-14-dev curl dbus-x11 orca
  procps psmisc valgrind locales elfutils stress
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  export DEBIAN_FRONTEND=noninteractive
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The window tests also run under a German locale, which Debian does not generate by default.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "install-deps: generating the locale de_DE.UTF-8"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
