#!/usr/bin/env python3
"""Independent model of the frame-rate regulator.

Reads a trace from stdin: a 'P' line with the create record, then one line
per operation ('G tick' asks for timing and, when allowed, records the frame;
'D tick' reports a drop; 'R' resets). Prints one line per operation:
answer state fps ticks_per_frame carried drop_count.
"""
import sys

INIT, MEASURING, STABLE = 0, 1, 2


def c_mod(a, b):
    r = abs(a) % b
    return -r if a < 0 else r


class Regulator:
    def __init__(self, clock, fps, min_fps, max_drop, mon, stable, msc):
        self.clock = clock
        self.fps = fps
        self.min_fps = min_fps
        self.max_drop = max_drop
        self.msc = msc
        self.mon = mon
        self.mon_window = clock * mon
        self.stable_window = clock * stable
        self.tpf = self.tpf_for(fps)
        self.last = 0
        self.carried = 0
        self.first = 0
        self.init_drops = 0
        self.drops = []  # newest last
        self.measure_start = 0
        self.state = MEASURING if msc < 1 else INIT

    def tpf_for(self, fps):
        return max(1, self.clock // fps)

    def timing(self, t):
        if self.last == 0:
            return True
        gap = t - self.last
        return gap > 0 and gap + self.carried >= self.tpf

    def to_stable(self):
        self.state = STABLE
        self.drops = []

    def record(self, t):
        carried = self.carried + t - self.last if self.last > 0 else 0
        self.last = t
        self.carried = c_mod(carried, self.tpf)
        if self.state == INIT:
            if self.first == 0:
                self.first = t
            elif self.init_drops < self.msc and t - self.first >= self.stable_window:
                self.to_stable()
        elif self.state == MEASURING:
            if len(self.drops) < self.msc and t - self.measure_start >= self.stable_window:
                self.to_stable()
            self.drops = [d for d in self.drops if t - d <= self.mon_window]
            if t - self.measure_start > self.mon_window and self.drops:
                n = len(self.drops)
                step = n // self.mon + (1 if (n * 10 // self.mon) % 10 >= 5 else 0)
                if self.max_drop > 0:
                    step = min(step, self.max_drop)
                if step > 0:
                    nxt = self.fps - step
                    if self.min_fps > 0 and nxt < self.min_fps:
                        nxt = self.min_fps
                    self.fps = max(1, nxt)
                    self.tpf = self.tpf_for(self.fps)
                    self.last = 0
                    self.carried = 0
                    self.drops = []
                    self.measure_start = t
            if self.min_fps > 0 and self.fps <= self.min_fps:
                self.to_stable()

    def drop(self, t):
        if self.state == INIT:
            self.init_drops += 1
            if self.init_drops >= self.msc:
                self.state = MEASURING
                self.measure_start = t
        elif self.state == MEASURING:
            self.drops.append(t)

    def reset(self):
        self.last = self.carried = self.init_drops = self.first = self.measure_start = 0
        self.drops = []


def main():
    out = []
    reg = None
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == 'P':
            reg = Regulator(*map(int, f[1:8]))
            continue
        answer = 0
        if f[0] == 'G':
            t = int(f[1])
            answer = 1 if reg.timing(t) else 0
            if answer:
                reg.record(t)
        elif f[0] == 'D':
            reg.drop(int(f[1]))
        else:
            reg.reset()
        out.append('%d %d %d %d %d %d' % (answer, reg.state, reg.fps, reg.tpf, reg.carried, len(reg.drops)))
    sys.stdout.write('\n'.join(out) + '\n')


main()
