"""Fault runs of the loopback call, driven by loopback_call.py:

- outage: both links drop every datagram, both ways, for OUTAGE_S seconds
  mid-call. Each client must be told its network is unavailable, then that
  it is available again; the call carries on, and audio and video reach
  each side again within a few seconds of the network's return; the
  initiator hangs up normally AFTER_S seconds later.
- server-killed: the signalling server (which relays the media too) is
  killed with SIGKILL mid-call. Each client must be told its network is
  unavailable, then the call ends on both sides with a network reason
  within the release time the clients' configuration gives.

The clients' keep-alive and release times are shortened through the
engine's configuration file (ENGINE_CONFIG, written by the client with
--engine-config), so that each run takes well under a minute and a half.

Times: the driver's monotonic clock, and each client's own (milliseconds
since it started, in its client.log and its received video's index); the
client's events are matched on both clocks by the moment the driver first
saw their lines.
"""
import math
import os
import re
import signal
import time

import lc_audio

# The keep-alive every second with a 2 s time-out, 6 time-outs tolerated,
# and a call that lost its access network released after 20 s.
ENGINE_CONFIG = (("conn-ka-intv-ms", 1000), ("conn-ka-to-ms", 2000), ("conn-ka-to-cnt", 6),
                 ("conn-rel-after-acc-sec", 20))
_CFG = dict(ENGINE_CONFIG)
# When a silent server's call is released at the latest: the first
# keep-alive after the kill goes at most one interval later; the connection
# is given up at the time-out after the limit's (the seventh of 2 s), or
# the unavailable timer, armed at the first time-out, releases the call
# after its time, whichever comes first. Then the release request to the
# silent server waits for its own time-out, and 4 s allow for a loaded
# machine's late timers.
_KA_GIVEN_UP_S = (_CFG["conn-ka-intv-ms"] + (_CFG["conn-ka-to-cnt"] + 1) * _CFG["conn-ka-to-ms"]) / 1000.0
_UNAVAIL_TIMER_S = (_CFG["conn-ka-intv-ms"] + _CFG["conn-ka-to-ms"]) / 1000.0 + _CFG["conn-rel-after-acc-sec"]
RELEASE_BOUND_S = min(_KA_GIVEN_UP_S, _UNAVAIL_TIMER_S) + _CFG["conn-ka-to-ms"] / 1000.0 + 4.0

PLAIN_LINK = {"loss": 0.0, "jitter_ms": 0, "reorder": 0.0, "dup": 0.0, "crypto": "Normal_SRTP"}
RUNS = {
    "outage": dict(PLAIN_LINK, fault="outage"),
    "server-killed": dict(PLAIN_LINK, fault="server-killed"),
}

# The outage: from OUTAGE_AT_S after each link started (the call is set up
# by then: set-up takes 1-8 s), for OUTAGE_S seconds, within what the
# keep-alive above tolerates (about 13 s of silence); the call then goes on
# for AFTER_S seconds, longer than the 10 s a hand-over waits for its answer.
OUTAGE_AT_S = 14.0
OUTAGE_S = 10.0
AFTER_S = 14.0
# Connected at least this long before the outage starts, or the run does not
# test a call in progress.
MIN_MEDIA_BEFORE_S = 3.0
# The server-killed run's media before the kill.
KILL_AFTER_S = 6.0
# Media back within this long of the network-available event.
RESUME_S = 3.0
# After the outage, the network-available event within this long of its end:
# the next keep-alive answer, one interval away, or the health check's next
# try, at most 10 s after its last.
AVAILABLE_WITHIN_S = 12.0
# A received 100 ms block of audio above this level is sound.
SOUND_DBFS = -45.0

NETWORK_REASONS = {1301: "NETWORK_UNSTABLE", 1307: "UNAVAILABLE_NETWORK_IN_CALL", 1601: "NO_MEDIA_PACKET"}
ROLES = ("initiator", "responder")
CLIENT_LOG_LINE = re.compile(r"^\s*(\d+(?:\.\d+)?) out: (EVENT .*)$")


def client_args():
    out = []
    for k, v in ENGINE_CONFIG:
        out += ["--engine-config", "%s=%s" % (k, v)]
    return out


def client_events(path):
    """[(t_ms, line)] of the EVENT lines of a client's client.log, on the
    client's own clock."""
    out = []
    try:
        with open(path, errors="replace") as f:
            for line in f:
                m = CLIENT_LOG_LINE.match(line.rstrip("\n"))
                if m:
                    out.append((float(m.group(1)), m.group(2)))
    except OSError:
        pass
    return out


