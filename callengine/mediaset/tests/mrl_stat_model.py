#!/usr/bin/env python3
"""An independent model of the call statistics document.

Replays a trace of recording operations (one JSON object a line) and builds
the document they must give: summaries by Welford's method with the mean
kept as a 32-bit float, congestion-control sample-and-hold per access-network
type with its histogram buckets, hard-network accumulation, mute periods, the
audio report blocks with the longest-duration and longest-loudness rules, the
frame-buffer ratios and the kilobyte division.

Usage: mrl_stat_model.py TRACE DUMP < DOCUMENT
DUMP is the finished object in full precision, DOCUMENT the encoded text.
Prints "ok", or the first difference and exits 1.
"""
import json
import math
import struct
import sys
from collections import OrderedDict

NET_NAMES = ["UNDEFINED", "ETHERNET", "WIFI", "2G", "3G", "4G", "5G"]
QD_UPPER = [49, 99, 149, 199, 249, 299, 349, 399, 449, 499, 599, 699, 799, 899, 999,
            1999, 2999, 3999, 4999, None]
BD_UPPER = [49, 99, 149, 199, 249, 299, 349, 399, 449, 499, 599, 699, 799, 899, 999,
            1199, 1399, 1599, 1799, 1999, None]
EVENT_KEYS = ["ws", "ds", "wv", "dv", "wc", "do", "dc", "wp", "dp", "wr", "wt"]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def time_text(ms):
    ms = max(int(ms), 0)
    return "%d.%03d" % (ms // 1000, ms % 1000)


class Summary:
    """Welford: count, minimum, maximum, float mean, double squared sum."""

    def __init__(self):
        self.n, self.mean, self.m2, self.mn, self.mx = 0, 0.0, 0.0, None, None

    def add(self, x):
        self.n += 1
        self.mn = x if self.mn is None or x < self.mn else self.mn
        self.mx = x if self.mx is None or x > self.mx else self.mx
        old = self.mean
        self.mean = f32(old + (x - old) / self.n)
        self.m2 += (x - self.mean) * (x - old)


def summary_obj(n, mean, m2, mn, mx, real):
    """The summary object, or None when its count is 0."""
    if n == 0:
        return None
    o = OrderedDict()
    o["n"] = n
    o["mn"] = float(mn) if real else int(mn)
    o["mx"] = float(mx) if real else int(mx)
    o["ag"] = float(mean)
    o["sd"] = math.sqrt(m2 / n) if m2 > 0 else 0.0
    return o


def of_summary(s, real):
    return summary_obj(s.n, s.mean, s.m2, s.mn, s.mx, real)


def of_record(r, real):
    """A summary copied from a report's running-statistics record."""
    return summary_obj(r["n"], r["mean"], r["m2"], r["min"], r["max"], real)


def put(o, key, value):
    if value is not None:
        o[key] = value


def bucket_index(uppers, v):
    for i, up in enumerate(uppers):
        if up is None or v <= up:
            return i
    return len(uppers) - 1


def histogram(uppers, ms):
    o = OrderedDict()
    for i, up in enumerate(uppers):
        if ms[i] == 0:
            continue
        lower = 0 if i == 0 else uppers[i - 1] + 1
        o["%d~" % lower if up is None else "%d~%d" % (lower, up)] = ms[i]
    return o


def name_counts(table):
    o = OrderedDict((k, v) for k, v in table.items() if v != 0)
    return o if o else None


def ratio(count, total):
    return 0.0 if total == 0 else count / total


class Model:
    def __init__(self):
        self.now_ns = 0
        self.net = 0
        self.env = {}
        self.ccfs = [{"qd": [0] * 20, "bd": [0] * 21, "tsk": Summary(), "lr": Summary(),
                      "rtt": Summary(), "has": False} for _ in NET_NAMES]
        self.held = {"net": 0, "timed": False}
        self.hard = [{"count": 0, "acc": 0, "running": False, "start": 0} for _ in NET_NAMES]
        self.mutes = {1: [], 2: []}
        self.at = None  # (duration, record)
        self.ar = None  # (duration, variant, record)
        self.lal = {1: None, 2: None}
        self.nsrc, self.ndst = Summary(), Summary()
        self.times = [0] * 6

    def now_ms(self):
        return self.now_ns // 1000000

    # ---- operations ----
    def op_start(self, o):
        self.now_ns = o["elapsed_ns"]
        self.env = o

    def op_adv(self, o):
        self.now_ns += o["ms"] * 1000000

    def op_net(self, o):
        self.net = o["v"]

    def op_ccfs(self, o):
        h = self.held
        if h["net"] != 0:
            b = self.ccfs[h["net"]]
            b["tsk"].add(h["est"])
            b["lr"].add(h["loss"])
            if h["timed"]:
                ms = (self.now_ns - h["time"]) // 1000000
                b["qd"][bucket_index(QD_UPPER, h["qd"])] += ms
                b["bd"][bucket_index(BD_UPPER, h["tgt"])] += ms
            b["has"] = True
        self.held = {"net": self.net, "timed": True, "time": self.now_ns, "est": o["est_bps"] >> 10,
                     "tgt": o["target_bps"] >> 10, "qd": o["qdelay_ms"], "loss": o["loss"]}

    def op_rtt(self, o):
        self.ccfs[self.held["net"]]["rtt"].add(o["v"])

    def op_hard(self, o):
        running = [i for i, e in enumerate(self.hard) if e["running"]]
        if o["on"]:
            if running:
                return
            e = self.hard[self.net]
            e["count"] += 1
            e["running"], e["start"] = True, self.now_ns
        elif running:
            e = self.hard[running[0]]
            e["acc"] += (self.now_ns - e["start"]) // 1000000
            e["running"] = False

    def op_mute(self, o):
        periods = self.mutes[o["dir"]]
        last = periods[-1] if periods else None
        if o["on"]:
            if last is not None and last["ed"] is None:
                return
            periods.append({"st": self.now_ms(), "ed": None})
        elif last is not None and last["ed"] is None:
            last["ed"] = self.now_ms()

    def op_nsrc(self, o):
        self.nsrc.add(o["v"])

    def op_ndst(self, o):
        self.ndst.add(o["v"])

    def op_times(self, o):
        self.times = o["v"]

    def op_lal(self, o):
        cur = self.lal[o["dir"]]
        if cur is None or o["active_ns"] >= cur["active_ns"]:
            self.lal[o["dir"]] = o

    def op_at(self, o):
        if self.at is None or o["dur"] > self.at[0]:
            self.at = (o["dur"], o["rec"])

    def op_ar(self, o):
        if self.ar is None or o["dur"] > self.ar[0]:
            self.ar = (o["dur"], o["variant"], o["rec"])

    # ---- the document ----
    def loudness(self, d):
        l = self.lal[d]
        o = OrderedDict()
        o["ldt"] = l["loudness"] if l else 0
        o["adt"] = float(l["coverage"]) if l else 0.0
        if l:
            put(o, "adf", of_record(l["periods"], True))
            put(o, "aui", of_record(l["intv"], False))
        o["tm"] = time_text(l["active_ns"] // 1000000 if l else 0)
        return o

    def audio_tx(self):
        r = self.at[1]
        o = OrderedDict()
        o["du"] = time_text(r["duration_ms"])
        o["dp"] = time_text(r["paused_ms"])
        o["rpt"] = OrderedDict([("sb", r["rtp_bytes"] // 1024), ("sp", r["rtp_packets"]),
                                ("ss", r["rtp_bitrate_total"])])
        o["fct"] = OrderedDict([("ss", r["fec_bitrate"])])
        o["aut"] = OrderedDict([("cu", r["target_bitrate"]), ("dts", bool(r["dtx"])), ("sic", r["sid_count"])])
        o["vq"] = OrderedDict([("ldt", 0), ("nst", 0), ("aect", 0), ("cnf", 0)])
        o["lal"] = self.loudness(1)
        put(o, "qrb", of_record(r["queued_bytes"], False))
        put(o, "qrc", of_record(r["queued_frames"], False))
        if r["dropped_frames"]:
            o["qdc"] = r["dropped_frames"]
        o["ifc"] = r["invalid_frames"]
        put(o, "nsrc", of_summary(self.nsrc, False))
        v = self.times  # three pairs: the first of each is the total, the second the zero time
        o["zsrc"] = OrderedDict([("zstm", time_text(v[1])), ("tstm", time_text(v[0])), ("mnzstm", time_text(v[3])),
                                 ("mntstm", time_text(v[2])), ("mfzstm", time_text(v[5])), ("mftstm", time_text(v[4]))])
        return o

    def audio_rx(self):
        _, variant, r = self.ar
        o = OrderedDict()
        o["du"] = time_text(r["duration_ms"])
        o["dp"] = time_text(r["paused_ms"])
        o["rrt"] = variant
        ntr = OrderedDict()
        put(ntr, "xo", of_record(r["xod_entire"], False))
        o["ntr"] = ntr
        rpr = OrderedDict()
        put(rpr, "xo", of_record(r["xod"], False))
        rpr["rcb"] = r["bytes"] // 1024
        rpr["rcp"] = r["packets"]
        rpr["rcs"] = r["bitrate_total"]
        rpr["pl"] = r["loss_total"]
        rpr["cpd"] = r["duplicated"]
        rpr["ps"] = r["misordered"]
        put(rpr, "xoh", name_counts(r["xod_hist"]))
        o["rpr"] = rpr
        o["fcr"] = OrderedDict([("rcs", r["fec_bitrate"]), ("rtr", r["restored_rate"])])
        if variant != 2:
            put(o, "td", of_record(r["target_fsd"], False))
            put(o, "fe", of_record(r["frame_play_delay"], False))
            put(o, "fxh", name_counts(r["delay_hist"]))
            a = OrderedDict()
            n, late = r["rx_normal"], r["discarded_late"]
            rs, dr = r["rx_restored"], r["discarded_restored"]
            a["tdr"] = ratio(late + dr, n + rs)
            put(a, "lttd", of_record(r["late_total"], True))
            a["dnr"] = ratio(late, n)
            put(a, "ltdn", of_record(r["late_normal"], True))
            a["drr"] = ratio(dr, rs)
            put(a, "ltdr", of_record(r["late_restored"], True))
            o["afsb"] = a
        else:
            put(o, "odt", of_record(r["get_frame_ms"], True))
        put(o, "asd", of_record(r["abnormal_sched"], False))
        put(o, "rtt", of_record(r["rtt"], False))
        o["rtst"] = r["rtst"]
        o["lal"] = self.loudness(2)
        put(o, "qrb", of_record(r["queued_bytes"], False))
        put(o, "qrc", of_record(r["queued_frames"], False))
        if r["dropped_frames"]:
            o["qdc"] = r["dropped_frames"]
        put(o, "ndst", of_summary(self.ndst, False))
        return o

    def document(self):
        d = OrderedDict()
        en = OrderedDict()
        for key in ["os", "ov", "dn", "jv", "av"]:
            if self.env.get(key):
                en[key] = self.env[key]
        en["rm"] = False
        d["en"] = en
        d["ca"] = OrderedDict((k, 0) for k in ["rmp", "rsp", "dsp", "dpp", "smf", "ssf", "sfp"])
        d["eg"] = "qrn"
        d["ui"] = ""
        d["ci"] = ""
        d["cr"] = 0
        d["cot"] = 0
        d["cs"] = time_text(0)
        d["rc"] = 0
        d["rlr"] = ""
        d["cm"] = 0
        d["fk"] = False
        d["apv"] = ""
        if self.at:
            d["at"] = self.audio_tx()
        if self.ar:
            d["ar"] = self.audio_rx()
        cf = OrderedDict()
        for i, b in enumerate(self.ccfs):
            if not b["has"]:
                continue
            o = OrderedDict()
            o["qd"] = histogram(QD_UPPER, b["qd"])
            o["bd"] = histogram(BD_UPPER, b["bd"])
            put(o, "tsk", of_summary(b["tsk"], False))
            put(o, "lr", of_summary(b["lr"], True))
            put(o, "rtt", of_summary(b["rtt"], False))
            cf[NET_NAMES[i]] = o
        d["cf"] = cf
        hdn = OrderedDict()
        for i, e in enumerate(self.hard):
            total = e["acc"] + ((self.now_ns - e["start"]) // 1000000 if e["running"] else 0)
            if total > 0:
                hdn[NET_NAMES[i]] = OrderedDict([("hdr", total), ("hdc", e["count"])])
        d["hdn"] = hdn
        for key, direction in (("tam", 1), ("ram", 2)):
            if self.mutes[direction]:
                arr = []
                for m in self.mutes[direction]:
                    p = OrderedDict([("st", time_text(m["st"]))])
                    if m["ed"] is not None:
                        p["ed"] = time_text(m["ed"])
                    arr.append(p)
                d[key] = arr
        for key in EVENT_KEYS:
            d[key] = time_text(self.now_ms() if key == "wt" else 0)
        return d


def differ(want, got, path, reals_exact):
    """The first difference as text, or None. Reals within a relative 1e-6
    (reals_exact) or by key only (the printed text keeps 3 digits)."""
    if isinstance(want, dict):
        if not isinstance(got, dict):
            return "%s: object expected, got %r" % (path, got)
        if list(want.keys()) != list(got.keys()):
            return "%s: keys %s, got %s" % (path, list(want.keys()), list(got.keys()))
        for k in want:
            r = differ(want[k], got[k], path + "." + k, reals_exact)
            if r:
                return r
        return None
    if isinstance(want, list):
        if not isinstance(got, list) or len(want) != len(got):
            return "%s: array of %d expected, got %r" % (path, len(want), got)
        for i, (a, b) in enumerate(zip(want, got)):
            r = differ(a, b, "%s[%d]" % (path, i), reals_exact)
            if r:
                return r
        return None
    if isinstance(want, float) or isinstance(got, float):
        if isinstance(want, bool) or isinstance(got, bool):
            return "%s: %r, got %r" % (path, want, got)
        if not reals_exact:
            return None
        if abs(want - got) <= 1e-6 * max(abs(want), abs(got)) or abs(want - got) < 1e-12:
            return None
        return "%s: %r, got %r" % (path, want, got)
    if type(want) is not type(got) or want != got:
        return "%s: %r, got %r" % (path, want, got)
    return None


def main():
    trace_path, dump_path = sys.argv[1], sys.argv[2]
    m = Model()
    with open(trace_path) as f:
        for line in f:
            o = json.loads(line, object_pairs_hook=OrderedDict)
            getattr(m, "op_" + o["op"])(o)
    want = m.document()
    with open(dump_path) as f:
        dump = json.load(f, object_pairs_hook=OrderedDict)
    text = json.loads(sys.stdin.read(), object_pairs_hook=OrderedDict)
    text.pop("sz", None)
    text.pop("dm", None)
    for name, got, exact in (("object", dump, True), ("text", text, False)):
        r = differ(want, got, name, exact)
        if r:
            print(r)
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
