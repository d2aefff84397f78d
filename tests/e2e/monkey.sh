#!/bin/bash
# The window under attack. First the state files, through the Options menu as a user
# goes: a state saved and checked, a damaged state loaded (nothing changes, nothing
# breaks), a state saved where nothing can be written (a clear message, the earlier
# file intact). Then for a while random clicks, drags and typing over the whole window:
# knobs, names, keys, the Options menu and its settings dialog, a reset, and the keyboard:
# Return, Space, Escape, Tab, arrows, keys held down, note keys, keys sent to a box
# that is closing (their releases lost). Then, with everything released: no loading
# window may come back, and no note may still sound. Then it quits through the close
# button: the settings hold a state block, and the next start loads it.
#
#   monkey.sh APP OUTDIR [SECONDS] [SEED]
set -euo pipefail

APP="$(realpath "$1")"
OUT="$2"
SECONDS_OF_MONKEY="${3:-120}"
SEED="${4:-$RANDOM}"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$OUT"
rm -f "$OUT"/monkey-*.png

source "$HERE/session.sh"
echo "seed $SEED"
RANDOM=$SEED

alive() { kill -0 "$APP_PID" 2>/dev/null || fail "the app ended (exit status $(wait "$APP_PID"; echo $?))"; }

# Closes whatever box or dialog lies over the window: message boxes by their button,
# dialogs by their close button, menus with a click outside.
close_boxes() {
    local round
    for round in 1 2 3 4 5 6; do
        local others; others="$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$WINDOW" || true)"
        [ -z "$others" ] && return 0
        local w
        for w in $others; do
            local name; name="$(xdotool getwindowname "$w" 2>/dev/null)" || continue
            eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | sed 's/^/B/')" || continue
            case "$name" in
                Warning|"Error whilst"*) xdotool mousemove $((BX + BWIDTH / 2)) $((BY + BHEIGHT - 38)) click 1 ;;
                menu)                    xdotool mousemove 1200 780 click 1 ;;
                "Loading the instrument") sleep 0.5 ;;
                *)                       # the settings dialog: Escape closes it
                                         xdotool mousemove $((BX + 20)) $((BY + BHEIGHT - 20)) click 1
                                         sleep 0.2
                                         xdotool key Escape ;;
            esac
            sleep 0.4
        done
    done
    xdotool search --onlyvisible --name '.' | grep -vqx "$WINDOW" && fail "a box would not close: $(for w in $(xdotool search --onlyvisible --name '.'); do xdotool getwindowname $w; done | tr '\n' '|')"
    return 0
}

# Options menu entries, from the menu's top.
OPTIONS_X=37; OPTIONS_Y=-14
menu_item() { # 1: settings, 2: save, 3: load, 4: reset
    local offsets=(0 13 45 67 99)
    # A menu still closing from before would be taken for the new one.
    no_menu() { ! xdotool search --onlyvisible --name '^menu$' >/dev/null 2>&1; }
    wait_for 3 no_menu || fail "an earlier menu stays open"
    xdotool mousemove $((EX + OPTIONS_X)) $((EY + OPTIONS_Y)) click 1
    wait_for 3 xdotool search --onlyvisible --name '^menu$' || fail "no Options menu"
    sleep 0.3 # JUCE's menus ignore a click that comes too soon after they open
    local menu; menu="$(xdotool search --onlyvisible --name '^menu$' | head -1)"
    eval "$(xdotool getwindowgeometry --shell "$menu" | sed 's/^/M/')"
    xdotool mousemove $((MX + 60)) $((MY + ${offsets[$1]}))
    sleep 0.3
    xdotool click 1
    sleep 0.8
}

# In JUCE's file dialog: the file's full path into its name box, then its action button.
choose_file() { # title path
    wait_for 5 xdotool search --onlyvisible --name "^$1\$" || fail "no '$1' dialog"
    local dialog; dialog="$(xdotool search --onlyvisible --name "^$1\$" | head -1)"
    eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
    xdotool mousemove $((DX + 300)) $((DY + DHEIGHT - 63)) click --repeat 3 1
    sleep 0.2
    xdotool type --delay 5 "$2"
    sleep 0.2
    xdotool mousemove $((DX + DWIDTH - 55)) $((DY + DHEIGHT - 24)) click 1
    dialog_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
    wait_for 5 dialog_gone "$1" || fail "the '$1' dialog stays open"
    sleep 0.5
}

is_state_block() { python3 -c 'import sys; b=open(sys.argv[1],"rb").read(); sys.exit(0 if b[:4]==b"VC2!" and b"<Root" in b else 1)' "$1"; }

step "start"
start_app
dismiss_warning monkey-start

step "a state saved, a damaged one loaded, one saved where nothing can be written"
click 400 452 # the trumpet
wait_for 30 bash -c "! xdotool search --name '^Loading the instrument\$' >/dev/null 2>&1"
menu_item 2
choose_file "Save current state" "$WORK/good.state"
[ -f "$WORK/good.state" ] && is_state_block "$WORK/good.state" || fail "the state was not saved"
cp "$WORK/good.state" "$WORK/good.copy"
shot monkey-saved

python3 -c 'import struct; t=b"<a>"*50000+b"</a>"*50000; open("'"$WORK"'/deep.state","wb").write(b"VC2!"+struct.pack("<I",len(t)+1)+t+b"\0")'
head -c 3000 /dev/urandom >"$WORK/noise.state"
for damaged in deep noise; do
    menu_item 3
    choose_file "Load a saved state" "$WORK/$damaged.state"
    alive
    close_boxes
