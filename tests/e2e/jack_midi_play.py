#!/usr/bin/env python3
"""Plays a few MIDI events into a JACK client's MIDI input, at exact times from the
moment it is connected, then waits.

Usage: jack_midi_play.py CLIENT SECONDS EVENT...   with EVENT = TIME:on:NOTE | TIME:off:NOTE
The client's first MIDI input port is used. Exits non-zero when it has none."""

import sys
import threading

import jack


def main():
    target, seconds, texts = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
    events = []
    for text in texts:
        time, kind, note = text.split(":")
        status = 0x90 if kind == "on" else 0x80
        events.append((float(time), bytes([status, int(note), 100 if kind == "on" else 0])))
    events.sort()

    client = jack.Client("sonabrix-midi-player", no_start_server=True)
    out = client.midi_outports.register("out")
    rate = client.samplerate
    pending = [(int(t * rate), data) for t, data in events]
    clock = {"frame": None}
    done = threading.Event()

    @client.set_process_callback
    def process(frames):
        out.clear_buffer()
        if clock["frame"] is None:
            return
        start = clock["frame"]
        while pending and pending[0][0] < start + frames:
            at, data = pending.pop(0)
            out.write_midi_event(max(0, at - start), data)
        clock["frame"] = start + frames
        if not pending:
            done.set()

    with client:
        inputs = client.get_ports(target + ":", is_midi=True, is_input=True)
        if not inputs:
            sys.exit(f"{target} has no MIDI input")
        client.connect(out, inputs[0])
        clock["frame"] = 0
        done.wait(seconds + 5)
        threading.Event().wait(max(0.0, seconds - events[-1][0]) if events else seconds)


if __name__ == "__main__":
    main()
