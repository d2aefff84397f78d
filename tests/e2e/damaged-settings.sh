#!/bin/bash
# Damaged settings never keep the app from starting and lose nothing:
#  - a saved state nested 50,000 deep inside an otherwise good settings file is
#    ignored: the app starts on its defaults;
#  - a settings file that cannot be read at all is kept beside itself as
#    "Sonabrix.settings.damaged", the user is told, and the app starts on its defaults;
#  - in a read-only folder, where it cannot be set aside, such a file (nested 50,000
#    deep, or cut short) is left as it was and never written over, the user is told,
#    and the app starts on its defaults;
#  - in a read-only folder a change that cannot be saved is told, once, and at the quit
#    on the standard error; the previous file stays as it was.
#
#   damaged-settings.sh APP OUTDIR
set -euo pipefail

APP="$(realpath "$1")"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$OUT"
rm -f "$OUT"/damaged-*.png

source "$HERE/session.sh"

SETTINGS="$HOME/.config/Sonabrix.settings"
mkdir -p "$(dirname "$SETTINGS")"

# A state block ("VC2!", length, text, zero) holding elements nested depth deep, in
# the settings file's text form.
deep_state_value() { # depth
    python3 - "$1" <<'PY'
import struct, sys
depth = int(sys.argv[1])
text = ("<a>" * depth + "</a>" * depth).encode()
block = b"VC2!" + struct.pack("<I", len(text) + 1) + text + b"\0"
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
value = int.from_bytes(block, "little")
print(f"{len(block)}." + "".join(table[(value >> (6 * i)) & 63] for i in range((len(block) * 8 + 5) // 6)))
PY
}

quit_app() {
    xdotool mousemove $((EX + 720 - 16)) $((EY - 14)) click 1
    window_gone() { ! xdotool search --name '^Sonabrix$' >/dev/null 2>&1; }
    wait_for 15 window_gone || fail "the window did not close"
    wait "$APP_PID" || fail "the app did not end cleanly"
}

# Closes every "Warning" box once count of them are up: Return sent to each box's own
# window, round after round, as only the box opened last takes keys (a click
# on a box's OK button may land on another box over it). A box that closes on the press
# loses the release, and the server would hold Return down, repeating it into every
# later box: it is released by hand.
close_warnings() { # count, screenshot name
    boxes_up() { [ "$(xdotool search --name '^Warning$' 2>/dev/null | wc -l)" -ge "$1" ]; }
    wait_for 20 boxes_up "$1" || fail "fewer than $1 warning boxes"
    sleep 0.3
    shot "$2"
    no_box() { ! xdotool search --name '^Warning$' >/dev/null 2>&1; }
    for _ in 1 2 3 4 5 6; do
        for box in $(xdotool search --name '^Warning$' 2>/dev/null); do
            xdotool key --window "$box" Return 2>/dev/null || true
        done
        xdotool keyup Return
        wait_for 1 no_box && return 0
    done
    fail "the warnings did not close"
}

step "a saved state nested 50,000 deep"
cat >"$SETTINGS" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="filterState" val="$(deep_state_value 50000)"/>
</PROPERTIES>
XML
start_app
dismiss_warning damaged-state-started
expect_no_warning
kill -0 "$APP_PID" || fail "the app ended"
shot damaged-state
quit_app
grep -q 'name="filterState"' "$SETTINGS" || fail "no state saved on quitting"

step "a settings file that cannot be read"
python3 -c 'print("<?xml version=\"1.0\"?><PROPERTIES>" + "<VALUE>" * 50000)' >"$SETTINGS"
cp "$SETTINGS" "$WORK/original"
start_app
close_warnings 2 damaged-settings-told # this file's box, and the controller's
expect_no_warning
kill -0 "$APP_PID" || fail "the app ended"
cmp -s "$WORK/original" "$SETTINGS.damaged" || fail "the damaged file was not kept as $SETTINGS.damaged"
quit_app
grep -q '<PROPERTIES>' "$SETTINGS" || fail "no new settings file"
cp "$SETTINGS" "$WORK/good"

# A read-only folder as an ordinary account meets it: root, who writes anywhere, runs
# the app without the capabilities that override file permissions.
CONFIG="$(dirname "$SETTINGS")"
READ_ONLY=("${ACCOUNT[@]}")
[ "$(id -u)" -ne 0 ] || [ ${#ACCOUNT[@]} -gt 0 ] \
    || READ_ONLY=(setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search,-fowner --)
start_app_read_only() {
    chmod a-w "$CONFIG"
    local account=("${ACCOUNT[@]}")
    ACCOUNT=("${READ_ONLY[@]}")
    start_app
    ACCOUNT=("${account[@]}")
}

for damage in deep truncated; do
    step "a read-only folder: a settings file $damage"
    chmod u+w "$CONFIG"
    rm -f "$CONFIG"/Sonabrix.settings*
    if [ $damage = deep ]; then
        python3 -c 'print("<?xml version=\"1.0\"?><PROPERTIES>" + "<VALUE>" * 50000)' >"$SETTINGS"
    else
        head -c 150 "$WORK/good" >"$SETTINGS"
    fi
    cp "$SETTINGS" "$WORK/original"
    start_app_read_only
    close_warnings 2 "read-only-$damage-told" # this file's, and the controller's
    expect_no_warning
    kill -0 "$APP_PID" || fail "the app ended"
    grep -q "could not be read, nor set aside" "$OUT/app.log" || fail "the user was not told ($damage)"
    click 400 452 # TRUMPET: a change, which is not written over the file
    sleep 3
    quit_app
    chmod u+w "$CONFIG"
    cmp -s "$WORK/original" "$SETTINGS" || fail "the unreadable file was changed ($damage)"
done

step "a read-only folder: a change that cannot be saved"
cp "$WORK/good" "$SETTINGS"
start_app_read_only
# The controller's box, and a failed save's when one was tried already (the window's
# place, say, not the one saved).
close_warnings 1 read-only-change-started
if ! grep -q "could not save its settings" "$OUT/app.log"; then
    click 400 452 # TRUMPET
    close_warnings 1 read-only-change-told
fi
grep -q "could not save its settings" "$OUT/app.log" || fail "the failed save was not told on the standard error"
click 547 452 # FLUTE: another change, not told again
sleep 3
xdotool search --name '^Warning$' >/dev/null 2>&1 && fail "a failed save was told twice"
quit_app
chmod u+w "$CONFIG"
[ "$(grep -c "could not save its settings" "$OUT/app.log")" -eq 1 ] || fail "the failed save was told more than once"
grep -q "the settings could not be saved" "$OUT/app.log" || fail "the failed save at the quit was not told"
cmp -s "$WORK/good" "$SETTINGS" || fail "the previous settings file was not kept"
echo "PASS: damaged settings"
