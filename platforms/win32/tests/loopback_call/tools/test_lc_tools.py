"""The loopback call's analysis functions on synthetic inputs."""
import base64
import binascii
import os
import tempfile
import unittest

import numpy as np

import lc_audio
import lc_secrets
import lc_stats
import lc_stoi
import lc_video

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
        tail = lc_audio.tone(1500.0, 1.0, -20.0)  # another tone follows: not part of it
        a = self.analyse(np.concatenate([lead, tone, tail]))
        self.assertTrue(a["found"])
        self.assertAlmostEqual(a["start_s"], 0.5, delta=0.021)
        self.assertAlmostEqual(a["end_s"], 4.5, delta=0.021)
        self.assertAlmostEqual(a["frequency_hz"], 1000.0, delta=1.0)
        self.assertAlmostEqual(a["level_dbfs"], -20.0, delta=0.2)
        self.assertAlmostEqual(a["longest_gap_ms"], gap_ms, delta=2)
        self.assertEqual(0, a["clipped"])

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
        ]
        for name, keys, words in cases:
            with self.subTest(name):
                problems = "; ".join(lc_stats.check_key_order(keys, 1))
                if not words:
                    self.assertEqual("", problems)
                for w in words:
                    self.assertIn(w, problems)


if __name__ == "__main__":
    unittest.main()
