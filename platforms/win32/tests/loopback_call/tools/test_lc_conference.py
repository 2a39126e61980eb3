"""The loopback conference's analysis on synthetic member outputs."""
import argparse
import contextlib
import io
import json
import os
import re
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import lc_conference  # noqa: E402


class PeerEventsTest(unittest.TestCase):
    def test_who_a_member_holds_connected(self):
        cases = [  # (name, stdout lines, held connected, last GetPeerList)
            ("joins one by one",
             ["EVENT peers connected=b disconnected=- updated=-", "EVENT peers connected=c disconnected=- updated=-"],
             {"b", "c"}, None),
            ("a join and a leave in one update",
             ["EVENT peers connected=b,c disconnected=- updated=-", "EVENT peers connected=d disconnected=b updated=c",
              "EVENT peer-list c,d"],
             {"c", "d"}, {"c", "d"}),
            ("updates alone change nobody", ["EVENT peers connected=- disconnected=- updated=b"], set(), None),
            ("an empty peer list", ["EVENT peer-list b", "EVENT peer-list -"], set(), set()),
            ("other lines are not peer events", ["EVENT peers connected=b", "EVENT peer-hold reason=x"], set(), None),
        ]
        for name, lines, held, listed in cases:
            with self.subTest(name):
                self.assertEqual(held, lc_conference.seen_peers(lines))
                self.assertEqual(listed, lc_conference.peer_list(lines))


class _Proc:
    def __init__(self, lines):
        self.lines = lines
        self.stderr_path = "/nonexistent"

    def find(self, pattern):
        return next((line for line in self.lines if re.search(pattern, line)), None)

    def stamp_of(self, pattern):
        return None


