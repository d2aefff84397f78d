#!/bin/bash
# The window as a desktop user meets it, with a window manager or without one
# (SONABRIX_E2E_WM=openbox or none), each start a new process on the same settings:
#  1. the controller warning answered with Return; the artwork clicked, then TRUMPET:
#     it loads once and the app then rests; the on-screen middle C held 1.2 s sounds at
#     261.6 Hz for the whole hold and the room rings after it, with no click anywhere
#     but on the key (without a window manager too); the close button quits with
#     status 0;
#  2. the Return sent to the warning box itself, whose release then finds the box gone
#     (the server holds the key down, repeating it): FLUTE loads once, no load comes
#     back, the app rests, middle C sounds for the whole hold;
#  3. the warning answered with Escape; VIOLA clicked and the close button 0.2 s later:
#     the app is gone within 2.5 s with status 0, the settings readable and naming the
#     viola; the same for a close from the window manager (WM_DELETE_WINDOW, where
#     there is one) and for SIGTERM, each during the load of another instrument than
#     the one the start restored (TRUMPET, then VIOLA again);
#  4. the next start reads those settings: it shows the instrument last picked.
# Under an ordinary account (SONABRIX_E2E_ACCOUNT=ordinary, see session.sh) only 1 runs.
#
#   desktop-e2e.sh APP OUTDIR
set -euo pipefail

APP="$(realpath "$1")"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/session.sh"
OUT="$OUT/desktop-$E2E_WM"
mkdir -p "$OUT"
rm -f "$OUT"/*.png "$OUT"/*.wav

RETURN_KEYCODE=36

answer_warning() { # key, "box" to send it to the box's window itself
    wait_for 20 xdotool search --name '^Warning$' || fail "no warning box"
    sleep 0.5
    local box; box="$(xdotool search --name '^Warning$' | head -1)"
    shot "warning-$1-${2:-focus}"
    if [ "${2:-}" = box ]; then
        # The release goes to a window that the press has just closed: it is lost.
        xdotool key --window "$box" "$1" 2>/dev/null || true
    else
        # Where no window manager gives the box the focus, keys go to the window under
        # the pointer.
        eval "$(xdotool getwindowgeometry --shell "$box" | sed 's/^/W/')"
        xdotool mousemove $((WX + WWIDTH / 2)) $((WY + 20))
        sleep 0.2
        xdotool key "$1"
    fi
    box_gone() { ! xdotool search --name '^Warning$' >/dev/null 2>&1; }
    wait_for 5 box_gone || fail "the warning did not close with $1"
    sleep 0.5
}

# A name after a click on the artwork: one load, then the app rests.
pick_once() { # name, cell x, instrument
    click 360 40
    sleep 0.3
    count_loads 7 >"$WORK/loads" &
    local counter=$!
    sleep 0.2
    click "$2" 452
    wait "$counter"
    local loads; loads=$(cat "$WORK/loads")
    shot "$1-$3"
    [ "$loads" -eq 0 ] || fail "$1: choosing the $3 showed the loading window $loads times in 7 s"
    local cpu; cpu=$(cpu_percent "$APP_PID" 4)
    echo "$1: $3 chosen with no load; then $cpu % of a core"
    [ "$cpu" -lt 10 ] || fail "$1: the app does not rest after the switch ($cpu % of a core)"
}

# The on-screen middle C held 1.2 s, recorded; it must sound at its pitch for the whole
# hold, and the room (the reverb at its default) ring after it. The instrument's lowest
# key is its first white key that is not grey; middle C (60) lies some white keys
# higher: five above the trumpet's E (52), eight above the flute's B (47).
hold_middle_c() { # name, white keys from the lowest to middle C
    shot "$1-before-key"
    local row first_white
    row="$(convert "$OUT/$1-before-key.png" -crop "710x1+$((EX + 5))+$((EY + 560))" +repage txt:- | tail -n +2)"
    first_white=$(awk -F'[ :,]+' '/#(F[0-9A-F]|E[0-9A-F])(F[0-9A-F]|E[0-9A-F])(F[0-9A-F]|E[0-9A-F])/ { print $1; exit }' <<<"$row")
    [ -n "$first_white" ] || fail "$1: no playable white key found"
    local x=$((5 + first_white + $2 * 16 + 8)) file="$OUT/$1-middle-c.wav"
    jack_capture --daemon -b 16 -d 4 --port "Sonabrix:out_1" --port "Sonabrix:out_2" "$file" &
    local rec=$!
    # The key goes down once the recorder listens (it starts later as an ordinary account).
    recording() { jack_lsp -c "Sonabrix:out_2" | grep -q "jack_capture"; }
    wait_for 5 recording || fail "$1: the recorder did not connect"
    sleep 0.2
    xdotool mousemove $((EX + x)) $((EY + 560))
    sleep 0.2
    xdotool mousedown 1
    sleep 0.6
    shot "$1-key-held"
    sleep 0.6
    xdotool mouseup 1
    wait "$rec" || true
    local m; m="$(python3 "$HERE/audio_check.py" "$file")"
    echo "$1: middle C held 1.2 s: $m"
    python3 - "$m" <<'PY' || fail "$1: middle C should sound near 261.6 Hz for the whole 1.2 s hold, got $m"
import sys
f = dict(kv.split("=") for kv in sys.argv[1].split())
sys.exit(0 if float(f["level_db"]) > -40 and abs(float(f["pitch_hz"]) - 261.6) / 261.6 < 0.03
         and float(f["sounding_s"]) >= 1.1 else 1)
PY
    awk -v r="$(sed -n 's/.*room_db=\([-0-9.]*\).*/\1/p' <<<"$m")" 'BEGIN { exit !(r > -50) }' \
        || fail "$1: the room's tail should follow middle C, got $m"
}

