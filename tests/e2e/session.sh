# Shared by the window checks: a virtual display and a private JACK server for one run,
# a fresh home folder (so a fresh settings file), and helpers to start the app and
# answer its controller warning. Source it after setting APP and OUT.
#
# JACK_RATE and JACK_PERIOD (44100, 512) set the server's rate and block.
# SONABRIX_E2E_WM=openbox runs a window manager (openbox) on the display, as a desktop
# has; unset or "none", there is none, as in a kiosk.
# SONABRIX_E2E_ACCOUNT=ordinary runs the program under test, the JACK server and every
# JACK client as an ordinary account (as-ordinary-user.sh: no capabilities, no real-time
# priority allowed, a home of its own), the server without real-time scheduling, as a
# desktop user without real-time permission has it; the scripts then run only their
# first, lightest path, which is what depends on the account. Unset or "own", everything
# runs as the caller. Scripts name what the account must reach (ACCOUNT_REACH, default:
# the folder holding APP's artefacts) before sourcing this file, and start the program
# under test with "${ACCOUNT[@]}" in front (empty unless ordinary).
#
# Exits 77 (skipped) when the machine lacks Xvfb, jackd, xdotool, ImageMagick or
# jack_capture, or openbox when it is asked for.

for tool in Xvfb jackd jack_capture jack_lsp xdotool import convert python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
E2E_WM="${SONABRIX_E2E_WM:-none}"
case "$E2E_WM" in
    none) ;;
    openbox) for tool in openbox xprop; do
                 command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
             done ;;
    *) echo "unknown window manager $E2E_WM"; exit 2 ;;
esac
E2E_ACCOUNT="${SONABRIX_E2E_ACCOUNT:-own}"
case "$E2E_ACCOUNT" in
    own|ordinary) ;;
    *) echo "unknown account $E2E_ACCOUNT"; exit 2 ;;
esac

fail() {
    echo "FAIL: $*"
    if [ -n "${APP_PID:-}" ] && ! kill -0 "$APP_PID" 2>/dev/null; then
        echo "(the app has ended; its log ends with:)"
        tail -5 "$OUT/app.log" 2>/dev/null || true
    fi
    [ -n "${DISPLAY_NUMBER:-}" ] && import -window root "$OUT/failure.png" 2>/dev/null && echo "(screen at the failure: $OUT/failure.png)"
    exit 1
}
step() { echo "--- $*"; }

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

# A free display and a private JACK server, so nothing else on the machine is touched.
for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { DISPLAY_NUMBER=$n; break; }
done
export DISPLAY=":$DISPLAY_NUMBER"
export JACK_DEFAULT_SERVER="sonabrix-e2e-$$"
export JACK_NO_AUDIO_RESERVATION=1
export HOME="$WORK/home"     # a fresh settings file
mkdir -p "$HOME"

ACCOUNT=()
JACKD=(jackd)
if [ "$E2E_ACCOUNT" = ordinary ]; then
    SESSION_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
    [ -n "${ACCOUNT_REACH+set}" ] || ACCOUNT_REACH=("$(dirname "$(dirname "$APP")")")
    reach=()
    for path in "$SESSION_DIR" "${ACCOUNT_REACH[@]}"; do reach+=(--reach "$path"); done
    SONABRIX_ORDINARY_UID=$("$SESSION_DIR/as-ordinary-user.sh" "${reach[@]}" --account)
    export SONABRIX_ORDINARY_UID
    chmod 711 "$WORK" # the account's home lies inside
    ACCOUNT=("$SESSION_DIR/as-ordinary-user.sh" --home "$HOME" --)
    JACKD=("${ACCOUNT[@]}" jackd --no-realtime)
    # A JACK server keeps its sockets per uid: the scripts' JACK clients run as the
    # account too. jack_capture records into the account's home, and the recording is
    # then moved where it was asked for.
    mkdir "$WORK/bin"
    for tool in jack_lsp jalv jalv.gtk3; do
        command -v "$tool" >/dev/null || continue
        printf '#!/bin/sh\nexec %s "$@"\n' "$(printf '%q ' "${ACCOUNT[@]}" "$(command -v "$tool")")" >"$WORK/bin/$tool"
    done
    {
        printf '#!/bin/bash\nrecord=(%s)\n' "$(printf '%q ' "${ACCOUNT[@]}" "$(command -v jack_capture)")"
        cat <<'EOF'
recording="$HOME/capture-$$.wav"
status=0
"${record[@]}" "${@:1:$#-1}" "$recording" || status=$?
[ ! -e "$recording" ] || mv "$recording" "${@: -1}"
exit $status
EOF
    } >"$WORK/bin/jack_capture"
    chmod +x "$WORK/bin/"*
    export PATH="$WORK/bin:$PATH"
fi

Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
"${JACKD[@]}" --silent -n "$JACK_DEFAULT_SERVER" -d dummy -r "${JACK_RATE:-44100}" -p "${JACK_PERIOD:-512}" >"$WORK/jackd.log" 2>&1 &
PIDS+=($!)

