#!/bin/bash
# Renders the same 10-minute solo performance with sonabrix-render and with FluidSynth's
# file renderer (FluidR3 GM, its reverb on), subtracts each program's start-up cost
# (an empty MIDI file), and prints CPU ratios and our real-time factor. Then compares
# the cost of a voice: FluidSynth with 32 held notes against 1 (reverb and chorus off)
# beside our voice benchmark.
#
#   bench/compare-fluidsynth.sh [BUILD_DIR]
set -euo pipefail

BUILD=${1:-build}
BIN="$BUILD/bin"
FONT=/usr/share/sounds/sf2/FluidR3_GM.sf2
SECONDS_LONG=600
SECONDS_HELD=120
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

for tool in sonabrix-render sonabrix-make-performance sonabrix-bench-engine; do
    [ -x "$BIN/$tool" ] || { echo "missing $BIN/$tool: build first" >&2; exit 1; }
done
command -v fluidsynth > /dev/null || { echo "fluidsynth is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$FONT" ] || { echo "missing $FONT (fluid-soundfont-gm)" >&2; exit 1; }

"$BIN/sonabrix-make-performance" --out "$WORK/solo.mid" --seconds $SECONDS_LONG
"$BIN/sonabrix-make-performance" --out "$WORK/empty.mid" --seconds 0
"$BIN/sonabrix-make-performance" --out "$WORK/held1.mid" --seconds $SECONDS_HELD --held 1
"$BIN/sonabrix-make-performance" --out "$WORK/held32.mid" --seconds $SECONDS_HELD --held 32

# CPU seconds (user + system) of a command.
cpu() {
    local TIMEFORMAT='%U %S'
    local t
    t=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
    awk '{ printf "%.3f", $1 + $2 }' <<< "$t"
}

ours() { "$BIN/sonabrix-render" --midi "$1" --out "$WORK/ours.wav" --seed 1; }
theirs() { fluidsynth -ni -q -r 44100 -F "$WORK/theirs.wav" "${@:2}" "$FONT" "$1"; }

echo "Rendering $SECONDS_LONG s of solo performance (2 runs each, best kept)..."
best() { local a b; a=$(cpu "$@"); b=$(cpu "$@"); awk -v a="$a" -v b="$b" 'BEGIN { print (a < b ? a : b) }'; }

ours_full=$(best ours "$WORK/solo.mid")
ours_empty=$(best ours "$WORK/empty.mid")
theirs_full=$(best theirs "$WORK/solo.mid")
theirs_empty=$(best theirs "$WORK/empty.mid")

awk -v of="$ours_full" -v oe="$ours_empty" -v tf="$theirs_full" -v te="$theirs_empty" -v len=$SECONDS_LONG 'BEGIN {
    ro = of - oe; rt = tf - te;
    printf "  sonabrix-render: %.2f s CPU (start-up %.2f s), render only %.2f s\n", of, oe, ro;
    printf "  fluidsynth -F:   %.2f s CPU (start-up %.2f s), render only %.2f s\n", tf, te, rt;
    printf "  whole process: fluidsynth / sonabrix = %.2f\n", tf / of;
    printf "  render only:   fluidsynth / sonabrix = %.2f\n", rt / ro;
    printf "  our real-time factor (render only, with the convolution reverb): %.0fx\n", len / ro;
}'

echo "Cost of a voice ($SECONDS_HELD s, 32 held notes against 1, reverb and chorus off)..."
held1=$(best theirs "$WORK/held1.mid" -R 0 -C 0)
held32=$(best theirs "$WORK/held32.mid" -R 0 -C 0)
ours_voice=$("$BIN/sonabrix-bench-engine" --benchmark_filter='BM_VoicesPerVoiceFrame/100$' --benchmark_format=csv 2>/dev/null \
             | awk -F, '/VoicesPerVoiceFrame/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9.e+-]+$/) v = $i } END { print v }')

awk -v h1="$held1" -v h32="$held32" -v ov="$ours_voice" -v len=$SECONDS_HELD 'BEGIN {
    fv = (h32 - h1) / (31 * len * 44100) * 1e9;
    printf "  fluidsynth: %.2f ns per voice-frame\n", fv;
    printf "  sonabrix:   %.2f ns per voice-frame (100 voices, four layers, from sonabrix-bench-engine)\n", ov;
    printf "  ratio sonabrix / fluidsynth = %.2f\n", ov / fv;
}'
