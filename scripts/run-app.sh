#!/bin/sh
# Starts the app. Where the machine has no audio device (a server, a container, a
# virtual machine without a sound card) it first starts a JACK server on JACK's dummy
# backend for this run, so the app still plays (into nothing) and can be tried; the
# server ends with the app. On a desktop the real devices are used and nothing extra
# starts.
set -eu

APP="$1"
shift

has_audio_device() {
    # ALSA playback devices (PipeWire and PulseAudio desktops have them too) or a
    # JACK server that is already running.
    ls /dev/snd/pcmC*D*p >/dev/null 2>&1 && return 0
    command -v jack_lsp >/dev/null 2>&1 && jack_lsp >/dev/null 2>&1 && return 0
    return 1
}

if has_audio_device || ! command -v jackd >/dev/null 2>&1; then
    exec "$APP" "$@"
fi

echo "No audio device found: starting a JACK server on the dummy backend for this run"
echo "(the app plays into it and nothing is heard; it stops when the app quits)."
JACK_NO_AUDIO_RESERVATION=1 jackd --silent -d dummy -r 44100 -p 512 >/dev/null 2>&1 &
JACK_PID=$!
APP_PID=""
stop() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
    kill "$JACK_PID" 2>/dev/null
    wait 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Give the server a moment to accept clients before the app looks for devices.
for _ in 1 2 3 4 5 6 7 8 9 10; do
    jack_lsp >/dev/null 2>&1 && break
    sleep 0.3
done

"$APP" "$@" &
APP_PID=$!
status=0
wait "$APP_PID" || status=$?
APP_PID=""
exit "$status"