class AnalyseTest(unittest.TestCase):
    """The report's peer-list, leave and feature checks against member
    outputs, right and wrong."""

    def report(self, outputs, peer_lists, left, peers_at_leave, steps=(), bad_network=False, cut=None):
        """`cut`: (the lost member, seconds from its cut to its disconnect
        or None, peer lists after it, server records) for --cut-past-limit."""
        with tempfile.TemporaryDirectory() as d:
            a = argparse.Namespace(members=len(outputs), out=d, room_type="subgroup", media_seconds=1, time_scale=1,
                                   bad_network=bad_network, known_short=[], synth=0, cut_past_limit=cut is not None,
                                   lossy=False)
            c = lc_conference.Conference(a)
            if cut:
                c.lost, after, c.peers_after_cut, recs = cut
                c.lost_at = 100.0
                if after is not None:
                    c.lost_disconnected_at = 100.0 + after
                os.makedirs(c.dirs["server"], exist_ok=True)
                with open(os.path.join(c.dirs["server"], "records.jsonl"), "w") as f:
                    f.writelines(json.dumps(r) + "\n" for r in recs)
            c.procs = {m: _Proc(outputs[m]) for m in c.members}
            c.stages = ["servers up", "joined", "peers", "features", "media 1s", "leaves"]
            c.exit_codes = {m: 0 for m in c.members}
            c.peer_lists = peer_lists
            c.left = [(m, 0.0) for m in left]
            c.peers_at_leave = peers_at_leave
            c.feature_steps = list(steps)
            c.cut_started_late = False
            c.lines_at_leaves = {m: len(outputs[m]) for m in c.members}
            c.stage = lambda name: None
            with contextlib.redirect_stdout(io.StringIO()):
                c.analyse()
            with open(os.path.join(d, "report.json")) as f:
                return {x["name"]: x["passed"] for x in json.load(f)["checks"]}

    def test_peer_lists_and_leaves(self):
        m1, m2, m3 = (lc_conference.member_name(i) for i in range(3))

        def joined(*ids):
            return ["EVENT peers connected=%s disconnected=- updated=-" % i for i in ids]
        good = {m1: joined(m2, m3), m2: joined(m1, m3) + ["EVENT peers connected=- disconnected=%s updated=-" % m1],
                m3: joined(m1, m2) + ["EVENT peers connected=- disconnected=%s updated=-" % m1,
                                      "EVENT peers connected=- disconnected=%s updated=-" % m2]}
        lists = {m1: {m2, m3}, m2: {m1, m3}, m3: {m1, m2}}
        at_leave = {m1: {m2: {m3}, m3: {m2}}, m2: {m3: set()}, m3: {}}
        got = self.report(good, lists, [m1, m2, m3], at_leave)
        for name in ("%s saw every other member join" % m2, "%s's peer list names the others" % m3,
                     "%s saw %s leave" % (m3, m2)):
            self.assertTrue(got[name], name)
        # A join that never reached m2, a peer list one short, a leave m3
        # did not see and a list that did not shrink each fail their check.
        bad = dict(good)
        bad[m2] = joined(m1) + ["EVENT peers connected=- disconnected=%s updated=-" % m1]
        bad[m3] = joined(m1, m2) + ["EVENT peers connected=- disconnected=%s updated=-" % m1]
        got = self.report(bad, dict(lists, **{m1: {m2}}), [m1, m2, m3], dict(at_leave, **{m1: {m2: {m3}, m3: {m1, m2}}}))
        for name in ("%s saw every other member join" % m2, "%s's peer list names the others" % m1,
                     "%s saw %s leave" % (m3, m2), "%s saw %s leave" % (m3, m1)):
            self.assertFalse(got[name], name)

    def test_feature_steps_are_reported(self):
        m = [lc_conference.member_name(i) for i in range(3)]
        outputs = {x: [] for x in m}
        steps = [{"name": "hold reaches the others", "actor": m[0], "command": "hold x", "passed": True, "missing": []},
                 {"name": "a mute request reaches its target", "actor": m[0], "command": "mute-peer", "passed": False,
                  "missing": ["%s: EVENT mute-requested" % m[2]]}]
        got = self.report(outputs, {}, [], {}, steps)
        self.assertTrue(got["hold reaches the others"])
        self.assertFalse(got["a mute request reaches its target"])

    def test_bad_network_events_once_each(self):
        m = [lc_conference.member_name(i) for i in range(3)]
        name = "%s's cut link gives the bad-network event once, then its end once" % m[2]
        cases = [  # (name, the cut member's lines, passed)
            ("once each", ["EVENT bad-network release-in=18", "EVENT bad-network-resolved"], True),
            ("never detected", ["EVENT bad-network-resolved"], False),
            ("never resolved", ["EVENT bad-network release-in=18"], False),
            ("detected twice", ["EVENT bad-network release-in=18", "EVENT bad-network-resolved",
                                "EVENT bad-network release-in=18", "EVENT bad-network-resolved"], False),
        ]
        for what, lines, passed in cases:
            with self.subTest(what):
                got = self.report({m[0]: [], m[1]: [], m[2]: lines}, {}, [], {}, bad_network=True)
                self.assertEqual(passed, got[name])
                self.assertTrue(got["the others stay in the room through the cut"])
        got = self.report({m[0]: ["EVENT disconnected reason=1301 x by=local"], m[1]: [], m[2]: []}, {}, [], {},
                          bad_network=True)
        self.assertFalse(got["the others stay in the room through the cut"])


    def test_cut_past_the_limit(self):
        m = [lc_conference.member_name(i) for i in range(3)]
        ended = "a cut past the limit ends %s with reason 1306 within %g s" % (m[2], lc_conference.lc_faults.RELEASE_BOUND_S)
        seen = "the others see %s leave after its cut" % m[2]
        gone = "EVENT peers connected=- disconnected=%s updated=-" % m[2]
        lists = {m[0]: {m[1]}, m[1]: {m[0]}}
        timeout = [{"dir": "in", "kind": "TIMEOUT", "member": m[2]}]
        cases = [  # (name, lost member's line, seconds to it, others' lines, lists, records, ended, seen)
            ("ends and is seen to leave", "EVENT disconnected reason=1306 BAD_NETWORK_IN_CONFERENCE by=local", 17.0,
             [gone], lists, timeout, True, True),
            ("another reason", "EVENT disconnected reason=1301 NETWORK_UNSTABLE by=local", 17.0, [gone], lists,
             timeout, False, True),
            ("too late", "EVENT disconnected reason=1306 BAD_NETWORK_IN_CONFERENCE by=local", 40.0, [gone], lists,
             timeout, False, True),
            ("never ends", None, None, [gone], lists, timeout, False, True),
            ("the server kept it", "EVENT disconnected reason=1306 BAD_NETWORK_IN_CONFERENCE by=local", 17.0, [],
             {m[0]: {m[1], m[2]}, m[1]: {m[0], m[2]}}, [], True, False),
        ]
        for what, line, after, others, listed, recs, want_ended, want_seen in cases:
            with self.subTest(what):
                outputs = {m[0]: list(others), m[1]: list(others), m[2]: [line] if line else []}
                got = self.report(outputs, {}, [], {}, cut=(m[2], after, listed, recs))
                self.assertEqual(want_ended, got[ended])
                self.assertEqual(want_seen, got[seen])


