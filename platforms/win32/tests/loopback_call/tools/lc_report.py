"""The call report: report.json, report.txt and report.png (per second and
per direction: the sender's wire rate, what the server received and
forwarded, the sender's rate control and encoder targets; the loss before
recovery on the sender's hop; jitter; with the link's set loss and the
documents' loss after recovery and round-trip time drawn as lines)."""
import datetime
import json
import re

import numpy as np


def hop_arrivals(sent, at_server):
    """Per sent datagram (in the order given): True when it reached the
    server (at_server: the server's records of what it received, as
    (t_ms, ssrc, pt, seq, len)). A datagram is known by its SSRC, payload
    type and sequence number: FEC parity carries the media's SSRC with
    numbers of its own. One sent twice under the same key (a resend)
    counts twice; the server's copies of a key are handed out in order, so
    a lost original and a resend that came through give one loss and one
    arrival."""
    left = {}
    for _, ssrc, pt, seq, _ in at_server:
        left[(ssrc, pt, seq)] = left.get((ssrc, pt, seq), 0) + 1
    out = []
    for rec in sent:
        key = (rec[1], rec[2], rec[3])
        if left.get(key, 0) > 0:
            left[key] -= 1
            out.append(True)
        else:
            out.append(False)
    return out


def hop_loss(sent, at_server):
    """Share of the sender's datagrams that did not reach the server, or None."""
    if not sent:
        return None
    arrived = hop_arrivals(sent, at_server)
    return 1 - sum(arrived) / len(arrived)