quit_and_wait() { # name, how: button | wm | signal; milliseconds allowed
    local t0; t0=$(date +%s%N)
    case "$2" in
        button) click_close_button ;;
        wm)     python3 "$HERE/x11_helper.py" close "$WINDOW" ;;
        signal) kill -TERM "$APP_PID" ;;
    esac
    local limit_ms=$3
    while kill -0 "$APP_PID" 2>/dev/null; do
        [ $(( ($(date +%s%N) - t0) / 1000000 )) -lt "$limit_ms" ] || fail "$1: the app still runs $3 ms after the close"
        sleep 0.05
    done
    local took=$(( ($(date +%s%N) - t0) / 1000000 ))
    local status=0
    wait "$APP_PID" || status=$?
    echo "$1: gone $took ms after the close ($2), status $status"
    [ "$status" -eq 0 ] || fail "$1: the app ended with status $status"
}

#-------------------------------------------------------------------------------------
step "1. Return on the warning; TRUMPET once; middle C held; the close button"
start_app
answer_warning Return
pick_once first 400 trumpet
hold_middle_c first 5
quit_and_wait first button 15000
[ "$(saved_instrument)" = 2 ] || fail "the trumpet was not saved"
if [ "$E2E_ACCOUNT" = ordinary ]; then
    grep -q "real-time priority is not available" "$OUT/app.log" \
        || fail "the app did not say that real-time priority is not available"
    echo "PASS: the window on a desktop ($E2E_WM), as an ordinary account"
    exit 0
fi

step "2. Return sent to the warning box itself: its release is lost; FLUTE"
start_app
answer_warning Return box
python3 "$HERE/x11_helper.py" keydown $RETURN_KEYCODE && echo "the server holds Return down (repeating)"
pick_once lost-release 547 flute
hold_middle_c lost-release 8
xdotool keyup Return
quit_and_wait lost-release button 15000

step "3. Escape on the warning; a close 0.2 s after a switch, three ways"
# Without a window manager there is no window manager's close (nobody even names its
# message, so the app does not offer it).
closes="button signal"
[ "$E2E_WM" = none ] || closes="button wm signal"
# Each close picks another instrument than the one the start restored (the last close's),
# so each switches right before the close: VIOLA, TRUMPET, VIOLA. A switch loads nothing.
pick=0
for how in $closes; do
    start_app
    [ "$how" = button ] && answer_warning Escape || answer_warning Return
    if [ $((pick % 2)) -eq 0 ]; then
        click 616 452; expected=4; name=viola
    else
        click 401 452; expected=2; name=trumpet
    fi
    pick=$((pick + 1))
    sleep 0.2
    xdotool search --name '^Loading the instrument$' >/dev/null 2>&1 && fail "a switch showed the loading window"
    quit_and_wait "close-after-switch-$how" "$how" 2500
    [ "$(saved_instrument)" = "$expected" ] || fail "the $name was not saved ($how)"
    ls "$HOME/.config/" | grep -q damaged && fail "a settings file was set aside as damaged ($how)"
done

step "4. the next start reads the settings"
start_app
answer_warning Return
shot restarted
[ "$(saved_instrument)" = "$expected" ] || fail "the settings lost the $name"
quit_and_wait restarted button 15000
echo "PASS: the window on a desktop ($E2E_WM)"
