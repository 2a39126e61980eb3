#!/usr/bin/env python3
"""The loopback conference: N SDK instances (loopback_call_client --role
participant) join one room of the test tree's conference server through the
REST server's join route, each behind a UDP link of its own, all on
127.0.0.1; then a script of features, the members' leaves in turn, the
checks and the report.

    lc_conference.py --members N --room-type subgroup|default --out DIR
                     --conf-server P --link P --client P [--media-seconds S]
                     [--time-scale F]

Stages, one printed line each: "servers up", "joined" (every member
connected), "peers" (every member's peer list holds the others), "features" (the
script of hold, microphone, mute request, video request and sub-group
steps), "media Ns", with --bad-network "bad network" (the last member's
link cut for a while), "peer video" (a request for a member's video, in
g1 in a sub-group room, its frames, the server's pause and resume of it,
its stop), in a sub-group room "sub-group audio" (a member's audio
into a sub-group, the refused unsubscribe, focus and its end),
"leaves" (each member left in turn, the others saw it go), "report written".
A stage that overruns its time limit is named, every process is stopped
(SIGTERM, then SIGKILL) and the run exits 2. Otherwise the exit status is 0
when every check passed and 1 when one failed; report.json and report.txt
say which. report.json's timeline and report.png show, per member, the
level of every member's tone in what it heard over time, its events and
the frames of the peers whose video it received.
"""
import argparse
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402
import scipy.fft  # noqa: E402

import lc_audio  # noqa: E402
import lc_faults  # noqa: E402
import lc_secrets  # noqa: E402
import lc_stoi  # noqa: E402
import lc_video  # noqa: E402
from loopback_call import BRASK_SERVER, SANITIZER, Driver, Proc, StageOverrun, make_server_inputs  # noqa: E402

SERVICE = "lc-service"
ROOM = "lc-room"
TONE_DBFS = -20.0
SEED = 5151
# The sub-group audio steps: a second for a change to take effect (ducking
# fades in over half a second), then the levels read over two; the focus
# ducks the main room's talkers by DUCK_DB.
SETTLE_S = 1.0
DUCK_DB = 25.0
DUCK_TOLERANCE_DB = 2.0
# The members' cameras: the stamped source sequence of the 1:1 call, at a
# lower rate (three or five encoders share the machine).
SOURCE_FRAMES = 90
VIDEO_FPS = 15
# A peer video request: its first frames within VIDEO_START_S, and after the
# stop no frame later than VIDEO_STOP_S after the stop's result.
VIDEO_START_S = 5.0
VIDEO_STOP_S = 1.0
# The bad-network step (--bad-network): the last member's link drops every
# datagram both ways from CUT_AT_S after it started for CUT_S seconds, two
# periods of the members' keep-alive (its interval and time-out: the
# engine configuration of the fault runs), well inside the six time-outs it
# tolerates. The joins, the features and the media window are over by
# then (about 15 s).
# The member must report the bad network once and its end once, within
# RESOLVED_WITHIN_S of the link's return (the next keep-alive answer, or
# the health check's next try).
_KA = dict(lc_faults.ENGINE_CONFIG)
CUT_AT_S = 24.0
CUT_S = 2 * (_KA["conn-ka-intv-ms"] + _KA["conn-ka-to-ms"]) / 1000.0
RESOLVED_WITHIN_S = lc_faults.AVAILABLE_WITHIN_S
# With --cut-past-limit the last member's link is cut for good at the end:
# its SDK ends the call within lc_faults.RELEASE_BOUND_S, and the server
# drops a member silent for MEMBER_TIMEOUT_S (the server's default).
MEMBER_TIMEOUT_S = 12.0
# The first member's tone pauses this long before every whole second (a new
# talk spurt each second; 40 ms is the shortest gap after which the codec
# marks the tone voiced again); it costs its level about 0.2 dB.
BURST_GAP_MS = 50
# A tone that came back after hold or mute is within this of its level in
# the second after the settling one (its first second back reads about 1 dB
# low: what follows the codec's restart).
RESTORED_DB = 3.0
# The report's timeline: tone levels per block of this many seconds.
TIMELINE_BLOCK_S = 0.5
# With --lossy every member's link loses LOSSY_LOSS of the datagrams and
# delays each by up to LOSSY_JITTER_MS, both ways. Each member's microphone
# then holds its tone for LOSSY_TONE_S after it connected, silence, and from
# LOSSY_SPEECH_AT_S its sentence in a turn of its own: member i speaks from
# LOSSY_SPEECH_AT_S + i * LOSSY_TURN_S. Members connect one after the other,
# so a later member's turn only comes later; the silence before the first
# turn outlasts the spread of the joins, so no tone is left under a turn.
LOSSY_LOSS = 0.05
LOSSY_JITTER_MS = 40
LOSSY_TONE_S = 16.0
LOSSY_SPEECH_AT_S = 22.0
LOSSY_TURN_S = 8.0
LOSSY_TONE_DB = 3.0
LOSSY_STOI = 0.8
SENTENCES = (
    "The quick brown fox jumps over the lazy dog, and the room goes on talking.",
    "A careful listener hears every word of this sentence, even when a packet is lost.",
    "Five members share one room, and each of them speaks in a turn of its own.",
    "The server forwards every talker to the others over links that drop and delay.",
    "Clear speech survives a lossy network when the receiver fills the gaps well.",
)
BAD_NETWORK_IN_CONFERENCE = 1306


def member_name(i):
    return "lc-m%d" % (i + 1)


# The members' tones, at least 350 Hz apart (the codec's noise around a tone
# spreads over its neighbourhood), with no harmonic up to the fifth and no
# sum, difference or product of order three or four (2a-b, 2a+b, 3a-b,
# 2a-2b, 3a-2b) of two of them within 60 Hz of another: what the codecs and
# the mix add around one tone is not read as another member's (a 600 Hz
# tone's third harmonic on an 1800 Hz one's place read -64 dBFS in a
# five-member mix).
MEMBER_TONES_HZ = (1070.0, 1430.0, 1900.0, 2250.0, 3150.0)
MAX_MEMBERS = len(MEMBER_TONES_HZ)
# The server's synthetic talkers (--synth N): tones at -30 dBFS, at least
# 150 Hz from the members' and from each other, and none in a coding band of
# a member's tone. The relay's Opus encoder codes each band (200 Hz wide up
# to 1.6 kHz, 400 Hz up to 3.2 kHz, then 800 Hz) as a whole, and its noise
# spreads over the band; for tones on the 50 Hz grid (whole periods in a 20
# ms frame) it gathers on that grid, on a member's own frequency too (1650,
# 2050 and 2900 Hz beside 1900, 2250 and 3150 put -45 to -58 dBFS on those).
# With five members and eleven of them, each member has fifteen others to
# hear; the mix takes fourteen: the other members in the order they joined,
# then the synthetic talkers in theirs, so every member misses the last
# synthetic one.
SYNTH_TONES_HZ = (500, 650, 800, 1250, 2500, 2700, 3400, 3700, 4200, 4500, 5000)
SYNTH_DBFS = -30.0
MIX_CAP = 14
# A talker counts as heard above this level, and as not heard below the
# lower one (a talker left out of the mix reads -81 to -86 dBFS in it).
HEARD_DBFS = SYNTH_DBFS - 6
NOT_HEARD_DBFS = SYNTH_DBFS - 20


def tone_hz(i):
    """Member i's own tone."""
    return MEMBER_TONES_HZ[i]