def first(events, prefix, after_ms=None):
    for t, line in events:
        if line.startswith(prefix) and (after_ms is None or t >= after_ms):
            return t, line
    return None


def frames_after(frame_ms, start_ms, end_ms):
    """Received frames between two times of the client's clock: (the delay of
    the first one after start_ms, or None, the frames per second over the
    window from the first one to end_ms, the longest gap between frames in
    that window in ms)."""
    inside = sorted(t for t in frame_ms if start_ms <= t <= end_ms)
    if not inside:
        return None, 0.0, None
    span = max(1e-3, (end_ms - inside[0]) / 1000.0)
    gaps = [b - a for a, b in zip(inside, inside[1:])] + [end_ms - inside[-1]]
    return inside[0] - start_ms, len(inside) / span, max(gaps)


def sound_after(samples, rate, wav_end_ms, start_ms, end_ms, block_ms=100):
    """The received audio between two times of the client's clock, the WAV's
    last sample taken as rendered at wav_end_ms (the speaker renders in real
    time until the call's audio stops): (the delay of the first block of
    sound after start_ms, or None, the share of blocks with sound from that
    one on)."""
    n = int(rate * block_ms / 1000)
    t0 = wav_end_ms - len(samples) * 1000.0 / rate
    first_i = int(math.ceil(max(0.0, (start_ms - t0) / block_ms)))  # the first block wholly after start_ms
    last_i = int(max(0.0, (end_ms - t0) / block_ms))
    loud = []
    for i in range(first_i, min(last_i, len(samples) // n)):
        loud.append(lc_audio.level_dbfs(samples[i * n:(i + 1) * n]) >= SOUND_DBFS)
    if True not in loud:
        return None, 0.0
    k = loud.index(True)
    rest = loud[k:]
    return t0 + (first_i + k) * block_ms - start_ms, sum(rest) / len(rest)


class FaultRun:
    """The run-specific steps, called by the driver (`d`) at its hooks."""

    def __init__(self, driver, kind, overrun, sanitizer):
        self.d = driver
        self.kind = kind
        self.overrun = overrun  # the driver's stage-overrun exception
        self.sanitizer = sanitizer  # the driver's pattern of a sanitizer report
        self.seen = {role: {} for role in ROLES}  # first sight of an event line, driver clock
        self.t_links = {}
        self.t_fault = None
        self.t_fault_end = None
        self.killed = None

    # ---- hooks ----------------------------------------------------------------------
    def link_args(self, role):
        if self.kind != "outage":
            return []
        return ["--schedule", "%g:outage:%g" % (OUTAGE_AT_S, OUTAGE_AT_S + OUTAGE_S)]

    def link_ready(self, role):
        """The link's schedule counts from when its ports are open, which its
        ready file tells."""
        self.t_links[role] = time.monotonic()

    def media(self):
        """In place of the driver's media phase and hang-up, from connected on."""
        d = self.d
        t_conn = time.monotonic()
        if self.kind == "outage":
            self.t_fault = min(self.t_links.values()) + OUTAGE_AT_S
            self.t_fault_end = max(self.t_links.values()) + OUTAGE_AT_S + OUTAGE_S
            if self.t_fault - t_conn < MIN_MEDIA_BEFORE_S:
                raise self.overrun("media: connected %.1f s before the outage, less than %g s" % (
                    self.t_fault - t_conn, MIN_MEDIA_BEFORE_S))
            self.carry_on("media", self.t_fault)
            d.stage("outage")
            self.wait_events("outage", "EVENT network-unavailable side=local", OUTAGE_S + 5, stay=True)
            d.stage("network unavailable")
            self.carry_on("outage", self.t_fault_end)
            self.wait_events("network back", "EVENT network-available side=local", AVAILABLE_WITHIN_S, stay=True)
            d.stage("network available")
            self.carry_on("after the outage", time.monotonic() + AFTER_S)
            d.stage("media %gs after the outage" % AFTER_S)
            d.watching = False
            d.procs["initiator"].send("hangup")
            for role in ROLES:
                d.wait_line("hang-up", d.procs[role], r"^EVENT disconnected", 30)
        else:
            self.carry_on("media", t_conn + KILL_AFTER_S)
            self.killed = d.procs.pop("sig_server")
            self.t_fault = time.monotonic()
            os.kill(self.killed.p.pid, signal.SIGKILL)
            self.killed.p.wait(10)
            d.stage("server killed")
            self.wait_events("server killed", "EVENT disconnected", RELEASE_BOUND_S + 10, stay=False)
            d.stage("disconnected")
            d.watching = False
        for role in ROLES:
            d.procs[role].send("quit")
        for role in ROLES:
            d.wait_for("quit", role + " exit", 60, lambda r=role: not d.procs[r].alive())
        if self.killed:
            self.killed.stop()
        d.stage("quit")

    # ---- steps ----------------------------------------------------------------------
    def note_events(self):
        now = time.monotonic()
        for role in ROLES:
            p = self.d.procs.get(role)
            for line in list(p.lines) if p else []:
                if line.startswith("EVENT ") and line not in self.seen[role]:
                    self.seen[role][line] = now

    def still_in_call(self, stage):
        """A client that left the call ends the stage."""
        d = self.d
        for role in ROLES:
            left = d.procs[role].find(r"^EVENT disconnected")
            if left or not d.procs[role].alive():
                raise self.overrun("%s: %s left the call: %s" % (stage, role, left or "exited"))

    def carry_on(self, stage, until):
        """Media until `until` (driver clock), both clients in the call."""
        d = self.d
        d.current = stage
        while time.monotonic() < until:
            self.note_events()
            self.still_in_call(stage)
            d.watch_clients(stage)
            time.sleep(0.05)

    def wait_events(self, stage, prefix, limit, stay):
        """Until both clients printed an event line beginning with `prefix`;
        with `stay`, both must stay in the call meanwhile."""
        d = self.d

        def check():
            self.note_events()
            if stay:
                self.still_in_call(stage)
            return all(any(line.startswith(prefix) for line in self.seen[r]) for r in ROLES)
        d.wait_for(stage, "%r from both clients" % prefix, limit, check)

    def seen_at(self, role, prefix):
        hits = [t for line, t in self.seen[role].items() if line.startswith(prefix)]
        return min(hits) if hits else None

    # ---- analysis -------------------------------------------------------------------
    def analyse(self, failure):
        d = self.d
        rep = {"run": d.a.run, "link": dict(d.cfg), "engine_config": dict(ENGINE_CONFIG), "stages": d.stages,
               "exit_codes": d.exit_codes, "sides": {}, "checks": [], "notes": d.notes}
        checks = rep["checks"]

        def check(name, passed, detail=""):
            checks.append({"name": name, "passed": bool(passed), "detail": detail})

        check("stages completed", not failure, failure or " -> ".join(d.stages))
        bad = {k: v for k, v in d.exit_codes.items() if v != 0}
        check("exit statuses 0", not bad, str(bad) if bad else "all 0%s" % (
            " (the killed server's %s left out)" % self.killed.p.returncode if self.killed else ""))
        reports = [p.name for p in d.procs.values()
                   if os.path.exists(p.stderr_path) and self.sanitizer.search(d.read_text(p.stderr_path))]
        check("no sanitizer report", not reports, ",".join(reports))
        self.note_events()
        for role in ROLES:
            side = rep["sides"].setdefault(role, {})
            # The events of the fault's time (those before it were first
            # looked for only when it began), seconds from the driver's start.
            side["events"] = {line: round(t - d.t_start, 2) for line, t in sorted(self.seen[role].items(),
                                                                                  key=lambda kv: kv[1])
                              if re.match(r"EVENT (network|disconnected)", line)}
            if self.kind == "outage":
                self.analyse_outage(role, side, check)
            else:
                self.analyse_killed(role, side, check)
            if not d.a.keep_raw:
                try:
                    os.remove(os.path.join(d.dirs[role], "video_out.i420"))
                except OSError:
                    pass
        rep["passed"] = all(c["passed"] for c in checks)
        rep["known_short"] = []
        return rep

    def unavailable_check(self, role, side, check, before):
        """The network-unavailable event (local), after the fault began and
        before `before` (driver clock)."""
        t = self.seen_at(role, "EVENT network-unavailable side=local")
        after = None if t is None or self.t_fault is None else round(t - self.t_fault, 2)
        side["unavailable_after_s"] = after
        check("%s told network unavailable" % role, after is not None and after >= 0 and (before is None or t <= before),
              "%s s after the fault began" % after if after is not None else "no network-unavailable event")

    def analyse_outage(self, role, side, check):
        d = self.d
        t_back = self.seen_at(role, "EVENT network-available side=local")
        self.unavailable_check(role, side, check, t_back)
        after = None if t_back is None or self.t_fault_end is None else round(t_back - self.t_fault_end, 2)
        side["available_after_outage_s"] = after
        check("%s told network available within %g s of the outage's end" % (role, AVAILABLE_WITHIN_S),
              after is not None and -1.0 <= after <= AVAILABLE_WITHIN_S,
              "%s s after its end" % after if after is not None else "no network-available event")
        line = d.procs[role].find(r"^EVENT disconnected") if role in d.procs else None
        m = re.search(r"reason=(\d+)", line or "")
        hung_up = "media %gs after the outage" % AFTER_S in d.stages
        check("%s carries on and ends normally at the hang-up" % role, hung_up and bool(m) and m.group(1) == "1001",
              line or "no disconnect event")
        # The media after the network-available event, on the client's clock.
        events = client_events(os.path.join(d.dirs[role], "home", "client.log"))
        back = first(events, "EVENT network-available")
        disc = first(events, "EVENT disconnected")
        if not back or not disc:
            check("%s video after the outage" % role, False, "no network-available or disconnect line in client.log")
            check("%s audio after the outage" % role, False, "no network-available or disconnect line in client.log")
            return
        frames = [f[0] for f in self.read_index(os.path.join(d.dirs[role], "video_out.i420.txt"))]
        delay, fps, gap = frames_after(frames, back[0], disc[0])
        side["video_after_outage"] = {"first_frame_ms": delay, "fps": round(fps, 1), "longest_gap_ms": gap}
        check("%s video back within %g s, at least 10 frames/s" % (role, RESUME_S),
              delay is not None and delay <= RESUME_S * 1000 and fps >= 10,
              "first frame %s ms after the event, %.1f frames/s, longest gap %s ms" % (delay, fps, gap))
        wav = os.path.join(d.dirs[role], "speaker.wav")
        try:
            samples, rate = lc_audio.read_wav(wav)
        except (OSError, ValueError) as e:
            check("%s audio after the outage" % role, False, str(e))
            return
        delay, share = sound_after(samples, rate, disc[0], back[0], disc[0] - 300)
        side["audio_after_outage"] = {"first_sound_ms": None if delay is None else round(delay),
                                      "sound_share": round(share, 3)}
        check("%s audio back within %g s, sound in at least 60 %% of it" % (role, RESUME_S),
              delay is not None and delay <= RESUME_S * 1000 and share >= 0.6,
              "first sound %s ms after the event, %.0f %% of 100 ms blocks with sound after it" % (
                  None if delay is None else round(delay), 100 * share))

    def analyse_killed(self, role, side, check):
        d = self.d
        p = d.procs.get(role)
        line = p.find(r"^EVENT disconnected") if p else None
        t_disc = self.seen_at(role, "EVENT disconnected")
        self.unavailable_check(role, side, check, t_disc)
        m = re.search(r"reason=(\d+)\s+(\S+)", line or "")
        reason = int(m.group(1)) if m else None
        side["disconnect"] = line
        side["release"] = self.release_term(role)
        check("%s ends with a network reason" % role, reason in NETWORK_REASONS,
              line or "no disconnect event")
        after = None if t_disc is None else round(t_disc - self.t_fault, 2)
        side["disconnected_after_s"] = after
        check("%s ends within %g s of the kill" % (role, RELEASE_BOUND_S),
              after is not None and after <= RELEASE_BOUND_S,
              "%s s after the kill" % after if after is not None else "no disconnect")

    def release_term(self, role):
        """The release code and phrase of the call as the SDK logged it
        ("SESSION_FAIL/too many keepalive timeout/"), or None."""
        home = os.path.join(self.d.dirs[role], "home")
        for name in sorted(os.listdir(home)) if os.path.isdir(home) else []:
            if name.startswith("sonavi") and name.endswith(".log"):
                with open(os.path.join(home, name), errors="replace") as f:
                    for line in f:
                        m = re.search(r"Released call, .* term=(.*)$", line.rstrip())
                        if m:
                            return m.group(1)
        return None

    @staticmethod
    def read_index(path):
        out = []
        try:
            with open(path) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 3:
                        out.append((float(parts[0]), int(parts[1]), int(parts[2])))
        except OSError:
            pass
        return out


def make(driver, overrun, sanitizer):
    """The fault steps of the driver's run, or None for a run without a fault."""
    kind = driver.cfg.get("fault")
    return FaultRun(driver, kind, overrun, sanitizer) if kind else None
