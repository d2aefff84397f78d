#!/bin/sh
# Installs the Debian packages that building, testing and the tools need.
# Idempotent: packages already present are left alone, and nothing runs when all are there.
set -eu

PACKAGES="
  build-essential cmake pkg-config git
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libfftw3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfluidsynth-dev musescore-general-soundfont fluid-soundfont-gm fluidsynth
  xvfb xdotool imagemagick x11-utils jackd2 jack-capture sox
  python3 librsvg2-bin fonts-inter
  jalv lilv-utils lv2-dev python3-jack-client
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

echo "Installing:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# jackd2 asks about real-time scheduling; the default answer is fine.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get install -y -q --no-install-recommends $missing
