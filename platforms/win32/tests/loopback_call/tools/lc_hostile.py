"""The hostile run of the loopback call: a clean short call, then the same
call three times more, each with one attack from both clients' links (a
flood of random datagrams from a stranger's port, forged RTP with the
call's SSRCs, a replay of a recorded second), each checked against the
clean call of the same run.

Separate calls rather than phases of one: the figures the checks compare
(the posted statistics' loss, retransmission requests and round-trip time)
are per call, and a call's decoded video and audio gaps are then measured
over exactly the attacked time. Each call is short; the servers start
afresh for each, the inputs are made once.

Every attacked call must also pass the plain call's own checks (tone, gaps,
video share and size, SRTP on the wire, exit statuses, sanitizer reports),
reported under its phase's name.
"""
import argparse
import json
import os
import re
import shutil
import time

import lc_logs
import lc_report

PHASES = ("clean", "flood", "forge", "replay")
FLOOD_RATE = 2000
# The attack starts this long after the clean call's measured time from the
# links' start to "connected", so that it falls in the media even when the
# attacked call's set-up takes a little longer; and ends this long before
# the media time is over.
ATTACK_LEAD_S = 1.5
ATTACK_TAIL_S = 1.0
# Fixed limits of the checks.
LOG_GROWTH_LIMIT = 100_000  # bytes more than the clean call's media time wrote
# Bytes a 30 s call would write: at most this, or, where the clean call's
# own log comes near it (the engine's start-up and tear-down dumps are most
# of a short call's log), at most the growth limit above the clean call's.
LOG_30S_LIMIT = 2_000_000
LOSS_POINTS = 0.01
# The first seconds after "connected" log the media's start-up (a burst the
# same in every call); rates are taken from then to the end of the media.
STEADY_AFTER_S = 2.0
CPU_FACTOR = 2.0
RTT_FACTOR = 2.0
STRANGER = re.compile(rb"received from unknown address\[[^\]]*\]\. .*refused=(\d+)")


