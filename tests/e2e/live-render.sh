#!/bin/bash
# The renderer's live path (sonabrix-render --live-reverb: the app's own reverb, its
# worker threads included) on a short phrase: the render returns, the phrase sounds at
# its pitch, and it agrees with the offline path's render. Under an ordinary account (SONABRIX_E2E_ACCOUNT=ordinary) the renderer
# runs as one (as-ordinary-user.sh), where the reverb's workers may not have real-time
# priority. The rendering and the renderer's output land in OUT.
#
#   live-render.sh RENDER ARCHIVE OUT
set -euo pipefail

RENDER="$(realpath "$1")"
ARCHIVE="$(realpath "$2")"
OUT="$3"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$OUT"
rm -f "$OUT"/live-render.*

command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

RUN=()
case "${SONABRIX_E2E_ACCOUNT:-own}" in
    own) mkdir "$WORK/home"; export HOME="$WORK/home" ;;
    ordinary)
        chmod 711 "$WORK" # the account's home and the phrase lie inside
        SONABRIX_ORDINARY_UID=$("$HERE/as-ordinary-user.sh" --reach "$RENDER" --reach "$ARCHIVE" --account)
        export SONABRIX_ORDINARY_UID
        RUN=("$HERE/as-ordinary-user.sh" --home "$WORK/home" --) ;;
    *) echo "unknown account $SONABRIX_E2E_ACCOUNT"; exit 2 ;;
esac

# A4 held 1.5 s from 0.25 s: a standard MIDI file of type 0, 480 ticks a quarter note
# at the default 120 beats a minute (a tick is 1/960 s).
python3 - "$WORK/phrase.mid" <<'PY'
import struct, sys
def delta(ticks):
    out = [ticks & 0x7F]
    ticks >>= 7
    while ticks:
        out.insert(0, 0x80 | (ticks & 0x7F))
        ticks >>= 7
    return bytes(out)
events = delta(240) + bytes([0x90, 69, 100]) + delta(1440) + bytes([0x80, 69, 0]) + delta(0) + b"\xff\x2f\x00"
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(events)) + events)
PY
chmod 644 "$WORK/phrase.mid"

# Renders the phrase to NAME.wav in OUT; any further arguments go to the renderer. A
# render that does not return within a minute has hung (the live path waits for its
# worker threads as an offline render does).
render() { # name args...
    local name="$1" status=0; shift
    timeout -k 5 60 "${RUN[@]}" "$RENDER" --midi "$WORK/phrase.mid" --out "$WORK/home/$name.wav" \
        --archive "$ARCHIVE" --instrument clarinet --seed 1 "$@" >"$OUT/$name.log" 2>&1 || status=$?
    cat "$OUT/$name.log"
    case $status in
        0) ;;
        124|137) echo "FAIL: the render ($name) did not return within a minute"; exit 1 ;;
        *) echo "FAIL: the render ($name) ended with status $status"; exit 1 ;;
    esac
    [ -s "$WORK/home/$name.wav" ] || { echo "FAIL: the render ($name) wrote nothing"; exit 1; }
    cp "$WORK/home/$name.wav" "$OUT/$name.wav"
}

echo "--- sonabrix-render --live-reverb, A4 held 1.5 s"
render live-render --live-reverb
# As an ordinary account the reverb's workers cannot have real-time priority, and the
# program says so: a run that does not say it did not meet what such a user meets.
if [ "${SONABRIX_E2E_ACCOUNT:-own}" = ordinary ] \
    && ! grep -q "real-time priority is not available" "$OUT/live-render.log"; then
    echo "FAIL: the render did not say that real-time priority is not available"; exit 1
fi
sox "$OUT/live-render.wav" -b 16 "$WORK/live-render-16.wav" 2>/dev/null
m="$(python3 "$HERE/audio_check.py" "$WORK/live-render-16.wav")"
echo "A4 through the live reverb: $m"
python3 - "$m" <<'PY' || { echo "FAIL: A4 should sound near 440 Hz for most of its 1.5 s, got $m"; exit 1; }
import sys
f = dict(kv.split("=") for kv in sys.argv[1].split())
sys.exit(0 if float(f["level_db"]) > -50 and abs(float(f["pitch_hz"]) - 440.0) / 440.0 < 0.03
         and float(f["sounding_s"]) >= 1.0 else 1)
PY

echo "--- the same through the renderer's offline reverb: the two agree"
# Sample for sample, but for rounding: far below -60 dB of the peak. Without its room
# the live render differs by the whole reverb.
render live-render.offline
peak=$(sox "$OUT/live-render.offline.wav" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
difference=$(sox -m -v 1 "$OUT/live-render.wav" -v -1 "$OUT/live-render.offline.wav" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
echo "offline peak $peak; largest difference $difference"
awk -v d="$difference" -v p="$peak" 'BEGIN { exit !(p > 0 && d <= p / 1000) }' \
    || { echo "FAIL: the live render departs from the offline one by $difference (peak $peak)"; exit 1; }
echo "PASS"
