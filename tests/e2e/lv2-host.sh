#!/bin/bash
# The LV2 plug-in in real hosts, each on a virtual display with its own JACK server:
#  - lilv lists it with a MIDI input and two audio outputs;
#  - jalv plays it: MIDI notes sent into jalv's JACK input come out at their pitch, the
#    room rings after them, and silence follows;
#  - its controls set the parameters (tuning, transposition), and its presets choose
#    the instrument;
#  - a state with the viola, saved through the plug-in's LV2 state interface by another
#    host (JUCE's LV2 hosting), brings the viola back when jalv loads it;
#  - a bundle without its archive: the host keeps running, the plug-in is silent, and
#    its editor (in jalv's window) says why.
# Recordings, screenshots and logs land in OUT. Under an ordinary account
# (SONABRIX_E2E_ACCOUNT=ordinary, see session.sh) only the listing and jalv's notes run.
#
# Usage: lv2-host.sh HOST_CHECK LV2_FOLDER OUT    (LV2_FOLDER holds Sonabrix.lv2)
set -euo pipefail

HOST_CHECK="$1"
LV2_FOLDER="$(cd "$2" && pwd)"
OUT="$3"
HERE="$(cd "$(dirname "$0")" && pwd)"
URI="https://sonabrix.invalid/plugins/sonabrix"
mkdir -p "$OUT"
rm -f "$OUT"/lv2-*

for tool in lv2info jalv jalv.gtk3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

# Debian's JACK module for Python is installed for the system's interpreter.
PY=python3
"$PY" -c "import jack" 2>/dev/null || PY=/usr/bin/python3
"$PY" -c "import jack" 2>/dev/null || { echo "skipped: python3-jack-client is missing"; exit 77; }

APP=""
ACCOUNT_REACH=("$LV2_FOLDER")
# shellcheck source=session.sh
. "$HERE/session.sh"

# Our bundle, and the LV2 specification's own bundles where installed, so lilv knows
# the plug-in classes.
SPEC_BUNDLES=""
[ -d /usr/lib/lv2/core.lv2 ] && SPEC_BUNDLES=":/usr/lib/lv2"
export LV2_PATH="$LV2_FOLDER$SPEC_BUNDLES"

# Starts a console jalv on the plug-in (bundles from LV2_PATH) as client NAME; any
# further arguments go to jalv.
JALV_PID=""
start_jalv() { # name args...
    local name="$1"; shift
    mkfifo "$WORK/$name.in"
    exec {JALV_STDIN}<>"$WORK/$name.in" # kept open: jalv reads its commands from it
    jalv -x -n "$name" "$@" "$URI" <"$WORK/$name.in" >"$OUT/lv2-$name.log" 2>&1 &
    JALV_PID=$!
    PIDS+=($JALV_PID)
    ports_up_or_gone() { jack_lsp | grep -q "^$name:" || ! kill -0 "$JALV_PID"; }
    wait_for 30 ports_up_or_gone && jack_lsp 2>/dev/null | grep -q "^$name:" \
        || fail "jalv ($name) did not come up: $(tail -5 "$OUT/lv2-$name.log")"
}

# Records the client's two outputs for SECONDS while the events play; prints the
# measurement of the recording with the tail from TAIL seconds.
record_notes() { # name file seconds tail events...
    local name="$1" file="$OUT/$2.wav" seconds="$3" tail="$4"; shift 4
    mapfile -t outs < <(jack_lsp -p "$name:" | paste - - | grep output | grep -v -i midi | cut -f1 | grep -v "^$name:control" || true)
    [ "${#outs[@]}" -ge 2 ] || outs=("$name:out_1" "$name:out_2")
    jack_capture --daemon -b 16 -d "$seconds" --port "${outs[0]}" --port "${outs[1]}" "$file" &
    local rec=$!
    # The notes start once the recorder listens (it starts later as an ordinary account).
    recording() { jack_lsp -c "${outs[1]}" | grep -q "jack_capture"; }
    wait_for 5 recording || fail "the recorder did not connect to $name"
    "${ACCOUNT[@]}" "$PY" "$HERE/jack_midi_play.py" "$name" "$((${seconds%.*} - 1))" "$@" || fail "could not play MIDI into $name"
    wait "$rec" || true
    [ -s "$file" ] || fail "nothing was recorded from $name"
    "$PY" "$HERE/audio_check.py" "$file" "$tail"
}