def tone_level_dbfs(samples, freq, rate=lc_audio.RATE, half_band_hz=3.0):
    """The level of the `freq` component of `samples` (sine convention): the
    power of the spectrum within half_band_hz of it, windowed."""
    n = len(samples)
    if n < rate // 10:
        return float("-inf")
    win = np.hanning(n)
    # A segment of seconds is transformed at the next fast length, zero
    # padded (a length with a large prime factor takes tens of times
    # longer); its band then holds a dozen bins or more, and the padding
    # moves the level by under 0.01 dB. A short one keeps its own length,
    # whose few bins the padding would shift.
    nfft = scipy.fft.next_fast_len(n, real=True) if n >= 2 * rate else n
    spec = scipy.fft.rfft(samples * win, nfft)
    f = np.fft.rfftfreq(nfft, 1.0 / rate)
    band = (f >= freq - half_band_hz) & (f <= freq + half_band_hz)
    # Parseval with the window's own power: the mean square of the band.
    power = 2.0 * np.sum(np.abs(spec[band]) ** 2) / (nfft * np.sum(win ** 2))
    return 20 * np.log10(max(np.sqrt(power), 1e-9) * np.sqrt(2) / lc_audio.FULL_SCALE)


# The onset search: blocks of this length, the tone's band this wide on
# each side (a quarter-second Hann window's main lobe), and a block counts as
# holding the tone within this of its level.
ONSET_BLOCK_S = 0.25
ONSET_HALF_BAND_HZ = 10.0
ONSET_DB = 6.0


def tone_onset(rec, rate, freq, a, b):
    """The first sample index in rec[a:b] from which the block of
    ONSET_BLOCK_S holds `freq` within ONSET_DB of TONE_DBFS; a when the
    tone is there at a, None when it never is."""
    n = int(ONSET_BLOCK_S * rate)
    for i in range(a, max(b - n, a) + 1, n):
        if tone_level_dbfs(rec[i:i + n], freq, rate, ONSET_HALF_BAND_HZ) >= TONE_DBFS - ONSET_DB:
            return i
    return None


def peer_events(lines):
    """The peer-list events of a member's stdout: (connected, disconnected)
    user-id sets, in order."""
    out = []
    for line in lines:
        m = re.match(r"^EVENT peers connected=(\S+) disconnected=(\S+) updated=(\S+)$", line)
        if m:
            ids = [set() if g == "-" else set(g.split(",")) for g in m.groups()]
            out.append((ids[0], ids[1]))
    return out


def seen_peers(lines):
    """Who a member holds as connected after its peer-list events."""
    now = set()
    for connected, disconnected in peer_events(lines):
        now |= connected
        now -= disconnected
    return now


def peer_list(lines):
    """The ids of the member's last "peers" answer, or None."""
    last = None
    for line in lines:
        m = re.match(r"^EVENT peer-list (\S+)$", line)
        if m:
            last = set() if m.group(1) == "-" else set(m.group(1).split(","))
    return last


