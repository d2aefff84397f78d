#!/bin/bash
# sonabrix-render against FluidSynth's file renderer (fluidsynth -F), side by side in one
# run, on a generated 10-minute solo and on a 1-minute piece where start-up dominates:
#
#   start-up       the whole process on a MIDI file with no notes (2 s of tail)
#   whole          the whole process on the piece, wall clock and CPU
#   render only    whole minus start-up, and the real-time factor it gives
#   peak memory    the largest resident size; for us also above the empty render's
#                  (the loaded instrument), which the render itself adds
#
# Our renderer runs twice more through the app's own path (--live-reverb, the device's
# zero-latency reverb and its worker threads) at the small blocks a wind player sets, 64
# and 32 frames; their CPU time without start-up (all threads) is set against
# FluidSynth's on the same solo.
#
# Each figure is the best of two runs. FluidSynth renders with the MuseScore soundfont
# (its reverb and chorus on, as shipped) and, for reference, with FluidR3 GM. Then the
# cost of a voice: FluidSynth with 32 held notes against 1 beside our voice benchmark.
#
#   bench/compare-fluidsynth.sh [BUILD_DIR]
set -euo pipefail

BUILD=${1:-build}
BIN="$BUILD/bin"
MUSESCORE=/usr/share/sounds/sf3/MuseScore_General.sf3
FLUIDR3=/usr/share/sounds/sf2/FluidR3_GM.sf2
SECONDS_LONG=600
SECONDS_SHORT=60
SECONDS_HELD=120
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

for tool in sonabrix-render sonabrix-make-performance sonabrix-bench-engine; do
    [ -x "$BIN/$tool" ] || { echo "missing $BIN/$tool: build first" >&2; exit 1; }
done
command -v fluidsynth > /dev/null || { echo "fluidsynth is not installed (scripts/install-deps.sh)" >&2; exit 1; }
for font in "$MUSESCORE" "$FLUIDR3"; do
    [ -f "$font" ] || { echo "missing $font (musescore-general-soundfont, fluid-soundfont-gm)" >&2; exit 1; }
done

"$BIN/sonabrix-make-performance" --out "$WORK/long.mid" --seconds $SECONDS_LONG
"$BIN/sonabrix-make-performance" --out "$WORK/short.mid" --seconds $SECONDS_SHORT
"$BIN/sonabrix-make-performance" --out "$WORK/empty.mid" --seconds 0
"$BIN/sonabrix-make-performance" --out "$WORK/held1.mid" --seconds $SECONDS_HELD --held 1
"$BIN/sonabrix-make-performance" --out "$WORK/held32.mid" --seconds $SECONDS_HELD --held 32

# "wall cpu peak_kb" of one run of a command (its output thrown away).
measure() {
    /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" "$@" > /dev/null 2>&1
    awk '{ printf "%.3f %.3f %d", $1, $2 + $3, $4 }' "$WORK/time"
}

# The better of two runs by wall clock.
best() {
    local a b
    a=$(measure "$@")
    b=$(measure "$@")
    awk -v a="$a" -v b="$b" 'BEGIN { split(a, x, " "); split(b, y, " "); print (x[1] <= y[1] ? a : b) }'
}

declare -A result
row() {
    local name=$1; shift
    echo "  measuring $name..." >&2
    result[$name,empty]=$(best "$@" "$WORK/empty.mid")
    result[$name,long]=$(best "$@" "$WORK/long.mid")
    result[$name,short]=$(best "$@" "$WORK/short.mid")
}

echo "Rendering a ${SECONDS_LONG} s solo and a ${SECONDS_SHORT} s piece (best of 2 runs each)..."
# Each command takes the MIDI file last.
row "sonabrix-render" "$BIN/sonabrix-render" --out "$WORK/ours.wav" --seed 1 --midi
row "sonabrix-render --live-reverb" "$BIN/sonabrix-render" --out "$WORK/ours.wav" --seed 1 --live-reverb --midi
row "live reverb, 64-frame blocks" "$BIN/sonabrix-render" --out "$WORK/ours.wav" --seed 1 --live-reverb --block 64 --midi
row "live reverb, 32-frame blocks" "$BIN/sonabrix-render" --out "$WORK/ours.wav" --seed 1 --live-reverb --block 32 --midi
row "fluidsynth -F, MuseScore" fluidsynth -ni -q -r 44100 -F "$WORK/theirs.wav" "$MUSESCORE"
row "fluidsynth -F, FluidR3 GM" fluidsynth -ni -q -r 44100 -F "$WORK/theirs.wav" "$FLUIDR3"

printf '\n%-30s %9s | %9s %9s %10s %8s | %9s %9s | %9s %9s\n' \
    "" "start-up" "10 min:" "whole" "render" "x real" "1 min:" "whole" "peak MB" "+render"
