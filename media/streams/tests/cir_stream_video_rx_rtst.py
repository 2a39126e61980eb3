"""Model of the video receive stream's RTST trace.

The trace records, in 10 ms units, how long the received video stayed in
each state: a resolution class played in time (T, Q, V, H, U), the same
played fast (t, q, v, h, u), frozen (Z), paused (P) or waiting for its first
picture (I). A change that lasts less than 200 ms belongs to the state it
interrupted; a trace longer than 128 characters becomes the totals in ms; the
first 10 s are kept as the initial trace.

stdin, one event a line, times in ms on the monotonic clock:
  start T | pause T | resume T | stop T
  frame T WIDTH HEIGHT RTP_TS PICTURE_ID
and "end" after each trace, which starts the next one afresh.
stdout: for each trace, the trace text, then the initial trace, one line
each.
"""
import sys

NONE = "*"
TOTAL_ORDER = "TQVHUtqvhuZPI"
CLASS_LETTERS = "TQVHU"
# Largest picture of each class, in pixels.
CLASS_PIXELS = [160 * 120, 480 * 360, 960 * 720, 1920 * 1440, 3840 * 2880]
NS_PER_MS = 1000000


def tdiv(a, b):
    """Integer division that truncates toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def class_letter(width, height):
    pixels = (width & 0xFFFF) * (height & 0xFFFF)
    for i, top in enumerate(CLASS_PIXELS):
        if pixels <= top:
            return CLASS_LETTERS[i]
    return None


def start_or_pause(letter):
    return letter in ("I", "P")


class Rtst:
    def __init__(self):
        self.cur = NONE
        self.cur_ms = 0
        self.pend = NONE
        self.pend_ms = 0
        self.mark = -1
        self.last_ts = -1
        self.last_pid = -1
        self.saved = NONE
        self.totals = {c: 0 for c in TOTAL_ORDER}
        self.text = ""
        self.initial = ""
        self.captured = False

    def append(self, letter, ms):
        self.text += "%c%d" % (letter, tdiv(ms, 10))
        self.totals[letter] += ms

    def update(self, new, now):
        elapsed = tdiv(now - self.mark, NS_PER_MS)
        immediate = start_or_pause(new) or start_or_pause(self.cur)
        if immediate or self.pend == NONE:
            self.cur_ms += elapsed
        else:
            self.pend_ms += elapsed
        if not self.captured and sum(self.totals.values()) + self.cur_ms > 10000:
            self.initial = self.text + "%c%d" % (self.cur, tdiv(self.cur_ms, 10))
            self.captured = True
        if not immediate and self.pend_ms < 200:
            if new == self.cur:
                if self.pend != NONE:
                    self.cur_ms += self.pend_ms
                    self.pend = NONE
            else:
                if new != self.pend:
                    self.cur_ms += self.pend_ms
                    self.pend = new
                    self.pend_ms = 0
                return
        else:
            self.append(self.cur, self.cur_ms)
            if immediate:
                self.cur, self.cur_ms = new, 0
            else:
                self.cur, self.cur_ms = self.pend, self.pend_ms
            self.pend = NONE
        self.pend_ms = 0

    def enter(self, letter, now):
        self.saved = self.cur
        if self.cur == NONE:
            self.cur, self.cur_ms = letter, 0
        else:
            self.update(letter, now)
        self.mark = now

    def resume(self, now):
        self.update(self.saved, now)
        self.mark = now
        self.last_ts = -1
        self.last_pid = -1
        self.saved = NONE

    def frame(self, letter, now, ts, pid):
        if self.cur == NONE:
            self.cur, self.cur_ms = letter, 0
        elif self.cur == "P":
            self.update(letter, now)
        elif min(ts, pid, self.mark, self.last_ts, self.last_pid) >= 0:
            decoding = tdiv(now - self.mark, NS_PER_MS)
            spacing = tdiv((ts - self.last_ts) * 1000, 90000)
            state = letter
            if decoding - spacing > 200:
                state = "Z"
            elif pid != (self.last_pid + 1) % 65536:
                state = "Z"
            # Fast play lowers a class letter; a freeze stays a freeze.
            if decoding - spacing < -tdiv((ts - self.last_ts) * 1000, 180000) and state != "Z":
                state = state.lower()
            self.update(state, now)
        else:
            self.update(letter, now)
        self.mark = now
        if ts >= 0:
            self.last_ts = ts
        if pid >= 0:
            self.last_pid = pid
        if len(self.text) > 128:
            t = self.totals
            self.text = "".join("%s%d" % (name, t[letter]) for name, letter in zip("ABCDEabcdeFGJ", TOTAL_ORDER))

    def finish(self, now):
        if self.cur != NONE:
            elapsed = tdiv(now - self.mark, NS_PER_MS)
            if start_or_pause(self.cur) or self.pend == NONE:
                self.cur_ms += elapsed
            else:
                self.pend_ms += elapsed
            # A short pending run can outgrow the current one: no run gets a
            # negative time.
            self.append(self.cur, max(0, self.cur_ms - self.pend_ms))
            if self.pend_ms >= 200:
                self.append(self.pend, self.pend_ms)
        self.cur, self.cur_ms = NONE, 0
        self.pend, self.pend_ms = NONE, 0
        if not self.captured:
            self.initial = self.text


def main():
    r = Rtst()
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "end":
            print(r.text[:255])
            print(r.initial[:255])
            r = Rtst()
            continue
        now = int(f[1]) * NS_PER_MS
        if f[0] == "start":
            r.enter("I", now)
        elif f[0] == "pause":
            r.enter("P", now)
        elif f[0] == "resume":
            r.resume(now)
        elif f[0] == "stop":
            r.finish(now)
        elif f[0] == "frame":
            letter = class_letter(int(f[2]), int(f[3]))
            if letter is not None:
                r.frame(letter, now, int(f[4]), int(f[5]))


if __name__ == "__main__":
    main()