class SpeechTest(unittest.TestCase):
    """The lossy run's speech check: each talker's sentence found in its turn
    of every listener's recording, against a recording of the wrong words."""

    class _Member:
        def __init__(self, connected):
            self.connected = connected

        def stamp_of(self, pattern):
            return self.connected

    def run_check(self, wrong_at=None, connects=(100.0, 100.5, 101.0)):
        rate = 48000
        rng = np.random.default_rng(7)

        def sentence():
            # Noise under a syllable-rate envelope: a speech-like signal.
            t = np.arange(3 * rate) / rate
            return 8000 * rng.standard_normal(len(t)) * (0.5 + 0.5 * np.sin(2 * np.pi * 4 * t + rng.uniform(0, 6)))
        with tempfile.TemporaryDirectory() as d:
            a = argparse.Namespace(members=3, out=d, room_type="subgroup", media_seconds=1, time_scale=1,
                                   bad_network=False, known_short=[], synth=0, cut_past_limit=False, lossy=True)
            c = lc_conference.Conference(a)
            c.procs = {m: self._Member(connects[i]) for i, m in enumerate(c.members)}
            c.speech = {m: sentence() for m in c.members}
            c.turn_at = {m: connects[i] + lc_conference.LOSSY_SPEECH_AT_S + i * lc_conference.LOSSY_TURN_S
                         for i, m in enumerate(c.members)}
            for m in c.members:
                end = max(c.turn_at.values()) + lc_conference.LOSSY_TURN_S
                rec = np.zeros(int((end - c.procs[m].connected) * rate))
                for t in c.members:
                    if t != m:
                        # Heard 0.3 s late; the listener wrong_at hears other words.
                        words = sentence() if m == wrong_at else c.speech[t]
                        at = int((c.turn_at[t] - c.procs[m].connected + 0.3) * rate)
                        rec[at:at + len(words)] = words
                os.makedirs(c.dirs[m], exist_ok=True)
                lc_conference.lc_audio.write_wav(os.path.join(c.dirs[m], "speaker.wav"), rec)
            got = {}
            c.analyse_speech(lambda name, passed, detail="": got.__setitem__(name, passed))
            return c.members, got

    def test_each_listener_hears_the_sentences(self):
        members, got = self.run_check()
        spread = "the joins' spread leaves the turns free of tones"
        self.assertTrue(got[spread])
        for m in members:
            self.assertTrue(got["%s hears every other member's speech with STOI at least 0.8" % m], m)
        members, got = self.run_check(wrong_at=lc_conference.member_name(1))
        self.assertFalse(got["%s hears every other member's speech with STOI at least 0.8" % members[1]])
        self.assertTrue(got["%s hears every other member's speech with STOI at least 0.8" % members[0]])
        _, got = self.run_check(connects=(100.0, 103.0, 110.0))
        self.assertFalse(got[spread])


