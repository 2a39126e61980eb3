#!/usr/bin/env python3
"""Independent model of the video send stream's MLV rate control.

Reads steps from stdin: 'U ccfs_state target_kbps reqd_kbps enc_kbps' is a
target update with the media engine answering the required and encoder
bitrates; 'X' lets any low timer expire. Prints after every step:
state target_kbps probes last_probe_bps low_exp_sec timer_running.
Stream bounds: minimum 100 kbps, maximum 2500 kbps, first target 500.
"""
import sys

NORMAL, LOW, PROBING = 0, 1, 2
DEFAULT, COMPETING, CCFS_PROBING, THROTTLED = 0, 1, 2, 3
MIN, MAX = 100, 2500
U32 = 0xFFFFFFFF


def f32(x):
    import struct
    return struct.unpack('f', struct.pack('f', x))[0]


class Mlv:
    def __init__(self):
        self.state = NORMAL
        self.reqd = 0
        self.ccfs = 0
        self.low_exp = 20
        self.max_low_exp = 300
        self.reach_f = f32(0.85)
        self.timer = False
        self.target = 500
        self.last_ccfs = 0
        self.probes = 0
        self.last_probe = 0

    def reached(self):
        return f32(float(self.ccfs)) > f32(f32(float(self.reqd)) * self.reach_f)

    def start_timer(self):
        self.timer = True
        self.low_exp = min(self.low_exp * 2, self.max_low_exp)

    def to_probing(self, enc):
        probe = (self.reqd - enc) & U32
        probe = 2000 if probe > 2000 else (50 if probe < 50 else probe)
        self.probes += 1
        self.last_probe = probe * 1000

    def set_target(self, kbps):
        self.target = min(max(kbps, MIN), MAX)

    def update(self, s, t, reqd, enc):
        self.ccfs = t
        if reqd > 0 and reqd != self.reqd:
            self.reqd = reqd
            if self.state == PROBING:
                self.to_probing(enc)
        st = self.state
        if st == NORMAL:
            if s == THROTTLED:
                self.start_timer()
                self.state = LOW
        elif st == LOW:
            if not self.timer:
                if s in (DEFAULT, CCFS_PROBING) and self.reached():
                    self.state = NORMAL
                elif s == CCFS_PROBING and self.last_ccfs != CCFS_PROBING:
                    self.to_probing(enc)
                    self.state = PROBING
        else:
            if s in (DEFAULT, COMPETING):
                if self.reached():
                    self.state = NORMAL
                else:
                    self.start_timer()
                    self.state = LOW
            elif s == THROTTLED:
                self.start_timer()
                self.state = LOW
        enc_target = {NORMAL: self.reqd, LOW: self.ccfs, PROBING: self.target}[self.state]
        self.set_target(enc_target)
        self.last_ccfs = s


def main():
    m = Mlv()
    out = []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == 'N':
            m = Mlv()
            continue
        if f[0] == 'X':
            m.timer = False
        else:
            m.update(*map(int, f[1:5]))
        out.append('%d %d %d %d %d %d' % (m.state, m.target, m.probes, m.last_probe, m.low_exp, 1 if m.timer else 0))
    sys.stdout.write('\n'.join(out) + '\n')


main()
