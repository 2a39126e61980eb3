"""The loopback call's analysis functions on synthetic inputs."""
import base64
import binascii
import datetime
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import numpy as np

import lc_audio
import lc_hostile
import lc_faults
import lc_logs
import lc_report
import lc_secrets
import lc_srtp
import lc_stats
import lc_stoi
import lc_video
import loopback_call

RATE = 48000


def speech_like(seconds, seed):
    """Noise with a syllable-rate envelope: what STOI needs to see speech."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * RATE)) / RATE
    envelope = (0.5 + 0.5 * np.sin(2 * np.pi * 4 * t)) ** 2
    return rng.standard_normal(len(t)) * envelope * 3000


class StoiTest(unittest.TestCase):
    def test_figure_falls_with_the_damage(self):
        clean = speech_like(3, 1)
        rng = np.random.default_rng(2)
        noise = rng.standard_normal(len(clean)) * 3000
        cases = [  # (name, degraded, low, high)
            ("itself", clean, 0.99, 1.0 + 1e-9),
            ("noise 10 dB down", clean + 0.3 * noise, 0.85, 0.99),
            ("noise as loud", clean + noise, 0.5, 0.8),
            ("independent noise", noise, -1.0, 0.5),
        ]
        values = []
        for name, degraded, low, high in cases:
            with self.subTest(name):
                v = lc_stoi.stoi(clean, degraded, RATE)
                self.assertGreaterEqual(v, low)
                self.assertLessEqual(v, high)
                values.append(v)
        self.assertEqual(values, sorted(values, reverse=True))

    def test_silence_around_the_speech_does_not_count(self):
        clean = speech_like(2, 3)
        pad = np.zeros(RATE)
        padded = np.concatenate([pad, clean, pad])
        self.assertAlmostEqual(lc_stoi.stoi(padded, padded, RATE), 1.0, places=6)
        degraded = np.concatenate([pad + np.random.default_rng(4).standard_normal(RATE) * 30, clean, pad])
        self.assertGreater(lc_stoi.stoi(padded, degraded, RATE), 0.95)

    def test_too_short_is_refused(self):
        with self.assertRaises(ValueError):
            lc_stoi.stoi(speech_like(0.2, 5), speech_like(0.2, 5), RATE)

    def test_alignment_finds_the_delay_both_ways(self):
        ref = speech_like(1, 6)
        for lag in (0, 1234, -700):
            with self.subTest(lag=lag):
                rec = np.concatenate([np.zeros(lag), ref]) if lag >= 0 else ref[-lag:]
                found = lc_stoi.align(ref, rec)
                self.assertEqual(lag, found)
                x, y = lc_stoi.overlap(ref, rec, found)
                np.testing.assert_array_equal(x, y)


    def test_segments_follow_playout_delay_steps(self):
        # 40 ms more delay after 2 s (a jitter buffer growing), then 60 ms
        # less after 4 s (shrinking): one lag for the whole signal loses the
        # words after each step, a lag per segment follows them. It does not
        # lift a signal damaged without a step, and keeps a plain delay whole.
        ref = speech_like(6, 7)
        rec = np.concatenate([np.zeros(3000), ref[:2 * RATE], np.zeros(int(0.04 * RATE)),
                              ref[2 * RATE:4 * RATE], ref[4 * RATE + int(0.06 * RATE):]])
        lag = lc_stoi.align(ref, rec)
        whole = lc_stoi.stoi(*lc_stoi.overlap(ref, rec, lag), RATE)
        stepped = lc_stoi.stoi(*lc_stoi.align_segments(ref, rec, lag, RATE), RATE)
        self.assertLess(whole, 0.9)
        self.assertGreater(stepped, 0.95)
        noise = np.random.default_rng(8).standard_normal(len(ref)) * 3000
        for name, gain in (("noise 10 dB down", 0.3), ("noise as loud", 1.0)):
            with self.subTest(name):
                damaged = np.concatenate([np.zeros(3000), ref + gain * noise])
                lag = lc_stoi.align(ref, damaged)
                one = lc_stoi.stoi(*lc_stoi.overlap(ref, damaged, lag), RATE)
                per_segment = lc_stoi.stoi(*lc_stoi.align_segments(ref, damaged, lag, RATE), RATE)
                self.assertLess(abs(per_segment - one), 0.01)
        plain = np.concatenate([np.zeros(1234), ref])
        x, y = lc_stoi.align_segments(ref, plain, lc_stoi.align(ref, plain), RATE)
        self.assertEqual(len(ref), len(x))
        np.testing.assert_array_equal(x, y)


class ToneTest(unittest.TestCase):
    def analyse(self, samples):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "tone.wav")
            lc_audio.write_wav(path, samples)
            data, rate = lc_audio.read_wav(path)
        return lc_audio.analyse_tone(data, rate, 1000.0)

    def test_frequency_level_and_a_known_gap(self):
        lead = np.zeros(RATE // 2)  # the receiver starts before the tone arrives
        tone = lc_audio.tone(1000.0, 4.0, -20.0)
        gap_at, gap_ms = int(2.5 * RATE), 80
        tone[gap_at:gap_at + gap_ms * RATE // 1000] = 0
        # Then other content, with a short burst near the tone's frequency
        # and a pause: neither belongs to the tone.
        tail = np.concatenate([lc_audio.tone(1500.0, 0.5, -20.0), lc_audio.tone(1000.0, 0.1, -20.0),
                               np.zeros(RATE // 5), lc_audio.tone(1500.0, 0.5, -20.0)])
        a = self.analyse(np.concatenate([lead, tone, tail]))
        self.assertTrue(a["found"])
        self.assertAlmostEqual(a["start_s"], 0.5, delta=0.021)
        self.assertAlmostEqual(a["end_s"], 4.5, delta=0.021)
        self.assertAlmostEqual(a["frequency_hz"], 1000.0, delta=1.0)
        self.assertAlmostEqual(a["level_dbfs"], -20.0, delta=0.2)
        self.assertAlmostEqual(a["longest_gap_ms"], gap_ms, delta=2)
        self.assertEqual(0, a["clipped"])

    def test_wav_without_sizes_is_read_to_its_end(self):
        tone = lc_audio.tone(1000.0, 0.5, -20.0)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "cut.wav")
            lc_audio.write_wav(path, tone)
            with open(path, "r+b") as f:  # the sizes a stopped writer leaves
                f.seek(4)
                f.write(b"\0\0\0\0")
                f.seek(40)
                f.write(b"\0\0\0\0")
            data, rate = lc_audio.read_wav(path)
        self.assertEqual(48000, rate)
        np.testing.assert_array_equal(np.round(tone), data)

    def test_clipping_and_missing_tone(self):
        loud = np.clip(lc_audio.tone(1000.0, 2.0, 3.0), -32768, 32767)
        self.assertGreater(self.analyse(loud)["clipped"], 0)
        self.assertFalse(self.analyse(lc_audio.tone(440.0, 2.0, -20.0))["found"])


class StampTest(unittest.TestCase):
    def frame(self):
        rng = np.random.default_rng(7)
        return rng.integers(0, 256, lc_video.frame_bytes(640, 480), dtype=np.uint8).tobytes()

    def test_numbers_read_back_at_full_and_half_size(self):
        for number in (0, 1, 0x8001, 0xA5A5, 65535):
            with self.subTest(number=number):
                stamped = lc_video.stamp(self.frame(), number)
                self.assertEqual(number, lc_video.read_stamp(stamped, 640, 480)[0])
                y, u, v = lc_video.split(np.frombuffer(stamped, dtype=np.uint8), 640, 480)
                half = lambda p: p.reshape(p.shape[0] // 2, 2, p.shape[1] // 2, 2).mean(axis=(1, 3))
                small = np.concatenate([half(p.astype(float)).round().astype(np.uint8).ravel()
                                        for p in (y, u, v)]).tobytes()
                got, margin = lc_video.read_stamp(small, 320, 240)
                self.assertEqual(number, got)
                self.assertGreater(margin, 50)

    def test_dump_index_stops_at_the_data(self):
        with tempfile.TemporaryDirectory() as d:
            dump = os.path.join(d, "out.i420")
            with open(dump, "wb") as f:
                f.write(b"\0" * (lc_video.frame_bytes(640, 480) + lc_video.frame_bytes(320, 240)))
            with open(dump + ".txt", "w") as f:
                f.write("10 640 480\n43 320 240\n76 640 480\n")
            frames = lc_video.read_dump(dump)
        self.assertEqual([(10, 640, 480, 0), (43, 320, 240, lc_video.frame_bytes(640, 480))], frames)


class SecretScanTest(unittest.TestCase):
    def test_every_form_is_found_and_nothing_else(self):
        secret = b"call-token-0123456789abcdef"
        with tempfile.TemporaryDirectory() as d:
            texts = {
                "raw": b"log line " + secret + b" end",
                "hex": b"key=" + binascii.hexlify(secret),
                "HEX": b"key=" + binascii.hexlify(secret).upper(),
            }
            for pad in range(3):
                texts["base64+%d" % pad] = b"b64 " + base64.b64encode(b"x" * pad + secret + b"yy")
            texts["clean"] = b"nothing to see: call-token-0123 and 456789"
            paths = {}
            for name, data in texts.items():
                paths[name] = os.path.join(d, name + ".log")
                with open(paths[name], "wb") as f:
                    f.write(data)
            found = {os.path.basename(p)[:-4] for p, _, _ in lc_secrets.scan(paths.values(), {"token": secret})}
        self.assertEqual(set(texts) - {"clean"}, found)

    def test_base64_key_block_is_also_found_decoded(self):
        key = base64.b64encode(bytes(range(30)))
        forms = lc_secrets.forms(key)
        self.assertIn(binascii.hexlify(bytes(range(30))), forms)


class CritScanTest(unittest.TestCase):
    def test_only_crit_header_lines_are_found_in_the_text_logs(self):
        log = (
            b"0001 261229 20:54:22.554 INFO ~lt-qos.over:t39b4   [SONAVI]:0097 [INFO] start\n"
            b"0002 261229 20:54:22.555  MAJ       mrc-wq:t39b5   [mMAN]:0480 a CRIT word in a text\n"
            b"0003 261229 20:54:22.759 CRIT       mrc-wq:t39b5   [QRN_UMBEL_MSG]:0271 first\n"
            b"                              CRIT  a continuation line that looks like one\n"
            b"0004 261229 20:54:25.122 DUMP       mrc-wq:t3a26   [workqueue]:0298 x\n"
            b"0005 261229 20:54:37.286 CRIT       mrc-wq:t39b5   [ASSERT]:0163 second\r\n"
        )
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "db"))
            paths = {name: os.path.join(d, name) for name in ("sonavi1229_205422.log", "db/engine.log",
                                                                 "ATXN.rtp_encoder.O1229.cir1", "client.txt")}
            for name, path in paths.items():
                with open(path, "wb") as f:
                    f.write(log if name != "db/engine.log" else log[:log.index(b"0003")])
            logs = lc_logs.text_logs(d)
            self.assertEqual(sorted([paths["db/engine.log"], paths["sonavi1229_205422.log"]]), logs)
            found = lc_logs.crit_lines(logs)
        self.assertEqual([paths["sonavi1229_205422.log"]] * 2, [p for p, _ in found])
        self.assertTrue(found[0][1].endswith("first"))
        self.assertTrue(found[1][1].endswith("second"))


class KeyOrderTest(unittest.TestCase):
    ALWAYS_ONE_TO_ONE = ["en", "ca", "eg", "ui", "ci", "cr", "cot", "cs", "rc", "rlr", "cm", "fk", "apv", "pi",
                         "cf", "hdn", "ws", "ds", "wv", "dv", "wc", "do", "dc", "wp", "dp", "wr", "wt", "sz"]

    def test_orders(self):
        full = list(self.ALWAYS_ONE_TO_ONE)
        full[full.index("cf"):full.index("cf")] = ["hu", "at", "ar"]
        full[full.index("hdn") + 1:full.index("hdn") + 1] = ["vt", "vr", "md"]
        swapped = list(full)
        i, j = swapped.index("at"), swapped.index("ar")
        swapped[i], swapped[j] = swapped[j], swapped[i]
        cases = [  # (name, keys, problem words)
            ("minimal", self.ALWAYS_ONE_TO_ONE, []),
            ("with media blocks", full, []),
            ("two blocks swapped", swapped, ["at after ar"]),
            ("size first", ["sz"] + full[:-1], ["en after sz"]),
            ("no peer id", [k for k in full if k != "pi"], ["missing pi"]),
            ("unknown key", full + ["zz"], ["unknown keys zz"]),
            ("the SDK core's counters last", full + ["_kit"], []),
            ("the SDK core's counters inside", full[:3] + ["_kit"] + full[3:], ["_kit before"]),
        ]
        for name, keys, words in cases:
            with self.subTest(name):
                problems = "; ".join(lc_stats.check_key_order(keys, 1))
                if not words:
                    self.assertEqual("", problems)
                for w in words:
                    self.assertIn(w, problems)


def rtp(ssrc, pt, seq, ts, payload, ext=False):
    head = struct.pack(">BBHII", 0x90 if ext else 0x80, pt, seq, ts, ssrc)
    if ext:
        head += struct.pack(">HH", 0xBEDE, 1) + b"\x10\x01\x00\x00"
    return head + payload


def write_cir1(path, packets, version=3):
    """RTP records in the container's documented layout."""
    with open(path, "wb") as f:
        f.write(b"ric!" + struct.pack(">I4sIqq", version, b"2010", 0, 0, 0))
        for i, p in enumerate(packets):
            ssrc = struct.unpack(">I", p[8:12])[0]
            f.write(struct.pack(">IB3xII", len(p), 0, ssrc, 0))
            f.write(struct.pack(">qq", 0, i * 20_000_000)[:8 * (version - 1)])
            f.write(p)