value() { echo "$1" | sed -n "s/.*$2=\([-0-9.]*\).*/\1/p"; }

# The room's tail after the note, at the plug-in's default reverb.
expect_room() { # measurement what
    local room; room="$(value "$1" room_db)"
    echo "$2: the room after the note at ${room} dB"
    awk -v r="$room" 'BEGIN { exit !(r > -50) }' || fail "$2: no room after the note (${room} dB)"
}

expect_note() { # measurement hz what
    local level pitch tail
    level="$(value "$1" level_db)"; pitch="$(value "$1" pitch_hz)"; tail="$(value "$1" tail_peak_db)"
    echo "$3: level ${level} dB, pitch ${pitch} Hz (expected $2), after the note ${tail} dB"
    awk -v l="$level" 'BEGIN { exit !(l > -50) }' || fail "$3: too quiet (${level} dB)"
    awk -v p="$pitch" -v e="$2" 'BEGIN { exit !(p > e * 0.97 && p < e * 1.03) }' || fail "$3: pitch ${pitch} Hz, expected $2"
    awk -v t="$tail" 'BEGIN { exit !(t < -80) }' || fail "$3: not silent after the note (${tail} dB)"
}

#-------------------------------------------------------------------------------------
step "lilv lists the plug-in with a MIDI input and two audio outputs"
lv2info "$URI" >"$OUT/lv2-info.txt" 2>&1 || fail "lv2info does not know $URI: $(head -3 "$OUT/lv2-info.txt")"
grep -q "Class: *Instrument Plugin" "$OUT/lv2-info.txt" || fail "not listed as an instrument"
# lv2info shows the event input; which events it takes is in the bundle's data.
grep -q "atom#AtomPort" "$OUT/lv2-info.txt" || fail "no event input"
awk '/lv2:InputPort , atom:AtomPort/{ p=1 } p && /midi:MidiEvent/{ found=1 } p && /lv2:symbol/{ p=0 } END { exit !found }' \
    "$LV2_FOLDER/Sonabrix.lv2/dsp.ttl" || fail "the event input does not take MIDI"
audio_outputs=$(awk '/^\tPort /{ audio=0; out=0 } /lv2core#AudioPort/{ audio=1 } /lv2core#OutputPort/{ out=1 } /Symbol:/{ if (audio && out) n++ } END { print n + 0 }' "$OUT/lv2-info.txt")
[ "$audio_outputs" -eq 2 ] || fail "expected two audio outputs, found $audio_outputs"
grep -E "Name:|Binary:|Bundle:" "$OUT/lv2-info.txt" | head -4

#-------------------------------------------------------------------------------------
step "jalv plays notes sent into its MIDI input; silence follows them"
start_jalv sonabrix-lv2
sleep 2 # the clarinet loads in the background
m="$(record_notes sonabrix-lv2 lv2-clarinet-d4 6 5.0 0.5:on:62 2.0:off:62)"
expect_note "$m" 293.66 "clarinet D4 through jalv"
expect_room "$m" "clarinet D4 through jalv"
m="$(record_notes sonabrix-lv2 lv2-clarinet-a4 6 5.0 0.5:on:69 2.0:off:69)"
expect_note "$m" 440.0 "clarinet A4 through jalv"
a4_at_440="$(value "$m" steady_pitch_hz)" # the tuning step's reference: the same recording
kill "$JALV_PID"; wait "$JALV_PID" 2>/dev/null || true
if [ "$E2E_ACCOUNT" = ordinary ]; then
    echo "PASS (as an ordinary account)"
    exit 0
