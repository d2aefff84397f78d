#!/bin/bash
# What the running app costs while nothing plays: the app on a virtual display and a
# private JACK server (dummy backend, 48,000 Hz, 64-frame blocks), its controller warning
# answered, the instrument loaded, then its CPU time sampled over a while, per thread,
# beside the floor: JACK's own example client (jack_simple_client, which only copies a
# sine to its ports) on the same server over the same seconds.
#
# Where a client sits in the server's cycle changes what it costs: the client the driver
# wakes first pays about twice what the others do for the same work (two copies of
# jack_simple_client on one server here: 2.1-3.5 % of a core first, 0.9-1.4 % after).
# So a third copy of that client (the "pacer") joins before the app, and the floor joins
# after it: the app and the floor both run behind another client, the floor last.
#
#   bench/idle-cpu.sh APP [SECONDS]        e.g. build/Sonabrix_artefacts/Release/Standalone/Sonabrix
set -euo pipefail
APP=$(realpath "$1")
MEASURE=${2:-20}
OUT=$(mktemp -d)
export JACK_RATE=48000 JACK_PERIOD=64
source "$(dirname "$0")/../tests/e2e/session.sh"

command -v jack_simple_client > /dev/null || { echo "jack_simple_client is missing (package jackd2)" >&2; exit 1; }

jack_simple_client pacer > "$OUT/pacer.log" 2>&1 &
PACER_PID=$!
PIDS+=($PACER_PID)
wait_for 10 jack_lsp pacer:output1 || fail "the pacer client did not start"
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
pacer_before=$(cpu_of_process $PACER_PID)
sleep "$MEASURE"
total_after=$(cpu_of_process $APP_PID)
floor_after=$(cpu_of_process $FLOOR_PID)
pacer_after=$(cpu_of_process $PACER_PID)

echo "idle CPU of $(basename "$APP") over ${MEASURE} s at 48000 Hz, 64-frame blocks:"
for t in /proc/$APP_PID/task/*; do
    used=$(( $(cpu_of "$t") - ${before[$t]:-0} ))
    [ "$used" -gt 0 ] || continue
    awk -v u="$used" -v s="$MEASURE" -v name="$(cat "$t/comm")" -v tid="$(basename "$t")" \
        'BEGIN { printf "  thread %-8s %-20s %6.3f %% of a core\n", tid, name, 100 * u / 1e9 / s }'
done
awk -v u="$((total_after - total_before))" -v f="$((floor_after - floor_before))" -v p="$((pacer_after - pacer_before))" -v s="$MEASURE" 'BEGIN {
    printf "  whole app                     %6.3f %% of a core\n", 100 * u / 1e9 / s;
    printf "  jack_simple_client            %6.3f %% of a core (the same server, the same seconds)\n", 100 * f / 1e9 / s;
    printf "  (the pacer, woken first       %6.3f %% of a core)\n", 100 * p / 1e9 / s;
    printf "  app / jack_simple_client      %6.2f\n", (f > 0 ? u / f : 0);
}'
rm -rf "$OUT"
