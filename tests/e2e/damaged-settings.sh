#!/bin/bash
# Damaged settings never keep the app from starting and lose nothing:
#  - a saved state nested 50,000 deep inside an otherwise good settings file is
#    ignored: the app starts on its defaults;
#  - a settings file that cannot be read at all is kept beside itself as
#    "Sonabrix.settings.damaged", the user is told, and the app starts on its defaults.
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
dismiss_warning damaged-settings-told # the settings box
dismiss_warning damaged-settings-started # the controller box, after the first load
expect_no_warning
kill -0 "$APP_PID" || fail "the app ended"
cmp -s "$WORK/original" "$SETTINGS.damaged" || fail "the damaged file was not kept as $SETTINGS.damaged"
quit_app
grep -q '<PROPERTIES>' "$SETTINGS" || fail "no new settings file"
echo "PASS: damaged settings"
