#!/bin/bash
# What the running app costs while nothing plays: the app on a virtual display and a
# private JACK server (dummy backend, 48,000 Hz, 64-frame blocks), its controller warning
# answered, the instrument loaded, then its CPU time sampled over a while, per thread,
# beside the floor: JACK's own example client (jack_simple_client, which only copies a
# sine to its ports) on the same server over the same seconds.
#
#   bench/idle-cpu.sh APP [SECONDS]        e.g. build/Sonabrix_artefacts/Release/Standalone/Sonabrix
set -euo pipefail
APP=$(realpath "$1")
MEASURE=${2:-20}
OUT=$(mktemp -d)
export JACK_RATE=48000 JACK_PERIOD=64
source "$(dirname "$0")/../tests/e2e/session.sh"

command -v jack_simple_client > /dev/null || { echo "jack_simple_client is missing (package jackd2)" >&2; exit 1; }

start_app
dismiss_warning idle-warning
jack_simple_client > "$OUT/simple-client.log" 2>&1 &
FLOOR_PID=$!
PIDS+=($FLOOR_PID)
# Past the reverb's tail (about 2 s) after the load, so the app is truly idle.
sleep 5

# CPU time in nanoseconds, as the scheduler counts it (finer than the clock ticks of
# /proc/PID/stat): of one thread, and of every thread of a process.
cpu_of() { awk '{ print $1 }' "$1/schedstat" 2>/dev/null || echo 0; }
cpu_of_process() { local sum=0 t; for t in /proc/$1/task/*; do sum=$((sum + $(cpu_of "$t"))); done; echo $sum; }

declare -A before
for t in /proc/$APP_PID/task/*; do before[$t]=$(cpu_of "$t"); done
total_before=$(cpu_of_process $APP_PID)
floor_before=$(cpu_of_process $FLOOR_PID)
sleep "$MEASURE"
total_after=$(cpu_of_process $APP_PID)
floor_after=$(cpu_of_process $FLOOR_PID)

echo "idle CPU of $(basename "$APP") over ${MEASURE} s at 48000 Hz, 64-frame blocks:"
for t in /proc/$APP_PID/task/*; do
    used=$(( $(cpu_of "$t") - ${before[$t]:-0} ))
    [ "$used" -gt 0 ] || continue
    awk -v u="$used" -v s="$MEASURE" -v name="$(cat "$t/comm")" -v tid="$(basename "$t")" \
        'BEGIN { printf "  thread %-8s %-20s %6.3f %% of a core\n", tid, name, 100 * u / 1e9 / s }'
done
awk -v u="$((total_after - total_before))" -v f="$((floor_after - floor_before))" -v s="$MEASURE" 'BEGIN {
    printf "  whole app                     %6.3f %% of a core\n", 100 * u / 1e9 / s;
    printf "  jack_simple_client            %6.3f %% of a core (the same server, the same seconds)\n", 100 * f / 1e9 / s;
    printf "  app / jack_simple_client      %6.2f\n", (f > 0 ? u / f : 0);
}'
rm -rf "$OUT"