fi

#-------------------------------------------------------------------------------------
step "jalv sets the parameters: A4 at 442 Hz, a B-flat instrument's written pitch"
# The parameters are control ports, named by their symbols; jalv's window shows them
# (choices by name).
echo "parameters: $(awk '/a lv2:InputPort , lv2:ControlPort/{ p=1 } p && /lv2:symbol/{ print; p=0 }' "$LV2_FOLDER/Sonabrix.lv2/dsp.ttl" | sed 's/.*"\(.*\)".*/\1/' | paste -sd, -)"
grep -q 'rdfs:label "Viola" ; rdf:value 4 ' "$LV2_FOLDER/Sonabrix.lv2/dsp.ttl" || fail "the description does not name instrument 4 the viola"
started=""
for attempt in 1 2 3; do
    jalv.gtk3 --display="$DISPLAY" -n "sonabrix-controls" -c tuning=442 -c transpose=-2 "$URI" \
        >"$OUT/lv2-controls.log" 2>&1 &
    JALV_PID=$!
    PIDS+=($JALV_PID)
    ports_or_gone() { jack_lsp | grep -q "^sonabrix-controls:" || ! kill -0 "$JALV_PID"; }
    wait_for 30 ports_or_gone || true
    if jack_lsp | grep -q "^sonabrix-controls:"; then started=yes; break; fi
    wait "$JALV_PID" 2>/dev/null || true
    grep -q "Cannot open display" "$OUT/lv2-controls.log" || fail "jalv with controls did not start: $(tail -3 "$OUT/lv2-controls.log")"
    echo "(jalv.gtk3 could not reach the display; trying again)"
    sleep 1
done
[ -n "$started" ] || fail "jalv with controls never reached the display"
sleep 2
# Written B4 sounds A4 at 442 Hz: 7.85 cents above the same recording at 440 Hz. The
# comparison is of one recording and one measurement (the median over the held note),
# so what is left is the instrument's slow drift in the two takes: the difference of
# two takes' median drift has a spread of 1.1 cents (5000 simulated pairs of the
# drift's walk: none beyond 4.1), so the check allows 4.5 cents either side of 7.85.
# A tuning left at 440 reads 0, and a single window's reading of the recording's own
# intonation (what an earlier form of this check compared to 442 Hz) no longer counts.
m="$(record_notes sonabrix-controls lv2-controls-a4-442 6 5.0 0.5:on:71 2.0:off:71)"
expect_note "$m" 442.0 "written B4 transposed -2 at A4 = 442 Hz"
a4_at_442="$(value "$m" steady_pitch_hz)"
cents="$(awk -v p="$a4_at_442" -v r="$a4_at_440" 'BEGIN { printf "%.2f", 1200 * log(p / r) / log(2) }')"
echo "A4 at 442 Hz ($a4_at_442 Hz) against A4 at 440 Hz ($a4_at_440 Hz): $cents cents (7.85 expected)"
awk -v c="$cents" 'BEGIN { exit !(c > 3.35 && c < 12.35) }' \
    || fail "written B4 at A4 = 442 Hz is $cents cents from A4 at 440 Hz, not 7.85"
kill "$JALV_PID"; wait "$JALV_PID" 2>/dev/null || true

#-------------------------------------------------------------------------------------
step "the presets are the instruments: jalv loads the viola's"
presets="$(lv2info "$URI" | sed -n '/Presets:/,/Port 0:/p')"
echo "presets: $(echo "$presets" | sed -n '2,$p' | grep -v "Port 0:" | sed 's/^[[:space:]]*//' | paste -sd, -)"
for name in Clarinet "Tenor Sax" Trumpet Flute Viola; do
    echo "$presets" | grep -qx "[[:space:]]*$name" || fail "no preset \"$name\""
