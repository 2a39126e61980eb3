#!/usr/bin/env python3
"""A model of the audio receive stream's playout, written from its rules.

Reads a trace of events (play-timer ticks, packet arrivals and device pulls,
in the order they happened) and writes, after every tick and every pull,
the player state, the target delay, the counters, the sample-buffer fill,
the last playout kind and timestamp and the buffer's length; at the end the
talk-spurt text, the counters and the delay histogram.

Trace lines:
  T <ns>                                       a play-timer tick
  A <ns> <arrival ns> <ts> <seq> <marker> <sid> <sig> <chunk> <xod>
                                               a packet, handed over at <ns>
  U <ns> <samples>                             the device pulls (48 kHz)
  S <ns>                                       the stream stops
Output lines (after T and U):
  <state> <target> <ticks> <ondemand> <played> <pplc> <gplc> <enough>
  <initplc> <removed> <rxpkts> <late> <asb> <kind> <last_ts> <fsb_ms>
and at the end "RTST <text>", "COUNT <name> <value>" and "HIST <bins>".
"""

import math
import sys

import numpy as np

FRAME_MS = 20
TIMER_MS = 10
MS = 1_000_000
RATE = 48000
CLOCK = 48000
TS_INCR = CLOCK * FRAME_MS // 1000
FRAME_SAMPLES = RATE * FRAME_MS // 1000

INIT, BUFFERING, RUN, SRUN, PENDING = range(5)
STATE_NAMES = ["INIT", "BUFFERING", "RUN", "SRUN", "PENDING"]

DELAY_EDGES = [0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 240, 280, 320, 360, 400,
               480, 560, 640, 720, 800, 900, 1000]


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


class Params:
    rt_reqd_cover = 0.97
    ms_init_tfsbd = 40
    ms_fsbuff_mn = 40
    ms_fsbuff_mx = 1160
    ms_fsbuff_gd = 60
    ms_fsbuff_staytime_thre = 15000
    ms_heavy_fsb_len_thre = 1000
    ms_dscd_intv_thre = 200
    ms_normal_dscd_distance = 80
    ms_aggressive_dscd_distance = 760
    ms_fsb_len_thre_srun = 40


class Frame:
    __slots__ = ("at", "ts", "seq", "marker", "sid", "sig", "chunk", "xod")

    def __init__(self, at, ts, seq, marker, sid, sig, chunk, xod):
        self.at, self.ts, self.seq, self.marker = at, ts, seq, marker
        self.sid, self.sig, self.chunk, self.xod = sid, sig, chunk, xod


class Window:
    """Time-stamped values kept for a life time; expired on every update."""

    def __init__(self, life_ns):
        self.life = life_ns
        self.items = []  # (time, value), oldest first

    def update(self, t, value):
        if self.items and self.items[-1][0] > t:
            return False, []
        self.items.append((t, value))
        expired = []
        while self.items and t - self.items[0][0] > self.life:
            expired.append(self.items.pop(0)[1])
        return True, expired

    def duration(self):
        return self.items[-1][0] - self.items[0][0] if len(self.items) >= 2 else 0

    def largest(self):
        return max(v for _, v in self.items) if self.items else None


class LatencyHistogram:
    """[0, 1360) ms in 10 ms steps (upper edge raised to 1370), with
    underflow and overflow bins, over the samples of the last 30 s."""

    STEP = 10
    UPPER = 1370
    BINS = 1360 // 10 + 1 + 2

    def __init__(self):
        self.window = Window(30_000 * MS)
        self.bins = [0] * self.BINS
        self.total = 0

    def index(self, v):
        if v < 0:
            return 0
        if v < self.UPPER:
            return v // self.STEP + 1
        return self.BINS - 1

    def update(self, t, v):
        ok, expired = self.window.update(t, v)
        if not ok:
            return
        self.bins[self.index(v)] += 1
        self.total += 1
        for old in expired:
            self.bins[self.index(old)] -= 1
            self.total -= 1

    def count(self):
        return len(self.window.items)

    def percentile_bin(self, cover):
        need = int(self.total * cover)
        run = 0
        for i, c in enumerate(self.bins):
            run += c
            if run >= need:
                return i
        return -1

    def lower_edge(self, i):
        return -(2 ** 31) if i <= 0 else (i - 1) * self.STEP