def write_pcap(path, datagrams, ports=None):
    """Raw IPv4/UDP records (link type 101), from 40000 to port 5004 unless
    `ports` gives each datagram's (source, destination)."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
        for i, d in enumerate(datagrams):
            src, dst = ports[i] if ports else (40000, 5004)
            udp = struct.pack(">HHHH", src, dst, 8 + len(d), 0) + d
            ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), i, 0, 64, 17, 0,
                             bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])) + udp
            f.write(struct.pack("<IIII", 1000 + i // 50, (i % 50) * 20000, len(ip), len(ip)) + ip)


@unittest.skipUnless(shutil.which("tshark"), "tshark is not installed")
class SrtpCheckTest(unittest.TestCase):
    def run_check(self, logged, wire):
        with tempfile.TemporaryDirectory() as d:
            log, pcap = os.path.join(d, "tx.cir"), os.path.join(d, "media.pcap")
            write_cir1(log, logged)
            write_pcap(pcap, wire)
            self.assertEqual(len(logged), len(lc_srtp.read_cir1(log)))
            return lc_srtp.check(pcap, [log])

    def test_wire_against_log(self):
        plain = [rtp(0x1234, 111, 100 + i, 960 * i, bytes([i]) * 40, ext=i % 2 == 1) for i in range(6)]

        def srtp(p, change=True, tag=10):
            hl = lc_srtp.parse_rtp(p)[4]
            body = bytes(b ^ 0x5A for b in p[hl:]) if change else p[hl:]
            return p[:hl] + body + b"\xAA" * tag

        cases = [  # (name, wire, passed, the failing count)
            ("encrypted with a tag", [srtp(p) for p in plain], True, None),
            ("payload left plain", [srtp(p) for p in plain[:5]] + [srtp(plain[5], change=False)], False,
             "plain_payload"),
            ("tag missing", [srtp(p) for p in plain[:5]] + [srtp(plain[5], tag=0)], False, "wrong_length"),
            ("packet never logged", [srtp(p) for p in plain] + [srtp(rtp(0x9999, 96, 1, 1, b"x" * 30))], False,
             "unmatched"),
            ("logged type, unlogged number", [srtp(p) for p in plain] + [srtp(rtp(0x1234, 111, 900, 1, b"x" * 30))],
             False, "unmatched"),
            ("a protection packet of the stream", [srtp(p) for p in plain] + [srtp(rtp(0x1234, 127, 7, 1, b"f" * 30))],
             True, None),
        ]
        for name, wire, passed, counter in cases:
            with self.subTest(name):
                res = self.run_check(plain, wire)
                self.assertEqual(len(wire), res["wire_packets"])
                self.assertEqual(passed, res["passed"], res)
                if counter:
                    self.assertEqual(1, res[counter], res)
                self.assertEqual({"127": 1} if "protection" in name else {}, res["protection_packets"])


    def test_both_sides_of_the_server_are_told_apart(self):
        # The initiator's RTP and RTCP as received, then as forwarded to the
        # responder; one responder packet received and not forwarded; and a
        # datagram of an unknown port, which counts nowhere.
        ports = [(15004, 5004), (15005, 5005), (5004, 25004), (5005, 25005), (25004, 5004), (40000, 5004)]
        with tempfile.TemporaryDirectory() as d:
            pcap = os.path.join(d, "media.pcap")
            write_pcap(pcap, [rtp(0x1234, 111, i, 0, b"x" * 20) for i in range(len(ports))], ports)
            hops = lc_srtp.pcap_hops(pcap)
        self.assertEqual({"received": {"initiator": 2, "responder": 1},
                          "forwarded": {"initiator": 0, "responder": 2}}, hops)


class HopLossTest(unittest.TestCase):
    def test_datagrams_not_keys(self):
        def sent(*seqs):
            return [(i * 20_000_000, 7, 111, s, 100) for i, s in enumerate(seqs)]

        def fwd(*seqs):
            return [(i * 20, 7, 111, s, 110) for i, s in enumerate(seqs)]

        cases = [  # (name, sent, forwarded, loss)
            ("all through", sent(1, 2, 3, 4), fwd(1, 2, 3, 4), 0.0),
            ("one dropped", sent(1, 2, 3, 4), fwd(1, 2, 4), 0.25),
            ("dropped original, resend through", sent(1, 2, 3, 2), fwd(1, 3, 2), 0.25),
            ("duplicated by the link", sent(1, 2), fwd(1, 1, 2, 2), 0.0),
            ("nothing through", sent(1, 2), [], 1.0),
        ]
        for name, s, f, loss in cases:
            with self.subTest(name):
                self.assertAlmostEqual(loss, lc_report.hop_loss(s, f))
        self.assertIsNone(lc_report.hop_loss([], fwd(1)))
        series = lc_report.per_second(sent(*range(100)), fwd(*[s for s in range(100) if s % 10]))
        self.assertEqual([0, 1], series["seconds"])
        self.assertEqual([0.1, 0.1], series["loss_before"])
        # Parity under the media's SSRC with numbers of its own: a lost media
        # packet is not made up for by the parity packet of its number.
        media_lost = [(0, 7, 111, 5, 100), (1_500_000_000, 7, 127, 5, 100)]
        series = lc_report.per_second(media_lost, [(1500, 7, 127, 5, 110)])
        self.assertEqual([1.0, 0.0], series["loss_before"])


class VideoOnWireTest(unittest.TestCase):
    """A 30 fps camera whose call sends 24 fps: one captured frame in five
    never gets a timestamp on the wire."""

    def setUp(self):
        rng = np.random.default_rng(11)
        self.sent = {n: 100.0 + n * 1000 / 30 + rng.uniform(-1.5, 1.5) for n in range(300)}
        self.wire = [n for n in range(300) if n % 5 != 4]
        # 90 kHz from the capture milliseconds, an origin of its own.
        self.ts = [(123456 + round(self.sent[n]) * 90) for n in self.wire]

    def test_numbers_from_timestamps(self):
        cases = [  # (name, decoded)
            ("every sent frame decoded", self.wire),
            ("a third decoded", self.wire[::3]),
            ("every tenth decoded", self.wire[::10]),
        ]
        for name, decoded in cases:
            with self.subTest(name):
                self.assertEqual(set(self.wire), lc_video.numbers_on_wire(self.ts, self.sent, decoded))
        self.assertEqual(set(), lc_video.numbers_on_wire(self.ts, self.sent, []))
        self.assertEqual(set(), lc_video.numbers_on_wire([], self.sent, self.wire))

    def test_video_stream_is_the_90khz_one_and_wraps(self):
        points = []
        for i, n in enumerate(self.wire):
            t = self.sent[n] / 1000
            ts = ((1 << 32) - 9000 + self.ts[i] - self.ts[0]) % (1 << 32)
            points += [(t, 5, 97, ts), (t + 0.001, 5, 97, ts)]  # two packets a frame
        points += [(i * 0.02, 6, 96, 1000 + 960 * i) for i in range(500)]  # 48 kHz audio
        got = lc_video.video_timestamps(points)
        self.assertEqual(len(self.wire), len(got))
        self.assertEqual([t - self.ts[0] for t in self.ts], got)
        self.assertEqual([], lc_video.video_timestamps([(0.0, 6, 96, 0), (1.0, 6, 96, 48000)]))


class FrameWindowTest(unittest.TestCase):
    """What a user sees over the media window [1000, 21000) ms."""
    START, END = 1000.0, 21000.0

    def shown(self, until, every=1000 / 24, gap=None):
        """Times of a 24 fps stream from the window's start to `until`, with
        an optional (from, to) gap."""
        t = np.arange(self.START, until, every)
        if gap:
            t = t[(t < gap[0]) | (t >= gap[1])]
        return list(t)

    def test_freezes_and_resumes(self):
        cases = [  # (name, times, longest freeze ms, where it began, resume after 10 s)
            ("flows to the end", self.shown(self.END), 1000 / 24, None, 0.0),
            ("stops for good at 8 s", self.shown(self.START + 7000), 13000 + 1000 / 24, self.START + 7000 - 1000 / 24,
             None),
            ("960 ms gap at 5 s", self.shown(self.END, gap=(6000, 6960)), 960 + 1000 / 24, None, 0.0),
            ("gap 9..12.5 s of the window", self.shown(self.END, gap=(10000, 13500)), 3500 + 1000 / 24, None, 2500.0),
            ("never starts", [], self.END - self.START, self.START, None),
        ]
        for name, times, freeze, at, resume in cases:
            with self.subTest(name):
                longest, began = lc_video.longest_freeze(times, self.START, self.END)
                self.assertAlmostEqual(freeze, longest, delta=1000 / 24 + 1)
                if at is not None:
                    self.assertAlmostEqual(at, began, delta=1000 / 24 + 1)
                got = lc_video.resume_after(times, 11000.0)
                if resume is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(resume, got, delta=1000 / 24 + 1)

    def test_only_new_pictures_count(self):
        frames = [(0, 5), (40, 6), (80, 6), (120, 4), (160, 7)]
        self.assertEqual([(0, 5), (40, 6), (160, 7)], lc_video.pictures(frames))

    def test_shares_per_five_seconds(self):
        sent = {n: self.START + n * 1000 / 24 for n in range(int((self.END - self.START) / (1000 / 24)))}
        # Decoded to 8 s of the window only.
        decoded = {n for n, t in sent.items() if t < self.START + 8000}
        shares = lc_video.window_shares(sent, decoded, self.START, self.END)
        self.assertEqual([0.0, 5.0, 10.0, 15.0], [w["from_s"] for w in shares])
        self.assertEqual([1.0, 0.6, 0.0, 0.0], [w["share"] for w in shares])
        self.assertEqual([120] * 4, [w["sent"] for w in shares])
        self.assertIsNone(lc_video.window_shares({}, set(), 0, 5000)[0]["share"])


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "ffmpeg is not installed")
class ReceivedVideoTest(unittest.TestCase):
    """A sender's 30 fps camera and a receiver's dump of what it showed, at
    24 fps, on a clock 7 s apart from the camera's, over a 3 s window."""
    START, END, OFFSET = 10000.0, 13000.0, 7000.0

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.source = os.path.join(cls.dir, "source.i420")
        lc_video.make_source(cls.source, 10)
        with open(cls.source, "rb") as f:
            cls.frames = [f.read(lc_video.frame_bytes(640, 480)) for _ in range(10)]
        cls.sent = os.path.join(cls.dir, "sent.txt")
        # Captures clear of the window's edges by a few milliseconds.
        cls.captured = {n: cls.START - 510 + n * 1000 / 30 for n in range(120)}
        with open(cls.sent, "w") as f:
            f.writelines("%d %.3f 0\n" % (n, t) for n, t in sorted(cls.captured.items()))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def analyse(self, name, until):
        """The receiver shows the 24 of each 30 captured frames captured
        before `until`, 60 ms after their capture."""
        dump = os.path.join(self.dir, name + ".i420")
        with open(dump, "wb") as f, open(dump + ".txt", "w") as index:
            for n, t in sorted(self.captured.items()):
                if n % 5 != 4 and t < until:
                    f.write(lc_video.stamp(self.frames[n % 10], n))
                    index.write("%.3f 640 480\n" % (t + 60 - self.OFFSET))
        webm = os.path.join(self.dir, name + ".webm")
        v = lc_video.analyse(dump, self.source, self.sent, os.path.join(self.dir, "work"), webm=webm,
                             window=(self.START, self.END), rx_offset_ms=self.OFFSET, moments=(self.START + 2000,))
        return v, webm

    def test_a_stall_to_the_end_fails_the_frame_checks(self):
        flows, _ = self.analyse("flows", self.END + 1000)
        stalls, _ = self.analyse("stalls", self.START + 1000)
        # Every captured frame counts as sent here (no wire timestamps): 24 of 30.
        self.assertAlmostEqual(0.8, flows["decoded_share"], delta=0.02)
        self.assertLess(flows["longest_freeze_ms"], 100)
        self.assertAlmostEqual(0.8 / 3, stalls["decoded_share"], delta=0.03)
        self.assertAlmostEqual(2000 - 50, stalls["longest_freeze_ms"], delta=2)
        self.assertAlmostEqual(1.05, stalls["longest_freeze_from_s"], delta=0.01)
        self.assertEqual(90, stalls["sent_in_window"])
        self.assertEqual(90, flows["sent_in_window"])
        # Two seconds into the window the flowing stream shows its next
        # picture within a capture interval or two; the stalled one never.
        self.assertLess(flows["resume_after_ms"][0], 70)
        self.assertEqual([None], stalls["resume_after_ms"])

    def test_frames_of_one_size_scale_in_one_run_as_one_by_one(self):
        small = [lc_video.np.frombuffer(f, dtype=lc_video.np.uint8) for f in self.frames[:3]]
        # Three different 320x240 pictures: every fourth sample of each plane row.
        quarter = []
        for f in small:
            y = f[:640 * 480].reshape(480, 640)[::2, ::2]
            u = f[640 * 480:640 * 480 * 5 // 4].reshape(240, 320)[::2, ::2]
            v = f[640 * 480 * 5 // 4:].reshape(240, 320)[::2, ::2]
            quarter.append(y.tobytes() + u.tobytes() + v.tobytes())
        one_by_one = b"".join(lc_video._scale(q, 320, 240) for q in quarter)
        self.assertEqual(3 * lc_video.frame_bytes(640, 480), len(one_by_one))
        self.assertEqual(one_by_one, lc_video._scale(b"".join(quarter), 320, 240))

    def test_webm_plays_as_long_as_the_call_at_the_rate_shown(self):
        v, webm = self.analyse("webm", self.END + 1000)
        self.assertEqual(24, v["webm_rate"])
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                "default=noprint_wrappers=1:nokey=1", webm], capture_output=True, text=True, check=True)
        # From the first picture shown, half a second before the window, to
        # the last, past its end.
        shown = [t for n, t in self.captured.items() if n % 5 != 4]
        want = (max(shown) - min(shown)) / 1000
        self.assertAlmostEqual(want, float(probe.stdout), delta=2 / 24)


