#!/bin/bash
# The app's command line where there is no display: --help and --version answer and a
# wrong command line is refused as the tools do it (check-tools.sh), and with no display
# to open (DISPLAY unset, empty, or naming a display nobody serves) the app says in one
# line that it needs a graphical session, naming DISPLAY, and exits 1. None of it opens
# a window or writes a file.
#
#   command-line.sh APP VERSION
set -uo pipefail

APP="$(realpath "$1")"
VERSION="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" # nothing may appear in it
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$HERE/../check-tools.sh" "$VERSION" "$APP" || fail "--help, --version and a wrong option, without a display"

for n in $(seq 150 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { UNSERVED=":$n"; break; }
done

for display in unset empty "$UNSERVED"; do
    case "$display" in
        unset) environment=(env -u DISPLAY) ;;
        empty) environment=(env DISPLAY=) ;;
        *) environment=(env DISPLAY="$display") ;;
    esac
    timeout 30 "${environment[@]}" "$APP" >"$WORK/stdout" 2>"$WORK/stderr"
    status=$?
    echo "DISPLAY $display: status $status: $(cat "$WORK/stderr")"
    [ "$status" -eq 1 ] || fail "DISPLAY $display: the app exits $status"
    [ "$(wc -l <"$WORK/stderr")" -eq 1 ] || fail "DISPLAY $display: not one line on the standard error"
    grep -q "graphical session.*DISPLAY" "$WORK/stderr" || fail "DISPLAY $display: the line does not say what is missing"
    [ ! -s "$WORK/stdout" ] || fail "DISPLAY $display: the app writes on the standard output"
done

# --help answers wherever it stands, also with a display named that cannot be opened.
DISPLAY="$UNSERVED" timeout 30 "$APP" --version --help >"$WORK/stdout" 2>&1 || fail "--help after --version exits $?"

written="$(find "$HOME" -mindepth 1)"
[ -z "$written" ] || fail "files were written: $written"

[ "$failures" -eq 0 ] && echo "PASS: the app's command line"
[ "$failures" -eq 0 ]
