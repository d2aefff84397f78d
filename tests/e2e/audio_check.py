#!/usr/bin/env python3
"""Measures a 16-bit WAV recording: level of its loudest half second and the pitch of
its steadiest part. Prints 'level_db=... pitch_hz=...'; used by the window test.
With a second argument T (seconds) it also prints the peak from T to the end as
'tail_peak_db=...', for silence after the notes. It always prints 'sounding_s=...':
the longest unbroken stretch whose 50 ms windows all lie within 12 dB of the loudest
half second, for a held note that must not stop early; and 'room_db=...': the level of
the half second from 0.25 s after that stretch ends, against the loudest half second,
where the room's tail rings after a note (about -30 dB with the default reverb, under
-60 dB dry); and 'steady_pitch_hz=...': the median pitch of the held note, for comparing
the tuning of two takes.""" 

import math
import struct
import sys
import wave


def read_mono(path):
    with wave.open(path, "rb") as w:
        channels, width, rate, frames = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
        if width != 2:
            raise SystemExit(f"{path}: expected 16-bit samples")
        raw = w.readframes(frames)
    values = struct.unpack("<%dh" % (len(raw) // 2), raw)
    mono = [sum(values[i:i + channels]) / (channels * 32768.0) for i in range(0, len(values), channels)]
    return mono, rate


def loudest_window(samples, rate, seconds=0.5):
    n = int(rate * seconds)
    step = n // 4
    best, best_start = 0.0, 0
    for start in range(0, max(1, len(samples) - n), step):
        energy = sum(v * v for v in samples[start:start + n]) / n
        if energy > best:
            best, best_start = energy, start
    return best_start, (10.0 * math.log10(best) if best > 0 else -200.0)


def pitch(samples, rate, start, length=4096, low_hz=60.0, high_hz=1500.0):
    """Cumulative-mean-normalised difference (as in YIN): the first dip below 0.15,
    else the deepest one, refined by a parabola."""
    x = samples[start:start + 2 * length]
    if len(x) < 2 * length:
        return 0.0
    min_lag, max_lag = int(rate / high_hz), int(rate / low_hz)
    d = [0.0] * (max_lag + 2)
    for lag in range(1, max_lag + 2):
        d[lag] = sum((x[i] - x[i + lag]) ** 2 for i in range(0, length, 2))
    cmnd = [1.0] * len(d)
    running = 0.0
    for lag in range(1, len(d)):
        running += d[lag]
        cmnd[lag] = d[lag] * lag / running if running > 0 else 1.0
    chosen = None
    for lag in range(min_lag, max_lag + 1):
        if cmnd[lag] < 0.15 and cmnd[lag] <= cmnd[lag + 1]:
            chosen = lag
            break
    if chosen is None:
        chosen = min(range(min_lag, max_lag + 1), key=lambda k: cmnd[k])
    a, b, c = cmnd[chosen - 1], cmnd[chosen], cmnd[chosen + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
    return rate / (chosen + shift)


def steady_pitch(samples, rate, near_hz, level, windows=12):
    """The median pitch of windows spread over the held part of the first note (from
    0.3 s to 1.2 s after it starts), each searched within a fifth of near_hz: the
    instrument's slow drift and the single window's error average out, so two takes of
    one recording compare to a cent or so."""
    block = int(0.01 * rate)
    onset = next((i for i in range(0, len(samples) - block, block)
                  if level_db(samples[i:i + block]) > level - 30.0), None)
    if onset is None or near_hz <= 0:
        return 0.0
    first, last = onset + int(0.3 * rate), onset + int(1.2 * rate)
    step = max(1, (last - first) // (windows - 1))
    found = []
    for k in range(windows):
        hz = pitch(samples, rate, first + k * step, 2048, near_hz / 1.5, near_hz * 1.5)
        if hz > 0:
            found.append(hz)
    found.sort()
    return found[len(found) // 2] if found else 0.0


def longest_sounding(samples, rate, threshold_db, seconds=0.05):
    """The stretch's length in seconds and the sample where it ends."""
    n = int(rate * seconds)
    best = run = 0
    end = 0
    for start in range(0, len(samples) - n + 1, n):
        energy = sum(v * v for v in samples[start:start + n]) / n
        loud = energy > 0 and 10.0 * math.log10(energy) > threshold_db
        run = run + 1 if loud else 0
        if run > best:
            best, end = run, start + n
    return best * seconds, end


def level_db(samples):
    energy = sum(v * v for v in samples) / len(samples) if samples else 0.0
    return 10.0 * math.log10(energy) if energy > 0 else -200.0


def main():
    samples, rate = read_mono(sys.argv[1])
    start, level = loudest_window(samples, rate)
    hz = pitch(samples, rate, start + int(0.1 * rate)) if level > -60 else 0.0
    sounding, end = longest_sounding(samples, rate, level - 12.0)
    steady = steady_pitch(samples, rate, hz, level) if hz > 0 else 0.0
    line = f"level_db={level:.1f} pitch_hz={hz:.1f} steady_pitch_hz={steady:.3f} sounding_s={sounding:.2f}"
    if len(sys.argv) > 2:
        tail = samples[int(float(sys.argv[2]) * rate):]
        peak = max((abs(v) for v in tail), default=0.0)
        line += f" tail_peak_db={20.0 * math.log10(peak) if peak > 0 else -200.0:.1f}"
    room = samples[end + int(0.25 * rate):end + int(0.75 * rate)]
    room_level = level_db(room)
    line += f" room_db={room_level - level if room_level > -200.0 else -200.0:.1f}"
    print(line)


if __name__ == "__main__":
    main()
