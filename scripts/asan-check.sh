#!/bin/sh
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer in their own
# tree and runs them. Any report not suppressed in tests/ubsan.supp or tests/lsan.supp
# (JUCE only, each with its reason) fails the build or the run.
#
#   scripts/asan-check.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build-asan}

# UBSan checks stay recoverable when compiled: an unrecoverable check dies even when
# its report is suppressed. halt_on_error=1 below still stops at the first one kept.
FLAGS="-fsanitize=address,undefined -fsanitize-recover=undefined -fno-omit-frame-pointer"

# Exported for the build as well: the packer runs and the test listing are checked too.
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 strict_init_order=1 check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 report_error_type=1 suppressions=$(pwd)/tests/ubsan.supp"
export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp print_suppressions=0"

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DSONABRIX_BUILD_BENCHMARKS=OFF -DSONABRIX_BUILD_SOUNDSET=OFF
cmake --build "$BUILD" -j2 --target sonabrix-tests

# This tree packs an empty archive (no sound set rendered): the tests that read or
# render the real recordings cannot run here.
NEEDS_SOUND_SET="SoundSet.*:RenderedSound.HeldNotesAreInTuneOnEveryInstrument:RenderedSound.AFullBendRaisesTwoSemitones"
NEEDS_SOUND_SET="$NEEDS_SOUND_SET:RenderedSound.ExpressionRaisesLevelAndBrightnessSmoothly:RenderedSound.ALegatoPhraseHasNoGapsOrClicks"
NEEDS_SOUND_SET="$NEEDS_SOUND_SET:RenderedSound.ASavedStateChoosesTheInstrumentAndTheReverb:RenderedSound.BothReverbPathsGiveTheSameFileInTime"
"$BUILD/tests/sonabrix-tests" --gtest_filter="-$NEEDS_SOUND_SET"