done
start_jalv sonabrix-preset
sleep 2
echo "preset $URI:preset5" >&"$JALV_STDIN"
sleep 2
m="$(record_notes sonabrix-preset lv2-preset-viola-c3 6 5.0 0.5:on:48 2.0:off:48)"
expect_note "$m" 130.81 "viola C3 from the viola's preset"
kill "$JALV_PID"; wait "$JALV_PID" 2>/dev/null || true

#-------------------------------------------------------------------------------------
step "a state saved by another LV2 host (JUCE's), with the viola, loaded by jalv"
# jalv's own saving lives in its window's menu, which cannot be reached without a
# window manager; the host check saves through the plug-in's LV2 state interface.
"$HOST_CHECK" "$LV2_FOLDER/Sonabrix.lv2" --lv2 --save-state "$WORK/viola-state" >"$OUT/lv2-host-check.log" 2>&1 \
    || fail "the LV2 host check failed: $(tail -3 "$OUT/lv2-host-check.log")"
grep -E "^ +" "$OUT/lv2-host-check.log" | head -12
[ -s "$WORK/viola-state/state.ttl" ] || fail "no state was saved"
cp "$WORK/viola-state/state.ttl" "$OUT/lv2-viola-state.ttl"

start_jalv sonabrix-restored -l "$WORK/viola-state"
sleep 2
# C3 is below the clarinet's range: only the restored viola plays it.
m="$(record_notes sonabrix-restored lv2-restored-viola-c3 6 5.0 0.5:on:48 2.0:off:48)"
expect_note "$m" 130.81 "viola C3 from the saved state"
kill "$JALV_PID"; wait "$JALV_PID" 2>/dev/null || true

#-------------------------------------------------------------------------------------
step "a bundle without its archive: the host runs on, the plug-in is silent, its editor says why"
mkdir -p "$WORK/missing"
cp -r "$LV2_FOLDER/Sonabrix.lv2" "$WORK/missing/"
rm -rf "$WORK/missing/Sonabrix.lv2/Resources"
export LV2_PATH="$WORK/missing$SPEC_BUNDLES"
start_jalv sonabrix-missing
m="$(record_notes sonabrix-missing lv2-missing-archive 4 0 0.3:on:62 1.5:off:62)"
echo "without the archive: $m"
[ "$(value "$m" tail_peak_db)" = "-200.0" ] || fail "the plug-in without its archive is not silent: $m"
kill -0 "$JALV_PID" 2>/dev/null || fail "jalv ended"
kill "$JALV_PID"; wait "$JALV_PID" 2>/dev/null || true

# jalv's window shows the plug-in's editor; once in a while GTK cannot reach a freshly
# started virtual display, so the window gets a few tries. Any other failure counts.
editor_shown=""
for attempt in 1 2 3; do
    jalv.gtk3 --display="$DISPLAY" -n "sonabrix-gtk-missing-$attempt" "$URI" >"$OUT/lv2-gtk-missing.log" 2>&1 &
    GTK_PID=$!
    PIDS+=($GTK_PID)
    window_or_gone() { xdotool search --onlyvisible --name "Sonabrix" || ! kill -0 "$GTK_PID"; }
    wait_for 30 window_or_gone || true
    if xdotool search --onlyvisible --name "Sonabrix" >/dev/null 2>&1; then
        sleep 3
        shot lv2-missing-archive-editor
        kill -0 "$GTK_PID" 2>/dev/null || fail "jalv's window ended"
        kill "$GTK_PID"; wait "$GTK_PID" 2>/dev/null || true
        editor_shown=yes
        break
    fi
    wait "$GTK_PID" 2>/dev/null || true
    grep -q "Cannot open display" "$OUT/lv2-gtk-missing.log" \
        || fail "jalv's window did not open without the archive: $(tail -3 "$OUT/lv2-gtk-missing.log")"
    echo "(jalv.gtk3 could not reach the display; trying again)"
    sleep 1
done
[ -n "$editor_shown" ] || fail "jalv's window never reached the display"

echo "PASS"
