#!/usr/bin/env python3
"""Levels of known tones in a 16-bit mono WAV file, measured with numpy.

Usage: cir_stream_audio_rx_mix_tones.py FILE FROM_S TO_S WINDOW_S FREQ...

With WINDOW_S 0: prints, for each frequency, the level over [FROM_S, TO_S)
in dBFS of a sine (a full-scale sine is 0 dBFS). With a window: prints the
level of the first frequency in each window of that length. A level is the
amplitude of the signal's projection onto the cosine and sine of the
frequency (a lock-in measure: tones of whole cycles in the span do not leak
into each other).
"""
import sys
import wave

import numpy as np


def level(x, rate, freq):
    t = np.arange(len(x)) / rate
    a = 2.0 * np.mean(x * np.cos(2 * np.pi * freq * t))
    b = 2.0 * np.mean(x * np.sin(2 * np.pi * freq * t))
    return 20 * np.log10(np.hypot(a, b) + 1e-12)


def main():
    path, start, stop, window = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    freqs = [float(f) for f in sys.argv[5:]]
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            print("expected 16-bit mono", file=sys.stderr)
            return 2
        rate = w.getframerate()
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    x = x[int(round(start * rate)):int(round(stop * rate))]
    if window == 0:
        print(" ".join("%.4f" % level(x, rate, f) for f in freqs))
        return 0
    n = int(round(window * rate))
    print(" ".join("%.4f" % level(x[i:i + n], rate, freqs[0]) for i in range(0, len(x) - n + 1, n)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
