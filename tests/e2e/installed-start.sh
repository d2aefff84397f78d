#!/bin/bash
# An installed copy starts as a user starts it, by its name on the PATH, and finds its
# archive: the window opens and the first instrument loads (the controller check that
# follows the first load shows its box). Without the archive the program would show
# "Cannot find resources file" before any window and end.
#
#   installed-start.sh --cmake BUILD_DIR OUTDIR [HOST_CHECK]   (cmake --install into a scratch prefix)
#   installed-start.sh --deb PACKAGE.deb OUTDIR [HOST_CHECK]   (the package's files, unpacked)
#
# With HOST_CHECK (sonabrix-vst3-host-check) the installed VST3 plays too, its archive
# reached through the bundle's link.
set -euo pipefail

MODE="$1"
SOURCE="$(realpath "$2")"
OUT="$3"
HOST_CHECK="${4:-}"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$OUT"
rm -f "$OUT"/installed-*.png

source "$HERE/session.sh"

case "$MODE" in
    --cmake)
        ROOT="$WORK/prefix"
        cmake --install "$SOURCE" --prefix "$ROOT" >/dev/null || fail "cmake --install failed"
        ;;
    --deb)
        command -v dpkg-deb >/dev/null || { echo "skipped: dpkg-deb is missing"; exit 77; }
        dpkg-deb -x "$SOURCE" "$WORK/root" || fail "the package does not unpack"
        # The package's own prefix: wherever its bin/sonabrix lies.
        ROOT="$(dirname "$(dirname "$(find "$WORK/root" -path '*/bin/sonabrix' | head -1)")")"
        dpkg-deb -f "$SOURCE" Depends | grep -q libjack || fail "the package does not depend on JACK's library"
        ;;
    *)
        fail "unknown mode $MODE"
        ;;
esac

for f in bin/sonabrix lib/sonabrix/Standalone/Sonabrix lib/sonabrix/Resources/Quovintel \
         share/applications/sonabrix.desktop share/icons/hicolor/256x256/apps/sonabrix.png \
         share/icons/hicolor/scalable/apps/sonabrix.svg; do
    [ -e "$ROOT/$f" ] || fail "$f is not installed"
done
grep -q '^Exec=sonabrix$' "$ROOT/share/applications/sonabrix.desktop" || fail "the menu entry does not start sonabrix"

# The plug-ins where hosts look, each bundle's Resources reaching the one archive.
for f in lib/lv2/Sonabrix.lv2/manifest.ttl lib/lv2/Sonabrix.lv2/dsp.ttl lib/lv2/Sonabrix.lv2/libSonabrix.so \
         lib/lv2/Sonabrix.lv2/Resources/Quovintel \
         "lib/vst3/Sonabrix.vst3/Contents/$(uname -m)-linux/Sonabrix.so" lib/vst3/Sonabrix.vst3/Contents/Resources/Quovintel; do
    [ -e "$ROOT/$f" ] || fail "$f is not installed (or its link leads nowhere)"
done
if [ -n "$HOST_CHECK" ]; then
    env -u DISPLAY "$HOST_CHECK" "$ROOT/lib/vst3/Sonabrix.vst3" >"$OUT/installed-vst3.log" 2>&1 \
        || fail "the installed VST3 does not play: $(grep FAIL "$OUT/installed-vst3.log")"
    grep -E "note 4[58]:" "$OUT/installed-vst3.log" | head -2
fi
if command -v lv2info >/dev/null; then
    LV2_PATH="$ROOT/lib/lv2" lv2info https://sonabrix.invalid/plugins/sonabrix >/dev/null 2>&1 \
        || fail "the installed LV2 bundle is not found by lilv"
fi

export PATH="$ROOT/bin:$PATH"
APP=sonabrix
start_app
dismiss_warning installed-started
expect_no_warning
kill -0 "$APP_PID" || fail "the installed program ended"
shot installed-window
echo "PASS: the installed program starts and finds its archive ($MODE)"
