#!/bin/bash
# The window end to end, as a user meets it: the app starts on a virtual display with a
# real JACK server (dummy backend), the controller warning is answered, the trumpet is
# picked by its name, an on-screen key is clicked and the app's output recorded and
# measured, the expression knob is dragged, and after quitting the settings hold the
# trumpet and the next start shows it. Screenshots of every instrument are kept.
#
#   window-e2e.sh APP OUTDIR
set -euo pipefail

APP="$(realpath "$1")"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$OUT"
rm -f "$OUT"/*.png "$OUT"/*.wav

source "$HERE/session.sh"

loading_done() { ! xdotool search --name '^Loading the instrument$' >/dev/null 2>&1; }

pick() { # cell x, cell y: an instrument's name in the artwork
    click "$1" "$2"
    sleep 0.5
    wait_for 60 loading_done || fail "the load did not end"
    sleep 0.3
}

# Frame shown by a knob: the image of its area (compared between states).
knob_signature() { # x y w h
    convert "$1" -crop "$4x$5+$((EX + $2))+$((EY + $3))" +repage -resize 8x8! -depth 4 txt:- | md5sum | cut -c1-12
}

# Plays an on-screen key for about 1.5 s while recording the app's output for 2.5 s;
# prints the measurement.
play_key() { # x-in-editor name
    local file="$OUT/$2.wav"
    jack_capture --daemon -b 16 -d 2.5 --port "Sonabrix:out_1" --port "Sonabrix:out_2" "$file" &
    local rec=$!
    xdotool mousemove $((EX + $1)) $((EY + 560))
    sleep 0.2 # as a hand does: over the key first, then press
    xdotool mousedown 1
    sleep 0.7
    shot "$2-held"
    sleep 0.8
    xdotool mouseup 1
    wait "$rec" || true
    python3 "$HERE/audio_check.py" "$file"
}

#-------------------------------------------------------------------------------------
step "start: the clarinet loads and the controller warning comes once"
start_app
dismiss_warning 01-warning
expect_no_warning
shot 02-clarinet

step "each instrument by its name"
CELLS=("119 452 clarinet" "256 452 tenor-sax" "547 452 flute" "616 452 viola" "400 452 trumpet")
for cell in "${CELLS[@]}"; do
    set -- $cell
    pick "$1" "$2"
    xdotool mousemove 5 5
    sleep 0.3
    shot "03-$3"
done

step "an on-screen key sounds at its pitch (trumpet)"
# The lowest white key that is not grey is the trumpet's lowest note, E (52); the A
# above middle C (69) is ten white keys higher.
row="$(convert "$OUT/03-trumpet.png" -crop "710x1+$((EX + 5))+$((EY + 560))" +repage txt:- | tail -n +2)"
first_white=$(echo "$row" | awk -F'[ :,]+' '/#(F[0-9A-F]|E[0-9A-F])(F[0-9A-F]|E[0-9A-F])(F[0-9A-F]|E[0-9A-F])/ { print $1; exit }')
[ -n "$first_white" ] || fail "no playable white key found"
key_width=16
A4_X=$((5 + first_white + 10 * key_width + key_width / 2))
m="$(play_key "$A4_X" note-a4)"
echo "A4: $m"
level=$(echo "$m" | sed -n 's/.*level_db=\([-0-9.]*\).*/\1/p')
pitch=$(echo "$m" | sed -n 's/.*pitch_hz=\([-0-9.]*\).*/\1/p')
python3 -c "import sys; l,p=float('$level'),float('$pitch'); sys.exit(0 if l > -40 and abs(p-440)/440 < 0.03 else 1)" \
    || fail "A4 should sound near 440 Hz, got $m"

step "the expression knob moves with a drag and the pointer comes back"
shot 04-before-drag
before=$(knob_signature "$OUT/04-before-drag.png" 296 257 133 100)
KX=$((EX + 362)); KY=$((EY + 320))
xdotool mousemove $KX $KY
sleep 0.2
xdotool mousedown 1
for dy in 20 40 60 80 100 120 140 160; do xdotool mousemove $KX $((KY + dy)); sleep 0.05; done
xdotool mouseup 1
sleep 0.3
eval "$(xdotool getmouselocation --shell)"
[ "$X" -eq "$KX" ] && [ "$Y" -eq "$KY" ] || fail "the pointer ended at $X,$Y, not where the drag began ($KX,$KY)"
xdotool mousemove 5 5
sleep 0.2
shot 05-expression-low
after=$(knob_signature "$OUT/05-expression-low.png" 296 257 133 100)
[ "$before" != "$after" ] || fail "the expression knob did not move"
soft="$(play_key "$A4_X" note-a4-soft)"
echo "A4 soft: $soft"
soft_level=$(echo "$soft" | sed -n 's/.*level_db=\([-0-9.]*\).*/\1/p')
python3 -c "import sys; sys.exit(0 if float('$soft_level') < float('$level') - 3 else 1)" \
    || fail "lower expression should be quieter ($soft vs $m)"

step "quitting keeps the trumpet; the next start shows it"
# The title bar's close button, at its right end.
xdotool mousemove $((EX + 720 - 16)) $((EY - 14)) click 1
window_gone() { ! xdotool search --name '^Sonabrix$' >/dev/null 2>&1; }
wait_for 15 window_gone || fail "the window did not close"
wait "$APP_PID" || fail "the app did not quit cleanly"
SETTINGS="$HOME/.config/Sonabrix.settings"
[ -f "$SETTINGS" ] || fail "no settings file"
state=$(sed -n 's/.*name="filterState" val="\([^"]*\)".*/\1/p' "$SETTINGS")
[ -n "$state" ] || fail "no saved state in the settings"
start_app
dismiss_warning 06-warning-again # a new process, a new first check
expect_no_warning
sleep 0.3
shot 07-restarted
title() { convert "$1" -crop "720x420+$EX+$EY" +repage -resize 36x21! -depth 4 txt:- | md5sum; }
[ "$(title "$OUT/03-trumpet.png")" = "$(title "$OUT/07-restarted.png")" ] \
    || fail "the restarted window does not show the trumpet"
echo "PASS: window end to end (screenshots in $OUT)"