class Conference:
    def __init__(self, a):
        self.a = a
        self.out = os.path.abspath(a.out)
        self.members = [member_name(i) for i in range(a.members)]
        self.procs = {}
        self.stages = []
        self.stage_at = {}  # stage -> the driver's clock when it was reached
        self.t_start = time.monotonic()
        self.api_key = "lcak-" + secrets.token_hex(12)
        self.dirs = {k: os.path.join(self.out, k) for k in ["inputs", "server", "links", "rest"] + self.members}
        self.tokens_path = os.path.join(self.dirs["rest"], "tokens.json")
        self.exit_codes = {}
        self.left = []  # (member, time) in the order the members left
        self.lost = None  # the member whose link was cut for good
        self.peers_at_leave = {}  # member -> the others' peer lists right after it left
        self.lines_at_leaves = {}  # member -> its count of stdout lines when the leaves began

    # ---- stages -------------------------------------------------------------------
    def limit(self, seconds):
        return seconds * self.a.time_scale

    def stage(self, name):
        self.stages.append(name)
        self.stage_at[name] = time.monotonic()
        print("%7.1fs %s" % (time.monotonic() - self.t_start, name), flush=True)

    def wait_for(self, stage, what, limit, check):
        """Polls `check` until it gives a true value; past `limit` seconds the
        stage overruns. A server, link or member that ended, or a member's
        ERROR line, ends it too."""
        deadline = time.monotonic() + self.limit(limit)
        while True:
            v = check()
            if v:
                return v
            self.watch(stage)
            if time.monotonic() > deadline:
                raise StageOverrun("%s: no %s within %.0f s" % (stage, what, self.limit(limit)))
            time.sleep(0.05)

    def watch(self, stage):
        for name, p in self.procs.items():
            if name in self.members:
                err = p.find(r"^ERROR ")
                if err:
                    raise StageOverrun("%s: %s reported %s" % (stage, name, err))
                if not p.alive() and name not in [m for m, _ in self.left] + [self.lost]:
                    raise StageOverrun("%s: %s exited with %s" % (stage, name, p.p.returncode))
            elif not p.alive():
                raise StageOverrun("%s: %s exited with %s" % (stage, name, p.p.returncode))

    read_ready = staticmethod(Driver.read_ready)

    # ---- inputs and processes -----------------------------------------------------
    def make_inputs(self):
        d = self.dirs["inputs"]
        make_server_inputs(d)
        # Tones for the whole run: joins, steps, the cut and the leaves.
        seconds = self.a.media_seconds + 120 + 5 * len(self.members)
        self.speech = {}
        for i, m in enumerate(self.members):
            if self.a.lossy:
                lc_audio.write_wav(os.path.join(d, m + "_mic.wav"), self.lossy_input(i, m))
                continue
            sig = lc_audio.tone(tone_hz(i), seconds, TONE_DBFS)
            if i == 0:
                # The sub-group talker starts a burst every second (a gap of
                # BURST_GAP_MS before it): the sender's codec takes a steady
                # tone for noise after about 0.7 s, and only a talker its
                # frames mark as voiced sets off the focus's ducking.
                rate, gap = lc_audio.RATE, lc_audio.RATE * BURST_GAP_MS // 1000
                for k in range(1, int(seconds)):
                    sig[k * rate - gap:k * rate] = 0
            lc_audio.write_wav(os.path.join(d, m + "_mic.wav"), sig)
        lc_video.make_source(os.path.join(d, "source.i420"), SOURCE_FRAMES)

    def lossy_input(self, i, m):
        """Member i's microphone for --lossy: its tone, silence, its sentence
        in its turn, silence to the end (see LOSSY_TONE_S)."""
        rate = lc_audio.RATE
        sentence = lc_audio.speech(SENTENCES[i % len(SENTENCES)])
        loud = np.flatnonzero(abs(sentence) > 100)
        sentence = sentence[loud[0]:loud[-1] + 1] if len(loud) else sentence
        sentence = sentence / max(1.0, abs(sentence).max()) * 32768 * 10 ** (-6 / 20)
        if len(sentence) > (LOSSY_TURN_S - 2) * rate:
            raise RuntimeError("sentence %d runs past its turn" % i)
        self.speech[m] = sentence
        at = int((LOSSY_SPEECH_AT_S + i * LOSSY_TURN_S) * rate)
        total = int((LOSSY_SPEECH_AT_S + len(self.members) * LOSSY_TURN_S + 60) * rate)
        sig = np.zeros(total)
        tone = lc_audio.tone(tone_hz(i), LOSSY_TONE_S, TONE_DBFS)
        sig[:len(tone)] = tone
        sig[at:at + len(sentence)] = sentence
        return sig

    def speech_turns(self):
        """Waits out every member's turn (member i's from LOSSY_SPEECH_AT_S +
        i * LOSSY_TURN_S after it connected) and a second after the last."""
        self.turn_at = {}
        for i, m in enumerate(self.members):
            connected = self.procs[m].stamp_of(r"^EVENT connected")
            self.turn_at[m] = connected + LOSSY_SPEECH_AT_S + i * LOSSY_TURN_S
        end = max(self.turn_at.values()) + LOSSY_TURN_S + 1.0
        while time.monotonic() < end:
            self.watch("speech")
            time.sleep(0.1)

    def analyse_speech(self, check):
        """Each talker's sentence as every other member heard it: STOI of the
        listener's recording around the talker's turn against the sentence."""
        if not self.a.lossy or not getattr(self, "turn_at", None):
            return
        # A member that connected more than the silence after the tones later
        # than the first would still send its tone in the first one's turn.
        connects = [self.procs[m].stamp_of(r"^EVENT connected") for m in self.members]
        spread = max(connects) - min(connects) if None not in connects else float("inf")
        check("the joins' spread leaves the turns free of tones", spread < LOSSY_SPEECH_AT_S - LOSSY_TONE_S,
              "%.1f s from the first connect to the last" % spread)
        for m in self.members:
            p = self.procs.get(m)
            connected = p.stamp_of(r"^EVENT connected") if p else None
            path = os.path.join(self.dirs[m], "speaker.wav")
            if connected is None or not os.path.exists(path):
                check("%s hears the others' speech" % m, False, "no speaker recording")
                continue
            rec, rate = lc_audio.read_wav(path)
            values = {}
            for t in self.members:
                if t == m:
                    continue
                ref = self.speech[t]
                # The turn with a second and a half each side: well inside
                # the silence around it (LOSSY_TURN_S less the sentence).
                a = int((self.turn_at[t] - connected - 1.5) * rate)
                part = rec[max(a, 0):max(a + len(ref) + 3 * rate, 0)]
                try:
                    lag = lc_stoi.align(ref, part)
                    x, y = lc_stoi.align_segments(ref, part, lag, rate)
                    values[t] = lc_stoi.stoi(x, y, rate)
                except ValueError:
                    values[t] = float("nan")
            check("%s hears every other member's speech with STOI at least %.1f" % (m, LOSSY_STOI),
                  all(v >= LOSSY_STOI for v in values.values()),
                  ", ".join("%s %.3f" % kv for kv in values.items()))

    def start_servers(self):
        s = self.dirs["server"]
        d = self.dirs["inputs"]
        ready = os.path.join(s, "ready.json")
        cmd = [self.a.conf_server, "--key", os.path.join(d, "server_key.pem"), "--ready", ready,
               "--records", os.path.join(s, "records.jsonl"), "--log", os.path.join(s, "server.log"),
               "--room-type", self.a.room_type, "--control"]
        if self.a.synth:
            cmd += ["--synth-tones", ",".join(str(f) for f in SYNTH_TONES_HZ[:self.a.synth])]
        self.procs["conf_server"] = Proc("conf_server", cmd, s)
        self.server = self.wait_for("servers up", "conference server ready file", 30, lambda: self.read_ready(ready))
        self.links = {}
        for i, m in enumerate(self.members):
            link_ready = os.path.join(self.dirs["links"], m + "_ready.json")
            cmd = [self.a.link]
            for port in self.server["ports"]:
                cmd += ["--upstream", port]
            cmd += ["--ready", link_ready, "--stats", os.path.join(self.dirs["links"], m + "_stats.json"),
                    "--seed", SEED + i]
            if self.a.lossy:
                cmd += ["--loss", LOSSY_LOSS, "--jitter-ms", LOSSY_JITTER_MS]
            if self.a.bad_network and m == self.members[-1]:
                cmd += ["--schedule", "%g:outage:%g" % (CUT_AT_S, CUT_AT_S + CUT_S)]
            self.procs["link_" + m] = Proc("link_" + m, cmd, self.dirs["links"], stdin=False)
            self.links[m] = self.wait_for("servers up", m + " link ready file", 30,
                                          lambda r=link_ready: self.read_ready(r))
            self.links[m]["ready_at"] = time.monotonic()
        r = self.dirs["rest"]
        cmd = [sys.executable, BRASK_SERVER, "--loopback-call", "--cert", os.path.join(d, "server.pem"),
               "--key", os.path.join(d, "server.key"), "--records", r, "--sig-ready", ready,
               "--secrets-out", self.tokens_path]
        for m in self.members:
            cmd += ["--member-port", "%s=%s" % (m, self.links[m]["ports"][0])]
        self.procs["rest"] = Proc("rest", cmd, r)
        line = self.wait_for("servers up", "REST server port", 30, lambda: self.procs["rest"].find(r"^\d+$"))
        self.rest_port = int(line)
        self.stage("servers up")

    def member_cmd(self, m):
        home = os.path.join(self.dirs[m], "home")
        os.makedirs(home, exist_ok=True)
        d = self.dirs["inputs"]
        o = self.dirs[m]
        return [self.a.client, "--role", "participant", "--room", ROOM, "--room-type", self.a.room_type,
                "--home", home, "--rest-url", "https://127.0.0.1:%d" % self.rest_port,
                "--ca", os.path.join(d, "ca.pem"), "--user", m, "--service", SERVICE, "--api-key", self.api_key,
                "--mic", os.path.join(d, m + "_mic.wav"), "--speaker", os.path.join(o, "speaker.wav"),
                "--video-in", os.path.join(d, "source.i420"), "--width", 640, "--height", 480, "--fps", VIDEO_FPS,
                "--sent-log", os.path.join(o, "sent.txt"),
                "--video-out-dir", os.path.join(o, "video"), "--tone-seconds", "%d" % (LOSSY_TONE_S if self.a.lossy else self.a.media_seconds + 60)] + \
            lc_faults.client_args(), home

    def ask_peers(self, m):
        """The member's peer list now, through its "peers" command."""
        p = self.procs[m]
        before = len([line for line in p.lines if line.startswith("EVENT peer-list ")])
        p.send("peers")
        self.wait_for("peers", m + " peer list", 10,
                      lambda: len([line for line in p.lines if line.startswith("EVENT peer-list ")]) > before)
        return peer_list(p.lines)

    def run(self):
        # One member after the other: each join reaches the members already in.
        for m in self.members:
            cmd, home = self.member_cmd(m)
            self.procs[m] = Proc(m, cmd, self.dirs[m], cwd=home)
            self.wait_for("joined", m + " connected", 60, lambda p=self.procs[m]: p.find(r"^EVENT connected"))
        self.stage("joined")
        for m in self.members:
            others = set(self.members) - {m}
            self.wait_for("peers", m + "'s peer list of the others", 30,
                          lambda m=m, o=others: seen_peers(self.procs[m].lines) >= o)
        self.peer_lists = {m: self.ask_peers(m) for m in self.members}
        self.stage("peers")
        if not self.a.lossy:
            self.features()
            self.stage("features")
        start = time.monotonic()
        while time.monotonic() - start < self.a.media_seconds:
            self.watch("media")
            time.sleep(0.1)
        self.stage("media %ds" % self.a.media_seconds)
        if self.a.lossy:
            # Lossy links: the tones, then the members' sentences in turns.
            self.speech_turns()
            self.stage("speech")
        else:
            if self.a.bad_network:
                self.bad_network()
            # A sub-group room forwards a member's video in a channel both
            # are in: the first two members subscribed g1 among the features.
            self.peer_video(self.members[0], self.members[1], "g1" if self.a.room_type == "subgroup" else None)
            self.stage("peer video")
            if self.a.room_type == "subgroup":
                self.subgroup_audio()
                self.stage("sub-group audio")
        if self.a.cut_past_limit:
            self.cut_past_limit()
            self.stage("cut past the limit")
        # Leaves in turn: each reaches the members still in.
        leaving = [m for m in self.members if m != self.lost]
        self.lines_at_leaves = {m: len(self.procs[m].lines) for m in leaving}
        for i, m in enumerate(leaving):
            p = self.procs[m]
            p.send("leave")
            self.wait_for("leaves", m + " disconnected", 30, lambda p=p: p.find(r"^EVENT disconnected"))
            self.left.append((m, time.monotonic()))
            p.send("quit")
            self.wait_for("leaves", m + " exit", 30, lambda p=p: not p.alive())
            rest = leaving[i + 1:]
            for o in rest:
                self.wait_for("leaves", "%s seeing %s leave" % (o, m), 30,
                              lambda o=o, m=m: m not in seen_peers(self.procs[o].lines))
            self.peers_at_leave[m] = {o: self.ask_peers(o) for o in rest}
        self.stage("leaves")

    def expect(self, m, pattern, limit, since=0):
        """Whether member m prints a line matching `pattern` (after its
        first `since` lines) within `limit` seconds."""
        rx = re.compile(pattern)
        p = self.procs[m]
        deadline = time.monotonic() + self.limit(limit)
        while time.monotonic() < deadline:
            if any(rx.search(line) for line in list(p.lines)[since:]):
                return True
            self.watch("features")
            time.sleep(0.05)
        return False

    def step(self, name, actor, command, wants, limit=10):
        """Sends `command` to `actor` and waits for each (member, pattern) of
        `wants`; the step's outcome goes to the report."""
        marks = {m: len(self.procs[m].lines) for m in self.members if m in self.procs}
        self.procs[actor].send(command)
        missing = [(m, pat) for m, pat in wants if not self.expect(m, pat, limit, marks[m])]
        self.feature_steps.append({"name": name, "actor": actor, "command": command, "passed": not missing,
                                   "missing": ["%s: %s" % mp for mp in missing]})

    def features(self):
        """The script of features: each step's command and the events it
        must bring, to whom."""
        self.feature_steps = []
        m = self.members
        others = lambda who: [o for o in m if o != who]  # noqa: E731
        # What each member hears a second after each of the hold and
        # microphone steps reached the others, for a second.
        self.feature_levels = {}
        self.step("hold reaches the others", m[0], "hold lunch",
                  [(o, r"^EVENT peer-hold reason=lunch$") for o in others(m[0])])
        self.feature_levels["held"] = self.levels_now("features")
        self.step("unhold reaches the others", m[0], "unhold", [(o, r"^EVENT peer-unhold$") for o in others(m[0])])
        self.feature_levels["unheld"] = self.levels_now("features")
        self.step("a muted microphone reaches the others", m[1], "mute",
                  [(o, r"^EVENT peer-mic user=%s muted=1$" % m[1]) for o in others(m[1])])
        self.feature_levels["muted"] = self.levels_now("features")
        self.step("an unmuted microphone reaches the others", m[1], "unmute",
                  [(o, r"^EVENT peer-mic user=%s muted=0$" % m[1]) for o in others(m[1])])
        self.feature_levels["unmuted"] = self.levels_now("features")
        self.step("a mute request reaches its target", m[0], "mute-peer %s on" % m[-1],
                  [(m[-1], r"^EVENT mute-requested by=%s mute=1$" % m[0])])
        self.step("a video request for a member not in the room is refused", m[0], "video-request lc-nobody",
                  [(m[0], r"^EVENT result video-request lc-nobody (failed|refused)")])
        if self.a.room_type == "subgroup":
            self.step("a sub-group's first subscriber is taken", m[0], "subscribe g1",
                      [(m[0], r"^EVENT result subscribe g1 ok$")])
            self.step("the second subscriber and the first see each other", m[1], "subscribe g1",
                      [(m[1], r"^EVENT result subscribe g1 ok$"),
                       (m[0], r"^EVENT subgroup-peers group=g1 subscribed=(\S*,)?%s(,\S*)? " % m[1]),
                       (m[1], r"^EVENT subgroup-peers group=g1 subscribed=(\S*,)?%s(,\S*)? " % m[0])])
            # A member outside the sub-group hears nothing of it.
            outside = [line for line in self.procs[m[2]].lines if "group=g1" in line]
            self.feature_steps.append({"name": "a member outside the sub-group sees none of it", "actor": m[2],
                                       "command": "-", "passed": not outside, "missing": outside[:3]})

    def bad_network(self):
        """Waits out the last member's cut and the time its end may take to
        be seen; the checks read the member's events afterwards."""
        m = self.members[-1]
        t0 = self.links[m]["ready_at"]
        self.cut_started_late = time.monotonic() > t0 + CUT_AT_S
        end = t0 + CUT_AT_S + CUT_S + self.limit(RESOLVED_WITHIN_S)
        p = self.procs[m]
        while time.monotonic() < end and not p.find(r"^EVENT bad-network-resolved$"):
            self.watch("bad network")
            time.sleep(0.1)
        # A second report of either kind would come within a keep-alive.
        time.sleep(2 * _KA["conn-ka-intv-ms"] / 1000.0)
        self.watch("bad network")
        self.stage("bad network")

    def cut_past_limit(self):
        """Cuts the last member's link for good (its link program stopped,
        so nothing passes either way): the member's SDK gives the
        connection up and ends the call, the server drops the silent
        member and the others see it leave. Then the link runs again and
        the member quits."""
        m = self.members[-1]
        link = self.procs["link_" + m]
        self.lost = m
        self.lost_at = time.monotonic()
        os.kill(link.p.pid, signal.SIGSTOP)
        try:
            p = self.procs[m]
            self.wait_for("cut past the limit", m + " disconnected", lc_faults.RELEASE_BOUND_S,
                          lambda: p.find(r"^EVENT disconnected"))
            self.lost_disconnected_at = time.monotonic()
            for o in self.members[:-1]:
                self.wait_for("cut past the limit", "%s seeing %s leave" % (o, m), MEMBER_TIMEOUT_S + 5,
                              lambda o=o: m not in seen_peers(self.procs[o].lines))
            self.peers_after_cut = {o: self.ask_peers(o) for o in self.members[:-1]}
        finally:
            os.kill(link.p.pid, signal.SIGCONT)
        p.send("quit")
        self.wait_for("cut past the limit", m + " exit", 30, lambda: not p.alive())

    def analyse_cut(self, check):
        if not self.a.cut_past_limit or self.lost is None:
            return
        m = self.lost
        line = self.procs[m].find(r"^EVENT disconnected") if m in self.procs else None
        mm = re.search(r"reason=(\d+)", line or "")
        reason = int(mm.group(1)) if mm else None
        after = getattr(self, "lost_disconnected_at", None)
        after = None if after is None else after - self.lost_at
        # A connection given up while the conference is in its bad-network
        # state ends it as BAD_NETWORK_IN_CONFERENCE.
        check("a cut past the limit ends %s with reason %d within %g s" % (m, BAD_NETWORK_IN_CONFERENCE,
                                                                            lc_faults.RELEASE_BOUND_S),
              reason == BAD_NETWORK_IN_CONFERENCE and after is not None and after <= lc_faults.RELEASE_BOUND_S,
              "%s, %s s after the cut" % (line or "no disconnect event", "%.1f" % after if after is not None else "-"))
        rest = self.members[:-1]
        seen = {o: any(m in disc for _, disc in peer_events(self.procs[o].lines)) for o in rest}
        listed = getattr(self, "peers_after_cut", {})
        timeouts = [r for r in self.records() if r.get("kind") == "TIMEOUT" and r.get("member") == m]
        check("the others see %s leave after its cut" % m,
              all(seen.values()) and all(listed.get(o) == set(rest) - {o} for o in rest) and len(timeouts) == 1,
              "disconnected seen by %s; GetPeerList %s; %d server TIMEOUT records" % (
                  ",".join(o for o in rest if seen[o]) or "-",
                  "; ".join("%s: %s" % (o, ",".join(sorted(listed.get(o) or [])) or "-") for o in rest),
                  len(timeouts)))

    def level_at(self, m, freq, t0, t1):
        """The level of `freq` in what member m heard between the driver's
        times t0 and t1 (its recording starts about when it connected)."""
        p = self.procs[m]
        connected = p.stamp_of(r"^EVENT connected")
        path = os.path.join(self.dirs[m], "speaker.wav")
        if connected is None or not os.path.exists(path):
            return float("-inf")
        rec, rate = lc_audio.read_wav(path)
        return tone_level_dbfs(rec[max(int((t0 - connected) * rate), 0):max(int((t1 - connected) * rate), 0)],
                               freq, rate)

    def hear_window(self, seconds, stage="sub-group audio"):
        """A window of `seconds` from now, after a settling second, waited out."""
        time.sleep(SETTLE_S)
        t0 = time.monotonic()
        end = t0 + seconds
        while time.monotonic() < end:
            self.watch(stage)
            time.sleep(0.1)
        return t0, time.monotonic()

    def levels_now(self, stage):
        """The window of a second from a second from now, waited out; the
        analysis reads every member's tone in what each member heard in it
        (the recordings are complete only then)."""
        return self.hear_window(1.0, stage)

    def levels_in(self, window):
        """{listener: {talker: dBFS}} in the driver's window (t0, t1)."""
        t0, t1 = window
        return {lm: {t: self.level_at(lm, tone_hz(j), t0, t1) for j, t in enumerate(self.members)}
                for lm in self.members}

    def analyse_feature_audio(self, check):
        """Hold: the holder's tone leaves the others' outputs within a second
        and the holder hears nobody; unhold brings both back. A muted
        microphone takes its member's tone out of the others' outputs; the
        unmute brings it back."""
        windows = getattr(self, "feature_levels", None)
        if not windows or len(windows) < 4:
            return
        lv = {k: self.levels_in(w) for k, w in windows.items()}
        h, u = self.members[0], self.members[1]
        # Back: within RESTORED_DB of the sent level in the second after the
        # settling one (the exact level is the media window's check).
        gone, near = TONE_DBFS - 50, RESTORED_DB

        def show(levels, pairs):
            return ", ".join("%s at %s %.1f" % (t, lm, levels[lm][t]) for lm, t in pairs)
        to_others = [(o, h) for o in self.members if o != h]
        from_others = [(h, o) for o in self.members if o != h]
        check("hold takes %s's tone from the others and theirs from it within 1 s" % h,
              all(lv["held"][lm][t] <= gone for lm, t in to_others + from_others),
              show(lv["held"], to_others + from_others))
        check("unhold brings %s's audio back both ways" % h,
              all(abs(lv["unheld"][lm][t] - TONE_DBFS) <= near for lm, t in to_others + from_others),
              show(lv["unheld"], to_others + from_others))
        muted = [(o, u) for o in self.members if o != u]
        check("a muted microphone takes %s's tone from the others within 1 s" % u,
              all(lv["muted"][lm][t] <= gone for lm, t in muted), show(lv["muted"], muted))
        check("the unmute brings %s's tone back" % u,
              all(abs(lv["unmuted"][lm][t] - TONE_DBFS) <= near for lm, t in muted), show(lv["unmuted"], muted))

    def subgroup_audio(self):
        """The first member moves its audio into g1, which it and the second
        subscribed: the second hears it, the third does not; it cannot
        unsubscribe g1 while sending into it; the second's focus on g1 ducks
        the main room's talker (the third) while the first talks in g1, and
        its end restores it."""
        m1, m2, m3 = self.members[:3]
        f1, f3 = tone_hz(0), tone_hz(2)
        # (label, listener, frequency) -> the driver's window; the levels are
        # read at the analysis, from the complete recordings.
        self.subgroup_windows = {}

        def taken_then_hear(name, actor, command, heard):
            pattern = r"^EVENT result %s " % re.escape(command)
            self.step(name, actor, command, [(actor, pattern)])
            self.answered(actor, pattern)
            window = self.hear_window(2.0)
            for label, listener, freq in heard:
                self.subgroup_windows[label] = (listener, freq, window)
        taken_then_hear("a member's audio moves into its sub-group", m1, "audio-to g1",
                        [("in g1 at %s" % m2, m2, f1), ("in g1 at %s" % m3, m3, f1), ("main at %s" % m2, m2, f3)])
        self.step("unsubscribing the sub-group one's audio goes to is refused", m1, "unsubscribe g1",
                  [(m1, r"^EVENT result unsubscribe g1 ")])
        line = self.procs[m1].find(r"^EVENT result unsubscribe g1 ")
        self.feature_steps[-1]["passed"] = bool(line) and " failed" in line
        if line and " failed" not in line:
            self.feature_steps[-1]["missing"] = ["%s: %s" % (m1, line)]
        taken_then_hear("focus on a sub-group is taken", m2, "focus g1", [("main at %s, focus on g1" % m2, m2, f3)])
        taken_then_hear("the focus's end is taken", m2, "unfocus", [("main at %s, focus off" % m2, m2, f3)])
        # Silencing g1 at the second takes the first's voice out of what it
        # hears, and the end of the silence brings it back.
        taken_then_hear("silencing a sub-group is taken", m2, "silence g1 on", [("in g1 at %s, silenced" % m2, m2, f1)])
        taken_then_hear("the silence's end is taken", m2, "silence g1 off",
                        [("in g1 at %s, silence off" % m2, m2, f1)])

    def analyse_subgroup_audio(self, check):
        windows = getattr(self, "subgroup_windows", None)
        if not windows or len(windows) < 7:
            return
        lv = {label: self.level_at(listener, freq, *w) for label, (listener, freq, w) in windows.items()}
        m1, m2, m3 = self.members[:3]
        shown = ", ".join("%s %.1f dBFS" % kv for kv in lv.items())
        check("%s's audio in g1 reaches %s, not %s" % (m1, m2, m3),
              abs(lv["in g1 at %s" % m2] - TONE_DBFS) <= 1.0 and lv["in g1 at %s" % m3] <= TONE_DBFS - 50, shown)
        duck = lv["main at %s" % m2] - lv["main at %s, focus on g1" % m2]
        check("focus on g1 ducks the main room's talker by %g +- %g dB" % (DUCK_DB, DUCK_TOLERANCE_DB),
              abs(duck - DUCK_DB) <= DUCK_TOLERANCE_DB, "%.1f dB" % duck)
        check("the focus's end restores the main room's talker",
              abs(lv["main at %s, focus off" % m2] - TONE_DBFS) <= 1.0, "%.1f dBFS" % lv["main at %s, focus off" % m2])
        silenced, back = lv["in g1 at %s, silenced" % m2], lv["in g1 at %s, silence off" % m2]
        check("silencing g1 removes %s's voice at %s, its end brings it back" % (m1, m2),
              silenced <= TONE_DBFS - 50 and abs(back - TONE_DBFS) <= 1.0,
              "silenced %.1f dBFS, after %.1f dBFS" % (silenced, back))

    def answered(self, m, pattern):
        """The last step passes only when m's result line says ok; its
        detail names the line it got."""
        line = self.procs[m].find(pattern)
        st = self.feature_steps[-1]
        st["passed"] = bool(line) and line.endswith(" ok")
        if line and not st["passed"]:
            st["missing"] = ["%s: %s" % (m, line)]

    def dump_of(self, viewer, peer):
        return os.path.join(self.dirs[viewer], "video", peer + ".i420")

    def peer_video(self, viewer, peer, group=None):
        """The viewer asks for the peer's video (in `group` when given),
        waits for its frames, stops it and waits out the stop; the frames
        are read afterwards."""
        where = " " + group if group else ""
        self.step("a peer video request is taken", viewer, "video-request " + peer + where,
                  [(viewer, r"^EVENT result video-request %s " % peer)])
        self.answered(viewer, r"^EVENT result video-request %s " % peer)
        if self.feature_steps[-1]["passed"]:
            dump = self.dump_of(viewer, peer)
            deadline = time.monotonic() + self.limit(VIDEO_START_S)
            while time.monotonic() < deadline and len(lc_video.read_dump(dump)) < 10:
                self.watch("peer video")
                time.sleep(0.1)
            # The server pauses the peer's video and resumes it: the viewer
            # hears of each as a peer video update.
            self.step("a server pause gives the paused update", "conf_server", "pause-video " + peer,
                      [(viewer, r"^EVENT peer-video user=%s paused=1 " % re.escape(peer))])
            self.step("a server resume gives the running update", "conf_server", "resume-video " + peer,
                      [(viewer, r"^EVENT peer-video user=%s paused=0 " % re.escape(peer))])
        self.step("a peer video stop is taken", viewer, "video-stop " + peer + where,
                  [(viewer, r"^EVENT result video-stop %s " % peer)])
        self.answered(viewer, r"^EVENT result video-stop %s " % peer)
        time.sleep(2 * VIDEO_STOP_S)
        self.video_pair = (viewer, peer)

    def analyse_video(self, check):
        """The requested peer's frames at the viewer: some, with increasing
        stamped numbers, none past the stop's bound."""
        if not hasattr(self, "video_pair"):
            return
        viewer, peer = self.video_pair
        dump = self.dump_of(viewer, peer)
        frames = lc_video.read_dump(dump)
        numbers = []
        if frames:
            with open(dump, "rb") as f:
                for t, w, h, pos in frames:
                    f.seek(pos)
                    numbers.append(lc_video.read_stamp(f.read(lc_video.frame_bytes(w, h)), w, h)[0])
        rising = all(b > a for a, b in zip(numbers, numbers[1:]))
        check("%s gets %s's frames after its request, numbers rising" % (viewer, peer), len(frames) >= 10 and rising,
              "%d frames, numbers %s" % (len(frames), "%d..%d" % (numbers[0], numbers[-1]) if numbers else "-"))
        stop_ms = None
        for line in open(os.path.join(self.dirs[viewer], "home", "client.log"), errors="replace"):
            mm = lc_faults.CLIENT_LOG_LINE.match(line.rstrip("\n"))
            if mm and re.match(r"EVENT result video-stop %s( \S+)? ok$" % re.escape(peer), mm.group(2)):
                stop_ms = float(mm.group(1))
        late = [t for t, _, _, _ in frames if stop_ms is not None and t > stop_ms + VIDEO_STOP_S * 1000]
        check("%s's frames end within %g s of the stop" % (peer, VIDEO_STOP_S), stop_ms is not None and not late,
              "last frame %s ms, stop at %s ms" % (frames[-1][0] if frames else "-",
                                                   "%.0f" % stop_ms if stop_ms is not None else "-"))

    def stop_all(self):
        if "rest" in self.procs:
            self.procs["rest"].close_stdin()
            try:
                self.procs["rest"].p.wait(5)
            except subprocess.TimeoutExpired:
                pass
        for name in self.members + ["rest"] + ["link_" + m for m in self.members] + ["conf_server"]:
            if name in self.procs:
                self.exit_codes[name] = self.procs[name].stop()

    # ---- analysis -----------------------------------------------------------------
    def records(self):
        out = []
        try:
            with open(os.path.join(self.dirs["server"], "records.jsonl")) as f:
                for line in f:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        pass
        except OSError:
            pass
        return out

    def analyse(self, failure=None):
        rep = {"run": "conference", "members": self.members, "room_type": self.a.room_type,
               "media_seconds": self.a.media_seconds, "stages": self.stages, "exit_codes": self.exit_codes,
               "checks": []}
        checks = rep["checks"]

        def check(name, passed, detail=""):
            entry = {"name": name, "passed": bool(passed), "detail": detail}
            # A failed check the run names as a known shortfall is reported
            # as one and does not fail the run.
            if not passed and any(k in name for k in self.a.known_short):
                entry["known_short"] = True
            checks.append(entry)

        check("stages completed", failure is None and "leaves" in self.stages, failure or " -> ".join(self.stages))
        check("exit statuses 0", all(v == 0 for v in self.exit_codes.values()),
              "all 0" if all(v == 0 for v in self.exit_codes.values()) else json.dumps(self.exit_codes))
        reports = []
        for name, p in self.procs.items():
            if os.path.exists(p.stderr_path) and SANITIZER.search(open(p.stderr_path, errors="replace").read()):
                reports.append(name)
        check("no sanitizer report", not reports, ", ".join(reports))
        # Peer lists: each member saw every other one join, and GetPeerList
        # named them all.
        for m in self.members:
            p = self.procs.get(m)
            if not p:
                continue
            others = set(self.members) - {m}
            joined = set()
            for connected, _ in peer_events(p.lines):
                joined |= connected
            check("%s saw every other member join" % m, joined >= others,
                  "joined %s of %s" % (",".join(sorted(joined)) or "-", ",".join(sorted(others))))
            listed = getattr(self, "peer_lists", {}).get(m)
            check("%s's peer list names the others" % m, listed == others,
                  "GetPeerList %s" % (",".join(sorted(listed)) if listed is not None else "not asked"))
        # Leaves: each leave reaches the members still in, as a disconnected
        # member, and their peer lists shrink by one.
        left = [x for x, _ in self.left]
        for i, (m, _) in enumerate(self.left):
            rest = left[i + 1:] + [x for x in self.members if x not in left and x != self.lost]
            for o in rest:
                gone = any(m in disconnected for _, disconnected in peer_events(self.procs[o].lines))
                listed = self.peers_at_leave.get(m, {}).get(o)
                want = set(rest) - {o}
                check("%s saw %s leave" % (o, m), gone and listed == want,
                      "disconnected event %s, GetPeerList %s" % (
                          "seen" if gone else "missing", ",".join(sorted(listed)) if listed else "-"))
        for st in getattr(self, "feature_steps", []):
            check(st["name"], st["passed"], "%s: %s%s" % (st["actor"], st["command"], (
                "; missing " + "; ".join(st["missing"])) if st["missing"] else ""))
        if self.a.bad_network:
            m = self.members[-1]
            lines = self.procs[m].lines if m in self.procs else []
            bad = [i for i, line in enumerate(lines) if re.match(r"^EVENT bad-network release-in=\d+$", line)]
            ok = [i for i, line in enumerate(lines) if line == "EVENT bad-network-resolved"]
            check("%s's cut link gives the bad-network event once, then its end once" % m,
                  len(bad) == 1 and len(ok) == 1 and ok[0] > bad[0] and not getattr(self, "cut_started_late", True),
                  "%d bad-network, %d resolved events for a %g s cut%s" % (
                      len(bad), len(ok), CUT_S, "; the cut began before the media window ended"
                      if getattr(self, "cut_started_late", False) else ""))
            others = [o for o in self.members[:-1] if o in self.procs]
            early = [o for o in others if any(line.startswith("EVENT disconnected")
                                              for line in self.procs[o].lines[:self.lines_at_leaves.get(o, 0)])]
            check("the others stay in the room through the cut", not early, ", ".join(early) or "all stayed")
        # The last leave ends the room: the server's records end with the
        # last member's release and no member left.
        recs = self.records()
        rels = [r for r in recs if r.get("kind") == "RELEASE" and r.get("dir") == "in"]
        check("every member's release reached the server", len(rels) >= len(self.left),
              "%d releases for %d leaves" % (len(rels), len(self.left)))
        self.analyse_audio(check)
        self.analyse_video(check)
        self.analyse_feature_audio(check)
        self.analyse_subgroup_audio(check)
        self.analyse_cut(check)
        self.analyse_speech(check)
        # No log holds the API key, the join tokens or the SRTP key blocks of
        # the offers and answers (the server's key file lists them).
        tokens = self.join_tokens()
        secrets_ = dict({"API key": self.api_key}, **{"join token of " + m: t for m, t in tokens.items()})
        keyfile = os.path.join(self.dirs["server"], "srtp_keys.txt")
        blocks = []
        if os.path.exists(keyfile):
            with open(keyfile) as f:
                blocks = [line.strip() for line in f if line.strip()]
        secrets_.update({"SRTP key block %d" % i: b for i, b in enumerate(blocks)})
        files = lc_secrets.log_files(self.out, skip=[self.dirs["inputs"], self.dirs["rest"], keyfile] + [
            os.path.join(self.out, n) for n in ("report.json", "report.txt", "report.png")])
        files = [f for f in files if f.endswith((".log", ".txt", ".jsonl"))]
        found = lc_secrets.scan(files, secrets_)
        # Every member's offer and answer hold a key block of their own.
        check("secret scan", not found and len(tokens) == len(self.members) and len(blocks) >= 2 * len(self.members),
              json.dumps(found[:5]) if found else "%d files, %d secrets (%d SRTP key blocks)" % (
                  len(files), len(secrets_), len(blocks)))
        rep["timeline"] = self.timeline()
        try:
            self.plot(os.path.join(self.out, "report.png"), rep["timeline"])
        except (ImportError, RuntimeError, ValueError) as e:
            check("report picture", False, str(e))
        rep["passed"] = all(c["passed"] or c.get("known_short") for c in checks)
        rep["known_short"] = [c["name"] for c in checks if c.get("known_short")]
        with open(os.path.join(self.out, "report.json"), "w") as f:
            json.dump(rep, f, indent=1)
        lines = ["Loopback conference report: %d members, %s room (%s)" % (
            len(self.members), self.a.room_type, "PASS" if rep["passed"] else "FAIL")]
        for c in checks:
            mark = "pass" if c["passed"] else "short" if c.get("known_short") else "FAIL"
            lines.append("  [%s] %-58s %s" % (mark, c["name"], c["detail"]))
        if rep["known_short"]:
            lines.append("Known shortfalls (failed, not failing the run): " + "; ".join(rep["known_short"]))
        with open(os.path.join(self.out, "report.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        print("\n".join(lines), flush=True)
        self.stage("report written")
        return rep["passed"]

    def timeline(self):
        """Per member, from when it connected: the level of every member's
        tone in what it heard (TIMELINE_BLOCK_S blocks), its events and the
        frames of each peer whose video it received."""
        out = {}
        for m in self.members:
            p = self.procs.get(m)
            connected = p.stamp_of(r"^EVENT connected") if p else None
            path = os.path.join(self.dirs[m], "speaker.wav")
            if connected is None or not os.path.exists(path):
                continue
            rec, rate = lc_audio.read_wav(path)
            n = int(TIMELINE_BLOCK_S * rate)
            blocks = [rec[i:i + n] for i in range(0, len(rec) - n + 1, n)]
            levels = {o: [round(tone_level_dbfs(b, tone_hz(j), rate), 1) for b in blocks]
                      for j, o in enumerate(self.members)}
            events = [(round(t - connected, 2), line[len("EVENT "):]) for t, line in list(p.stamps)
                      if line.startswith("EVENT ") and not line.startswith(("EVENT result", "EVENT peers "))]
            # The received video's stamps are the member's own clock: its
            # client log gives that clock at the connect.
            at_connect = None
            log = os.path.join(self.dirs[m], "home", "client.log")
            for line in open(log, errors="replace") if os.path.exists(log) else []:
                mm = lc_faults.CLIENT_LOG_LINE.match(line.rstrip("\n"))
                if mm and mm.group(2) == "EVENT connected":
                    at_connect = float(mm.group(1))
                    break
            frames = {}
            for o in self.members:
                dump = self.dump_of(m, o)
                got = lc_video.read_dump(dump) if at_connect is not None else []
                if got:
                    frames[o] = [round((t - at_connect) / 1000.0, 3) for t, _, _, _ in got]
            out[m] = {"block_s": TIMELINE_BLOCK_S, "levels_dbfs": levels, "events": events, "video_frames_s": frames}
        return out

    def plot(self, path, timeline):
        """report.png: a row per member, its heard tones' levels over time
        with its events marked, and the frames of the peers it watched."""
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        rows = [m for m in self.members if m in timeline]
        if not rows:
            return
        fig, axes = plt.subplots(len(rows), 2, figsize=(16, 3.2 * len(rows)), squeeze=False,
                                 gridspec_kw={"width_ratios": [3, 1]})
        for r, m in enumerate(rows):
            t = timeline[m]
            ax = axes[r][0]
            for o, lv in t["levels_dbfs"].items():
                x = [(i + 0.5) * t["block_s"] for i in range(len(lv))]
                ax.plot(x, [max(v, -100.0) for v in lv], label="%s's tone%s" % (o, " (own)" if o == m else ""),
                        linestyle=":" if o == m else "-")
            for at, what in t["events"]:
                ax.axvline(at, color="grey", linewidth=0.6)
                ax.text(at, -98, what[:28], rotation=90, fontsize=6, va="bottom")
            ax.set_ylim(-100, 0)
            ax.set_title("%s hears (dBFS per %.1f s)" % (m, t["block_s"]), fontsize=9)
            ax.set_xlabel("s after %s connected" % m, fontsize=8)
            ax.legend(loc="upper right", fontsize=7)
            ax = axes[r][1]
            for o, times in t["video_frames_s"].items():
                ax.plot(times, range(1, len(times) + 1), marker=".", label="%s's frames" % o)
            ax.set_title("video received by %s" % m, fontsize=9)
            ax.set_xlabel("s after %s connected" % m, fontsize=8)
            ax.set_ylabel("frames", fontsize=8)
            if t["video_frames_s"]:
                ax.legend(loc="upper left", fontsize=7)
        fig.tight_layout()
        fig.savefig(path, dpi=70)
        plt.close(fig)

    def analyse_audio(self, check):
        """What each member heard while everyone was in and nothing was held
        or muted: the media stage, less its first second (the features' last
        unmute and unhold take effect) and its last 0.2 s. On lossy links,
        where no feature runs, the window goes on while every member's tone
        lasts, once the run waited that out (the speech turns come after)."""
        before = "peers" if self.a.lossy else "features"
        if "media %ds" % self.a.media_seconds not in self.stage_at or before not in self.stage_at:
            return
        t0 = self.stage_at[before] + 1.0
        t1 = self.stage_at["media %ds" % self.a.media_seconds] - 0.2
        within = LOSSY_TONE_DB if self.a.lossy else 1.0
        if self.a.lossy:
            # The window lies inside every member's tone.
            first = min(self.procs[m].stamp_of(r"^EVENT connected") or t0 for m in self.members)
            t1 = first + LOSSY_TONE_S - 0.2 if "speech" in self.stage_at else min(t1, first + LOSSY_TONE_S - 0.2)
        for i, m in enumerate(self.members):
            p = self.procs.get(m)
            connected = p.stamp_of(r"^EVENT connected") if p else None
            path = os.path.join(self.dirs[m], "speaker.wav")
            if connected is None or not os.path.exists(path) or t1 - t0 < 1.0:
                check("%s hears the others" % m, False, "no speaker recording or media window")
                continue
            # The recording starts at the first rendered period, about when
            # the member connected.
            rec, rate = lc_audio.read_wav(path)
            a, b = int((t0 - connected) * rate), int((t1 - connected) * rate)
            part = rec[max(a, 0):max(b, 0)]
            own = tone_level_dbfs(part, tone_hz(i), rate)
            # A talker's tone is read from a settling second after it first
            # reached this listener, when that came after the window's start
            # (on a loaded machine the last joiner's media can reach a member
            # a second or two after its peer list named it); what is left
            # must still be a second long.
            others, late = {}, {}
            for j, o in enumerate(self.members):
                if o == m:
                    continue
                onset = tone_onset(rec, rate, tone_hz(j), max(a, 0), max(b, 0))
                if onset is None:
                    start = b
                elif onset > max(a, 0):
                    start = onset + int(SETTLE_S * rate)
                else:
                    start = max(a, 0)
                if start > max(a, 0):
                    late[o] = (start - a) / rate
                others[o] = tone_level_dbfs(rec[start:max(b, 0)], tone_hz(j), rate) if b - start >= rate else None
            check("%s hears every other member's tone within %g dB of its level" % (m, within),
                  all(v is not None and abs(v - TONE_DBFS) <= within for v in others.values()),
                  ", ".join("%s %s" % (o, "%.1f dBFS" % v if v is not None else "not a second of it") +
                            (" from %.1f s in" % late[o] if o in late else "") for o, v in others.items()) +
                  " over %.1f s" % (len(part) / rate))
            check("%s's own tone at least 50 dB below" % m, own <= TONE_DBFS - 50, "%.1f dBFS" % own)
            clipped = lc_audio.clipped_samples(rec)
            at = np.flatnonzero((rec >= 32767) | (rec <= -32768))
            check("%s's output has no clipped sample" % m, clipped == 0,
                  "%d clipped" % clipped + (", the first %.3f s after connecting" % (at[0] / rate) if len(at) else ""))
            if self.a.synth:
                self.check_mix_cap(check, m, part, rate)

    def check_mix_cap(self, check, m, part, rate):
        """Which of m's fifteen (or fewer) others it heard: the mix's pick."""
        talkers = [(o, tone_hz(j)) for j, o in enumerate(self.members) if o != m]
        talkers += [("synth%d" % (k + 1), float(f)) for k, f in enumerate(SYNTH_TONES_HZ[:self.a.synth])]
        levels = {name: tone_level_dbfs(part, f, rate) for name, f in talkers}
        want = [name for name, _ in talkers][:MIX_CAP]
        heard = [name for name, _ in talkers if levels[name] >= HEARD_DBFS]
        unclear = [name for name, _ in talkers if NOT_HEARD_DBFS < levels[name] < HEARD_DBFS]
        check("%s hears exactly the %d talkers the mix picks" % (m, min(MIX_CAP, len(talkers))),
              heard == want and not unclear,
              "heard %d (%s)%s; not heard: %s" % (
                  len(heard), ", ".join(heard), "; unclear: " + ", ".join(unclear) if unclear else "",
                  ", ".join("%s %.1f dBFS" % (n, levels[n]) for n, _ in talkers if n not in heard) or "-"))

    def join_tokens(self):
        try:
            with open(self.tokens_path) as f:
                return json.load(f).get("joinTokens", {})
        except (OSError, ValueError):
            return {}

    def main(self):
        # A fresh folder: a member's database from an earlier run would hold
        # that run's server configuration.
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out, exist_ok=True)
        for d in self.dirs.values():
            os.makedirs(d, exist_ok=True)

        def terminated(signum, _frame):
            raise StageOverrun("terminated by signal %d" % signum)
        signal.signal(signal.SIGTERM, terminated)
        failure = None
        try:
            self.make_inputs()
            self.start_servers()
            self.run()
        except StageOverrun as e:
            failure = str(e)
            print("STAGE OVERRUN: " + failure, flush=True)
        finally:
            self.stop_all()
        passed = self.analyse(failure)
        if failure:
            return 2
        return 0 if passed else 1


def parse(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--members", type=int, default=3)
    ap.add_argument("--room-type", choices=("subgroup", "default"), default="subgroup")
    ap.add_argument("--out", required=True)
    ap.add_argument("--conf-server", required=True)
    ap.add_argument("--link", required=True)
    ap.add_argument("--client", required=True)
    ap.add_argument("--media-seconds", type=float, default=5)
    ap.add_argument("--time-scale", type=float, default=1.0)
    ap.add_argument("--bad-network", action="store_true", help="cut the last member's link for a while")
    ap.add_argument("--lossy", action="store_true",
                    help="every link loses 5 %% and delays up to 40 ms; the tones, then speech in turns, "
                         "no feature script")
    ap.add_argument("--cut-past-limit", action="store_true",
                    help="at the end, cut the last member's link for good: it ends, the others see it leave")
    ap.add_argument("--synth", type=int, default=0, metavar="N",
                    help="the server's synthetic talkers (at most %d)" % len(SYNTH_TONES_HZ))
    ap.add_argument("--known-short", action="append", default=[], metavar="TEXT",
                    help="a failed check whose name holds TEXT is reported as a known shortfall")
    a = ap.parse_args(argv)
    a.conf_server, a.link, a.client = (os.path.abspath(x) for x in (a.conf_server, a.link, a.client))
    if not 2 <= a.members <= MAX_MEMBERS:
        ap.error("--members takes 2 to %d" % MAX_MEMBERS)
    if not 0 <= a.synth <= len(SYNTH_TONES_HZ):
        ap.error("--synth takes 0 to %d" % len(SYNTH_TONES_HZ))
    return a


if __name__ == "__main__":
    sys.exit(Conference(parse(sys.argv[1:])).main())