class WireRateTest(unittest.TestCase):
    def test_rates_per_second_and_logged_targets(self):
        records = [(1000 + 10 * i, "rtp", 1, i, 125) for i in range(250)]  # 1 kbit every 10 ms for 2.5 s
        self.assertEqual([100.0, 100.0, 50.0, 0.0], lc_report.kbps_per_second(records, 1000, 4))
        text = "\n".join([
            "3585 261229 23:21:25.220 INFO mrc-wq:t5564 [mRATE_CTRL]:0772 Updated target send rate :  "
            "target_link=431kbps (estm=410kbps, tar=431kbps), loss=36.00%",
            "3595 261229 23:21:25.220 INFO T-VID:lc-bob:t5586 [F.VENC]:0201 Changed Encoding Options "
            "target_bitrate=407 kbps, max_fps=24",
            "3665 261229 23:21:27.610 INFO mrc-wq:t5564 [mRATE_CTRL]:0772 Updated target send rate : (PROBING) "
            "target_link=104kbps (estm=96kbps, tar=104kbps), loss=16.39%",
            "4162 261229 23:21:27.030 INFO rvk_coding_q:t5599 [RVK3CX]:0441 The encoding status[AFTER]: "
            "resolution=640x480, target_bps=400 kbps[355.017 kbps]",
            "continued line target_link=999kbps without a time",
        ])
        t0 = datetime.datetime(2026, 12, 29, 23, 21, 25).timestamp() * 1000
        rc = lc_report.logged_rates(text, loopback_call.Driver.RATE_CONTROL_TARGET)
        self.assertEqual([(t0 + 220, 431.0), (t0 + 2610, 104.0)], rc)
        enc = lc_report.logged_rates(text, loopback_call.Driver.ENCODER_TARGET)
        self.assertEqual([407.0, 400.0], [v for _, v in enc])
        self.assertEqual([None, 431.0, 431.0, 104.0], lc_report.steps_per_second(rc, t0 - 1000, 4))


