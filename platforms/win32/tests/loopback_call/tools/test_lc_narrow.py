"""The narrow-link checks' figures on synthetic inputs: a stall that lasts
to the end of the call, windows that count the frames sent, and the link's
per-second rate over part of the call."""
import unittest

import lc_narrow


class FreezeTest(unittest.TestCase):
    def test_gaps_before_between_and_after_frames(self):
        cases = [
            # (frame times ms, start, end, longest s)
            ([1000, 1100, 1200], 1000, 1300, 0.1),
            ([1000, 1100, 3100], 1000, 3100, 2.0),   # between two frames
            ([1000, 1100], 1000, 9100, 8.0),         # the video stops and never comes back
            ([4000, 4100], 1000, 4100, 3.0),         # late start
            ([], 1000, 6000, 5.0),                   # no frame at all
            ([500, 1200, 9000], 1000, 1300, 0.2),    # frames outside the window do not count
        ]
        for times, start, end, want in cases:
            with self.subTest(times=times, start=start, end=end):
                self.assertAlmostEqual(lc_narrow.longest_freeze_s(times, start, end), want)


class WindowTest(unittest.TestCase):
    def test_windows_count_sent_frames_and_flag_a_stall(self):
        # 10 frames a second from 0 to 20 s; the receiver decoded the first 8 s only.
        sent = {n: n * 100 for n in range(200)}
        decoded = {n for n in sent if n < 80}
        w = lc_narrow.frame_windows(sent, set(), decoded, 0, 20000)
        self.assertEqual([(x["from_s"], x["to_s"]) for x in w], [(5.0, 10.0), (10.0, 15.0), (15.0, 20.0)])
        self.assertEqual([x["sent"] for x in w], [50, 50, 50])
        self.assertEqual([x["decoded"] for x in w], [30, 0, 0])

    def test_frames_on_the_wire_replace_the_captured_ones(self):
        sent = {n: n * 100 for n in range(100)}
        on_wire = {n for n in sent if n % 2 == 0}  # half the capture rate sent
        decoded = set(on_wire)
        w = lc_narrow.frame_windows(sent, on_wire, decoded, 0, 10000)
        self.assertEqual([(x["sent"], x["decoded"], x["share"]) for x in w], [(25, 25, 1.0)])

    def test_a_short_tail_is_left_out(self):
        sent = {n: n * 100 for n in range(120)}
        self.assertEqual(len(lc_narrow.frame_windows(sent, set(), set(sent), 0, 12000)), 1)
        self.assertEqual(len(lc_narrow.frame_windows(sent, set(), set(sent), 0, 12600)), 2)


class WireRateTest(unittest.TestCase):
    def test_whole_seconds_inside_the_span(self):
        # The link started at 100.0 s; its second i covers [100 + i, 101 + i).
        kbit = [900, 900, 500, 500, 500, 500, 500, 500, 700, 700]
        r = lc_narrow.wire_rate(kbit, 100.0, 101.5, 108.0)  # seconds 2..7
        self.assertEqual(r, {"mean_kbps": 500.0, "highest_5s_kbps": 500.0, "seconds": 6})
        r = lc_narrow.wire_rate(kbit, 100.0, 105.0, 110.0)  # seconds 6..9
        self.assertEqual(r["seconds"], 4)
        self.assertEqual(r["mean_kbps"], 600.0)
        self.assertEqual(r["highest_5s_kbps"], 600.0)

    def test_no_seconds(self):
        self.assertIsNone(lc_narrow.wire_rate([], 0.0, 1.0, 5.0))
        self.assertIsNone(lc_narrow.wire_rate([100, 100], 0.0, 3.0, 5.0))


class LinkArgsTest(unittest.TestCase):
    def test_runs_give_the_link_its_cap_and_schedule(self):
        self.assertEqual(lc_narrow.link_args({"narrow": "narrow-500-ether"}),
                         ["--up-rate-kbps", 500, "--queue-ms", lc_narrow.QUEUE_MS])
        args = lc_narrow.link_args({"narrow": "narrow-schedule"})
        self.assertEqual(args[args.index("--schedule") + 1], "8:cap=300:18")
        self.assertEqual(lc_narrow.link_args({"loss": 0.05}), [])
        self.assertEqual(lc_narrow.client_args({"narrow": "narrow-250-wifi"}), ["--net-type", "wifi"])


if __name__ == "__main__":
    unittest.main()
