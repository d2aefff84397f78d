#!/bin/bash
# Runs every benchmark against a built tree and prints the figures we track:
# archive opening, instrument loads (time and peak memory), voices and reverb, and the
# side-by-side comparison with FluidSynth.
#
#   bench/run-benchmarks.sh [BUILD_DIR]
set -euo pipefail

BUILD=${1:-build}
BIN="$BUILD/bin"
HERE=$(dirname "$0")

echo "== Opening a 150 MB archive =="
"$BIN/sonabrix-bench-archive"

echo "== Loading each instrument of the built sound set =="
"$BIN/sonabrix-bench-load"

echo "== Memory of one processor, then five in one process, every instrument played =="
"$BIN/sonabrix-load-memory" 5

echo "== Voices and reverb =="
"$BIN/sonabrix-bench-engine"

echo "== Side by side with FluidSynth =="
"$HERE/compare-fluidsynth.sh" "$BUILD"
