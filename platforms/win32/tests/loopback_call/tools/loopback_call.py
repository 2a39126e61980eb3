#!/usr/bin/env python3
"""The loopback call: two SDK instances make and answer a 1:1 call through
the signalling server and the REST server of the test tree, each behind a
lossy UDP link of its own that impairs what the client sends, all on
127.0.0.1; then the analysis and the call report.

    loopback_call.py --run plain|lossy|lossy-e2ee|h264|hostile|outage|server-killed|narrow-... --media-seconds N --out DIR
                     [--bin-dir BUILD/platforms/win32/tests/loopback_call]
                     [--sig-server P] [--link P] [--client P] [--plain-reference REPORT.json]
                     [--time-scale F] [--keep-raw]

Stages, one printed line each: "servers up", "acquire", "ringing",
"connected", "media Ns" every few seconds, "hang-up", "report written"; the
h264 run first makes a short call between the same client homes (its stages
prefixed "first call: ", then "first call"), whose files stay in
first_call/. The
fault runs (outage, server-killed; lc_faults.py) follow "connected" with
stages, checks and a report of their own. A
stage that overruns its time limit is named, every process is stopped
(SIGTERM, then SIGKILL) and the run exits 2. Otherwise the exit status is 0
when every check of the run passed and 1 when one failed; report.json and
report.txt say which.
"""
import argparse
import json
import os
import queue
import re
import secrets
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)

import lc_audio  # noqa: E402
import lc_hostile  # noqa: E402
import lc_faults  # noqa: E402
import lc_logs  # noqa: E402
import lc_narrow  # noqa: E402
import lc_report  # noqa: E402
import lc_secrets  # noqa: E402
import lc_srtp  # noqa: E402
import lc_stats  # noqa: E402
import lc_stoi  # noqa: E402
import lc_video  # noqa: E402

SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", "..", "..", ".."))
BRASK_SERVER = os.path.join(SOURCE, "sdk", "core", "tests", "brask_server.py")
MAKE_CERTS = os.path.join(SOURCE, "sdk", "core", "tests", "make_brask_certs.sh")

RUNS = {
    "plain": {"loss": 0.0, "jitter_ms": 0, "reorder": 0.0, "dup": 0.0, "crypto": "Normal_SRTP"},
    "lossy": {"loss": 0.05, "jitter_ms": 40, "reorder": 0.01, "dup": 0.0, "crypto": "Normal_SRTP"},
    "lossy-e2ee": {"loss": 0.05, "jitter_ms": 40, "reorder": 0.01, "dup": 0.0, "crypto": "E2EE_basic_crypto"},
    # The plain run with H.264 video: both clients' platform H.264 encoders
    # count as hardware codecs, and the server's configuration lets them
    # negotiate avc-video. The engine builds an offer from the H.264
    # switches its database holds, and stores the server's during a call's
    # set-up: a short first call between the same homes stores them, and
    # the measured call is the second.
    # A clean call and three attacked ones, each checked against the clean
    # one (lc_hostile.py).
    "hostile": {"loss": 0.0, "jitter_ms": 0, "reorder": 0.0, "dup": 0.0, "crypto": "Normal_SRTP", "hostile": True},
    "h264": {"loss": 0.0, "jitter_ms": 0, "reorder": 0.0, "dup": 0.0, "crypto": "Normal_SRTP", "video_hw": True,
             "client_env": {"KESTOV_W32_H264_HARDWARE": "1"}, "first_call": True},
}
# The runs on a capped link (lc_narrow.py).
RUNS.update(lc_narrow.driver_runs())
FIRST_CALL_SECONDS = 2
SEED = 4242
# The runs whose clients' logs must hold no CRIT line.
CLEAN_LOG_RUNS = ("plain", "lossy", "lossy-e2ee", "h264")
TONES = {"initiator": 1000.0, "responder": 1500.0}
TONE_DBFS = -20.0
# The checks that read the clients' RTP media logs (the wire's SRTP, the
# sent video's RTP timestamps): not run with --shipped-logs.
MEDIA_LOG_CHECKS = ("SRTP on the wire", "decodes at least")
SENTENCES = {
    "initiator": "The quick brown fox jumps over the lazy dog, and the call goes on over the loopback link.",
    "responder": "A careful listener hears every word of this sentence, even when a packet is lost.",
}
USERS = {"initiator": "lc-alice", "responder": "lc-bob"}
SERVICE = "lc-service"
RUNS.update(lc_faults.RUNS)  # outage, server-killed
SOURCE_FRAMES = 90
UUID = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
SANITIZER = re.compile(r"ERROR: (LeakSanitizer|AddressSanitizer|ThreadSanitizer)|WARNING: ThreadSanitizer|runtime error:")


class StageOverrun(Exception):
    pass


def make_server_inputs(d):
    """The servers' keys in `d`: the signalling server's prime256v1 key pair
    (server_key.pem) and the REST server's certificate under a test CA
    (server.pem, server.key, ca.pem)."""
    os.makedirs(d, exist_ok=True)
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out",
                    os.path.join(d, "server_key.pem")], check=True)
    subprocess.run(["bash", MAKE_CERTS, d], check=True)


class Proc:
    """A child process whose stdout lines are kept (and copied to a file)
    and whose stderr goes to a file."""

    def __init__(self, name, cmd, folder, cwd=None, stdin=True, env=None):
        os.makedirs(folder, exist_ok=True)
        self.name = name
        self.cmd = [str(c) for c in cmd]
        self.stdout_path = os.path.join(folder, name + ".stdout.txt")
        self.stderr_path = os.path.join(folder, name + ".stderr.txt")
        self.err = open(self.stderr_path, "wb")
        self.lines = []
        self.stamps = []  # (time.monotonic() when read, line): the driver's clock of each line
        self.queue = queue.Queue()
        self.p = subprocess.Popen(self.cmd, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=self.err, cwd=cwd, env=env, text=True, bufsize=1,
                                  encoding="utf-8", errors="replace")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        with open(self.stdout_path, "w") as f:
            for line in self.p.stdout:
                line = line.rstrip("\n")
                f.write(line + "\n")
                f.flush()
                self.stamps.append((time.monotonic(), line))
                self.lines.append(line)
                self.queue.put(line)

    def send(self, text):
        try:
            self.p.stdin.write(text + "\n")
            self.p.stdin.flush()
        except (BrokenPipeError, OSError, ValueError):
            pass

    def close_stdin(self):
        try:
            self.p.stdin.close()
        except (OSError, ValueError, AttributeError):
            pass

    def find(self, pattern):
        rx = re.compile(pattern)
        for line in list(self.lines):
            if rx.search(line):
                return line
        return None

    def stamp_of(self, pattern):
        """When the driver read the first line that matches, or None."""
        rx = re.compile(pattern)
        for t, line in list(self.stamps):
            if rx.search(line):
                return t
        return None

    def alive(self):
        return self.p.poll() is None

    def stop(self, grace=5.0):
        if self.p.poll() is None:
            try:
                self.p.send_signal(signal.SIGTERM)
                self.p.wait(grace)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.thread.join(2)
        self.err.close()
        self.close_stdin()
        if not self.thread.is_alive():
            self.p.stdout.close()
        return self.p.returncode