class Buffer:
    """The frame stream buffer: frames by timestamp, oldest first; refuses a
    frame it holds already and one not newer than the last one taken out."""

    def __init__(self):
        self.frames = []  # sorted by (ts, seq)
        self.last_pop = -1

    def insert(self, f):
        for g in self.frames:
            if g.ts == f.ts and g.seq == f.seq:
                return False
        if f.ts <= self.last_pop and (not self.frames or f.ts < self.frames[0].ts):
            return False
        self.frames.append(f)
        self.frames.sort(key=lambda g: (g.ts, g.seq))
        return True

    def head(self):
        return self.frames[0] if self.frames else None

    def pop(self):
        f = self.frames.pop(0)
        self.last_pop = f.ts
        return f

    def length_ms(self):
        if not self.frames:
            return 0
        if len(self.frames) == 1:
            return FRAME_MS
        span = self.frames[-1].ts - self.frames[0].ts
        return int(span / (CLOCK / 1000.0)) + FRAME_MS


class SyncNode:
    """The frame-sync buffer node: keeps in-time frames, drops late ones and
    remembers the largest recent lateness at the played position."""

    def __init__(self):
        self.played_ts = 0
        self.played_time = 0
        self.penalty = 0
        self.penalty_time = 0
        self.discarded = 0

    def take(self, f, now, fsb):
        if self.played_ts == 0 or f.ts > self.played_ts:
            fsb.insert(f)
            return
        late = float((now - self.played_time) // MS)
        if f.ts < self.played_ts:
            late += (self.played_ts - f.ts) / 48.0
        self.discarded += 1
        if f.ts == self.played_ts and (self.penalty_time == 0 or now - self.penalty_time >= 2000 * MS
                                       or late > self.penalty):
            self.penalty = int(late)
            self.penalty_time = now

    def recent_delay(self, now, window_ms):
        if self.penalty_time == 0:
            return 0
        return self.penalty if now - self.penalty_time < window_ms * MS else 0


class Rtst:
    """The talk-spurt text: runs of state letters, summarized past 128."""

    def __init__(self):
        self.code = "*"
        self.run = 0
        self.total = {"T": 0, "S": 0, "L": 0, "K": 0, "I": 0}
        self.mark_len = self.mark_s = self.mark_l = self.mark_k = 0
        self.text = ""

    def take(self, code, run):
        self.code, self.run = code, run

    def summarize(self):
        if len(self.text) <= 128:
            return
        mark = min(self.mark_len, len(self.text))
        summary = "A%dB%dC%dD%d" % (self.total["T"], self.total["S"] - self.mark_s,
                                    self.total["L"] - self.mark_l, self.total["K"] - self.mark_k)
        room = 256 - mark
        self.text = self.text[:mark] + summary[:max(room - 1, 0)]

    def add_with_type(self, c):
        if self.code == "*":
            self.take(c, 1)
        elif self.code == c:
            self.run += 1
        else:
            if self.run > 0:
                self.text += "%s%d" % (self.code, self.run)
                self.summarize()
            self.take(c, 1)

    def track(self, c):
        self.add_with_type(c)
        if c in ("S", "L"):
            self.total[c] += 1

    def add_current(self):
        self.run += 1

    def add_talk(self):
        self.add_with_type("T")
        self.total["T"] += 1
        if self.total["T"] == 1:
            self.mark_len = len(self.text)
            self.mark_s, self.mark_l, self.mark_k = self.total["S"], self.total["L"], self.total["K"]

    def add_frame(self, f):
        if f.sid == 1:
            self.add_with_type("S")
            self.total["S"] += 1
        elif self.total["T"] == 0 and f.sig == 0:
            self.add_with_type("I")
            self.total["I"] += 1
        else:
            self.add_talk()

    def wait_end(self, c):
        if self.code == c:
            return
        if self.run > 0 and self.code != "@":
            self.text += "%s%d" % (self.code, self.run)
            self.take(c, 0)
        if c == "K":
            return
        if c in ("S", "T", "L"):
            self.code = c
            self.total[c] += self.run

    def wait_end_spike(self, pending, start_ts, ts):
        if pending == 0 or self.run == 0:
            return
        elapsed = tdiv(tdiv(ts - start_ts, CLOCK // 1000), FRAME_MS)
        spike = self.run - elapsed
        self.text += "L%d" % pending
        self.total["L"] += pending
        if spike > 0:
            self.take("K", spike)
            self.total["K"] += spike
        else:
            self.take("L", pending)

    def finish(self):
        if self.run > 0:
            if self.code == "@":
                self.wait_end("S")
            if self.code in "IKLST":
                self.text += "%s%d" % (self.code, self.run)
        self.take("*", 0)


class Player:
    def __init__(self):
        self.p = Params()
        self.state = INIT
        self.target = self.p.ms_init_tfsbd
        self.sch_avg = 0.0
        self.last_tick = 0
        self.sch_err = Window(2000 * MS)
        self.pulls = Window(1000 * MS)
        self.latency = LatencyHistogram()
        self.fsb = Buffer()
        self.node = SyncNode()
        self.arrived = []
        self.asb = 0
        self.pending_ms = self.expected_ms = self.pending_cnt = 0
        self.pending_start_ts = 0
        self.last_ts = self.last_seq = 0
        self.last_kind = "init"
        self.last_discard = 0
        self.last_marker_ts = 0
        self.talk_id = -1
        self.rtst = Rtst()
        self.c = dict(ticks=0, ondemand=0, played=0, pplc=0, gplc=0, enough=0, initplc=0, removed=0,
                      rxpkts=0, describes=0)
        self.delay_bins = [0] * (len(DELAY_EDGES) + 1)

    # ---- helpers -------------------------------------------------------------

    def asb_ms(self):
        return int(self.asb * 1000.0 / RATE)

    def stay(self, f, now):
        return tdiv(now - f.at, MS)

    def add_delay(self, v):
        i = 0
        while i < len(DELAY_EDGES) and DELAY_EDGES[i] <= v:
            i += 1
        self.delay_bins[i] += 1

    def change_state(self, s):
        if s == self.state:
            return
        if s == RUN:
            self.pending_cnt = 0
            self.last_ts = 0
        self.state = s

    def update_last(self, ts, seq, kind, now):
        self.last_kind, self.last_ts, self.last_seq = kind, ts, seq
        self.node.played_ts = ts
        self.node.played_time = now

    def gen_plc(self):
        self.asb += FRAME_SAMPLES
        self.c["gplc"] += 1
        self.last_kind = "G-PLC"

    def plc(self, now):
        self.asb += FRAME_SAMPLES
        self.update_last(self.last_ts + TS_INCR, -1, "P-PLC", now)
        self.c["pplc"] += 1

    def play(self, now, f, asb_ms):
        self.c["played"] += 1
        if f.chunk != self.talk_id:
            self.talk_id = f.chunk
        self.asb += FRAME_SAMPLES
        self.update_last(f.ts, f.seq, "FRAME", now)
        self.add_delay(self.stay(f, now) + f.xod + asb_ms)
        if f.marker:
            self.last_marker_ts = f.ts
        self.fsb.pop()

    def expected(self, f):
        exp = self.last_ts + TS_INCR
        return f.ts <= exp

    def remove_head(self, now):
        f = self.fsb.head()
        if f is None:
            return False
        self.update_last(f.ts, f.seq, "REM-FRAME", now)
        self.c["removed"] += 1
        self.fsb.pop()
        self.last_discard = now
        return True

    # ---- discard rules ------------------------------------------------------------

    @staticmethod
    def discardable_in_run(f):
        return f is not None and f.sid == 0 and f.sig == 0

    @staticmethod
    def speech(f):
        return f.sid == 0 and f.sig != 0

    def shrink_staytime(self, now):
        thre = self.p.ms_fsbuff_staytime_thre
        if thre == 0 or self.fsb.head() is None:
            return
        limit = max(thre, self.target)
        while self.fsb.head() is not None and self.stay(self.fsb.head(), now) > limit:
            self.remove_head(now)

    def shrink_run(self, target, now):
        fsb = self.fsb.length_ms()
        limit = max(target, self.p.ms_heavy_fsb_len_thre)
        excess = fsb - target
        since = self.p.ms_dscd_intv_thre + 1 if self.last_discard == 0 else tdiv(now - self.last_discard, MS)
        if fsb > limit:
            while fsb > limit:
                if not self.discardable_in_run(self.fsb.head()):
                    break
                self.remove_head(now)
                fsb = self.fsb.length_ms()
                if self.fsb.head() is None:
                    return 0
            return fsb
        if not self.discardable_in_run(self.fsb.head()):
            return fsb
        if excess > self.p.ms_normal_dscd_distance and since > self.p.ms_dscd_intv_thre:
            self.remove_head(now)
        elif excess > self.p.ms_aggressive_dscd_distance:
            self.remove_head(now)
        else:
            return fsb
        return self.fsb.length_ms()

    def shrink_srun(self, now):
        fsb = self.fsb.length_ms()
        if fsb <= self.p.ms_fsb_len_thre_srun:
            return fsb
        while self.fsb.head() is not None:
            if self.speech(self.fsb.head()):
                break
            self.remove_head(now)
            fsb = self.fsb.length_ms()
            if fsb <= self.p.ms_fsb_len_thre_srun:
                break
        return fsb

    # ---- the target ------------------------------------------------------------------

    def latency_target(self, now):
        fallback = max(self.p.ms_init_tfsbd, self.p.ms_fsbuff_mn)
        if self.latency.count() < 10:
            return fallback
        i = self.latency.percentile_bin(self.p.rt_reqd_cover)
        if i < 0:
            return fallback
        v = self.latency.lower_edge(i) + 10
        d = self.node.recent_delay(now, 1000)
        if 0 < d < 20:
            v += d
        r = (tdiv(v, 20) + 1) * 20
        r = max(r, self.p.ms_fsbuff_mn)
        return min(r, self.p.ms_fsbuff_mx)

    @staticmethod
    def falling(current, want):
        kept = np.float32(current) * np.float32(0.95)
        moved = np.float32(want) * np.float32(0.050000012)
        return int(math.trunc(float(np.float32(kept + moved))))

    def schedule_error(self, now):
        if self.last_tick == 0:
            self.last_tick = now
            return
        elapsed = tdiv(now - self.last_tick, MS)
        dev = abs(elapsed - TIMER_MS)
        self.sch_avg = 0.9 * self.sch_avg + (1 - 0.9) * dev
        self.sch_err.update(now, dev)
        self.last_tick = now

    def required(self):
        e = 0
        if self.sch_err.duration() >= 1000 * MS:
            e = self.sch_err.largest() * RATE // 1000
        p = RATE * FRAME_MS // 1000
        if self.pulls.items:
            p = max(p, self.pulls.largest())
        return min(max(e, p), RATE)

    # ---- the play step ------------------------------------------------------------------

    def step(self, head, now, target, fsb, asb_ms):
        st = self.stay(head, now) if head is not None else 0
        stay_u = st if st >= 0 else st + 2 ** 32
        not_enough = fsb < target and stay_u < target
        r = self.rtst
        if self.state == INIT:
            self.c["initplc"] += 1
            r.track("S")
            self.gen_plc()
        elif self.state == BUFFERING:
            if head is None:
                r.add_current()
                self.gen_plc()
            elif head.sid == 1:
                r.wait_end("S")
                r.track("S")
                self.change_state(SRUN)
                self.play(now, head, asb_ms)
            elif not_enough:
                r.add_current()
                self.gen_plc()
            else:
                if head.chunk == self.talk_id:
                    r.wait_end_spike(self.pending_cnt, self.pending_start_ts, head.ts)
                else:
                    r.wait_end("S")
                r.add_frame(head)
                self.change_state(RUN)
                self.play(now, head, asb_ms)
        elif self.state == RUN:
            if head is None:
                r.add_with_type("@")
                self.change_state(PENDING)
                self.pending_ms = FRAME_MS
                self.expected_ms = 0
                self.plc(now)
                self.pending_start_ts = self.last_ts
                self.pending_cnt = 1
            elif not self.expected(head):
                r.track("L")
                self.plc(now)
            elif head.sid == 1:
                r.track("S")
                self.change_state(SRUN)
                self.play(now, head, asb_ms)
            else:
                r.add_frame(head)
                self.play(now, head, asb_ms)
        elif self.state == SRUN:
            if head is None:
                r.track("S")
                self.gen_plc()
            elif head.sig == 0:
                r.add_frame(head)
                self.play(now, head, asb_ms)
            elif not_enough:
                r.track("S")
                self.gen_plc()
            else:
                r.add_talk()
                self.change_state(RUN)
                self.play(now, head, asb_ms)
        elif self.state == PENDING:
            self.pending_ms += FRAME_MS
            self.pending_cnt += 1
            if head is None or not self.expected(head):
                r.add_current()
                if self.expected_ms != 0 or self.pending_ms > 4 * FRAME_MS:
                    self.pending_cnt -= 1
                    self.change_state(BUFFERING)
                    self.gen_plc()
                else:
                    self.plc(now)
                return
            self.expected_ms += FRAME_MS
            if self.expected_ms > 4 * FRAME_MS:
                r.wait_end("L")
                r.add_frame(head)
                self.change_state(RUN)
                self.pending_ms -= FRAME_MS
                self.expected_ms = 0
                self.play(now, head, asb_ms)
            elif head.sid == 1:
                r.wait_end("S")
                r.track("S")
                self.change_state(SRUN)
                self.play(now, head, asb_ms)
            else:
                r.add_current()
                self.play(now, head, asb_ms)

    # ---- events ---------------------------------------------------------------------------

    def arrive(self, f, now):
        self.arrived.append(f)
        self.node.take(f, now, self.fsb)

    def tick(self, now):
        self.c["ticks"] += 1
        self.schedule_error(now)
        n = len(self.arrived)
        t = self.target
        if n > 0:
            self.c["rxpkts"] += n
            for f in self.arrived:
                self.latency.update(f.at, int(math.trunc(self.sch_avg + 1.0)) + f.xod)
            self.arrived = []
            want = self.latency_target(now) + self.p.ms_fsbuff_gd
            t = self.falling(self.target, want) if self.target > want else want
        self.shrink_staytime(now)
        if self.asb >= self.required():
            self.c["enough"] += 1
        else:
            asb_ms = self.asb_ms()
            fsb = self.fsb.length_ms()
            step = True
            if self.state == RUN:
                fsb = self.shrink_run(t, now)
            elif self.state == SRUN:
                fsb = self.shrink_srun(now)
            elif self.state == INIT:
                if self.fsb.head() is None:
                    self.c["initplc"] += 1
                    self.rtst.track("S")
                    self.gen_plc()
                    step = False
                else:
                    self.change_state(BUFFERING)
            if step:
                self.step(self.fsb.head(), now, t, fsb, asb_ms)
        self.target = t
        if self.c["ticks"] % 200 == 0:
            self.c["describes"] += 1

    def pull(self, now, samples):
        self.pulls.update(now, samples)
        if self.asb < samples:
            bound = tdiv(tdiv(samples * 1000, RATE), FRAME_MS) + 2
            steps = 0
            while self.asb < samples and steps < bound:
                head = self.fsb.head()
                fsb = self.fsb.length_ms()
                asb_ms = self.asb_ms()
                self.c["ondemand"] += 1
                self.step(head, now, self.target, fsb, asb_ms)
                steps += 1
        self.asb -= min(self.asb, samples)

    def stop(self):
        self.rtst.finish()
        self.c["describes"] += 1

    def line(self):
        c = self.c
        return "%s %d %d %d %d %d %d %d %d %d %d %d %d %s %d %d" % (
            STATE_NAMES[self.state], self.target, c["ticks"], c["ondemand"], c["played"], c["pplc"],
            c["gplc"], c["enough"], c["initplc"], c["removed"], c["rxpkts"], self.node.discarded,
            self.asb, self.last_kind, self.last_ts, self.fsb.length_ms())


def main():
    trace, out = sys.argv[1], sys.argv[2]
    p = Player()
    lines = []
    with open(trace) as f:
        for raw in f:
            w = raw.split()
            if not w:
                continue
            if w[0] == "T":
                p.tick(int(w[1]))
                lines.append(p.line())
            elif w[0] == "A":
                now, at, ts, seq, marker, sid, sig, chunk, xod = (int(x) for x in w[1:10])
                p.arrive(Frame(at, ts, seq, marker, sid, sig, chunk, xod), now)
            elif w[0] == "U":
                p.pull(int(w[1]), int(w[2]))
                lines.append(p.line())
            elif w[0] == "S":
                p.stop()
    lines.append("RTST " + p.rtst.text)
    for name in ("ticks", "ondemand", "played", "pplc", "gplc", "enough", "initplc", "removed", "rxpkts",
                 "describes"):
        lines.append("COUNT %s %d" % (name, p.c[name]))
    lines.append("COUNT late %d" % p.node.discarded)
    lines.append("HIST " + " ".join(str(b) for b in p.delay_bins))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
