#!/bin/bash
# The settings are saved a moment after a change, not only when the app quits: an
# instrument picked, the app killed (SIGKILL) 5 s later, and the next start shows that
# instrument, from a settings file that reads whole.
#
# The views of both instruments are taken first (each picked, and its load awaited), so
# that the restarted window can be told from the one that restored nothing.
#
#   kill-after-change.sh APP OUTDIR
set -euo pipefail

APP="$(realpath "$1")"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$OUT"
rm -f "$OUT"/kill-*.png

source "$HERE/session.sh"

loading_done() { ! xdotool search --name '^Loading the instrument$' >/dev/null 2>&1; }
pick() { # cell x in the artwork's names, screenshot name
    click "$1" 452
    sleep 0.5
    wait_for 60 loading_done || fail "the load did not end"
    xdotool mousemove 5 5
    sleep 0.3
    shot "$2"
}
view() { convert "$OUT/$1.png" -crop "720x420+$EX+$EY" +repage -resize 36x21! -depth 4 txt:- | md5sum; }

step "the views of the trumpet and the clarinet"
start_app
dismiss_warning kill-01-warning
pick 400 kill-02-trumpet
pick 119 kill-03-clarinet
[ "$(view kill-02-trumpet)" != "$(view kill-03-clarinet)" ] || fail "the two instruments look alike"

step "the trumpet picked, then SIGKILL 5 s later"
click 400 452
sleep 5
kill -KILL "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
[ "$(saved_instrument)" = 2 ] || fail "the settings do not hold the trumpet"

step "the next start shows the trumpet"
start_app
dismiss_warning kill-04-warning-again
wait_for 60 loading_done || fail "the load did not end"
xdotool mousemove 5 5
sleep 0.3
shot kill-05-restarted
[ "$(view kill-05-restarted)" = "$(view kill-02-trumpet)" ] || fail "the restarted window does not show the trumpet"
click_close_button
wait_for 15 window_gone || fail "the window did not close"
wait "$APP_PID" || fail "the app did not quit cleanly"
echo "PASS: a change outlives a kill 5 s later"