class PlayedShareTest(unittest.TestCase):
    def test_received_restored_and_discarded(self):
        sender = {"audio_sent_packets": 1000}

        def rx(got, rate=0.0, dup=0, discard=0.0):
            return {"audio_received_packets": got, "audio_duplicated": dup, "audio_fec_restored_rate": rate,
                    "audio_discard_ratio": discard}

        cases = [  # (name, receiver, share)
            ("all received", rx(1000), 1.0),
            ("5 % lost", rx(950), 0.95),
            ("duplicates do not count", rx(1000, dup=50), 0.95),
            # The received count already holds what FEC restored: 60 lost
            # on the hop, 40 of them restored, 980 counted.
            ("FEC restored 40 of 60 lost", rx(980, rate=40 / 980), 0.98),
            ("2 % discarded late", rx(1000, discard=0.02), 0.98),
        ]
        for name, receiver, share in cases:
            with self.subTest(name):
                self.assertAlmostEqual(share, lc_stats.audio_played_share(receiver, sender))
        self.assertIsNone(lc_stats.audio_played_share(rx(950), {}))


@unittest.skipUnless(shutil.which("openssl"), "openssl is not installed")
class RestServerTest(unittest.TestCase):
    """The REST server's call mode (the acquire answer, the push text for the
    responder and the records) and its conference mode (the joins)."""

    ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", ".."))
    TESTS = os.path.join(ROOT, "sdk", "core", "tests")

    def start(self, d, args):
        """Starts the server in `d` with the signalling ready file of port
        40001; returns the process, its port and a POST function that gives
        (status, answer)."""
        import json
        import ssl
        import subprocess
        import sys
        import urllib.error
        import urllib.request
        subprocess.run(["bash", os.path.join(self.TESTS, "make_brask_certs.sh"), d], check=True)
        sig = os.path.join(d, "sig.json")
        with open(sig, "w") as f:
            json.dump({"ports": [40001], "pub_key": "A1B2pub"}, f)
        server = subprocess.Popen(
            [sys.executable, "-B", os.path.join(self.TESTS, "brask_server.py"), "--loopback-call",
             "--cert", os.path.join(d, "server.pem"), "--key", os.path.join(d, "server.key"),
             "--records", os.path.join(d, "rec"), "--sig-ready", sig, "--secrets-out", os.path.join(d, "tokens.json")]
            + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = server.stdout.readline()
        if not line.strip().isdigit():
            server.stdin.close()
            server.stdout.close()
            return server, None, None
        port = int(line)
        ctx = ssl.create_default_context(cafile=os.path.join(d, "ca.pem"))

        def post(path, body):
            req = urllib.request.Request("https://127.0.0.1:%d%s" % (port, path), data=body.encode(),
                                         headers={"content-type": "application/json"})
            try:
                with urllib.request.urlopen(req, context=ctx, timeout=10) as r:
                    return r.status, json.loads(r.read())
            except urllib.error.HTTPError as e:
                return e.code, json.loads(e.read())
        return server, port, post

    def stop(self, server):
        server.stdin.close()
        server.stdout.close()
        server.stderr.close()
        self.assertEqual(0, server.wait(10))

    def test_acquire_push_and_statistics(self):
        import json
        with tempfile.TemporaryDirectory() as d:
            rec, push, tokens = os.path.join(d, "rec"), os.path.join(d, "push.txt"), os.path.join(d, "tokens.json")
            server, _, post = self.start(d, ["--initiator-port", "41001", "--responder-port", "42001",
                                             "--push-out", push])
            try:
                status, answer = post("/v1/call/acquire/svc/bob", json.dumps(
                    {"requestContext": {"userId": "alice", "serviceId": "svc", "slaKey": "k"}, "callType": "V",
                     "stid": ""}))
                self.assertEqual((200, "success"), (status, answer["status"]))
                data = answer["data"]
                self.assertEqual(("127.0.0.1", 41001), (data["voipAddress"], data["voipUdpPort"]))
                self.assertEqual("A1B2pub", json.loads(data["commParam"])["mpkey"])
                self.assertEqual((200, {}), post("/log", '{"en":{},"sz":9}'))
                server.stdin.write("push 0f0e0d0c-0000-1111-2222-333344445555\n")
                server.stdin.flush()
                self.assertEqual("pushed", server.stdout.readline().strip())
                with open(push) as f:
                    pushed = json.loads(base64.b64decode(f.read()))
                with open(tokens) as f:
                    handed = json.load(f)
            finally:
                self.stop(server)
            self.assertEqual("0f0e0d0c-0000-1111-2222-333344445555", pushed["sid"])
            self.assertEqual(("127.0.0.1", 42001, "svc", "AV"),
                             (pushed["voipAddress"], pushed["voipUdpPort"], pushed["fromServiceId"], pushed["callType"]))
            self.assertEqual(data["commParam"], pushed["commParam"])
            self.assertEqual((handed["fromToken"], handed["callToken"]), (data["fromToken"], pushed["callToken"]))
            self.assertEqual(["1.body", "1.json", "2.body", "2.json"], sorted(os.listdir(os.path.join(rec, "requests"))))
            with open(os.path.join(rec, "stats", "2.json")) as f:
                self.assertEqual('{"en":{},"sz":9}', f.read())

    def test_conference_joins(self):
        """Each named member joins with its own link port as its proxy and a
        token of its own; anyone else, a body that is not a join's and the
        call's acquire are refused."""
        import json

        def join(user):
            return json.dumps({"requestContext": {"userId": user, "serviceId": "svc", "slaKey": "k"},
                               "mediaType": "V", "type": "S"})
        with tempfile.TemporaryDirectory() as d:
            server, _, post = self.start(d, ["--member-port", "alice=41001", "--member-port", "bob=41002"])
            try:
                got = {}
                for path, user, port in (("/v1/gcall/svc/room-1/join", "alice", 41001),
                                         ("/v2/gcall/svc/room-1/join", "bob", 41002)):
                    status, answer = post(path, join(user))
                    self.assertEqual((200, "success"), (status, answer["status"]), user)
                    data = answer["data"]
                    self.assertEqual(("127.0.0.1", port, "127.0.0.1", 40001),
                                     (data["voipAddress"], data["voipUdpPort"], data["krestoAddress"],
                                      data["krestoUdpPort"]), user)
                    self.assertEqual("A1B2pub", json.loads(data["commParam"])["mpkey"])
                    for key in ("fromZone", "krestoZone", "dorakAddress"):
                        self.assertTrue(data[key], key)
                    got[user] = data["token"]
                refusals = [  # (what, path, body)
                    ("a user not in the room", "/v1/gcall/svc/room-1/join", join("carol")),
                    ("a body that is not JSON", "/v1/gcall/svc/room-1/join", "{"),
                    ("a body without a request context", "/v1/gcall/svc/room-1/join", "[]"),
                    ("the call's acquire", "/v1/call/acquire/svc/bob", join("alice")),
                ]
                for what, path, body in refusals:
                    with self.subTest(what):
                        self.assertEqual((403, "fail"), (lambda r: (r[0], r[1]["status"]))(post(path, body)))
                with open(os.path.join(d, "tokens.json")) as f:
                    handed = json.load(f)
            finally:
                self.stop(server)
            self.assertEqual(got, handed["joinTokens"])
            self.assertNotEqual(got["alice"], got["bob"])

    def test_arguments_that_name_no_call_or_room(self):
        cases = [  # (what, arguments)
            ("neither a call nor a member", []),
            ("a call without its push file", ["--initiator-port", "41001", "--responder-port", "42001"]),
            ("a member without a port", ["--member-port", "alice"]),
            ("a member with a port out of range", ["--member-port", "alice=70000"]),
        ]
        for what, args in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                server, port, _ = self.start(d, args)
                err = server.stderr.read()
                server.stderr.close()
                self.assertEqual((None, 2), (port, server.wait(10)))
                self.assertIn("brask_server.py --loopback-call: error:", err)


class JitterTest(unittest.TestCase):
    def test_interarrival_jitter_per_clock(self):
        def stream(key, rate, step_s, delays, seconds=4):
            n = int(seconds / step_s)
            return [(i * step_s + delays[i % len(delays)], key, int(i * step_s * rate) % (1 << 32)) for i in range(n)]

        cases = [  # (name, packets, jitter in the last second)
            ("steady audio", stream("a", 48000, 0.02, [0.0]), 0.0),
            ("audio every other packet 20 ms late", stream("a", 48000, 0.02, [0.0, 0.02]), 20.0),
            ("video frames every other one 20 ms late", stream("v", 90000, 1 / 30, [0.0, 0.02]), 20.0),
        ]
        for name, packets, want in cases:
            with self.subTest(name):
                self.assertAlmostEqual(want, lc_report.jitter_series(sorted(packets), 4)[-1], delta=1.0)
        # Two streams of one direction are each measured on their own clock.
        both = sorted(stream("a", 48000, 0.02, [0.0]) + stream("v", 90000, 1 / 30, [0.0]))
        self.assertAlmostEqual(0.0, lc_report.jitter_series(both, 4)[-1], delta=0.5)


class FaultMediaTest(unittest.TestCase):
    """What the fault runs read of the media after the network came back."""

    def test_frames_after_the_event(self):
        frames = [0, 33, 66] + [5000 + 40 * i for i in range(100)]  # 25 frames/s from 5 s on
        cases = [  # (start, end, first delay, frames/s, longest gap)
            (4000, 9000, 1000, 25.0, 40),
            (100, 9000, 4900, 25.0, 40),  # the gap counts from the first frame on
            (9500, 12000, None, 0.0, None),
        ]
        for start, end, delay, fps, gap in cases:
            got = lc_faults.frames_after(frames, start, end)
            self.assertEqual(got[0], delay, (start, end))
            self.assertAlmostEqual(got[1], fps, places=1)
            if gap is not None:
                self.assertAlmostEqual(got[2], gap, delta=1)

    def test_sound_after_the_event_on_the_clients_clock(self):
        # 10 s rendered until the call's end at 20000 ms: silence, then the
        # tone from 6 s into the file (16000 ms on the client's clock).
        samples = np.zeros(10 * RATE)
        samples[6 * RATE:] = lc_audio.tone(1000.0, 4, -20.0)
        delay, share = lc_faults.sound_after(samples, RATE, 20000, 15000, 19700)
        self.assertAlmostEqual(delay, 1000, delta=100)
        self.assertEqual(share, 1.0)
        self.assertEqual(lc_faults.sound_after(samples, RATE, 20000, 11000, 15900), (None, 0.0))

    def test_client_events_from_its_log(self):
        d = tempfile.mkdtemp()
        try:
            path = os.path.join(d, "client.log")
            with open(path, "w") as f:
                f.write("     1.500 role initiator\n 9668.209 out: EVENT network-unavailable side=local "
                        "release-in=20\n23797.917 out: EVENT disconnected reason=1301 NETWORK_UNSTABLE\n")
            events = lc_faults.client_events(path)
            self.assertEqual([t for t, _ in events], [9668.209, 23797.917])
            self.assertEqual(lc_faults.first(events, "EVENT disconnected")[1],
                             "EVENT disconnected reason=1301 NETWORK_UNSTABLE")
            self.assertIsNone(lc_faults.first(events, "EVENT network-unavailable", after_ms=10000))
        finally:
            shutil.rmtree(d)


if __name__ == "__main__":
    unittest.main()


class HostileCompareTest(unittest.TestCase):
    """The hostile run's checks against its clean call: a call like the clean
    one passes every check, and each harm fails the check that names it."""
    ROLES = ("initiator", "responder")

    @classmethod
    def call(cls):
        side = {"video": {"decoded_share": 0.99, "sizes": ["640x480"]}, "audio": {"longest_gap_ms": 20}}
        stats = {"audio_loss": 0.0, "video_loss": 0.002, "video_retrans_requests": 3, "video_received_packets": 900,
                 "video_sent_packets": 900, "duration_s": 10.0, "audio_rtt_ms": 1.5}
        measures = {"steady_s": 8.0, "cpu_share": 0.6, "steady_log_bytes": 240000, "log_rate": 30000.0,
                    "log_bytes": 800000, "stranger_lines": 9, "strangers_refused": 14000}
        attacks = {"flood": 15000, "forge_near": 700, "forge_far": 700, "forge_ssrcs": 2, "replay": 900,
                   "replay_feedback": 40}
        return {"sides": {r: json_copy(side) for r in cls.ROLES},
                "statistics": {r: dict(stats) for r in cls.ROLES},
                "measures": {r: dict(measures) for r in cls.ROLES},
                "attacks": {r: dict(attacks) for r in cls.ROLES}}

    def failed(self, phase, rep, clean):
        checks = []
        lc_hostile.compare(phase, rep, clean, 10, 7.5,
                           lambda name, passed, detail="": checks.append((name, bool(passed), detail)))
        self.assertTrue(checks)
        return [(n, d) for n, p, d in checks if not p]

    def test_a_call_like_the_clean_one_passes(self):
        for phase in ("flood", "forge", "replay"):
            self.assertEqual([], self.failed(phase, self.call(), self.call()), phase)

    def test_a_clean_log_near_2_mb_leaves_room_for_the_growth_limit_only(self):
        # The clean call's log taken to 30 s: 560 kB fixed + 50 kB/s over 28 s = 1.96 MB.
        def with_rate(rate):
            rep = self.call()
            for r in self.ROLES:
                rep["measures"][r]["log_rate"] = rate
            return rep
        for extra, fails in ((50000 / 28, False), (150000 / 28, True)):
            with self.subTest(extra_bytes=round(extra * 28)):
                names = [n for n, _ in self.failed("replay", with_rate(50000.0 + extra), with_rate(50000.0))]
                self.assertEqual(fails, any("log under 2 MB" in n for n in names), names)

    def test_the_tear_down_counts_as_the_clean_calls(self):
        # A call whose engine wrote 150 kB more tear-down before its exit (the
        # clean call's was cut shorter) is charged the clean call's tear-down;
        # a steady rate 150 kB over 28 s above the clean one still fails.
        def call(teardown, rate=50000.0, extra=0):
            rep = self.call()
            for r in self.ROLES:
                rep["measures"][r].update(teardown_log_bytes=teardown, log_rate=rate,
                                          log_bytes=800000 + extra)
            return rep
        for rep, fails in ((call(250000, extra=150000), False), (call(100000, rate=50000.0 + 150000 / 28), True)):
            names = [n for n, _ in self.failed("forge", rep, call(100000))]
            self.assertEqual(fails, any("log under 2 MB" in n for n in names), names)

    def test_one_slow_clean_side_does_not_lower_the_packet_reference(self):
        # A clean side held low from its start (486 packets against its
        # peer's 770) is not what a clean sender sends; a resend loop still fails.
        clean = self.call()
        clean["statistics"]["initiator"]["video_sent_packets"] = 486
        clean["statistics"]["responder"]["video_sent_packets"] = 770
        for sent, fails in ((700, False), (1000, True)):
            with self.subTest(sent=sent):
                rep = self.call()
                for r in self.ROLES:
                    rep["statistics"][r]["video_sent_packets"] = sent
                names = [n for n, _ in self.failed("forge", rep, clean)]
                self.assertEqual(fails, any("video packets near clean" in n for n in names), names)

    def test_each_harm_fails_its_check(self):
        def m(role_key, **kv):
            def apply(rep):
                for r in self.ROLES:
                    rep[role_key][r].update(kv)
            return apply

        def sub(role_key, part, **kv):
            def apply(rep):
                for r in self.ROLES:
                    rep[role_key][r][part].update(kv)
            return apply

        cases = [  # (phase, harm, the check that must fail)
            ("flood", m("statistics", video_loss=0.03), "video_loss within 1 point"),
            ("flood", sub("sides", "video", decoded_share=0.64), "video decoded share"),
            ("flood", m("measures", cpu_share=1.3), "CPU below 2x"),
            ("flood", m("measures", log_rate=45000.0), "log growth"),
            ("flood", m("measures", stranger_lines=3000), "stranger refusals"),
            ("flood", m("measures", strangers_refused=0, stranger_lines=0), "stranger refusals"),
            ("forge", m("statistics", video_retrans_requests=1050), "no retransmission loop"),
            ("forge", m("statistics", video_sent_packets=2000), "video packets near clean"),
            ("forge", sub("sides", "audio", longest_gap_ms=1900), "no audio gap over 60 ms"),
            ("forge", sub("sides", "video", sizes=["320x240", "640x480"]), "no resolution change"),
            ("forge", m("attacks", forge_far=0), "forged packets sent"),
            ("replay", m("statistics", audio_rtt_ms=3400.0), "round-trip time within 2x"),
            ("replay", m("attacks", replay=0), "replayed datagrams sent"),
            ("replay", m("attacks", replay_feedback=0), "feedback among them"),
            ("replay", m("measures", log_rate=200000.0), "log under 2 MB"),
        ]
        for phase, harm, check in cases:
            with self.subTest(phase=phase, check=check):
                rep = self.call()
                harm(rep)
                names = [n for n, _ in self.failed(phase, rep, self.call())]
                self.assertTrue(names and all(check in n for n in names), names)


def json_copy(v):
    import json
    return json.loads(json.dumps(v))