def per_second(sent, at_server):
    """Per-second series of one direction.
    sent: [(time_ns, ssrc, pt, seq, length)] from the sender's stream
    output logs; at_server: [(t_ms, ssrc, pt, seq, length)] from the server's
    records of the RTP it received."""
    out = {"seconds": [], "sent_kbps": [], "received_rtp_kbps": [], "loss_before": []}
    if not sent and not at_server:
        return out
    sent = sorted(sent)
    # Without the sender's log the server's series stands alone.
    n = int((sent[-1][0] - sent[0][0]) // 1_000_000_000) + 1 if sent else \
        int((max(r[0] for r in at_server) - min(r[0] for r in at_server)) // 1000) + 1
    t0 = sent[0][0] if sent else 0
    sent_bytes = np.zeros(n)
    sent_count = np.zeros(n)
    arrived = np.zeros(n)
    # The server's copies in the order they arrived.
    for rec, ok in zip(sent, hop_arrivals(sent, sorted(at_server))):
        i = int((rec[0] - t0) // 1_000_000_000)
        sent_bytes[i] += rec[4]
        sent_count[i] += 1
        arrived[i] += ok
    server_bytes = np.zeros(n)
    if at_server:
        s0 = min(r[0] for r in at_server)
        for t, *_, length in at_server:
            i = int((t - s0) // 1000)
            if i < n:
                server_bytes[i] += length
    out["seconds"] = list(range(n))
    out["sent_kbps"] = [round(b * 8 / 1000, 1) for b in sent_bytes]
    out["received_rtp_kbps"] = [round(b * 8 / 1000, 1) for b in server_bytes]
    out["loss_before"] = [round(1 - a / c, 4) if c else 0.0 for a, c in zip(arrived, sent_count)] if sent else []
    return out


# Wire rates per direction, for every run's report and checks (the capped
# runs check the sender's rate against the cap with them):
#   read_records(path)          the signalling server's records of one side
#   kbps_per_second(...)        a per-second rate of records of one sender
#   logged_rates(text, rx)      rates an SDK log reports over time
#   steps_per_second(...)       such a rate as it stood at each second's end
# The server's records are on its own clock (t_ms from its start; its ready
# file gives that start on the monotonic and the wall clock); the SDK's log
# lines carry local wall-clock times.


def read_records(path):
    """The server's records of one side of it (what it received, or what it
    forwarded): {sender: [(t_ms, kind, ssrc, pt, seq, len)]} for "initiator"
    and "responder"; a missing file gives empty lists."""
    out = {"initiator": [], "responder": []}
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError:
        return out
    for line in lines:
        try:
            r = json.loads(line)
        except ValueError:
            continue
        if r.get("from") in out:
            out[r["from"]].append((r["t_ms"], r.get("kind"), r.get("ssrc"), r.get("pt"), r.get("seq"), r["len"]))
    return out


def kbps_per_second(records, t0_ms, seconds):
    """kbit/s in each second [t0 + i, t0 + i + 1) of the records' datagrams
    (records: [(t_ms, ..., len)], the length last), UDP payload bytes."""
    out = np.zeros(seconds)
    for r in records:
        i = int((r[0] - t0_ms) // 1000)
        if 0 <= i < seconds:
            out[i] += r[-1]
    return [round(b * 8 / 1000, 1) for b in out]


LOG_TIME = re.compile(r"\b(\d{6}) (\d\d):(\d\d):(\d\d)\.(\d{3})\b")


def logged_rates(text, rx):
    """[(unix_ms, kbps)] of the SDK log lines that `rx` (a compiled pattern
    whose first group that took part is the rate in kbit/s) matches, timed by the line's
    "YYMMDD HH:MM:SS.mmm" (local time); lines without a time are left out."""
    out = []
    for line in text.splitlines():
        m = rx.search(line)
        if not m:
            continue
        t = LOG_TIME.search(line)
        if not t:
            continue
        d = t.group(1)
        when = datetime.datetime(2000 + int(d[:2]), int(d[2:4]), int(d[4:6]), int(t.group(2)), int(t.group(3)),
                                 int(t.group(4)), int(t.group(5)) * 1000)
        value = next(g for g in m.groups() if g is not None)
        out.append((when.timestamp() * 1000.0, float(value)))
    return sorted(out)


def steps_per_second(points, t0_ms, seconds):
    """The value of a rate that changes in steps (points: [(t_ms, value)])
    as it stood at the end of each second from t0; None before the first."""
    out, j, last = [], 0, None
    points = sorted(points)
    for i in range(seconds):
        end = t0_ms + (i + 1) * 1000
        while j < len(points) and points[j][0] < end:
            last = points[j][1]
            j += 1
        out.append(last)
    return out


def clock_rate(points):
    """48 kHz or 90 kHz, whichever is nearer the stream's timestamp rate."""
    if len(points) < 2:
        return 90000
    dt = points[-1][0] - points[0][0]
    dts = (points[-1][1] - points[0][1]) % (1 << 32)
    rate = dts / dt if dt > 0 else 90000
    return 48000 if abs(rate - 48000) < abs(rate - 90000) else 90000


def jitter_series(wire, seconds):
    """Interarrival jitter (ms, the RTP estimate J += (|D| - J) / 16) per
    second at the server, the mean over the direction's streams.
    wire: [(time_s, stream, ts)] in arrival order; a stream is any key
    whose packets share one RTP clock (SSRC and payload type)."""
    by_ssrc = {}
    for t, stream, ts in wire:
        by_ssrc.setdefault(stream, []).append((t, ts))
    sums, counts = np.zeros(seconds), np.zeros(seconds)
    for points in by_ssrc.values():
        rate = clock_rate(points)
        t_start = points[0][0]
        j = 0.0
        for (t1, s1), (t2, s2) in zip(points, points[1:]):
            d = (t2 - t1) - (((s2 - s1 + (1 << 31)) % (1 << 32)) - (1 << 31)) / rate
            j += (abs(d) - j) / 16.0
            i = int(t2 - t_start)
            if 0 <= i < seconds:
                sums[i] += j * 1000
                counts[i] += 1
    return [round(s / c, 2) if c else 0.0 for s, c in zip(sums, counts)]


def write_text(path, report):
    lines = ["Loopback call report: run %s (%s)" % (report["run"], "PASS" if report["passed"] else "FAIL"), ""]
    lines.append("States reached: " + ", ".join(report.get("stages", [])))
    if report.get("setup_s") is not None:
        lines.append("Set-up time: %.2f s" % report["setup_s"])
    for name, side in sorted(report.get("sides", {}).items()):
        lines.append("")
        lines.append("%s receives:" % name)
        for k, v in side.items():
            if isinstance(v, dict):
                v = ", ".join("%s=%s" % kv for kv in v.items() if not isinstance(kv[1], (list, dict)))
            lines.append("  %-24s %s" % (k, v))
    lines.append("")
    lines.append("Checks:")
    for c in report.get("checks", []):
        mark = "pass" if c["passed"] else "short" if c.get("known_short") else "not run" if c.get("not_run") else "FAIL"
        lines.append("  [%s] %-52s %s" % (mark, c["name"], c.get("detail", "")))
    if report.get("known_short"):
        lines.append("Known shortfalls (failed, not failing the run): " + "; ".join(report["known_short"]))
    not_run = [c["name"] for c in report.get("checks", []) if c.get("not_run")]
    if not_run:
        lines.append("Not run (the clients logged as the SDK ships): " + "; ".join(not_run))
    for note in report.get("notes", []):
        lines.append("Note: " + note)
    lines.append("")
    lines.append("Exit status: %d" % (0 if report["passed"] else 1))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def print_failed(report):
    """The failed checks on the output too: a test log then says what failed
    without the report file."""
    for c in report.get("checks", []):
        if not c["passed"]:
            print("  [%s] %s: %s" % ("short" if c.get("known_short") else "FAIL", c["name"], c.get("detail", "")),
                  flush=True)


def write_json(path, report):
    with open(path, "w") as f:
        json.dump(report, f, indent=2, sort_keys=False, default=str)
        f.write("\n")


def plot(path, series, set_loss, lines):
    """series: {direction: per-second dict with jitter_ms and, where known,
    server_received_kbps, server_forwarded_kbps, rate_control_target_kbps
    and encoder_target_kbps}; lines: {direction: {"rtt_ms": x,
    "loss_after": y}} from the documents."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    dirs = sorted(series)

    def line(ax, x, y, **kw):
        if len(y) == len(x) and len(x) and any(v is not None for v in y):
            ax.plot(x, [np.nan if v is None else v for v in y], **kw)
    fig, axes = plt.subplots(3, max(1, len(dirs)), figsize=(6 * max(1, len(dirs)), 10), squeeze=False)
    for col, d in enumerate(dirs):
        s = series[d]
        x = s.get("seconds", [])
        ax = axes[0][col]
        line(ax, x, s.get("sent_kbps", []), label="sender's wire rate (its stream output)")
        line(ax, x, s.get("server_received_kbps", []), label="received at the server")
        line(ax, x, s.get("server_forwarded_kbps", []), label="forwarded by the server", linestyle="--")
        line(ax, x, s.get("rate_control_target_kbps", []), label="rate control's target", drawstyle="steps-post")
        line(ax, x, s.get("encoder_target_kbps", []), label="video encoder's target", drawstyle="steps-post")
        ax.set_title(d)
        ax.set_ylabel("kbit/s (SRTP, with FEC and resends)")
        ax.legend(loc="best", fontsize=7)
        ax = axes[1][col]
        line(ax, x, [100 * v for v in s.get("loss_before", [])],
             label="loss before recovery (sender's hop: its logs against the server's records)")
        ax.axhline(100 * set_loss, color="red", linestyle="--", label="link set loss")
        after = lines.get(d, {}).get("loss_after")
        if after is not None:
            ax.axhline(100 * after, color="green", linestyle=":",
                       label="loss after recovery (receiver's statistics document)")
        ax.set_ylabel("%")
        ax.legend(loc="best", fontsize=7)
        ax = axes[2][col]
        line(ax, x, s.get("jitter_ms", []), label="jitter at the server")
        rtt = lines.get(d, {}).get("rtt_ms")
        if rtt is not None:
            ax.axhline(rtt, color="purple", linestyle="--", label="round-trip time (call)")
        ax.set_ylabel("ms")
        ax.set_xlabel("s from the server's first datagram of the direction")
        ax.legend(loc="best", fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)
