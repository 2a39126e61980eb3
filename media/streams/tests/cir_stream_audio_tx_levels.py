"""Model of the audio send stream's published levels.

Every frame leaving the audio encoder carries an input level and a processed
level in dB. Each is turned into linear power (10^(dB/10) for FLOAT samples),
folded into a single-precision running average (0.95 x average + 0.05 x
power, starting at 0) and published as the average in dB (-127 below a power
of 2e-13 as a float) truncated to a whole number.

stdin: one "input_db processed_db" pair per line; stdout: the two published
values after each line.
"""
import math
import sys

import numpy as np

F32 = np.float32
FLOOR = F32(2e-13)


def to_power(db):
    return F32(math.pow(10.0, float(F32(db)) / 10.0))


def to_db(avg):
    if float(avg) < float(FLOOR):
        return -127
    return int(float(F32(10.0 * math.log10(float(avg)))))


def main():
    avg_in = F32(0.0)
    avg_proc = F32(0.0)
    for line in sys.stdin:
        parts = line.split()
        if len(parts) != 2:
            continue
        avg_in = F32(F32(0.95) * avg_in) + F32(F32(0.05) * to_power(parts[0]))
        avg_proc = F32(F32(0.95) * avg_proc) + F32(F32(0.05) * to_power(parts[1]))
        print(to_db(avg_in), to_db(avg_proc))


if __name__ == "__main__":
    main()