class MediaWindowTest(unittest.TestCase):
    """The media window's level check: a talker's tone read from a settling
    second after it reached the listener, when that came after the window's
    start, and only while a second of it is left."""

    def run_check(self, m3_at_m2_from, m3_dbfs=lc_conference.TONE_DBFS, speech=True):
        """Three members connected at 100 s, peer lists at 100 s, the media
        stage's end at 104 s: the lossy run's window is (101, 115.8), to the
        end of the tones, or (101, 103.8) when the run did not reach the
        speech turns. lc-m2 hears lc-m3's tone from `m3_at_m2_from` seconds
        after it connected (None: never), at `m3_dbfs`; every other tone is
        there throughout, at its level. Returns lc-m2's check."""
        rate = 48000
        with tempfile.TemporaryDirectory() as d:
            a = argparse.Namespace(members=3, out=d, room_type="subgroup", media_seconds=4, time_scale=1,
                                   bad_network=False, known_short=[], synth=0, cut_past_limit=False, lossy=True)
            c = lc_conference.Conference(a)
            c.procs = {m: SpeechTest._Member(100.0) for m in c.members}
            c.stage_at = dict({"peers": 100.0, "media 4s": 104.0}, **({"speech": 140.0} if speech else {}))
            t = np.arange(17 * rate) / rate
            for i, m in enumerate(c.members):
                rec = np.zeros_like(t)
                for j, o in enumerate(c.members):
                    if o == m:
                        continue
                    tone = 32768 * 10 ** (lc_conference.TONE_DBFS / 20) * np.sin(2 * np.pi * lc_conference.tone_hz(j) * t)
                    if (m, o) == (c.members[1], c.members[2]):
                        tone *= 10 ** ((m3_dbfs - lc_conference.TONE_DBFS) / 20)
                        tone[t < (m3_at_m2_from if m3_at_m2_from is not None else 99)] = 0
                    rec += tone
                os.makedirs(c.dirs[m], exist_ok=True)
                lc_conference.lc_audio.write_wav(os.path.join(c.dirs[m], "speaker.wav"), rec)
            got = {}
            c.analyse_audio(lambda name, passed, detail="": got.__setitem__(name, (passed, detail)))
            return got["%s hears every other member's tone within 3 dB of its level" % c.members[1]]

    def test_a_late_tone_is_read_from_when_it_came(self):
        tone = lc_conference.TONE_DBFS
        cases = [  # (name, lc-m3 heard by lc-m2 from, its level, run reached the speech, passed)
            ("there from the start", 0.0, tone, True, True),
            ("there from the start, 4 dB low", 0.0, tone - 4, True, False),
            # Over the whole window it would read 4.5 dB low.
            ("came 10 s into the window", 11.0, tone, True, True),
            ("came late and 4 dB low", 11.0, tone - 4, True, False),
            ("came with less than a second left", 14.0, tone, True, False),
            ("never came", None, tone, True, False),
            # A run that ended before the speech turns reads the media stage
            # only: the same late tone no longer fits in it.
            ("came 1.5 s into the media stage only", 2.5, tone, False, False),
            ("there from the start, media stage only", 0.0, tone, False, True),
        ]
        for name, at, dbfs, speech, passed in cases:
            with self.subTest(name):
                ok, detail = self.run_check(at, dbfs, speech)
                self.assertEqual(passed, ok, detail)


class MixCapTest(unittest.TestCase):
    """The mix's pick read from a member's output: which of its others it
    hears, against the first fourteen in the room's order."""

    def run_check(self, heard_names, levels_of_rest):
        a = argparse.Namespace(members=5, out="/nonexistent", room_type="default", media_seconds=1, time_scale=1,
                               bad_network=False, known_short=[], synth=11, cut_past_limit=False, lossy=False)
        c = lc_conference.Conference(a)
        rate = 48000
        t = np.arange(3 * rate) / rate
        m = c.members[0]
        part = np.zeros_like(t)
        names = [(o, lc_conference.tone_hz(j)) for j, o in enumerate(c.members) if o != m]
        names += [("synth%d" % (k + 1), float(f)) for k, f in enumerate(lc_conference.SYNTH_TONES_HZ)]
        for name, f in names:
            dbfs = lc_conference.SYNTH_DBFS if name in heard_names else levels_of_rest
            part += 32768 * 10 ** (dbfs / 20) * np.sin(2 * np.pi * f * t)
        got = []
        c.check_mix_cap(lambda name, passed, detail="": got.append(passed), m, part, rate)
        return got[0]

    def test_the_first_fourteen_and_no_other(self):
        m = [lc_conference.member_name(i) for i in range(5)]
        first14 = m[1:] + ["synth%d" % k for k in range(1, 11)]
        cases = [  # (name, heard, level of the others, passed)
            ("the first fourteen", first14, -80.0, True),
            ("the last synthetic talker in place of the tenth", first14[:-1] + ["synth11"], -80.0, False),
            ("all fifteen", first14 + ["synth11"], -80.0, False),
            ("thirteen", first14[:-1], -80.0, False),
            ("the left-out one half heard", first14, -40.0, False),
        ]
        for name, heard, rest, passed in cases:
            with self.subTest(name):
                self.assertEqual(passed, self.run_check(heard, rest))


if __name__ == "__main__":
    unittest.main()