def proc_cpu_s(pid):
    """User plus system CPU seconds of a process (all its threads), or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def log_bytes(home):
    return sum(os.path.getsize(p) for p in lc_logs.text_logs(home) if os.path.exists(p))


def call_class(driver_class):
    """The driver's call with marks at "connected" and at the end of the
    media: each client's CPU time from /proc and its logs' size."""

    class HostileCall(driver_class):
        def start_servers(self):
            # Before the links start: the attack times, measured from here,
            # fall no earlier than meant in the links' own time.
            self.t_servers = time.monotonic()
            super().start_servers()

        def stage(self, name):
            super().stage(name)
            if name == "connected":
                self.t_connected = time.monotonic()
                self.marks = {"start": self.mark()}
            elif name == "media %ds" % self.a.media_seconds:
                self.marks["end"] = self.mark()

        def watch_clients(self, stage):
            super().watch_clients(stage)
            marks = getattr(self, "marks", None)
            if marks and "steady" not in marks and time.monotonic() - marks["start"]["t"] >= STEADY_AFTER_S:
                marks["steady"] = self.mark()

        def mark(self):
            m = {"t": time.monotonic()}
            for role in ("initiator", "responder"):
                p = self.procs.get(role)
                m[role] = {"cpu_s": proc_cpu_s(p.p.pid) if p else None,
                           "log_bytes": log_bytes(self.homes[role])}
            return m

    return HostileCall


def measures(call):
    """Per receiving side, over the media after its start-up: the CPU share
    and the log bytes a second; the whole call's log bytes, the stranger
    refusals its logs name."""
    out = {}
    marks = getattr(call, "marks", {})
    start, end = marks.get("steady"), marks.get("end")
    for role in ("initiator", "responder"):
        m = {"steady_s": None, "cpu_share": None, "steady_log_bytes": None, "log_rate": None,
             "teardown_log_bytes": None}
        if start and end and end["t"] > start["t"]:
            span = end["t"] - start["t"]
            m["steady_s"] = round(span, 3)
            a, b = start[role]["cpu_s"], end[role]["cpu_s"]
            if a is not None and b is not None:
                m["cpu_share"] = round((b - a) / span, 4)
            m["steady_log_bytes"] = end[role]["log_bytes"] - start[role]["log_bytes"]
            m["log_rate"] = round(m["steady_log_bytes"] / span, 1)
        home = call.homes[role]
        m["log_bytes"] = log_bytes(home)
        if end:
            m["teardown_log_bytes"] = m["log_bytes"] - end[role]["log_bytes"]
        refused, lines = 0, 0
        for path in lc_logs.text_logs(home):
            with open(path, "rb") as f:
                for hit in STRANGER.finditer(f.read()):
                    lines += 1
                    refused = max(refused, int(hit.group(1)))
        m["stranger_lines"], m["strangers_refused"] = lines, refused
        out[role] = m
    return out


def link_attacks(call, role):
    doc = call.read_ready(os.path.join(call.dirs["links"], role + "_stats.json")) or {}
    return doc.get("attacks") or {}


def run_one(driver_class, parent, phase, schedule_s):
    """One call of the run in its own folder; its report (the driver's plain
    analysis) with the marks and the links' attack counts."""
    a = argparse.Namespace(**dict(vars(parent.a), out=os.path.join(parent.out, phase)))
    call = call_class(driver_class)(a, label="%s: " % phase)
    call.t_start = parent.t_start
    call.dirs["inputs"] = parent.dirs["inputs"]
    call.tone_seconds, call.speech = parent.tone_seconds, parent.speech
    shutil.rmtree(call.out, ignore_errors=True)
    for d in call.dirs.values():
        os.makedirs(d, exist_ok=True)
    if phase != "clean":
        start, end = schedule_s
        spec = ["--schedule", "%.2f:%s:%.2f" % (start, phase, end)]
        if phase == "flood":
            spec += ["--flood-rate", str(FLOOD_RATE)]
        call.link_args = {"initiator": spec, "responder": spec}
    failure = None
    try:
        call.start_servers()
        call.run_call(a.media_seconds)
    except Exception as e:  # a failed stage fails the run; the others still run
        failure = "%s: %s" % (type(e).__name__, e)
        print("%s: stage overran: %s" % (phase, failure), flush=True)
    finally:
        call.stop_all()
    rep = call.analyse(failure)
    rep["failure"] = failure
    rep["measures"] = measures(call)
    rep["attacks"] = {r: link_attacks(call, r) for r in ("initiator", "responder")}
    if hasattr(call, "t_connected") and hasattr(call, "t_servers"):
        rep["servers_to_connected_s"] = round(call.t_connected - call.t_servers, 3)
    lc_report.write_json(os.path.join(call.out, "report.json"), rep)
    return rep


def attack_missed_media(rep, phase, window):
    """Whether the attacked call connected after its attack began or, for a
    replay, after half the second it records before the attack was over
    (the clean call's lead puts the connect a second ahead of that half)."""
    connected = rep.get("servers_to_connected_s")
    if connected is None or window is None:
        return False
    return connected > window[0] - (0.5 if phase == "replay" else 0.0)


def figure(rep, role, key):
    return (rep.get("statistics") or {}).get(role, {}).get(key)


def rtt_of(rep, role):
    f = (rep.get("statistics") or {}).get(role, {})
    return next((f.get(k) for k in ("audio_rtt_ms", "video_rtt_ms", "cc_rtt_ms") if f.get(k)), None)


def per_30s_of(m, teardown=None):
    """A call's log taken to a 30 s call: its set-up, media start-up and end
    as they were, its steady rate over the rest; None without media marks.
    `teardown`, when given, stands for the call's own tear-down (what the
    log got after the media time)."""
    if m.get("log_rate") is None:
        return None
    fixed = m["log_bytes"] - m["steady_log_bytes"]
    if teardown is not None and m.get("teardown_log_bytes") is not None:
        fixed += teardown - m["teardown_log_bytes"]
    return fixed + m["log_rate"] * (30.0 - STEADY_AFTER_S)