printf '%-30s %9s | %9s %9s %10s %8s | %9s %9s | %9s %9s\n' \
    "" "wall s" "CPU s" "wall s" "only s" "time" "CPU s" "wall s" "" "MB"
ROWS=("sonabrix-render" "sonabrix-render --live-reverb" "live reverb, 64-frame blocks" "live reverb, 32-frame blocks"
      "fluidsynth -F, MuseScore" "fluidsynth -F, FluidR3 GM")
for name in "${ROWS[@]}"; do
    awk -v n="$name" -v e="${result[$name,empty]}" -v l="${result[$name,long]}" -v s="${result[$name,short]}" -v len=$SECONDS_LONG 'BEGIN {
        split(e, E, " "); split(l, L, " "); split(s, S, " ");
        render = L[1] - E[1];
        factor = render > 0 ? sprintf("%.0fx", len / render) : "-";
        printf "%-30s %9.2f | %9.2f %9.2f %10.2f %8s | %9.2f %9.2f | %9.0f %9.0f\n",
               n, E[1], L[2], L[1], render, factor, S[2], S[1], L[3] / 1024, (L[3] - E[3]) / 1024;
    }'
done

awk -v o="${result[sonabrix-render,long]}" -v oe="${result[sonabrix-render,empty]}" \
    -v f="${result[fluidsynth -F, MuseScore,long]}" -v fe="${result[fluidsynth -F, MuseScore,empty]}" \
    -v os="${result[sonabrix-render,short]}" -v fs="${result[fluidsynth -F, MuseScore,short]}" 'BEGIN {
    split(o, ours, " "); split(oe, oursEmpty, " "); split(f, theirs, " "); split(fe, theirsEmpty, " ");
    split(os, oursShort, " "); split(fs, theirsShort, " ");
    printf "\nrender only, fluidsynth (MuseScore) / sonabrix-render: %.2f\n", (theirs[1] - theirsEmpty[1]) / (ours[1] - oursEmpty[1]);
    printf "whole process on the 1-minute piece, fluidsynth (MuseScore) / sonabrix-render: %.2f\n", theirsShort[1] / oursShort[1];
}'

echo
echo "CPU time without start-up (all threads, the ${SECONDS_LONG} s solo), against FluidSynth (MuseScore):"
for name in "${ROWS[@]}"; do
    awk -v n="$name" -v e="${result[$name,empty]}" -v l="${result[$name,long]}" \
        -v fe="${result[fluidsynth -F, MuseScore,empty]}" -v fl="${result[fluidsynth -F, MuseScore,long]}" -v len=$SECONDS_LONG 'BEGIN {
        split(e, E, " "); split(l, L, " "); split(fe, FE, " "); split(fl, FL, " ");
        cpu = L[2] - E[2]; theirs = FL[2] - FE[2];
        printf "  %-30s %8.2f s CPU %8.0fx real time %8.2fx FluidSynth\n", n, cpu, (cpu > 0 ? len / cpu : 0), (theirs > 0 ? cpu / theirs : 0);
    }'
done

echo
echo "Where our start-up goes (one run):"
"$BIN/sonabrix-render" --out "$WORK/ours.wav" --midi "$WORK/empty.mid" --timings 2>&1 >/dev/null | sed -n 's/^timing: /  /p'

echo
echo "Cost of a voice ($SECONDS_HELD s, 32 held notes against 1, FluidR3 GM, reverb and chorus off)..."
cpu() { measure "$@" | awk '{ print $2 }'; }
held1=$(cpu fluidsynth -ni -q -r 44100 -F "$WORK/theirs.wav" -R 0 -C 0 "$FLUIDR3" "$WORK/held1.mid")
held32=$(cpu fluidsynth -ni -q -r 44100 -F "$WORK/theirs.wav" -R 0 -C 0 "$FLUIDR3" "$WORK/held32.mid")
ours_voice=$("$BIN/sonabrix-bench-engine" --benchmark_filter='BM_VoicesPerVoiceFrame/100$' --benchmark_format=csv 2>/dev/null \
             | awk -F, '/VoicesPerVoiceFrame/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9.e+-]+$/) v = $i } END { print v }')

awk -v h1="$held1" -v h32="$held32" -v ov="$ours_voice" -v len=$SECONDS_HELD 'BEGIN {
    fv = (h32 - h1) / (31 * len * 44100) * 1e9;
    printf "  fluidsynth: %.2f ns per voice-frame\n", fv;
    printf "  sonabrix:   %.2f ns per voice-frame (100 voices, four layers, from sonabrix-bench-engine)\n", ov;
    printf "  ratio sonabrix / fluidsynth = %.2f\n", ov / fv;
}'
