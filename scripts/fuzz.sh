#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) in build-fuzz and runs
# each for a while over its own working corpus, seeded from tests/fuzz/corpus.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     targets: archive state midi smf settings scala sfz
#
# FUZZ_PARALLEL=2 runs two targets at a time; FUZZ_BUILD_DIR picks another tree.
# Inputs that crash land in build-fuzz/artifacts/<target>/, the logs in build-fuzz/logs/.
# Exit status: non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(archive state midi smf settings scala sfz)
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
PARALLEL=${FUZZ_PARALLEL:-1}

case "$SECONDS_PER_TARGET" in
    ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [archive|state|midi|smf|settings ...]" >&2; exit 2 ;;
esac

for t in "${TARGETS[@]}"; do
    [ -d "tests/fuzz/corpus/$t" ] || { echo "fuzz.sh: unknown target '$t' (archive, state, midi, smf, settings)" >&2; exit 2; }
done

# libFuzzer comes with clang's runtime libraries; check that a fuzzer actually links.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput (const unsigned char*, unsigned long) { return 0; }' > "$probe/probe.cpp"
if ! command -v clang++ > /dev/null || ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2> /dev/null; then
    echo "fuzz.sh: needs clang with libFuzzer: sudo apt-get install clang libfuzzer-14-dev" >&2
    exit 2
fi

if ! grep -q '^SONABRIX_BUILD_FUZZERS:BOOL=ON' "$BUILD/CMakeCache.txt" 2> /dev/null; then
    flags="-fsanitize=fuzzer-no-link,address,undefined"
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DSONABRIX_BUILD_FUZZERS=ON -DSONABRIX_BUILD_BENCHMARKS=OFF -DSONABRIX_BUILD_SOUNDSET=OFF -DBUILD_TESTING=OFF
fi
cmake --build "$BUILD" -j2 --target sonabrix-fuzzers

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1:suppressions=$(pwd)/tests/fuzz/ubsan.supp}

mkdir -p "$BUILD/logs"

# Seeds encrypted with this tree's own key, next to what earlier runs found.
"$BUILD/fuzz/sonabrix-fuzz-seeds" "$BUILD/corpus" > "$BUILD/logs/seeds.log" 2>&1 ||
    { echo "fuzz.sh: writing the seeds failed (see $BUILD/logs/seeds.log)" >&2; exit 2; }

run_target() {
    local t=$1
    local work="$BUILD/corpus/$t" artifacts="$BUILD/artifacts/$t/"
    local options=()
    mkdir -p "$work" "$artifacts"
    # Archives longer than the reader's 64 KiB chunk reach its chunk boundaries.
    [ "$t" != archive ] || options+=(-max_len=70000)
    local began=$SECONDS rc=0
    # New inputs go to the working corpus (first folder); the committed seeds are only read.
    "$BUILD/fuzz/sonabrix-fuzz-$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=20 -print_final_stats=1 "${options[@]}" \
        -artifact_prefix="$artifacts" "$work" "tests/fuzz/corpus/$t" > "$BUILD/logs/$t.log" 2>&1 || rc=$?
    echo $((SECONDS - began)) > "$BUILD/logs/$t.seconds"
    return $rc
}

declare -A status
pids=()
names=()
for t in "${TARGETS[@]}"; do
    echo "fuzzing $t for ${SECONDS_PER_TARGET}s (log: $BUILD/logs/$t.log)"
    run_target "$t" &
    pids+=($!)
    names+=("$t")

    while [ "$(jobs -rp | wc -l)" -ge "$PARALLEL" ]; do
        sleep 1
    done
done

for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then status[${names[$i]}]=0; else status[${names[$i]}]=$?; fi
done

found=0
printf '\n%-8s %12s %9s %8s  %s\n' target runs exec/s seconds result
for t in "${TARGETS[@]}"; do
    log="$BUILD/logs/$t.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    took=$(cat "$BUILD/logs/$t.seconds" 2> /dev/null || true)
    if [ "${status[$t]}" -eq 0 ]; then
        result="nothing found"
    elif [ "${status[$t]}" -eq 72 ] && grep -q 'run interrupted' "$log" && ! grep -q 'Test unit written' "$log"; then
        result="interrupted, nothing found" # libFuzzer's exit status after SIGINT
    else
        found=1
        result="FOUND (exit ${status[$t]}): $(grep -m1 -E 'ERROR:|invariant violated|runtime error|Test unit written' "$log" || echo "see $log")"
        artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
        [ -z "$artifact" ] || result="$result; input: $artifact"
    fi
    printf '%-8s %12s %9s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "${took:-?}" "$result"
done

exit $found