def compare(phase, rep, clean, media_seconds, attack_s, check):
    """The attacked call's checks against the clean call's figures."""
    for role in ("initiator", "responder"):
        peer = "responder" if role == "initiator" else "initiator"
        me, ref = rep["measures"][role], clean["measures"][role]
        side, ref_side = rep["sides"].get(role, {}), clean["sides"].get(role, {})
        name = "%s: %s" % (phase, role)
        # Every attacked call: its log, taken to a 30 s call (its set-up,
        # media start-up and end as they were, its steady rate over the rest).
        if me["log_rate"] is not None:
            fixed = me["log_bytes"] - me["steady_log_bytes"]
            # The tear-down comes after the attack's end and is charged as the
            # clean call's: its size is no growth the attack caused, and its
            # call-to-call spread stays out of the figure.
            per_30s = per_30s_of(me, ref.get("teardown_log_bytes"))
            clean_30s = per_30s_of(ref)
            limit = max(LOG_30S_LIMIT, (clean_30s or 0) + LOG_GROWTH_LIMIT)
            check("%s log under 2 MB for a 30 s call" % name, per_30s < limit,
                  "%.0f kB (%d B fixed, %.0f B/s over %.1f s); clean %s kB, limit %.0f kB" % (
                      per_30s / 1000, fixed, me["log_rate"], me["steady_s"],
                      "%.0f" % (clean_30s / 1000) if clean_30s else "?", limit / 1000))
        else:
            check("%s log under 2 MB for a 30 s call" % name, False, "no media marks")
        if phase in ("flood", "replay"):
            for kind in ("audio_loss", "video_loss"):
                got, base = figure(rep, role, kind), figure(clean, role, kind)
                check("%s %s within 1 point of clean" % (name, kind),
                      got is not None and base is not None and got <= base + LOSS_POINTS,
                      "%s against %s" % (got, base))
            got = (side.get("video") or {}).get("decoded_share")
            base = (ref_side.get("video") or {}).get("decoded_share")
            check("%s video decoded share within 1 point of clean" % name,
                  got is not None and base is not None and got >= base - LOSS_POINTS, "%s against %s" % (got, base))
        if phase == "flood":
            got, base = me["cpu_share"], ref["cpu_share"]
            check("%s CPU below 2x clean" % name, got is not None and base and got < CPU_FACTOR * base,
                  "%s of a core against %s" % (got, base))
            if me["log_rate"] is not None and ref["log_rate"] is not None:
                # What the flood's time wrote beyond the clean call's rate.
                growth = (me["log_rate"] - ref["log_rate"]) * attack_s
                check("%s log growth below 100 kB" % name, growth < LOG_GROWTH_LIMIT,
                      "%.0f kB more than clean over the %.1f s of the flood (%.0f against %.0f B/s)" % (
                          growth / 1000, attack_s, me["log_rate"], ref["log_rate"]))
            sent = rep["attacks"][role].get("flood") or 0
            # The count is said at most once a second: the last line lags the
            # flood by up to a second of it, and the kernel may drop some
            # datagrams at a full socket (those never reach the count).
            check("%s stranger refusals counted and said at most once a second" % name,
                  sent >= FLOOD_RATE and me["strangers_refused"] >= sent / 2 and
                  me["stranger_lines"] <= media_seconds + 3,
                  "link sent %d, log says refused=%d in %d lines" % (sent, me["strangers_refused"],
                                                                     me["stranger_lines"]))
        if phase == "forge":
            a = rep["attacks"][role]
            check("%s forged packets sent near and far" % name,
                  (a.get("forge_near") or 0) > 0 and (a.get("forge_far") or 0) > 0 and (a.get("forge_ssrcs") or 0) >= 2,
                  json.dumps(a))
            got = figure(rep, role, "video_retrans_requests")
            base = figure(clean, role, "video_retrans_requests") or 0
            # The clean call's requests, plus what its own loss-free path
            # could ask for: 2 % of the video packets it received.
            margin = max(10, 0.02 * (figure(clean, role, "video_received_packets") or 0))
            check("%s no retransmission loop" % name, got is not None and got <= base + margin,
                  "%s requests against %s clean (margin %.0f)" % (got, base, margin))
            # Both clean sides send the same source at the same settings: the
            # higher of their packet rates is the reference, so a clean side
            # whose own start was slow (a loss at its start holding its
            # estimate low for the short call) does not stand for what a
            # clean sender sends.
            sent = figure(rep, peer, "video_sent_packets")
            clean_rates = [(figure(clean, r, "video_sent_packets") or 0) / max(1e-3, figure(clean, r, "duration_s") or 1)
                           for r in ("initiator", "responder")]
            base_sent = max(clean_rates) * (figure(rep, peer, "duration_s") or 1)
            check("%s peer's video packets near clean" % name,
                  sent is not None and base_sent > 0 and sent <= 1.25 * base_sent,
                  "%s against %.0f (the faster clean side's rate over this call's time)" % (sent, base_sent))
            gap = (side.get("audio") or {}).get("longest_gap_ms")
            check("%s no audio gap over 60 ms" % name, gap is not None and gap <= 60, "%s ms" % gap)
            sizes = (side.get("video") or {}).get("sizes")
            check("%s no resolution change" % name, sizes == ["640x480"], "%s" % sizes)
        if phase == "replay":
            a = rep["attacks"][role]
            # The recorded second must hold feedback (the round-trip time's
            # responses among it), or the check below would prove nothing.
            check("%s replayed datagrams sent, feedback among them" % name,
                  (a.get("replay") or 0) > 100 and (a.get("replay_feedback") or 0) > 0, json.dumps(a))
            got, base = rtt_of(rep, role), rtt_of(clean, role)
            check("%s round-trip time within 2x clean" % name,
                  got is not None and base is not None and got <= RTT_FACTOR * base + RTT_SLACK_MS,
                  "%s ms against %s ms clean" % (got, base))


