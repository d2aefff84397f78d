#!/bin/sh
# Builds the tests with ThreadSanitizer in their own tree and runs the ones where
# threads meet: loading, or closing the window, while the audio thread renders. JUCE-internal reports are
# suppressed in tests/tsan.supp, each with its reason; ours must be clean.
#
#   scripts/tsan-check.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build-tsan}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DSONABRIX_BUILD_BENCHMARKS=OFF -DSONABRIX_BUILD_SOUNDSET=OFF
cmake --build "$BUILD" -j2 --target sonabrix-tests

TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 suppressions=$(pwd)/tests/tsan.supp" \
    "$BUILD/tests/sonabrix-tests" --gtest_filter='Realtime.*:LoadingTest.*:EditorTest.ClosingWhileBlocksRenderIsSafe:Plugin.*:Keyboard.NotesFromTheAudioThread*'
