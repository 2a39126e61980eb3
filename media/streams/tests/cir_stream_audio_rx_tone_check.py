#!/usr/bin/env python3
"""Measures a played tone in a 16-bit mono WAV file with numpy.

Usage: cir_stream_audio_rx_tone_check.py FILE FROM_S TO_S

Prints one line: "freq=<Hz> level=<dBFS> quiet_ms=<ms>" over [FROM_S, TO_S):
the frequency of the spectrum's peak (Hann window, peak refined by the
parabola through its neighbours), the level in dBFS of a sine (a full-scale
sine is 0 dBFS: 20 log10(rms x sqrt 2)), and the longest run of 5 ms
blocks whose own level lies below -60 dBFS.
"""
import sys
import wave

import numpy as np


def main():
    path, start, stop = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            print("expected 16-bit mono", file=sys.stderr)
            return 2
        rate = w.getframerate()
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    x = x[int(start * rate):int(stop * rate)]
    if len(x) < rate // 10:
        print("too short", file=sys.stderr)
        return 2

    spec = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    k = int(np.argmax(spec[1:-1])) + 1
    a, b, c = np.log(spec[k - 1:k + 2] + 1e-300)
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
    freq = (k + shift) * rate / len(x)

    def dbfs(v):
        rms = np.sqrt(np.mean(v * v))
        return 20 * np.log10(rms * np.sqrt(2) + 1e-12)

    block = rate // 200
    quiet = run = 0
    for i in range(0, len(x) - block + 1, block):
        run = run + 1 if dbfs(x[i:i + block]) < -60 else 0
        quiet = max(quiet, run)
    print("freq=%.3f level=%.3f quiet_ms=%d" % (freq, dbfs(x), quiet * 5))
    return 0


if __name__ == "__main__":
    sys.exit(main())