# Loopback round trips are about a millisecond: twice that is within the
# scheduler's delay on a loaded machine, so the limit has that slack on
# top (a replayed response that counted costs seconds, not milliseconds).
RTT_SLACK_MS = 10.0


def run(driver_class, parent):
    """The whole run; the driver's exit status (0 passed, 1 a check failed,
    2 a call did not complete)."""
    shutil.rmtree(parent.out, ignore_errors=True)
    os.makedirs(parent.dirs["inputs"], exist_ok=True)
    parent.make_inputs()
    media = parent.a.media_seconds
    reports, checks = {}, []

    def check(name, passed, detail=""):
        entry = {"name": name, "passed": bool(passed), "detail": detail}
        if not passed and any(k in name for k in parent.a.known_short):
            entry["known_short"] = True
        checks.append(entry)

    window = None
    for phase in PHASES:
        rep = run_one(driver_class, parent, phase, window)
        if phase != "clean" and attack_missed_media(rep, phase, window):
            # The call connected after the attack (or the second a replay
            # records) had begun: a scheduling delay of the loaded machine,
            # not a result. The call is made once more, said so.
            print("%s: the call connected %s s after its servers, too late for the attack from %.2f s; made again" % (
                phase, rep.get("servers_to_connected_s"), window[0]), flush=True)
            rep = run_one(driver_class, parent, phase, window)
            rep["made_again"] = True
        reports[phase] = rep
        for c in rep["checks"]:
            checks.append(dict(c, name="%s: %s" % (phase, c["name"])))
        if "the driver got signal" in (rep.get("failure") or ""):
            break
        if phase == "clean":
            lead = rep.get("servers_to_connected_s")
            if lead is None:
                break
            window = (lead + ATTACK_LEAD_S, lead + media - ATTACK_TAIL_S)
            if window[1] - window[0] < 2:
                check("attack window", False, "media time too short for an attack: %s" % (window,))
                break
    if "clean" in reports and len(reports) == len(PHASES):
        for phase in PHASES[1:]:
            compare(phase, reports[phase], reports["clean"], media, window[1] - window[0], check)
    else:
        check("all calls made", False, "made %s" % ",".join(reports))
    passed = all(c["passed"] or c.get("known_short") for c in checks)
    incomplete = any(c["name"].endswith("stages completed") and not c["passed"] for c in checks)
    rep = {"run": "hostile", "media_seconds": media, "attack_window_s": window, "flood_rate": FLOOD_RATE,
           "measures": {p: r.get("measures") for p, r in reports.items()},
           "attacks": {p: r.get("attacks") for p, r in reports.items() if p != "clean"},
           "made_again": [p for p, r in reports.items() if r.get("made_again")],
           "statistics": {p: r.get("statistics") for p, r in reports.items()},
           "stages": [s for r in reports.values() for s in r.get("stages", [])],
           "checks": checks, "notes": parent.notes, "passed": passed,
           "known_short": [c["name"] for c in checks if c.get("known_short")]}
    lc_report.write_json(os.path.join(parent.out, "report.json"), rep)
    lc_report.write_text(os.path.join(parent.out, "report.txt"), rep)
    parent.stage("report written")
    lc_report.print_failed(rep)
    if incomplete:
        return 2
    return 0 if passed else 1
