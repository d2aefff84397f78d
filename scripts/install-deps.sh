#!/bin/sh
# Installs the Debian packages that building, testing and the tools need.
# Idempotent: packages already present are left alone, and nothing runs when all are there.
set -eu

# Each package with the one word that says who needs it.
PACKAGES=$(cat <<'LIST'
build-essential             compiler
cmake                       build
pkg-config                  build
juce-modules-source         framework
libasound2-dev              audio
libjack-jackd2-dev          audio
libfreetype-dev             fonts
libfontconfig1-dev          fonts
libx11-dev                  window
libxcomposite-dev           window
libxcursor-dev              window
libxext-dev                 window
libxinerama-dev             window
libxrandr-dev               window
libxrender-dev              window
libflac-dev                 codecs
libvorbis-dev               codecs
libogg-dev                  codecs
libpng-dev                  codecs
libjpeg-dev                 codecs
zlib1g-dev                  codecs
libfftw3-dev                renderer
libzita-convolver-dev       reverb
libfluidsynth-dev           soundset
musescore-general-soundfont soundset
libsamplerate0-dev          soundset
fluid-soundfont-gm          soundset
python3                     artwork
librsvg2-bin                artwork
imagemagick                 artwork
fonts-inter                 artwork
libgtest-dev                tests
libgmock-dev                tests
locales-all                 tests
libbenchmark-dev            benchmarks
fluidsynth                  benchmarks
jackd2                      run
xvfb                        e2e
xdotool                     e2e
openbox                     e2e
x11-utils                   e2e
jack-capture                e2e
sox                         e2e
jalv                        e2e
lilv-utils                  e2e
lv2-dev                     e2e
python3-jack-client         e2e
lintian                     package
appstream                   package
man-db                      package
LIST
)

missing=""
for p in $(printf '%s\n' "$PACKAGES" | awk '{ print $1 }'); do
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
