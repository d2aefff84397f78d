#!/bin/bash
# The VST3 plug-in in a host of our own (JUCE's VST3 hosting, none of the plug-in's
# code): two instances, notes at their pitch and silence after them, saved and restored
# states, one instance removed while the other plays, and the editor on a virtual
# display; then a bundle without its archive, which must leave the host running and
# silent and say why in its editor. Screenshots land in OUT. Under an ordinary account
# (SONABRIX_E2E_ACCOUNT=ordinary, see session.sh) only the first check runs.
#
# Usage: vst3-host.sh HOST_CHECK VST3_BUNDLE OUT
set -euo pipefail

HOST_CHECK="$1"
BUNDLE="$(cd "$2" && pwd)"
OUT="$3"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$OUT"
rm -f "$OUT"/vst3-*

APP=""
ACCOUNT_REACH=("$BUNDLE" "$HOST_CHECK")
# shellcheck source=session.sh
. "$HERE/session.sh"

# Runs the host check; when its editor is up, takes the screenshot NAME.
run_check() { # name bundle args...
    local name="$1" bundle="$2"; shift 2
    local log="$OUT/vst3-$name.log"
    "${ACCOUNT[@]}" "$HOST_CHECK" "$bundle" "$@" --show-editor 3 >"$log" 2>"$OUT/vst3-$name.stderr" &
    local pid=$!
    PIDS+=($pid)
    editor_up_or_gone() { grep -q "^editor shown" "$log" || ! kill -0 "$pid"; }
    if wait_for 120 editor_up_or_gone && grep -q "^editor shown" "$log"; then
        sleep 1.5
        shot "vst3-$name"
    fi
    local rc=0
    wait "$pid" || rc=$?
    cat "$log"
    [ "$rc" -eq 0 ] || fail "the VST3 host check ($name) failed (status $rc): $(tail -3 "$OUT/vst3-$name.stderr")"
}

step "two instances, notes, states, one removed while the other plays"
run_check plays "$BUNDLE"
if [ "$E2E_ACCOUNT" = ordinary ]; then
    echo "PASS (as an ordinary account)"
    exit 0
fi

step "a bundle without its archive"
mkdir -p "$WORK/missing"
cp -r "$BUNDLE" "$WORK/missing/"
rm -rf "$WORK/missing/$(basename "$BUNDLE")/Contents/Resources"
run_check missing-archive "$WORK/missing/$(basename "$BUNDLE")" --missing-archive

echo "PASS"
