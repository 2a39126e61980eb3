#!/usr/bin/python3
"""Reference values for the ML noise suppressor's tests, from SciPy and NumPy.

  mlns_reference.py kbd <M> <beta> <out>
      scipy.signal.windows.kaiser_bessel_derived(M, beta)[:M // 2] as float64
  mlns_reference.py irfft <n> <seed> <spectrum_out> <signal_out>
      a random spectrum of bins 0..n/2 (complex64, real and imaginary parts
      interleaved, imaginary parts of bins 0 and n/2 not zero) and
      numpy.fft.irfft of it with n points (float64)
"""

import sys

import numpy as np


def main(argv):
    if len(argv) == 4 and argv[0] == "kbd":
        from scipy.signal.windows import kaiser_bessel_derived

        m = int(argv[1])
        window = kaiser_bessel_derived(m, float(argv[2]))
        np.asarray(window[: m // 2], dtype=np.float64).tofile(argv[3])
        return 0
    if len(argv) == 5 and argv[0] == "irfft":
        n = int(argv[1])
        rng = np.random.default_rng(int(argv[2]))
        bins = n // 2 + 1
        spectrum = (rng.standard_normal(bins) + 1j * rng.standard_normal(bins)).astype(np.complex64)
        spectrum.tofile(argv[3])
        np.fft.irfft(spectrum.astype(np.complex128), n).astype(np.float64).tofile(argv[4])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
