#!/bin/bash
# The app keeps what is played: a phrase played on the computer keys, the app killed
# (SIGKILL) 3 s later, and the next start finds the journal it left; a phrase played
# then, saved at once with Ctrl+S, lands in ~/Music/Sonabrix as a MIDI file and a FLAC
# file, and the renderer given the MIDI file alone renders the same audio (to the FLAC
# file's 24 bits). As an ordinary account the music folder is then made read-only and
# Ctrl+S says why it cannot save, leaving nothing behind.
#
#   takes.sh APP RENDERER OUTDIR
set -euo pipefail

APP="$(realpath "$1")"
RENDERER="$(realpath "$2")"
OUT="$3"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$OUT"
rm -f "$OUT"/takes-*

unset XDG_DATA_HOME # the journal in the fresh home's ~/.local/share
source "$HERE/session.sh"

play() { # keys, each held a quarter of a second
    for k in "$@"; do
        xdotool keydown "$k"; sleep 0.25; xdotool keyup "$k"; sleep 0.1
    done
}
MUSIC="$HOME/Music/Sonabrix"
JOURNALS="$HOME/.local/share/Sonabrix/takes"

step "a phrase, then SIGKILL 3 s later"
start_app
dismiss_warning takes-01-warning
xdotool mousemove $((EX + 360)) $((EY + 200))
play a s d f g
sleep 3
kill -KILL "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
[ -s "$JOURNALS/journal.snj" ] || fail "no journal was left behind"
echo "journal left: $(stat -c %s "$JOURNALS/journal.snj") bytes"

step "the next start: the journal kept aside, a phrase saved with Ctrl+S"
start_app
dismiss_warning takes-02-warning
[ -s "$JOURNALS/journal-previous.snj" ] || fail "the last session's journal was not kept for recovery"
xdotool mousemove $((EX + 360)) $((EY + 200))
play g h j
sleep 1
xdotool key ctrl+s
saved() { ls "$MUSIC"/*.flac "$MUSIC"/*.mid >/dev/null 2>&1 && [ "$(ls "$MUSIC" | grep -c -E '\.(mid|flac)$')" -ge 2 ]; }
wait_for 60 saved || fail "Ctrl+S saved nothing in $MUSIC: $(ls -A "$MUSIC" 2>/dev/null | paste -sd, -)"
sleep 0.5
shot takes-03-saved
ls -l "$MUSIC"
MID="$(ls "$MUSIC"/*.mid | head -1)"
FLAC="$(ls "$MUSIC"/*.flac | head -1)"
case "$(basename "$MID")" in
    20[0-9][0-9]-[01][0-9]-[0-3][0-9]\ [0-2][0-9].[0-5][0-9].[0-5][0-9]\ Clarinet.mid) ;;
    *) fail "unexpected name: $(basename "$MID")" ;;
esac
[ -z "$(ls -A "$MUSIC" | grep '^\.')" ] || fail "a temporary file was left: $(ls -A "$MUSIC")"

step "the saved audio is the MIDI file rendered alone"
cp "$MID" "$OUT/takes-phrase.mid"
cp "$FLAC" "$OUT/takes-phrase.flac"
rate="$(soxi -r "$FLAC")"
"$RENDERER" --midi "$MID" --out "$OUT/takes-rendered.wav" --rate "$rate" >"$OUT/takes-render.log" 2>&1 \
    || fail "the renderer failed: $(tail -3 "$OUT/takes-render.log")"
[ "$(soxi -s "$FLAC")" = "$(soxi -s "$OUT/takes-rendered.wav")" ] \
    || fail "lengths differ: $(soxi -s "$FLAC") and $(soxi -s "$OUT/takes-rendered.wav") frames"
sox -m -v 1 "$OUT/takes-rendered.wav" -v -1 "$FLAC" -b 32 -e floating-point "$OUT/takes-difference.wav"
peak="$(sox "$FLAC" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')"
difference="$(sox "$OUT/takes-difference.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')"
echo "saved: peak $peak; the render of its MIDI file differs by at most $difference"
awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }' || fail "the saved take is silent (peak $peak)"
# The FLAC file holds 24 bits: half a step of 2^-23 is the most rounding can change.
awk -v d="$difference" 'BEGIN { exit !(d <= 0.00000012) }' || fail "the saved audio differs from its MIDI file's render by $difference"
notes="$(od -An -tx1 -v "$MID" | tr -s ' \n' ' ' | grep -o ' 90 [0-7][0-9a-f] [0-7][0-9a-f]' | awk '$3 != "00"' | wc -l)"
[ "$notes" -eq 3 ] || fail "the MIDI file holds $notes notes, 3 were played"

if [ "$E2E_ACCOUNT" = ordinary ]; then
    step "a music folder that cannot be written: a clear word, nothing written"
    chmod 555 "$MUSIC"
    xdotool mousemove $((EX + 360)) $((EY + 200))
    play d f
    sleep 1
    before="$(ls -A "$MUSIC" | wc -l)"
    xdotool key ctrl+s
    sleep 5
    shot takes-04-read-only
    [ "$(ls -A "$MUSIC" | wc -l)" = "$before" ] || fail "something was written in a read-only folder"
    chmod 755 "$MUSIC"
fi

click_close_button
wait_for 15 window_gone || fail "the window did not close"
wait "$APP_PID" || fail "the app did not quit cleanly"
echo "PASS: a killed session's journal is kept, and a take saved with Ctrl+S is its MIDI file rendered"