done
shot monkey-after-damaged-loads

menu_item 2
choose_file "Save current state" "/proc/sonabrix.state"
alive
wait_for 5 xdotool search --onlyvisible --name '^Error whilst saving$' || fail "no message about the failed save"
shot monkey-save-failed
close_boxes
cmp -s "$WORK/good.state" "$WORK/good.copy" || fail "the earlier state file changed"

step "random clicks, drags and typing for $SECONDS_OF_MONKEY s"
KNOBS=("138 330" "362 320" "583 330")
NAMES=("119 452" "256 452" "400 452" "519 452" "616 452")
actions=0
end=$((SECONDS + SECONDS_OF_MONKEY))
while [ $SECONDS -lt $end ]; do
    case $((RANDOM % 12)) in
        0|1) click $((RANDOM % 720)) $((RANDOM % 580)) ;;
        2)   set -- ${NAMES[$((RANDOM % 5))]}; click "$1" "$2"; sleep 0.3 ;;
        3|4) set -- ${KNOBS[$((RANDOM % 3))]}
             xdotool mousemove $((EX + $1)) $((EY + $2)) mousedown 1
             for _ in 1 2 3 4; do xdotool mousemove_relative -- 0 $((RANDOM % 121 - 60)); sleep 0.02; done
             xdotool mouseup 1 ;;
        5|6) xdotool mousemove $((EX + 5 + RANDOM % 710)) $((EY + 480 + RANDOM % 100)) mousedown 1
             sleep 0.$((RANDOM % 5))
             xdotool mousemove_relative -- $((RANDOM % 200 - 100)) 0
             xdotool mouseup 1 ;;
        7)   xdotool type --delay 20 "$(tr -dc 'a-z0-9 ,.;' </dev/urandom | head -c 12)" ;;
        8)   case $((RANDOM % 4)) in
                 0) xdotool key --delay 30 Up Down Left Right Tab Return Escape space ;;
                 1) xdotool key --delay 30 Tab Tab Tab space Tab Return shift+Tab Up Up ;;
                 2) # held down: the server repeats it until the release
                    held=(Return space Up a s Tab)
                    k=${held[$((RANDOM % 6))]}
                    xdotool keydown "$k"; sleep 0.$((3 + RANDOM % 7)); xdotool keyup "$k" ;;
                 3) # to a box that the key itself closes: the release is lost
                    menu_item 1 # the settings dialog, a window of its own
                    box="$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$WINDOW" | head -1 || true)"
                    [ -n "$box" ] && { xdotool key --window "$box" Escape Return a 2>/dev/null || true; } ;;
             esac ;;
        9)   xdotool mousemove $((EX + 5 + RANDOM % 710)) $((EY + 480 + RANDOM % 100)) click --repeat 2 1 ;;
        10)  menu_item 1; shot monkey-settings-dialog ;;
        11)  [ $((RANDOM % 4)) -eq 0 ] && menu_item 4 || click $((RANDOM % 720)) $((RANDOM % 480)) ;;
    esac
    actions=$((actions + 1))
    sleep 0.05
    alive
    close_boxes
done
echo "$actions actions"
shot monkey-end

step "everything released: no load comes back, no note sounds"
for k in Return space Up Down Tab Escape a s d; do xdotool keyup "$k" 2>/dev/null || true; done
xdotool mouseup 1 2>/dev/null || true
close_boxes
wait_for 60 bash -c "! xdotool search --name '^Loading the instrument\$' >/dev/null 2>&1" || fail "a load does not end"
loads=$(count_loads 6)
[ "$loads" -eq 0 ] || fail "a loading window came back $loads times with nothing touched"
sleep 3 # the reverb's tail
jack_capture --daemon -b 16 -d 1.5 --port "Sonabrix:out_1" --port "Sonabrix:out_2" "$OUT/monkey-rest.wav"
rest="$(python3 "$HERE/audio_check.py" "$OUT/monkey-rest.wav" 0)"
echo "at rest: $rest"
peak=$(echo "$rest" | sed -n 's/.*tail_peak_db=\([-0-9.]*\).*/\1/p')
python3 -c "import sys; sys.exit(0 if float('$peak') < -60 else 1)" || fail "a note still sounds with everything released ($rest)"

step "quit through the close button; the next start loads the saved state"
xdotool mousemove $((EX + 720 - 16)) $((EY - 14)) click 1
window_gone() { ! xdotool search --name '^Sonabrix$' >/dev/null 2>&1; }
wait_for 15 window_gone || fail "the window did not close"
wait "$APP_PID" || fail "the app did not end cleanly"
python3 - "$HOME/.config/Sonabrix.settings" <<'PY' || fail "the settings hold no readable state block"
import re, sys
text = open(sys.argv[1]).read()
value = re.search(r'name="filterState" val="([^"]*)"', text).group(1)
size, encoded = value.split(".", 1)
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
number = sum(table.index(c) << (6 * i) for i, c in enumerate(encoded))
block = number.to_bytes(int(size) + 8, "little")[:int(size)]
sys.exit(0 if block[:4] == b"VC2!" and b"<Root" in block else 1)
PY
start_app
dismiss_warning monkey-restarted
alive
shot monkey-restarted-window
echo "PASS: the window under attack (seed $SEED)"
