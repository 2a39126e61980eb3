"""The loopback call on a narrow link: the runs whose links cap the rate
(for the whole call or for a scheduled window), the link and client
options they need, and their checks over the whole media window.

Clocks: the senders' SENT.txt and the driver run on the monotonic clock;
a receiver's dump index counts from its client's start, and its
client.log gives, on the same clock, when the call connected and ended
("out: EVENT connected", "out: EVENT disconnected"); the links count per
second from when their ports were bound, which the driver notes as each
ready file appears.
"""
import os
import re

import lc_video

# Seconds at the start of the media time that the rate control may take to
# find the link: the wire rate and the frame windows count after them.
SETTLE_S = 5.0
WINDOW_S = 5.0

# Run name -> link and client settings and the limits of its checks. A
# schedule's times are seconds from the link's start; the narrow part's
# place in the media time follows from when the call connected.
RUNS = {
    "narrow-500-ether": {"up_rate_kbps": 500, "net_type": "ether", "cap_kbps": 500,
                         "min_share": 0.85, "max_freeze_s": 1.0},
    "narrow-500-wifi": {"up_rate_kbps": 500, "net_type": "wifi", "cap_kbps": 500,
                        "min_share": 0.85, "max_freeze_s": 1.0},
    "narrow-250-wifi": {"up_rate_kbps": 250, "net_type": "wifi", "cap_kbps": 250,
                        "min_share": 0.5, "max_freeze_s": 2.0},
    "narrow-schedule": {"up_rate_kbps": 2000, "net_type": "ether", "schedule": (8.0, 300, 18.0),
                        "max_freeze_s": 2.0, "recover_s": 5.0},
}
QUEUE_MS = 200
WIRE_SHARE = 1.05
MIN_PLAYED = 0.95
MIN_STOI = 0.85
MAX_RTT_MS = 400


def driver_runs():
    """The runs as the driver's table holds them: no random impairment."""
    runs = {}
    for name, run in RUNS.items():
        runs[name] = {"loss": 0.0, "jitter_ms": 0, "reorder": 0.0, "dup": 0.0, "crypto": "Normal_SRTP", "narrow": name}
        # The share of the frames sent that the driver's own video check asks.
        if "min_share" in run:
            runs[name]["min_decoded"] = run["min_share"]
    return runs


def link_args(cfg):
    """The link options of a run's sender side (its uplink)."""
    run = RUNS.get(cfg.get("narrow"))
    if not run:
        return []
    args = ["--up-rate-kbps", run["up_rate_kbps"], "--queue-ms", QUEUE_MS]
    if run.get("schedule"):
        start, kbps, end = run["schedule"]
        args += ["--schedule", "%g:cap=%d:%g" % (start, kbps, end)]
    return args


def client_args(cfg):
    run = RUNS.get(cfg.get("narrow"))
    return ["--net-type", run["net_type"]] if run else []


def _log_times(client_log):
    """(connected_ms, disconnected_ms) on the client's clock, None when absent."""
    found = {"connected": None, "disconnected": None}
    try:
        with open(client_log, errors="replace") as f:
            for line in f:
                m = re.match(r"\s*([\d.]+) out: EVENT (connected|disconnected)\b", line)
                if m and found[m.group(2)] is None:
                    found[m.group(2)] = float(m.group(1))
    except OSError:
        pass
    return found["connected"], found["disconnected"]


def received_frames(dump):
    """[(t_ms, width, height, number)] of a received dump, in order."""
    out = []
    if not os.path.exists(dump):
        return out
    with open(dump, "rb") as f:
        for t, w, h, pos in lc_video.read_dump(dump):
            f.seek(pos)
            number, _ = lc_video.read_stamp(f.read(lc_video.frame_bytes(w, h)), w, h)
            out.append((t, w, h, number))
    return out


def longest_freeze_s(times_ms, start_ms, end_ms):
    """The longest time without a new frame in [start, end] (seconds):
    before the first frame and after the last one count too."""
    return lc_video.longest_freeze(times_ms, start_ms, end_ms)[0] / 1000.0


def frame_windows(sent, on_wire, decoded, t0_ms, t_end_ms, from_s=SETTLE_S, width_s=WINDOW_S):
    """Per window of the sender's capture time, from t0 + from_s: frames
    sent (on the wire when known, else captured), of them decoded; times in
    seconds from t0. A window shorter than half its width at the end is left
    out."""
    counted = {n: t for n, t in sent.items() if not on_wire or n in on_wire}
    out = lc_video.window_shares(counted, decoded, t0_ms + from_s * 1000, t_end_ms, width_s * 1000)
    for w in out:
        w["from_s"] = round(w["from_s"] + from_s, 1)
        w["to_s"] = round(w["to_s"] + from_s, 1)
        w["share"] = w["share"] or 0.0
    return out