class Driver:
    def __init__(self, a, homes=None, label=""):
        self.a = a
        self.cfg = RUNS[a.run]
        self.out = os.path.abspath(a.out)
        self.label = label
        self.procs = {}
        self.stages = []
        self.t_start = time.monotonic()
        self.api_key = "lcak-" + secrets.token_hex(12)
        self.notes = []
        self.dirs = {k: os.path.join(self.out, k) for k in ("inputs", "server", "links", "rest", "initiator",
                                                          "responder")}
        self.homes = homes or {role: os.path.join(self.dirs[role], "home") for role in ("initiator", "responder")}
        self.push_path = os.path.join(self.dirs["rest"], "push.txt")
        self.tokens_path = os.path.join(self.dirs["rest"], "tokens.json")
        self.speech = {}
        self.exit_codes = {}
        self.current = "inputs"
        self.watching = True
        self.link_args = {}  # extra link options per role
        self.fault = lc_faults.make(self, StageOverrun, SANITIZER)

    # ---- stages -------------------------------------------------------------------
    def limit(self, seconds):
        return seconds * self.a.time_scale

    def stage(self, name):
        self.stages.append(name)
        print("%7.1fs %s%s" % (time.monotonic() - self.t_start, self.label, name), flush=True)

    def wait_for(self, stage, what, limit, check):
        """Polls `check` until it gives a true value; past `limit` seconds the
        stage overruns. A child that ended (other than expected) ends it too."""
        self.current = stage
        deadline = time.monotonic() + self.limit(limit)
        while True:
            v = check()
            if v:
                return v
            self.watch_clients(stage)
            if time.monotonic() > deadline:
                raise StageOverrun("%s: no %s within %.0f s" % (stage, what, self.limit(limit)))
            time.sleep(0.05)

    def watch_clients(self, stage):
        """Until the hang-up, a server's or link's exit, or a client's ERROR
        line or exit, ends the stage."""
        if not self.watching:
            return
        for name in ("sig_server", "link_initiator", "link_responder", "rest"):
            p = self.procs.get(name)
            if p and not p.alive():
                raise StageOverrun("%s: %s exited with %s" % (stage, name, p.p.returncode))
        for role in ("initiator", "responder"):
            p = self.procs.get(role)
            if not p:
                continue
            err = p.find(r"^ERROR ")
            if err:
                raise StageOverrun("%s: %s reported %s" % (stage, role, err))
            if not p.alive():
                raise StageOverrun("%s: %s exited with %s" % (stage, role, p.p.returncode))

    def wait_line(self, stage, proc, pattern, limit):
        def check():
            line = proc.find(pattern)
            if line:
                return line
            err = proc.find(r"^ERROR ")
            if err:
                raise StageOverrun("%s: %s reported %s" % (stage, proc.name, err))
            if not proc.alive() and not proc.find(pattern):
                time.sleep(0.2)
                if not proc.find(pattern):
                    raise StageOverrun("%s: %s exited with %s" % (stage, proc.name, proc.p.returncode))
            return None
        return self.wait_for(stage, "%s from %s" % (pattern, proc.name), limit, check)

    @staticmethod
    def read_text(path):
        with open(path, errors="replace") as f:
            return f.read()

    @staticmethod
    def read_ready(path):
        try:
            with open(path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    # ---- inputs -------------------------------------------------------------------
    def make_inputs(self):
        d = self.dirs["inputs"]
        make_server_inputs(d)
        n = self.a.media_seconds
        self.tone_seconds = self.a.setup_seconds + n / 2.0
        self.speech = {}
        for role in TONES:
            tone = lc_audio.tone(TONES[role], self.tone_seconds, TONE_DBFS)
            sentence = lc_audio.speech(SENTENCES[role])
            loud = lc_audio.np.flatnonzero(abs(sentence) > 100)
            sentence = sentence[loud[0]:loud[-1] + 1] if len(loud) else sentence
            sentence = sentence / max(1.0, abs(sentence).max()) * 32768 * 10 ** (-6 / 20)
            gap = lc_audio.np.zeros(int(0.3 * lc_audio.RATE))
            one = lc_audio.np.concatenate([sentence, gap])
            reps = int((n + 30) * lc_audio.RATE // len(one)) + 1
            speech = lc_audio.np.tile(one, reps)
            self.speech[role] = speech
            lc_audio.write_wav(os.path.join(d, role + "_mic.wav"), lc_audio.np.concatenate([tone, speech]))
        lc_video.make_source(os.path.join(d, "source.i420"), SOURCE_FRAMES)

    # ---- processes -------------------------------------------------------------------
    def start_servers(self):
        s = self.dirs["server"]
        d = self.dirs["inputs"]
        sig_ready = os.path.join(s, "ready.json")
        cmd = [self.a.sig_server, "--key", os.path.join(d, "server_key.pem"), "--ready", sig_ready,
               "--pcap", os.path.join(s, "media.pcap"), "--records", os.path.join(s, "forwarded.jsonl"),
               "--received", os.path.join(s, "received.jsonl"),
               "--log", os.path.join(s, "server.log"), "--crypto", self.cfg["crypto"],
               "--video-hw-codec", "on" if self.cfg.get("video_hw") else "off"]
        self.procs["sig_server"] = Proc("sig_server", cmd, s)
        self.sig = self.wait_for("servers up", "signalling server ready file", 30,
                                 lambda: self.read_ready(sig_ready))
        self.links = {}
        self.link_t0 = {}
        for i, role in enumerate(("initiator", "responder")):
            ready = os.path.join(self.dirs["links"], role + "_ready.json")
            cmd = [self.a.link]
            for port in self.sig["ports"]:
                cmd += ["--upstream", port]
            # The link impairs what its client sends and passes what it
            # receives as it comes: each direction of the call then crosses
            # one impaired hop (the sender's), and sees the run's loss and
            # jitter end to end, not twice over.
            cmd += ["--ready", ready, "--stats", os.path.join(self.dirs["links"], role + "_stats.json"),
                    "--seed", SEED + i, "--up-loss", self.cfg["loss"], "--up-jitter-ms", self.cfg["jitter_ms"],
                    "--up-reorder", self.cfg["reorder"], "--up-dup", self.cfg["dup"]]
            cmd += self.link_args.get(role, [])
            cmd += lc_narrow.link_args(self.cfg)
            cmd += self.fault.link_args(role) if self.fault else []
            self.procs["link_" + role] = Proc("link_" + role, cmd, self.dirs["links"])
            self.links[role] = self.wait_for("servers up", role + " link ready file", 30,
                                             lambda r=ready: self.read_ready(r))
            # The link's schedule counts from its ports' binding: about when
            # its ready file was seen (within the poll).
            self.links[role]["ready_at"] = time.monotonic()
            self.link_t0[role] = self.links[role]["ready_at"]
            if self.fault:
                self.fault.link_ready(role)
        r = self.dirs["rest"]
        cmd = [sys.executable, BRASK_SERVER, "--loopback-call", "--cert", os.path.join(d, "server.pem"),
               "--key", os.path.join(d, "server.key"), "--records", r, "--sig-ready", sig_ready,
               "--initiator-port", self.links["initiator"]["ports"][0],
               "--responder-port", self.links["responder"]["ports"][0],
               "--push-out", self.push_path, "--secrets-out", self.tokens_path, "--crypto", self.cfg["crypto"]]
        self.procs["rest"] = Proc("rest", cmd, r)
        line = self.wait_for("servers up", "REST server port", 30,
                             lambda: self.procs["rest"].find(r"^\d+$"))
        self.rest_port = int(line)
        self.stage("servers up")

    def client_cmd(self, role):
        peer = "responder" if role == "initiator" else "initiator"
        home = self.homes[role]
        os.makedirs(home, exist_ok=True)
        d = self.dirs["inputs"]
        o = self.dirs[role]
        return [self.a.client, "--role", role, "--home", home,
                "--rest-url", "https://127.0.0.1:%d" % self.rest_port, "--ca", os.path.join(d, "ca.pem"),
                "--user", USERS[role], "--peer", USERS[peer], "--service", SERVICE, "--api-key", self.api_key,
                "--mic", os.path.join(d, role + "_mic.wav"), "--speaker", os.path.join(o, "speaker.wav"),
                "--video-in", os.path.join(d, "source.i420"), "--width", 640, "--height", 480, "--fps", 30,
                "--video-out", os.path.join(o, "video_out.i420"), "--sent-log", os.path.join(o, "sent.txt"),
                "--tone-seconds", "%g" % self.tone_seconds, "--crypto", self.cfg["crypto"]] + \
            lc_narrow.client_args(self.cfg) + (lc_faults.client_args() if self.fault else []) + \
            (["--shipped-logs"] if self.a.shipped_logs else []), home

    def acquire_records(self):
        folder = os.path.join(self.dirs["rest"], "requests")
        out = []
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if name.endswith(".json"):
                    rec = self.read_ready(os.path.join(folder, name))
                    if rec and "/call/acquire/" in rec.get("path", ""):
                        out.append((name, rec))
        return out

    def stats_docs(self):
        folder = os.path.join(self.dirs["rest"], "stats")
        if not os.path.isdir(folder):
            return []
        return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".json"))

    def comm_id(self):
        """The communication id of the initiator's set-up, from what the
        signalling server printed or logged."""
        line = self.procs["sig_server"].find(UUID.pattern)
        if line:
            return UUID.search(line).group(0)
        try:
            m = UUID.search(self.read_text(os.path.join(self.dirs["server"], "server.log")))
            return m.group(0) if m else None
        except OSError:
            return None

    def run_call(self, media_seconds):
        for role in ("responder", "initiator"):
            cmd, home = self.client_cmd(role)
            env = dict(os.environ, **self.cfg["client_env"]) if self.cfg.get("client_env") else None
            self.procs[role] = Proc(role, cmd, self.dirs[role], cwd=home, env=env)
        t_acquire = time.monotonic()
        for role in ("responder", "initiator"):
            self.wait_line("acquire", self.procs[role], r"^EVENT initialized", 60)
        self.wait_for("acquire", "acquire request at the REST server", 30, self.acquire_records)
        self.stage("acquire")
        self.wait_line("ringing", self.procs["initiator"], r"^EVENT wait-answer", 30)
        cid = self.wait_for("ringing", "communication id from the signalling server", 30, self.comm_id)
        self.procs["rest"].send("push " + cid)
        self.wait_for("ringing", "push text", 10, lambda: os.path.exists(self.push_path))
        self.procs["responder"].send("verify " + self.push_path)
        self.stage("ringing")
        for role in ("initiator", "responder"):
            self.wait_line("connected", self.procs[role], r"^EVENT connected", 45)
        self.setup_s = time.monotonic() - t_acquire
        self.stage("connected")
        if self.fault:
            return self.fault.media()
        self.current = "media"
        start = self.media_t0 = time.monotonic()
        step = 5 if media_seconds > 5 else 1
        next_print = step
        while True:
            elapsed = time.monotonic() - start
            for role in ("initiator", "responder"):
                if self.procs[role].find(r"^EVENT disconnected") or not self.procs[role].alive():
                    raise StageOverrun("media: %s left the call after %.1f s" % (role, elapsed))
            self.watch_clients("media")
            if elapsed >= media_seconds:
                break
            if elapsed >= next_print:
                self.stage("media %ds" % next_print)
                next_print += step
            time.sleep(0.1)
        self.media_t1 = time.monotonic()
        self.stage("media %ds" % media_seconds)
        self.watching = False
        self.hangup_at = time.monotonic()
        self.procs["initiator"].send("hangup")
        for role in ("initiator", "responder"):
            self.wait_line("hang-up", self.procs[role], r"^EVENT disconnected", 30)
        # The documents are checked afterwards: a missing one fails its check,
        # it does not stop the hang-up.
        deadline = time.monotonic() + self.limit(30)
        while len(self.stats_docs()) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        for role in ("initiator", "responder"):
            self.procs[role].send("quit")
        for role in ("initiator", "responder"):
            self.wait_for("hang-up", role + " exit", 60, lambda r=role: not self.procs[r].alive())
        self.stage("hang-up")

    def first_call(self):
        """A short call between the same two client homes, through servers of
        its own, in first_call/: each client's engine stores the server's
        configuration in its database. Everything else it left in the homes
        (logs, media logs, usage) moves to first_call/, so that the measured
        call's analysis reads only its own."""
        a = argparse.Namespace(**dict(vars(self.a), out=os.path.join(self.out, "first_call")))
        first = Driver(a, homes=self.homes, label="first call: ")
        first.t_start = self.t_start
        first.dirs["inputs"] = self.dirs["inputs"]
        first.tone_seconds = self.tone_seconds
        for d in first.dirs.values():
            os.makedirs(d, exist_ok=True)
        try:
            first.start_servers()
            first.run_call(FIRST_CALL_SECONDS)
        except StageOverrun as e:
            raise StageOverrun("first call: %s" % e)
        finally:
            first.stop_all()
        bad = {k: v for k, v in first.exit_codes.items() if v != 0}
        reports = [p.name for p in first.procs.values()
                   if os.path.exists(p.stderr_path) and SANITIZER.search(self.read_text(p.stderr_path))]
        if bad or reports:
            raise StageOverrun("first call: exit statuses %s, sanitizer reports from %s" % (json.dumps(bad), reports))
        for role in ("initiator", "responder"):
            kept = os.path.join(first.dirs[role], "home")
            os.makedirs(kept, exist_ok=True)
            for name in os.listdir(self.homes[role]):
                if name not in ("db", "quarn-kit.cfg"):
                    shutil.move(os.path.join(self.homes[role], name), os.path.join(kept, name))
        self.stage("first call")

    def stop_all(self):
        self.exit_codes = {}
        # The REST server ends when its stdin closes; the programs on SIGTERM.
        if "rest" in self.procs:
            self.procs["rest"].close_stdin()
            try:
                self.procs["rest"].p.wait(5)
            except subprocess.TimeoutExpired:
                pass
        for name in ("initiator", "responder", "rest", "link_initiator", "link_responder", "sig_server"):
            if name in self.procs:
                self.exit_codes[name] = self.procs[name].stop()

    # ---- analysis ------------------------------------------------------------------
    def analyse(self, failure=None):
        if self.fault:
            return self.fault.analyse(failure)
        rep = {"run": self.a.run, "link": dict(self.cfg, seed=SEED), "media_seconds": self.a.media_seconds,
               "stages": self.stages, "setup_s": getattr(self, "setup_s", None), "exit_codes": self.exit_codes,
               "sides": {}, "checks": [], "notes": self.notes}
        checks = rep["checks"]

        def check(name, passed, detail=""):
            entry = {"name": name, "passed": bool(passed), "detail": detail}
            # A failed check the run names as a known shortfall is reported as
            # such and does not fail the run.
            if not passed and any(k in name for k in self.a.known_short):
                entry["known_short"] = True
            checks.append(entry)

        if failure:
            check("stages completed", False, failure)
        else:
            check("stages completed", True, " -> ".join(self.stages))
        narrow = lc_narrow.Narrow(self) if self.cfg.get("narrow") else None
        # A narrow link's media is held to the lossy runs' limits, and to its own checks.
        lossy = self.cfg["loss"] > 0 or narrow is not None
        if lossy:
            check("stays connected through the media time", "media %ds" % self.a.media_seconds in self.stages,
                  "no disconnect before the hang-up" if not failure else failure)
        # Acquire: one request with the path and the body keys of the REST client.
        acq = self.acquire_records()
        ok, detail = len(acq) == 1, "%d acquire request(s)" % len(acq)
        if acq:
            path = acq[0][1]["path"]
            want = "/v1/call/acquire/%s/%s" % (SERVICE, USERS["responder"])
            try:
                body = json.loads(self.read_text(os.path.join(self.dirs["rest"], "requests", acq[0][0][:-5] + ".body")))
            except (OSError, ValueError):
                body = {}
            ctx = body.get("requestContext", {})
            ok = ok and path == want and list(body)[:3] == ["requestContext", "callType", "stid"] and \
                ctx.get("userId") == USERS["initiator"] and ctx.get("serviceId") == SERVICE and \
                ctx.get("slaKey") == self.api_key
            headers = {k.lower(): v for k, v in acq[0][1].get("headers", [])}
            ok = ok and headers.get("x-qrn-info", "").startswith("DESKTOPWIN\t") and "authorization" not in headers
            detail += ", path %s, body keys %s, info header %r" % (path, ",".join(body), headers.get("x-qrn-info"))
        check("acquire recorded", ok, detail)
        # Exit statuses and sanitizer reports.
        bad = {k: v for k, v in self.exit_codes.items() if v != 0}
        check("exit statuses 0", not bad, json.dumps(bad) if bad else "all 0")
        reports = []
        for p in self.procs.values():
            try:
                if SANITIZER.search(self.read_text(p.stderr_path)):
                    reports.append(p.name)
            except OSError:
                pass
        check("no sanitizer report", not reports, ",".join(reports))
        # A normal call's SDK and engine logs hold no CRIT line.
        if self.a.run in CLEAN_LOG_RUNS:
            crit = {r: lc_logs.crit_lines(lc_logs.text_logs(os.path.join(self.dirs[r], "home")))
                    for r in ("initiator", "responder")}
            detail = ", ".join("%s %d" % (r, len(v)) for r, v in crit.items())
            first = [line[:200] for v in crit.values() for _, line in v[:3]]
            check("no CRIT line in the clients' logs", not any(crit.values()),
                  detail + ("; " + " | ".join(first) if first else ""))
        # Disconnect reasons.
        for role in ("initiator", "responder"):
            p = self.procs.get(role)
            line = p.find(r"^EVENT disconnected") if p else None
            m = re.search(r"reason=(\d+)\s+(\S+)(?:\s+(local|remote))?", line or "")
            # The initiator ended the call: a local end there, a remote one at the peer.
            side = "local" if role == "initiator" else "remote"
            check("%s disconnected normally (%s)" % (role, side),
                  bool(m) and m.group(1) == "1001" and m.group(3) in (None, side), line or "no disconnect event")
        # The engine calls reach communication with an established path.
        for role in ("initiator", "responder"):
            seen = {"COMM": False, "PATH_ESTABLISHED": False}
            for path in lc_secrets.log_files(os.path.join(self.dirs[role], "home")):
                if lc_srtp.is_cir1(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                seen["COMM"] |= re.search(rb"Call State Change \S+ -> COMM\b", data) is not None
                seen["PATH_ESTABLISHED"] |= b"PATH_ESTABLISHED" in data
            check("%s call reached COMM with PATH_ESTABLISHED" % role, all(seen.values()),
                  ", ".join("%s %s" % (k, "logged" if v else "not logged") for k, v in seen.items()))
        # Statistics documents.
        docs = {}
        for path in self.stats_docs():
            try:
                doc = lc_stats.load(path)
            except (OSError, ValueError):
                check("statistics document parses", False, path)
                continue
            role = {1: "initiator", 2: "responder"}.get(doc.get("cr"), "role %s" % doc.get("cr"))
            docs.setdefault(role, []).append((path, doc))
        check("one statistics document per side",
              sorted(docs) == ["initiator", "responder"] and all(len(v) == 1 for v in docs.values()),
              ", ".join("%s: %d" % (r, len(v)) for r, v in sorted(docs.items())) or "none")
        docs = {r: v[-1] for r, v in docs.items()}
        for role in ("initiator", "responder"):
            if role not in docs:
                check("%s statistics key order" % role, False, "no document")
                continue
            path, doc = docs[role]
            keys = lc_stats.keys_with_jq(path)
            problems = lc_stats.check_key_order(keys, doc.get("cot", 1))
            check("%s statistics key order" % role, not problems, "; ".join(problems) or ",".join(keys))
            suite = (doc.get("hu") or {}).get("ct")
            check("%s media crypto %s" % (role, self.cfg["crypto"]), suite == self.cfg["crypto"],
                  "negotiated %s" % suite)
        figs = {r: lc_stats.figures(d) for r, (_, d) in docs.items()}
        rep["statistics"] = figs
        # SRTP on the wire.
        logs = {r: lc_srtp.rtp_logs(os.path.join(self.dirs[r], "home")) for r in ("initiator", "responder")}
        pcap = os.path.join(self.dirs["server"], "media.pcap")
        if os.path.exists(pcap) and (logs["initiator"] or logs["responder"]):
            try:
                self.wire = lc_srtp.wire_packets(pcap)
                srtp = lc_srtp.check(pcap, logs["initiator"] + logs["responder"], self.wire)
                check("SRTP on the wire", srtp["passed"], json.dumps(srtp))
            except (subprocess.CalledProcessError, OSError) as e:
                check("SRTP on the wire", False, str(e))
        else:
            check("SRTP on the wire", False, "pcap or RTP media logs missing")
        # Both sides of the server in the pcap, as tshark reads them: each
        # sender's datagrams as received, and as forwarded to its peer.
        if os.path.exists(pcap):
            try:
                hops = lc_srtp.pcap_hops(pcap)
                records = {k: lc_report.read_records(os.path.join(self.dirs["server"], f))
                           for k, f in (("received", "received.jsonl"), ("forwarded", "forwarded.jsonl"))}
                want = {"received": {r: len(records["received"][r]) for r in ("initiator", "responder")},
                        "forwarded": {("responder" if r == "initiator" else "initiator"): len(records["forwarded"][r])
                                      for r in ("initiator", "responder")}}
                check("pcap holds what the server received and what it forwarded",
                      hops == want and all(v > 0 for side in hops.values() for v in side.values()),
                      "tshark %s, the server's records %s" % (json.dumps(hops), json.dumps(want)))
            except (subprocess.CalledProcessError, OSError) as e:
                check("pcap holds what the server received and what it forwarded", False, str(e))
        # Secret scan.
        tokens = self.read_ready(self.tokens_path) or {}
        secrets_ = {"API key": self.api_key, "fromToken": tokens.get("fromToken"),
                    "callToken": tokens.get("callToken")}
        keyfile = os.path.join(self.dirs["server"], "srtp_keys.txt")
        have_keys = os.path.exists(keyfile)
        if have_keys:
            for i, line in enumerate(self.read_text(keyfile).splitlines()):
                if line.strip():
                    secrets_["SRTP key block %d" % i] = line.strip()
        skip = [self.dirs["inputs"], self.dirs["rest"], keyfile] + \
            [os.path.join(self.dirs[r], f) for r in ("initiator", "responder")
             for f in ("speaker.wav", "video_out.i420", "video_out.i420.txt", "sent.txt", "png", "video.webm")] + \
            [pcap, os.path.join(self.dirs["server"], "forwarded.jsonl"), os.path.join(self.dirs["server"], "ready.json")]
        files = lc_secrets.log_files(self.out, skip=skip + [os.path.join(self.out, "report.json"),
                                                             os.path.join(self.out, "report.txt"),
                                                             os.path.join(self.out, "report.png")])
        # Logs: text logs and outputs of every process (by name or folder)
        # and the RTP media logs; the SDK's database and settings are not logs.
        files = [f for f in files if f.endswith((".log", ".txt")) or "log" in os.path.relpath(f, self.out).lower()
                 or lc_srtp.is_cir1(f)]
        found = lc_secrets.scan(files, secrets_)
        detail = "%d files, %d secrets" % (len(files), len(secrets_))
        if not have_keys:
            detail += "; the signalling server left no srtp_keys.txt, so the key blocks were not scanned"
        check("secret scan", not found and have_keys and tokens,
              json.dumps(found[:5]) if found else detail)
        if self.cfg.get("video_hw"):
            self.h264_checks(check)
        # Media, per receiving side.
        plain_ref = self.plain_reference()
        for role in ("initiator", "responder"):
            peer = "responder" if role == "initiator" else "initiator"
            side = rep["sides"].setdefault(role, {})
            self.analyse_audio(role, peer, side, check, lossy, plain_ref)
            self.analyse_video(role, peer, side, check, lossy)
            if figs.get(role) and figs.get(peer):
                share = lc_stats.audio_played_share(figs[role], figs[peer])
                side["audio_played_share"] = None if share is None else round(share, 4)
            if lossy and not narrow:
                self.lossy_checks(role, peer, side, figs, check)
        self.per_second(rep)
        if narrow:
            narrow.checks(rep, check)
        # Checks appended straight to the report get the same marking.
        for c in checks:
            if not c["passed"] and any(k in c["name"] for k in self.a.known_short):
                c["known_short"] = True
            # With the SDK's shipped logging the clients leave no RTP media
            # logs: the checks that read them have nothing to read.
            if not c["passed"] and self.a.shipped_logs and any(k in c["name"] for k in MEDIA_LOG_CHECKS):
                c["not_run"] = True
        rep["passed"] = all(c["passed"] or c.get("known_short") or c.get("not_run") for c in checks)
        rep["known_short"] = [c["name"] for c in checks if c.get("known_short")]
        return rep

    def h264_checks(self, check):
        """H.264 negotiated and coded: each client's logs say so, and the
        pcap carries each sender's video under the payload type its
        negotiated video session has (this system numbers payload types by
        session, so the type names the session and the logs name its codec)."""
        pts = {}
        for role in ("initiator", "responder"):
            text = b""
            for path in lc_secrets.log_files(os.path.join(self.dirs[role], "home")):
                if not lc_srtp.is_cir1(path):
                    with open(path, "rb") as f:
                        text += f.read()
            hw = re.search(rb"call is connected\. media=\S+ vid_hw_codec=(\d+)", text)
            enc = re.search(rb"\[RVK3AVCCX\]:\d+ Success to start MFTransform\.\.\.", text) is not None
            dec = re.search(rb"\[RVK3AVCDX\]:\d+ Success to start MFTransform\.\.\.", text) is not None
            check("%s negotiated H.264 video" % role, bool(hw) and hw.group(1) == b"1" and enc and dec,
                  "vid_hw_codec=%s, H.264 encoder %s, decoder %s" % (
                      hw.group(1).decode() if hw else "not logged", "started" if enc else "not started",
                      "started" if dec else "not started"))
            m = re.findall(rb"NamedSession\(V\) set rtp\(pyld=(\d+)", text)
            pts[role] = int(m[-1]) if m else None
        wire = getattr(self, "wire", None) or []
        forwarded = self.forwarded_rtp()
        for sender in ("initiator", "responder"):
            logged = lc_srtp.logged_points(lc_srtp.rtp_logs(os.path.join(self.dirs[sender], "home")))
            video = {(p[1], p[2]) for p in logged if p[2] == pts.get(sender)}
            ssrcs = {r[1] for r in forwarded.get(sender, [])}
            seen = sorted({w[2] for w in wire if w[1] in ssrcs})
            on_wire = sum(1 for w in wire if w[1] in ssrcs and w[2] == pts.get(sender))
            check("%s sends H.264 under its video payload type on the wire" % sender,
                  pts.get(sender) is not None and bool(video) and on_wire > 0,
                  "video session payload %s, %d packets of it in the pcap, payload types seen %s" % (
                      pts.get(sender), on_wire, seen))

    def plain_reference(self):
        path = self.a.plain_reference
        if path and os.path.exists(path):
            try:
                ref = json.loads(self.read_text(path))
                return {r: ref["sides"][r]["audio"].get("level_dbfs") for r in ("initiator", "responder")}
            except (OSError, ValueError, KeyError):
                pass
        return None

    def analyse_audio(self, role, peer, side, check, lossy, plain_ref):
        path = os.path.join(self.dirs[role], "speaker.wav")
        if not os.path.exists(path):
            side["audio"] = {"found": False}
            check("%s hears the tone" % role, False, "no speaker.wav")
            return
        samples, rate = lc_audio.read_wav(path)
        freq = TONES[peer]
        a = lc_audio.analyse_tone(samples, rate, freq)
        side["audio"] = a
        if not a.get("found"):
            check("%s hears the tone" % role, False, "no %g Hz tone in speaker.wav" % freq)
            return
        check("%s tone frequency within 1 %%" % role, abs(a["frequency_hz"] - freq) <= 0.01 * freq,
              "%.2f Hz for %g Hz" % (a["frequency_hz"], freq))
        if lossy:
            if plain_ref and plain_ref.get(role) is not None:
                ref, source = plain_ref[role], "the plain run's measured level"
            else:
                ref, source = TONE_DBFS, "the sent level (no plain run's report given)"
            side["audio"]["reference_level_dbfs"] = ref
            side["audio"]["reference"] = source
            check("%s tone level within 3 dB of plain" % role, abs(a["level_dbfs"] - ref) <= 3.0,
                  "%.2f dBFS against %.2f dBFS, %s" % (a["level_dbfs"], ref, source))
            limit = 200
        else:
            check("%s tone level within 2 dB of sent" % role, abs(a["level_dbfs"] - TONE_DBFS) <= 2.0,
                  "%.2f dBFS against %.2f dBFS" % (a["level_dbfs"], TONE_DBFS))
            check("%s no clipped sample" % role, a["clipped"] == 0, "%d clipped" % a["clipped"])
            limit = 60
        check("%s no silent gap over %d ms" % (role, limit), a["longest_gap_ms"] <= limit,
              "longest %d ms over %.1f s" % (a["longest_gap_ms"], a["analysed_s"]))
        # Speech: what follows the tone, aligned with the peer's sent speech.
        rec = lc_audio.trim_quiet_end(samples[int((a["end_s"] + 0.2) * rate):], rate)
        ref = self.speech.get(peer)
        if ref is None:
            check("%s speech STOI" % role, False, "no speech input")
            return
        try:
            # One lag for the whole speech, then a lag per half second near
            # it: the receiver's playout delay moves in steps of a frame.
            lag = lc_stoi.align(ref[:len(rec) + rate * 5], rec)
            x, y = lc_stoi.align_segments(ref, rec, lag, rate)
            value = lc_stoi.stoi(x, y, rate)
            side["audio"]["stoi"] = round(value, 3)
            side["audio"]["speech_s"] = round(len(x) / rate, 2)
            need = 0.8 if lossy else 0.9
            check("%s speech STOI at least %.1f" % (role, need), value >= need,
                  "%.3f over %.1f s" % (value, len(x) / rate))
        except ValueError as e:
            check("%s speech STOI" % role, False, str(e))

    def peer_video_timestamps(self, peer):
        """The distinct RTP timestamps of the peer's video stream: from its
        RTP media log, else from the pcap's packets of the SSRCs the server
        forwarded from it; (timestamps, source)."""
        ts = lc_video.video_timestamps(lc_srtp.logged_points(lc_srtp.rtp_logs(os.path.join(self.dirs[peer], "home"))))
        if ts:
            return ts, "the sender's RTP log"
        ssrcs = {r[1] for r in self.forwarded_rtp().get(peer, [])}
        wire = getattr(self, "wire", None) or []
        ts = lc_video.video_timestamps([(w[0], w[1], w[2], w[4]) for w in wire if w[1] in ssrcs])
        return ts, "the pcap" if ts else None

    # The longest time without a new picture the runs accept.
    FREEZE_MS = 1000
    # What may still have been under way when the call was hung up.
    TAIL_MS = 500.0
    # The first second of the media is the start-up's (the first key frame).
    HEAD_MS = 1000.0

    def media_window(self):
        """(start_ms, end_ms) of the media on the driver's clock
        (CLOCK_MONOTONIC, the camera's too): from a second after the later
        of the two connects to the hang-up, less its last half second; None
        when the call never got that far."""
        stamps = [self.procs[r].stamp_of(r"^EVENT connected") for r in ("initiator", "responder")
                  if r in self.procs]
        if len(stamps) != 2 or None in stamps or getattr(self, "hangup_at", None) is None:
            return None
        return max(stamps) * 1000.0 + self.HEAD_MS, self.hangup_at * 1000.0 - self.TAIL_MS

    def schedule_ends(self, sender):
        """The ends of the sender's link's scheduled entries on the driver's
        clock (ms), from the run's "schedule": the link's --schedule text
        (START:KIND:END entries, seconds from the link's ready file, comma
        separated, or a narrow run's (START, KBPS, END) window); empty
        without one."""
        link = getattr(self, "links", {}).get(sender) or {}
        text = self.cfg.get("schedule") or ""
        if not text or "ready_at" not in link:
            return []
        if isinstance(text, (tuple, list)):
            return [link["ready_at"] * 1000.0 + float(text[-1]) * 1000.0]
        ends = []
        for entry in text.split(","):
            parts = entry.split(":")
            if len(parts) == 3:
                try:
                    ends.append(link["ready_at"] * 1000.0 + float(parts[2]) * 1000.0)
                except ValueError:
                    pass
        return ends

    def client_clock_offset(self, role):
        """Milliseconds to add to a client's own times (its log and its
        received video's index count from its start) to put them on the
        driver's clock: from its "EVENT connected" line, as the client logged
        it and as the driver read it. None without both."""
        p = self.procs.get(role)
        read = p.stamp_of(r"^EVENT connected") if p else None
        try:
            text = self.read_text(os.path.join(self.homes[role], "client.log"))
        except OSError:
            return None
        m = re.search(r"^\s*(\d+(?:\.\d+)?) out: EVENT connected", text, re.M)
        if read is None or not m:
            return None
        return read * 1000.0 - float(m.group(1))

    def analyse_video(self, role, peer, side, check, lossy):
        o = self.dirs[role]
        wire_ts, source = self.peer_video_timestamps(peer)
        window, offset = self.media_window(), self.client_clock_offset(role)
        if window is None or offset is None:
            window, offset = None, 0.0
        v = lc_video.analyse(os.path.join(o, "video_out.i420"), os.path.join(self.dirs["inputs"], "source.i420"),
                             os.path.join(self.dirs[peer], "sent.txt"), os.path.join(o, "work"),
                             png_dir=os.path.join(o, "png"), webm=os.path.join(o, "video.webm"),
                             wire_timestamps=wire_ts, window=window, rx_offset_ms=offset,
                             moments=self.schedule_ends(peer))
        shutil.rmtree(os.path.join(o, "work"), ignore_errors=True)
        if v.get("sent_counted_from") == "wire":
            v["peer_sent_from"] = source
        else:
            v["peer_sent_from"] = "the peer's captured frames (%s)" % (
                "its RTP timestamps did not line up with the decoded frames" if source
                else "no RTP timestamps of its video")
        side["video"] = v
        if window:
            # On the driver's monotonic clock: what another analysis of the
            # run's files needs to see the same window.
            v["media_window_ms"] = [round(window[0], 1), round(window[1], 1)]
            v["receiver_clock_offset_ms"] = round(offset, 1)
        if v.get("windows_5s"):
            side["video_per_5s"] = ", ".join("%g-%g s %s/%s" % (w["from_s"], w["to_s"], w["decoded"], w["sent"])
                                             for w in v["windows_5s"])
        need, psnr = (0.85, 28.0) if lossy else (0.95, 32.0)
        need = self.cfg.get("min_decoded", need)
        # The share is of the frames the peer sent (encoded and put on the
        # wire), not of those its camera captured: the call's send frame rate
        # may be below the capture rate.
        span = "over the media window (%s s)" % v.get("window_s") if window else \
            "from the first to the last decoded frame (no media window known)"
        check("%s decodes at least %d %% of frames" % (role, need * 100), v.get("decoded_share", 0) >= need,
              "%s of %s sent (%s captured) %s, sent frames from %s" % (
                  v.get("decoded"), v.get("sent_in_window"), v.get("captured_in_window"), span, v["peer_sent_from"]))
        # A narrow run checks its freezes itself, against its own limit.
        if not self.cfg.get("narrow"):
            check("%s no video freeze over %d ms" % (role, self.FREEZE_MS), window is not None and
                  v.get("longest_freeze_ms") is not None and v["longest_freeze_ms"] <= self.FREEZE_MS,
                  "longest %s ms from %s s of the window, last picture at %s s of %s s" % (
                      v.get("longest_freeze_ms"), v.get("longest_freeze_from_s"), v.get("last_shown_s"),
                      v.get("window_s")) if window else "no media window known")
        check("%s frame numbers increase" % role, v.get("increasing"),
              "%s..%s" % (v.get("first_number"), v.get("last_number")))
        check("%s mean PSNR at least %g dB" % (role, psnr), v.get("psnr_mean_db", 0) >= psnr,
              "mean %s dB, min %s dB" % (v.get("psnr_mean_db"), v.get("psnr_min_db")))
        if not lossy:
            check("%s frames 640x480" % role, v.get("sizes") == ["640x480"], ",".join(v.get("sizes", [])))
        if not self.a.keep_raw:
            for name in ("video_out.i420",):
                try:
                    os.remove(os.path.join(o, name))
                except OSError:
                    pass

    def lossy_checks(self, role, peer, side, figs, check):
        mine, theirs = figs.get(role), figs.get(peer)
        if not mine or not theirs:
            check("%s statistics figures" % role, False, "no statistics document")
            return
        share = side.get("audio_played_share")
        check("%s plays at least 95 %% of audio frames" % role, share is not None and share >= 0.95,
              "%s" % (None if share is None else round(share, 4)))
        rtx = max(mine.get("video_retrans_requests") or 0, mine.get("video_retrans_restored") or 0)
        fec = max(mine.get("audio_fec_bitrate") or 0, mine.get("video_fec_bitrate") or 0,
                  theirs.get("audio_fec_send_bitrate") or 0, theirs.get("video_fec_send_bitrate") or 0)
        check("%s retransmission counter above 0" % role, rtx > 0, "requests %s, restored %s" % (
            mine.get("video_retrans_requests"), mine.get("video_retrans_restored")))
        check("%s FEC counter above 0" % role, fec > 0, "%s" % fec)
        rtt = next((mine.get(k) for k in ("audio_rtt_ms", "video_rtt_ms", "cc_rtt_ms") if mine.get(k)), None)
        check("%s round-trip time 10..200 ms" % role, rtt is not None and 10 <= rtt <= 200, "%s ms" % rtt)

    def link_hop_loss(self, sender):
        """The sender's link's own count of the hop towards the server:
        {"in", "dropped", "share"}, or None without its statistics."""
        doc = self.read_ready(os.path.join(self.dirs["links"], sender + "_stats.json"))
        up = (doc or {}).get("up") or {}
        if not up.get("in"):
            return None
        return {"in": up["in"], "dropped": up.get("dropped", 0), "share": round(up.get("dropped", 0) / up["in"], 4)}

    def server_rtp(self, side):
        """The server's records of the RTP packets of one of its sides
        ("received" or "forwarded"), per sender: {role: [(t_ms, ssrc, pt,
        seq, length)]}, read once."""
        cache = self.__dict__.setdefault("_server_rtp", {})
        if side not in cache:
            recs = lc_report.read_records(os.path.join(self.dirs["server"], side + ".jsonl"))
            cache[side] = {role: [(t, ssrc, pt, seq, n) for t, kind, ssrc, pt, seq, n in v if kind == "rtp"]
                           for role, v in recs.items()}
        return cache[side]

    def forwarded_rtp(self):
        return self.server_rtp("forwarded")

    # The rate control's line names its state, when it has one, before the
    # target: "Updated target send rate : (PROBING) target_link=948kbps".
    RATE_CONTROL_TARGET = re.compile(r"Updated target send rate :(?: \(\w+\))?\s*target_link=(\d+)kbps")
    ENCODER_TARGET = re.compile(r"Changed Encoding Options target_bitrate=(\d+) kbps|target_bps=(\d+) kbps")

    def server_clock(self):
        """The server's ready file: its records' t_ms 0 on the monotonic
        ("clock_ms") and the wall clock ("unix_ms"), or {}."""
        return self.read_ready(os.path.join(self.dirs["server"], "ready.json")) or {}

    def wire_rates(self, sender, s):
        """Adds to one direction's per-second series `s` the server's view of
        the wire (what it received from the sender and what it forwarded to
        the receiver, every media datagram) and the sender's targets from
        its SDK log (the rate control's and the video encoder's), all on
        the seconds from the server's first datagram of the sender."""
        received = lc_report.read_records(os.path.join(self.dirs["server"], "received.jsonl"))[sender]
        forwarded = lc_report.read_records(os.path.join(self.dirs["server"], "forwarded.jsonl"))[sender]
        first = received or forwarded
        if not first:
            return
        t0 = min(r[0] for r in first)
        n = len(s["seconds"]) or int((max(r[0] for r in first) - t0) // 1000) + 1
        if not s["seconds"]:
            s["seconds"] = list(range(n))
        s["server_received_kbps"] = lc_report.kbps_per_second(received, t0, n)
        s["server_forwarded_kbps"] = lc_report.kbps_per_second(forwarded, t0, n)
        unix0 = self.server_clock().get("unix_ms")
        if unix0 is None:
            return
        text = ""
        for path in lc_secrets.log_files(os.path.join(self.dirs[sender], "home")):
            if not lc_srtp.is_cir1(path) and os.path.basename(path).startswith("sonavi"):
                text += self.read_text(path)
        for key, rx in (("rate_control_target_kbps", self.RATE_CONTROL_TARGET),
                        ("encoder_target_kbps", self.ENCODER_TARGET)):
            points = [(t - unix0, v) for t, v in lc_report.logged_rates(text, rx)]
            s[key] = lc_report.steps_per_second(points, t0, n)

    def per_second(self, rep):
        """Per-direction series from the senders' stream output logs, the
        server's forwarding records and the pcap; the hop loss check for
        lossy runs."""
        forwarded = self.forwarded_rtp()
        wire = getattr(self, "wire", None) or []
        pcap = os.path.join(self.dirs["server"], "media.pcap")
        if not wire and os.path.exists(pcap):
            try:
                wire = lc_srtp.wire_packets(pcap)
            except (subprocess.CalledProcessError, OSError):
                wire = []
        series, lines = {}, {}
        for sender in ("initiator", "responder"):
            receiver = "responder" if sender == "initiator" else "initiator"
            name = "%s to %s" % (sender, receiver)
            home = os.path.join(self.dirs[sender], "home")
            _, records = lc_srtp.logged_packets(lc_srtp.rtp_logs(home))
            # Every datagram the sender's streams handed to the network
            # (media, FEC and resends), against every copy the server
            # forwarded: the hop's loss before recovery, datagram by
            # datagram. What was sent in the last half second may still have
            # been under way when the call ended, and does not count.
            _, sent = lc_srtp.logged_packets(lc_srtp.output_logs(home))
            if sent:
                last = max(r[0] for r in sent)
                sent = [r for r in sent if r[0] <= last - 500_000_000]
            s = lc_report.per_second(sent, self.server_rtp("received")[sender])
            self.wire_rates(sender, s)
            # The sender's media streams as logged (protection packets have
            # clocks of their own and are left out).
            streams = {(r[1], r[2]) for r in records}
            s["jitter_ms"] = lc_report.jitter_series([(w[0], (w[1], w[2]), w[4]) for w in wire
                                                      if (w[1], w[2]) in streams], len(s["seconds"]))
            series[name] = s
            f = rep.get("statistics", {}).get(receiver, {})
            # The documents' loss ("pl") is what the receiver still missed
            # after FEC and resends restored what they could.
            lines[name] = {"rtt_ms": f.get("audio_rtt_ms") or f.get("video_rtt_ms"),
                           "loss_after": f.get("audio_loss")}
            # What reached the server of what the sender sent.
            hop = lc_report.hop_loss(sorted(sent), sorted(self.server_rtp("received")[sender]))
            rep["sides"].setdefault(receiver, {})["hop_loss_before_recovery"] = None if hop is None else round(hop, 4)
            link = self.link_hop_loss(sender)
            rep["sides"][receiver]["link_hop_dropped"] = link
            rep["sides"][receiver]["loss_after_recovery_documents"] = {"audio": f.get("audio_loss"),
                                                                      "video": f.get("video_loss")}
            wire_kbps = None
            if len(sent) > 1 and sent[-1][0] > sent[0][0]:
                ordered = sorted(sent)
                wire_kbps = round(8 * sum(r[4] for r in ordered) / ((ordered[-1][0] - ordered[0][0]) / 1e9) / 1000, 1)
            # After the first 5 s (the start-up's ramp) and before the last,
            # partial second.
            rates = {k: s.get(k, [])[5:-1] for k in ("sent_kbps", "server_received_kbps")}
            rep["sides"][receiver]["wire_rate_kbps"] = {
                "sender_output": wire_kbps,
                "sender_output_mean_after_5s": round(float(np.mean(rates["sent_kbps"])), 1)
                if rates["sent_kbps"] else None,
                "server_received_mean_after_5s": round(float(np.mean(rates["server_received_kbps"])), 1)
                if rates["server_received_kbps"] else None,
                "server_received_max_after_5s": max(rates["server_received_kbps"])
                if rates["server_received_kbps"] else None}
            # The documents against the server's records: what the receiver
            # counted and what the server forwarded towards it.
            rep["sides"][receiver]["documents"] = {
                "audio_loss": f.get("audio_loss"), "video_loss": f.get("video_loss"),
                "audio_loss_after": f.get("audio_loss_after"), "video_loss_after": f.get("video_loss_after"),
                "audio_jitter_ms": f.get("audio_jitter_ms"), "video_jitter_ms": f.get("video_jitter_ms"),
                "rtt_ms": f.get("audio_rtt_ms") or f.get("video_rtt_ms") or f.get("cc_rtt_ms"),
                "received_rtp_packets": (f.get("audio_received_packets") or 0) + (f.get("video_received_packets") or 0),
                "server_forwarded_rtp_packets": len(forwarded[sender]),
                # What the sender put on the wire (every datagram of its
                # stream output logs over their span), not the document's
                # media counters over the call's whole duration.
                "sender_sent_kbps": wire_kbps,
                "sender_document_media_kbps": round(
                    8 * 1024 * ((rep.get("statistics", {}).get(sender, {}).get("audio_sent_kb") or 0)
                                + (rep.get("statistics", {}).get(sender, {}).get("video_sent_kb") or 0))
                    / 1000 / max(1e-3, rep.get("statistics", {}).get(sender, {}).get("duration_s") or 0), 1),
            }
            if self.cfg["loss"] > 0:
                link_share = link.get("share") if link else None
                rep["checks"].append({
                    "name": "%s loss before recovery within 1.5 points of the set loss" % name,
                    "passed": hop is not None and abs(hop - self.cfg["loss"]) <= 0.015,
                    "detail": "%s on the link hop for %.1f %% set; the link dropped %s of its datagrams up" % (
                        None if hop is None else "%.2f %%" % (100 * hop), 100 * self.cfg["loss"],
                        None if link_share is None else "%.2f %%" % (100 * link_share))})
                # The link's own count takes every datagram of the hop (media,
                # RTCP, signalling, protection packets): the media's share must
                # come out near it.
                rep["checks"].append({
                    "name": "%s loss before recovery within 1.5 points of the link's count" % name,
                    "passed": hop is not None and link_share is not None and abs(hop - link_share) <= 0.015,
                    "detail": "%s measured, %s counted by the link" % (
                        None if hop is None else "%.2f %%" % (100 * hop),
                        None if link_share is None else "%.2f %%" % (100 * link_share))})
        rep["per_second"] = series
        try:
            lc_report.plot(os.path.join(self.out, "report.png"), series, self.cfg["loss"], lines)
        except Exception as e:  # the picture is for people: a failed plot is noted, not fatal
            self.notes.append("report.png not drawn: %s" % e)
        if self.cfg["loss"] > 0:
            self.notes.append("Media crosses two links, and only the sender's impairs it; the loss checked "
                              "against the set loss is that hop's: every datagram in the sender's stream "
                              "output logs (media, FEC and resends) against the server's records of what it received, "
                              "cross-checked with the link's own count (hop_loss_before_recovery and "
                              "link_hop_dropped); the documents' loss (\"pl\", loss_after_recovery_documents) "
                              "is what the receiver still missed after FEC and resends.")

    def main(self):
        # Each run starts from an empty folder: a client's folders hold its
        # database, which keeps what an earlier call learnt (the servers'
        # addresses among it), and old logs or reports would be read as this
        # run's.
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out, exist_ok=True)
        for d in self.dirs.values():
            os.makedirs(d, exist_ok=True)
        failure = None

        def terminated(signum, _frame):
            raise StageOverrun("%s: the driver got signal %d" % (self.current, signum))
        signal.signal(signal.SIGTERM, terminated)
        signal.signal(signal.SIGINT, terminated)
        if self.cfg.get("hostile"):
            try:
                return lc_hostile.run(Driver, self)
            finally:
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                signal.signal(signal.SIGINT, signal.SIG_DFL)
        try:
            self.make_inputs()
            if self.cfg.get("first_call"):
                self.first_call()
            self.start_servers()
            self.run_call(self.a.media_seconds)
        except StageOverrun as e:
            failure = str(e)
            print("stage overran: %s" % failure, flush=True)
        except (OSError, subprocess.CalledProcessError) as e:
            failure = "driver: %s" % e
            print(failure, flush=True)
        finally:
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            self.stop_all()
        try:
            rep = self.analyse(failure)
        except Exception:  # a fault of the analysis still leaves a report
            import traceback
            rep = {"run": self.a.run, "stages": self.stages, "exit_codes": self.exit_codes, "notes": self.notes,
                   "checks": [{"name": "analysis", "passed": False, "detail": traceback.format_exc()}],
                   "passed": False}
        if not self.a.keep_raw:
            try:
                os.remove(os.path.join(self.dirs["inputs"], "source.i420"))
            except OSError:
                pass
        lc_report.write_json(os.path.join(self.out, "report.json"), rep)
        lc_report.write_text(os.path.join(self.out, "report.txt"), rep)
        self.stage("report written")
        lc_report.print_failed(rep)
        if failure:
            return 2
        return 0 if rep["passed"] else 1


def parse(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--run", choices=sorted(RUNS), required=True)
    ap.add_argument("--media-seconds", type=int, default=12)
    ap.add_argument("--out", required=True)
    ap.add_argument("--bin-dir", help="the loopback call's build folder (server/, link/, client/)")
    ap.add_argument("--sig-server")
    ap.add_argument("--link")
    ap.add_argument("--client")
    ap.add_argument("--plain-reference", help="a plain run's report.json for the lossy tone level")
    ap.add_argument("--time-scale", type=float, default=1.0, help="factor on every stage's time limit")
    ap.add_argument("--setup-seconds", type=float, default=0.5,
                    help="the microphone plays from the moment the call connects: its tone lasts this plus "
                         "half the media time, the speech follows")
    ap.add_argument("--keep-raw", action="store_true", help="keep the received I420 dumps")
    ap.add_argument("--shipped-logs", action="store_true",
                    help="the clients log as the SDK ships (no media logs, no engine log file): for CPU "
                         "measurements; the checks that read those logs are reported as not run")
    ap.add_argument("--known-short", action="append", default=[], metavar="TEXT",
                    help="a failed check whose name holds TEXT is reported as a known shortfall and does not "
                         "fail the run (repeatable)")
    a = ap.parse_args(argv)
    for name, sub in (("sig_server", "server/loopback_sig_server"), ("link", "link/loopback_link"),
                      ("client", "client/loopback_call_client")):
        if not getattr(a, name):
            if not a.bin_dir:
                ap.error("--%s or --bin-dir is needed" % name.replace("_", "-"))
            setattr(a, name, os.path.join(a.bin_dir, sub))
        # The clients run in their home folders: a relative path would miss.
        setattr(a, name, os.path.abspath(getattr(a, name)))
    return a


if __name__ == "__main__":
    sys.exit(Driver(parse(sys.argv[1:])).main())