wait_for() { # seconds, command...
    local deadline=$((SECONDS + $1)); shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}
wait_for 10 xdotool getmouselocation || fail "the virtual display did not start"
if [ "$E2E_WM" = openbox ]; then
    openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
    PIDS+=($!)
    wait_for 10 xprop -root _NET_SUPPORTING_WM_CHECK || fail "openbox did not start"
fi
echo "window manager: $E2E_WM"
wait_for 10 jack_lsp || fail "the JACK server did not start"

APP_PID=""
start_app() {
    "${ACCOUNT[@]}" "$APP" >"$OUT/app.log" 2>&1 &
    APP_PID=$!
    PIDS+=($APP_PID)
    window_or_gone() { xdotool search --onlyvisible --name '^Sonabrix$' || ! kill -0 "$APP_PID"; }
    wait_for 20 window_or_gone || fail "no window"
    kill -0 "$APP_PID" 2>/dev/null || fail "the app ended before its window showed"
    WINDOW="$(xdotool search --onlyvisible --name '^Sonabrix$' | head -1)"
    # The window appears before it takes the editor's size.
    window_sized() { eval "$(xdotool getwindowgeometry --shell "$WINDOW")"; [ "$WIDTH" -ge 720 ] && [ "$WIDTH" -le 730 ]; }
    wait_for 10 window_sized || fail "the window does not hold a 720-wide editor"
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    # The editor is the window's content inside its border, below the title bar.
    BORDER=$(((WIDTH - 720) / 2))
    EX=$((X + BORDER))
    EY=$((Y + HEIGHT - BORDER - 580))
}

shot() { import -window root "$OUT/$1.png"; }

click() { xdotool mousemove $((EX + $1)) $((EY + $2)) click 1; }

# Answers a "Warning" box (the controller's "not connected" after the first load, or
# another) with its OK button and waits until that box has gone.
dismiss_warning() { # screenshot name
    wait_for 20 xdotool search --name '^Warning$' || fail "no warning box"
    # A box shown at the start can find the first load's window over it, which takes
    # every click until the load ends.
    no_load() { ! xdotool search --name '^Loading the instrument$'; }
    wait_for 60 no_load || fail "a load does not end"
    sleep 0.3
    shot "$1"
    # Boxes can stack; the one on top is the one whose OK button a click reaches.
    local boxes; boxes="$(xdotool search --name '^Warning$')"
    local before; before=$(echo "$boxes" | wc -l)
    count_below() { [ "$(xdotool search --name '^Warning$' 2>/dev/null | wc -l)" -lt "$before" ]; }
    for box in $boxes; do
        eval "$(xdotool getwindowgeometry --shell "$box" | sed 's/^/W/')" || continue
        xdotool mousemove $((WX + WWIDTH / 2)) $((WY + WHEIGHT - 38)) click 1 # its OK button
        wait_for 2 count_below && { xdotool mousemove 5 5; return 0; }
    done
    fail "the warning did not close"
}

# No further box comes within a while.
expect_no_warning() {
    sleep 1.5
    xdotool search --name '^Warning$' >/dev/null 2>&1 && fail "an unexpected warning appeared"
    return 0
}

# Share of one core the process used over a while, in percent (whole number).
cpu_percent() { # pid seconds
    local before after ticks
    before=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
    sleep "$2"
    after=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
    ticks=$(getconf CLK_TCK)
    echo $(( (after - before) * 100 / ticks / $2 ))
}

# How many times a loading window appears within a while (looked at every 0.1 s; a
# load shorter than that may be missed, none here is).
count_loads() { # seconds
    local n=0 was=0 now end=$((SECONDS + $1))
    while [ $SECONDS -lt $end ]; do
        now=0
        xdotool search --name '^Loading the instrument$' >/dev/null 2>&1 && now=1
        [ $now -eq 1 ] && [ $was -eq 0 ] && n=$((n + 1))
        was=$now
        sleep 0.1
    done
    echo $n
}

# The close button in the window's own title bar, at its right end.
click_close_button() { xdotool mousemove $((EX + 720 - 16)) $((EY - 14)) click 1; }

window_gone() { ! xdotool search --name '^Sonabrix$' >/dev/null 2>&1; }

# The instrument row in the settings' saved state; fails when the settings file cannot
# be read or holds no state block.
saved_instrument() {
    python3 - "$HOME/.config/Sonabrix.settings" <<'PY' || fail "the settings hold no readable state block"
import re, sys, xml.dom.minidom
text = open(sys.argv[1]).read()
xml.dom.minidom.parseString(text)  # the whole file must read
value = re.search(r'name="filterState" val="([^"]*)"', text).group(1)
size, encoded = value.split(".", 1)
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
number = sum(table.index(c) << (6 * i) for i, c in enumerate(encoded))
block = number.to_bytes(int(size) + 8, "little")[:int(size)]
if block[:4] != b"VC2!" or b"<Root" not in block:
    sys.exit(1)
print(re.search(rb'Instrument="(\d+)"', block).group(1).decode())
PY
}
