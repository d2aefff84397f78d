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

# Both clients' process threads (the ones that wake once a period) run about as often;
# what each wake costs tells the work in the callback from what the system adds around
# it. The mean hides rare long wakes (on a virtual machine, the virtual CPU stalled while
# the thread ran), so where perf may record the scheduler, its quantiles are printed too.
busiest_thread() { # pid: the thread that was switched to most
    for t in /proc/$1/task/*; do echo "$(awk '{ print $3 }' "$t/schedstat") $(basename "$t")"; done | sort -n | tail -1 | cut -d' ' -f2
}
APP_JACK=$(busiest_thread $APP_PID)
FLOOR_JACK=$(busiest_thread $FLOOR_PID)
if command -v perf > /dev/null && perf sched record -o "$OUT/sched.data" -- sleep 5 > /dev/null 2>&1; then
    perf sched timehist -i "$OUT/sched.data" 2>/dev/null > "$OUT/timehist.txt" || true
    echo "CPU per wake of the process thread over 5 s (microseconds):"
    for pair in "app:$APP_JACK" "jack_simple_client:$FLOOR_JACK"; do
        grep "\[${pair#*:}/" "$OUT/timehist.txt" | awk '{ print $NF * 1000 }' | sort -n | awk -v name="${pair%%:*}" '
            { v[NR] = $1; sum += $1 }
            END { if (NR > 0) printf "  %-20s wakes %5d  median %6.1f  90 %% %6.1f  99 %% %7.1f  mean %6.1f\n",
                                     name, NR, v[int(NR * 0.5) + 1], v[int(NR * 0.9) + 1], v[int(NR * 0.99) + 1], sum / NR }'
    done
else
    echo "(perf may not record the scheduler here: per-wake quantiles skipped)"
fi
rm -rf "$OUT"