def wire_rate(kbit_s, link_t0, t_from, t_to):
    """Mean and highest 5 s mean (kbit/s) of a link's per-second input over
    the whole seconds of [t_from, t_to) (monotonic seconds), None without."""
    first = max(0, int(t_from - link_t0) + 1)
    last = min(len(kbit_s), int(t_to - link_t0))
    values = kbit_s[first:last]
    if not values:
        return None
    width = min(5, len(values))
    means = [sum(values[i:i + width]) / width for i in range(0, len(values) - width + 1)]
    return {"mean_kbps": round(sum(values) / len(values), 1), "highest_5s_kbps": round(max(means), 1),
            "seconds": len(values)}


class Narrow:
    """What one narrow run's checks need, gathered before the driver's
    analysis removes the received dumps."""

    def __init__(self, driver):
        self.d = driver
        self.run = RUNS[driver.cfg["narrow"]]
        self.frames = {r: received_frames(os.path.join(driver.dirs[r], "video_out.i420"))
                       for r in ("initiator", "responder")}

    def _sender_view(self, sender):
        """(media start, media end, link start) in monotonic seconds."""
        d = self.d
        return getattr(d, "media_t0", None), getattr(d, "media_t1", None), getattr(d, "link_t0", {}).get(sender)

    def _narrow_part(self, link_t0):
        start, _, end = self.run["schedule"]
        return link_t0 + start, link_t0 + end

    def checks(self, rep, check):
        d = self.d
        figs = rep.get("statistics", {})
        out = rep.setdefault("narrow", {})
        for receiver in ("initiator", "responder"):
            sender = "responder" if receiver == "initiator" else "initiator"
            media_t0, media_t1, link_t0 = self._sender_view(sender)
            mine = out.setdefault("%s to %s" % (sender, receiver), {})
            if media_t0 is None or media_t1 is None or link_t0 is None:
                check("%s narrow-link figures" % receiver, False, "the call's media time or the link's start unknown")
                continue
            self.video(receiver, sender, mine, check, media_t0, media_t1, link_t0)
            self.wire(sender, mine, check, media_t0, media_t1, link_t0)
            self.audio(receiver, mine, check, rep, figs.get(receiver) or {})

    def video(self, receiver, sender, mine, check, media_t0, media_t1, link_t0):
        d = self.d
        frames = self.frames[receiver]
        sent = lc_video.read_sent(os.path.join(d.dirs[sender], "sent.txt"))
        decoded = {f[3] for f in frames if f[3] in sent}
        wire_ts, _ = d.peer_video_timestamps(sender)
        on_wire = lc_video.numbers_on_wire(wire_ts, sent, sorted(decoded)) if wire_ts else set()
        # Trusted as the frames sent when nearly every decoded frame lined up.
        if not on_wire or len(decoded - on_wire) > 0.1 * max(1, len(decoded)):
            on_wire = set()
        connected, ended = _log_times(os.path.join(d.dirs[receiver], "home", "client.log"))
        if connected is None or ended is None:
            check("%s video to the end of the call" % receiver, False, "no connect or disconnect line in client.log")
            return
        t0_ms, t1_ms = media_t0 * 1000, media_t1 * 1000
        times = [f[0] for f in frames]
        run = self.run
        if run.get("schedule"):
            n0, n1 = self._narrow_part(link_t0)
            # The narrow part on the receiver's clock: its offset from the
            # media start is the same on both clocks.
            r0, r1 = connected + (n0 - media_t0) * 1000, connected + (n1 - media_t0) * 1000
            freeze = longest_freeze_s(times, r0, min(r1, ended))
            mine["narrow_part_s"] = [round(n0 - media_t0, 1), round(n1 - media_t0, 1)]
            mine["longest_freeze_narrow_s"] = round(freeze, 2)
            check("%s no freeze over %g s during the narrow part" % (receiver, run["max_freeze_s"]),
                  freeze <= run["max_freeze_s"], "longest %.2f s in %.1f..%.1f s of the media time" % (
                      freeze, n0 - media_t0, n1 - media_t0))
            self.recovery(receiver, frames, sent, mine, check, t0_ms, t1_ms, n0 * 1000, n1 * 1000)
            return
        freeze = longest_freeze_s(times, connected + 1000, ended)
        windows = frame_windows(sent, on_wire, decoded, t0_ms, t1_ms)
        mine.update({"longest_freeze_s": round(freeze, 2), "windows": windows,
                     "sent_from": "wire" if on_wire else "capture",
                     "sizes": sorted({"%dx%d" % (f[1], f[2]) for f in frames})})
        check("%s no freeze over %g s from the first second to the end" % (receiver, run["max_freeze_s"]),
              freeze <= run["max_freeze_s"], "longest %.2f s; last frame %.1f s before the end" % (
                  freeze, (ended - max(times)) / 1000 if times else (ended - connected) / 1000))
        low = [w for w in windows if w["share"] < run["min_share"]]
        check("%s decodes at least %d %% of the frames sent in every %g s window after the first %g s" % (
              receiver, run["min_share"] * 100, WINDOW_S, SETTLE_S), windows and not low,
              "; ".join("%g-%g s %d/%d" % (w["from_s"], w["to_s"], w["decoded"], w["sent"]) for w in windows))

    def recovery(self, receiver, frames, sent, mine, check, t0_ms, t1_ms, n0_ms, n1_ms):
        """After the narrow part: from its end + recover_s on, the frames
        come at the size and the rate they had before it."""
        by_capture = sorted((sent[f[3]], f) for f in frames if f[3] in sent)
        before = [f for t, f in by_capture if t0_ms + 1000 <= t < n0_ms]
        after_from = n1_ms + self.run["recover_s"] * 1000
        after = [f for t, f in by_capture if after_from <= t < t1_ms]
        span_before = (n0_ms - t0_ms - 1000) / 1000
        span_after = (t1_ms - after_from) / 1000
        if not before or span_after <= 1:
            check("%s back at full size and rate within %g s after the narrow part" % (receiver, self.run["recover_s"]),
                  False, "%d frames before the narrow part, %.1f s of media after its end + %g s" % (
                      len(before), span_after, self.run["recover_s"]))
            return
        sizes = [(f[1], f[2]) for f in before]
        full = max(set(sizes), key=sizes.count)
        fps_before = len(before) / span_before
        fps_after = len(after) / span_after
        small = [f for f in after if (f[1], f[2]) != full]
        mine.update({"size_before": "%dx%d" % full, "fps_before": round(fps_before, 1),
                     "fps_after_recovery": round(fps_after, 1), "frames_after_not_full_size": len(small)})
        check("%s back at full size and rate within %g s after the narrow part" % (receiver, self.run["recover_s"]),
              after and not small and fps_after >= 0.85 * fps_before,
              "%dx%d at %.1f fps before; after: %d frames at %.1f fps, %d not %dx%d" % (
                  full[0], full[1], fps_before, len(after), fps_after, len(small), full[0], full[1]))

    def wire(self, sender, mine, check, media_t0, media_t1, link_t0):
        doc = self.d.read_ready(os.path.join(self.d.dirs["links"], sender + "_stats.json")) or {}
        kbit_s = (doc.get("up") or {}).get("in_kbit_s") or []
        run = self.run
        if run.get("schedule"):
            n0, n1 = self._narrow_part(link_t0)
            # The rate control has the settling time to find the narrow link.
            t_from, t_to, cap = n0 + SETTLE_S, n1, run["schedule"][1]
        else:
            t_from, t_to, cap = media_t0 + SETTLE_S, media_t1, run["cap_kbps"]
        rate = wire_rate(kbit_s, link_t0, t_from, t_to)
        mine["sender_wire_rate"] = rate
        check("%s's wire rate at most %d %% of the %d kbit/s cap" % (sender, WIRE_SHARE * 100, cap),
              rate is not None and rate["mean_kbps"] <= WIRE_SHARE * cap,
              "no link statistics" if rate is None else
              "mean %.1f kbit/s over %d s from %.1f s of the media time (highest 5 s mean %.1f), the link's count" % (
                  rate["mean_kbps"], rate["seconds"], t_from - media_t0, rate["highest_5s_kbps"]))

    def audio(self, receiver, mine, check, rep, figs):
        side = rep.get("sides", {}).get(receiver, {})
        played = side.get("audio_played_share")
        stoi = (side.get("audio") or {}).get("stoi")
        rtt = next((figs.get(k) for k in ("audio_rtt_ms", "video_rtt_ms", "cc_rtt_ms") if figs.get(k)), None)
        mine.update({"audio_played_share": played, "stoi": stoi, "rtt_ms": rtt})
        check("%s plays at least %d %% of audio from received or recovered data" % (receiver, MIN_PLAYED * 100),
              played is not None and played >= MIN_PLAYED, "%s" % played)
        check("%s speech STOI at least %.2f on the narrow link" % (receiver, MIN_STOI),
              stoi is not None and stoi >= MIN_STOI, "%s" % stoi)
        check("%s round-trip time under %d ms" % (receiver, MAX_RTT_MS), rtt is not None and rtt < MAX_RTT_MS,
              "%s ms" % rtt)
