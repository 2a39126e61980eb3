// The audio receive stream against an independent model of its playout
// (tests/cir_stream_audio_rx_model.py), over 60 s media-link traces run on
// the dispatch layer's test clock: a seeded talker's Opus packets through
// the link simulator with the loss, jitter, reordering, duplication or
// delay steps of each case, a device thread pulling 10 ms every 10 ms. The
// stream and the model must agree after every tick and every pull on the
// player state, the target and what each step did, and at the end on the
// talk-spurt text, every counter and the delay histogram. Each trace also
// has figures of its own, checked on the stream's snapshots alone.
#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/streams/tests/cir_stream_audio_rx_harness.h"

namespace {

using rxtest::Arrival;
using rxtest::kMs;
using rxtest::LinkChange;
using rxtest::Snapshot;
using rxtest::SrcFrame;

constexpr int kSeconds = 60;
constexpr int kTicks = kSeconds * 100;

// The traces and the model's answers live in a folder of their own; a
// passing case removes its files, and the folder goes at exit when empty
// (a failing case's files stay for a look).
std::string ScratchDir() {
  static const struct Dir {
    Dir() {
      char tmpl[] = "/tmp/cir_arx_model.XXXXXX";
      const char* d = mkdtemp(tmpl);
      path = d ? d : "/tmp";
    }
    ~Dir() {
      if (path != "/tmp") rmdir(path.c_str());
    }
    std::string path;
  } dir;
  return dir.path;
}

std::string Line(const Snapshot& n) {
  static const char* const kStates[] = {"INIT", "BUFFERING", "RUN", "SRUN", "PENDING"};
  char buf[256];
  snprintf(buf, sizeof buf, "%s %u %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %u %s %lld %u",
           n.state >= 0 && n.state < 5 ? kStates[n.state] : "?", n.target, static_cast<long long>(n.ticks),
           static_cast<long long>(n.ondemand), static_cast<long long>(n.played), static_cast<long long>(n.pplc),
           static_cast<long long>(n.gplc), static_cast<long long>(n.enough), static_cast<long long>(n.init_plc),
           static_cast<long long>(n.removed), static_cast<long long>(n.rx_pkts), static_cast<long long>(n.late),
           n.asb, n.kind.c_str(), static_cast<long long>(n.last_ts), n.fsb_ms);
  return buf;
}

struct Case {
  const char* name;
  cir_link_sim_params_t link;
  std::vector<LinkChange> changes;
  uint64_t seed;
  int burst_loss_pct;  // > 0: losses in bursts of 1 to 5 frames covering this share
  uint32_t step_ms;    // > 0: the delay rises by this much at 20 s and falls back at 40 s
  int figure;          // the case's own figures (below)
};

enum { kNoFigure, kCleanFigure, kLossFigure, kJitterFigure, kStepFigure };

// What one run gave: the event kinds and times, and the stream's snapshot
// after each tick and pull.
struct TraceRun {
  std::vector<SrcFrame> src;
  std::vector<Arrival> arrivals;
  std::vector<char> kinds;  // 'T' tick, 'U' pull, 'A' arrival per snapshot
  std::vector<int64_t> times;
  std::vector<Snapshot> snaps;
  std::string trace_path;
  int64_t start_ns = 0;
  cir_stream_audio_rx_stat_t stat{};
  std::string final_rtst;
  int32_t describes = 0;
  int64_t step_up_ns = 0;
  int64_t step_down_ns = 0;
};

// The send time in the middle of the first talk spurt that begins at or after `from`.
int64_t MidTalk(const std::vector<SrcFrame>& src, int64_t from) {
  size_t b = 0;
  while (b < src.size() && (src[b].send_ns < from || !src[b].talk || (b > 0 && src[b - 1].talk))) ++b;
  size_t e = b;
  while (e < src.size() && src[e].talk) ++e;
  return b < src.size() ? src[(b + e) / 2].send_ns + rxtest::kMs : from;
}

// The talker's frames lost in bursts (1 to 5 frames) until `pct` of them are.
std::set<size_t> BurstLosses(size_t frames, int pct, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<size_t> at(0, frames - 1);
  std::uniform_int_distribution<int> len(1, 5);
  std::set<size_t> lost;
  while (lost.size() * 100 < frames * static_cast<size_t>(pct)) {
    const size_t a = at(rng);
    for (int i = 0, n = len(rng); i < n && a + i < frames; ++i) lost.insert(a + i);
  }
  return lost;
}

class ModelTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (const char* lv = getenv("ARX_LOG")) {
      osm_log_param_t p{8192, atoi(lv), OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
      osm_log_init(&p);
      osm_log_writer_cfg_t cfg{};
      cfg.sync = 1;
      osm_log_add_writer_std(&cfg);
    }
    ASSERT_EQ(0, kdispatch_testclock_enable());
  }
  void TearDown() override { kdispatch_testclock_disable(); }

  // Runs the case on a stream and writes the trace for the model.
  void Drive(const Case& c, TraceRun* run) {
    rxtest::Rx rx;
    ASSERT_NE(nullptr, rx.s_);
    ASSERT_TRUE(rx.Open());
    const int64_t start = static_cast<int64_t>(kdispatch_now_ns());
    run->start_ns = start;
    ASSERT_TRUE(rx.Start());
    run->src = rxtest::Talker(c.seed, kSeconds * 50, start + 3 * kMs);
    cir_link_sim_params_t link = c.link;
    std::vector<LinkChange> changes = c.changes;
    if (c.step_ms > 0) {
      // Up and down in the middle of the first talk spurts from 20 s and 40 s on.
      cir_link_sim_params_t up = link;
      up.base_delay_ms += c.step_ms;
      run->step_up_ns = MidTalk(run->src, start + 20000 * kMs);
      run->step_down_ns = MidTalk(run->src, start + 40000 * kMs);
      changes.push_back({run->step_up_ns, up});
      changes.push_back({run->step_down_ns, link});
    }
    if (c.burst_loss_pct > 0) {
      // Bursts as loss 1 from the first lost frame's send time to the next kept one's.
      const std::set<size_t> lost = BurstLosses(run->src.size(), c.burst_loss_pct, c.seed ^ 0x5eed);
      cir_link_sim_params_t drop = link;
      drop.loss = 1.0;
      for (size_t i = 0; i < run->src.size(); ++i) {
        const bool l = lost.count(i) != 0;
        const bool prev = i > 0 && lost.count(i - 1) != 0;
        if (l != prev) changes.push_back({run->src[i].send_ns - kMs, l ? drop : link});
      }
    }
    run->arrivals = rxtest::Deliver(run->src, link, changes, c.seed, cir_stream_get_frame_zone(rx.s_));

    const std::vector<rxtest::Event> events = rxtest::Schedule(start, kTicks, run->arrivals);
    run->trace_path = ScratchDir() + "/" + c.name + ".trace";
    std::ofstream trace(run->trace_path);
    rxtest::DeviceThread device;
    const bool played = rxtest::Play(rx, device, events, run->arrivals, 480, [&](const rxtest::Event& e, const auto&) {
      if (e.kind == rxtest::kTick) {
        trace << "T " << e.at << "\n";
      } else if (e.kind == rxtest::kArrival) {
        const Arrival& a = run->arrivals[e.index];
        const SrcFrame& f = run->src[a.frame];
        trace << "A " << e.at << " " << a.at_ns << " " << f.ts << " " << f.seq << " " << int{f.marker} << " "
              << int{f.sid} << " " << f.sig << " " << f.chunk << " " << a.xod << "\n";
      } else {
        trace << "U " << e.at << " 480\n";
      }
      // The snapshot's task also makes the queue run what fell due.
      run->kinds.push_back(e.kind == rxtest::kTick ? 'T' : e.kind == rxtest::kArrival ? 'A' : 'U');
      run->times.push_back(e.at);
      run->snaps.push_back(rx.Snap());
    });
    ASSERT_TRUE(played) << "every pull answers 0";
    trace << "S " << start + kTicks * 10 * kMs << "\n";
    trace.close();
    cir_stat_t* stat = cir_stat_create(nullptr, "stat", sizeof(cir_stream_audio_rx_stat_t));
    ASSERT_TRUE(cir_stream_stop(rx.s_, stat));
    run->stat = *static_cast<cir_stream_audio_rx_stat_t*>(stat->data);
    cir_stat_release(stat);
    run->final_rtst = run->stat.rtst;
    run->describes = rx.rec()->st.describes;
    // The close's consistency: every tick and on-demand step did one thing.
    const cir_audio_rx_stats_t& st = rx.rec()->st;
    EXPECT_EQ(st.ticks + st.ondemand, st.enough + st.played + st.gplc + st.pplc);
  }

  // The model's lines for the trace.
  std::vector<std::string> Model(const TraceRun& run) {
    const std::string out = run.trace_path + ".model";
    const std::string cmd =
        std::string(CIR_TEST_PYTHON) + " " + CIR_TEST_MODEL + " " + run.trace_path + " " + out + " 2>&1";
    EXPECT_EQ(0, system(cmd.c_str())) << cmd;
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

// ---- the traces' own figures, from the stream's snapshots alone ------------------

size_t FrameOf(int64_t ts) { return static_cast<size_t>((ts - rxtest::kTs0) / rxtest::kFrameTs); }

// Index of the first tick or pull at or after `at`.
size_t FirstAt(const TraceRun& run, int64_t at) {
  size_t i = 0;
  while (i < run.snaps.size() && (run.times[i] < at || run.kinds[i] == 'A')) ++i;
  return i;
}

// Whatever the link did, no talk frame leaves the buffer unplayed (the
// stay-time rule, 15 s, never fires here): the frames a tick removed are
// the heads of the buffer before it.
void NoTalkRemoved(const TraceRun& run, int64_t* removed_total) {
  for (size_t i = 1; i < run.snaps.size(); ++i) {
    const int64_t k = run.snaps[i].removed - run.snaps[i - 1].removed;
    if (k <= 0) continue;
    *removed_total += k;
    ASSERT_EQ('T', run.kinds[i]) << "only ticks remove";
    const std::vector<int64_t>& before = run.snaps[i - 1].fsb;
    for (int64_t j = 0; j < k && j < static_cast<int64_t>(before.size()); ++j)
      EXPECT_FALSE(run.src[FrameOf(before[static_cast<size_t>(j)])].talk)
          << "talk frame " << before[static_cast<size_t>(j)] << " removed at +"
          << (run.times[i] - run.start_ns) / kMs << " ms in " << run.snaps[i - 1].state;
  }
}

void CleanFigures(const TraceRun& run) {
  size_t first_run = run.snaps.size();
  for (size_t i = 0; i < run.snaps.size(); ++i) {
    // The target moves on ticks with packets: from the first one on.
    if (run.snaps[i].rx_pkts > 0) {
      EXPECT_EQ(100u, run.snaps[i].target) << "at +" << (run.times[i] - run.start_ns) / kMs << " ms";
    }
    if (first_run == run.snaps.size() && run.snaps[i].state == CIR_AUDIO_RX_ST_RUN) first_run = i;
  }
  ASSERT_LT(first_run, run.snaps.size());
  EXPECT_EQ(run.snaps[first_run].pplc, run.snaps.back().pplc) << "no frame concealed once talk began";
  EXPECT_EQ(run.snaps[first_run].removed, run.snaps.back().removed) << "no frame removed once talk began";
}

// Each frame lost alone inside a talk spurt is concealed by exactly one
// played concealment frame at its timestamp, and the next frame plays at
// the timestamp after it.
void LossFigures(const TraceRun& run) {
  std::vector<int> arrived(run.src.size(), 0);
  for (const Arrival& a : run.arrivals) ++arrived[a.frame];
  std::vector<std::pair<size_t, int64_t>> plc, played;  // snapshot index, timestamp
  for (size_t i = 1; i < run.snaps.size(); ++i) {
    const Snapshot& n = run.snaps[i];
    const Snapshot& p = run.snaps[i - 1];
    if (n.pplc - p.pplc == 1 && n.kind == "P-PLC") plc.push_back({i, n.last_ts});
    ASSERT_LE(n.pplc - p.pplc, 1) << "one concealment per event here";
    if (n.played - p.played == 1 && n.kind == "FRAME") played.push_back({i, n.last_ts});
  }
  int checked = 0;
  for (size_t f = 1; f + 1 < run.src.size(); ++f) {
    const SrcFrame& s = run.src[f];
    const bool alone = s.talk && !arrived[f] && run.src[f - 1].talk && arrived[f - 1] && run.src[f + 1].talk &&
                       arrived[f + 1] && run.src[f - 1].chunk == s.chunk && run.src[f + 1].chunk == s.chunk;
    if (!alone || s.send_ns > run.start_ns + (kSeconds - 1) * 1000 * kMs) continue;
    ++checked;
    size_t at = 0;
    int count = 0;
    for (const auto& [i, ts] : plc)
      if (ts == s.ts) {
        ++count;
        at = i;
      }
    EXPECT_EQ(1, count) << "lost frame " << s.ts;
    if (count != 1) continue;
    const auto next = std::find_if(played.begin(), played.end(), [&](const auto& e) { return e.first > at; });
    ASSERT_NE(played.end(), next);
    EXPECT_EQ(static_cast<int64_t>(s.ts) + rxtest::kFrameTs, next->second) << "after the lost frame " << s.ts;
  }
  EXPECT_GE(checked, 50) << "the trace loses enough frames inside talk spurts";
}

// The target settles at 140 ms within 30 s (97 % of the extra delays lie
// below 70 ms: 80 ms plus the 60 ms guard), and no frame arrives too late
// for its play time from then on.
void JitterFigures(const TraceRun& run) {
  const size_t settled = FirstAt(run, run.start_ns + 30000 * kMs);
  ASSERT_LT(settled, run.snaps.size());
  for (size_t i = settled; i < run.snaps.size(); ++i) {
    if (run.kinds[i] != 'A') {
      EXPECT_EQ(140u, run.snaps[i].target) << "at +" << (run.times[i] - run.start_ns) / kMs;
    }
  }
  EXPECT_EQ(run.snaps[settled].late, run.snaps.back().late);
}

// After the delay falls back by 300 ms the buffer holds 300 ms too much;
// by the end of the next silence it is back within 80 ms of the target.
void StepFigures(const TraceRun& run) {
  const size_t down = FirstAt(run, run.step_down_ns);
  size_t begin = down;
  while (begin < run.snaps.size() && (run.kinds[begin] == 'A' || run.snaps[begin].state == CIR_AUDIO_RX_ST_SRUN)) ++begin;
  while (begin < run.snaps.size() && (run.kinds[begin] == 'A' || run.snaps[begin].state != CIR_AUDIO_RX_ST_SRUN)) ++begin;
  ASSERT_LT(begin, run.snaps.size()) << "a silence follows the step";
  size_t end = begin;
  for (size_t i = begin; i < run.snaps.size(); ++i) {
    if (run.kinds[i] == 'A') continue;
    if (run.snaps[i].state != CIR_AUDIO_RX_ST_SRUN) break;
    end = i;
  }
  const Snapshot& n = run.snaps[end];
  EXPECT_LE(n.fsb_ms, n.target + 80) << "at the end of the silence at +" << (run.times[end] - run.start_ns) / kMs;
  // The excess was there: the silence rule had to shrink the buffer.
  EXPECT_GT(n.removed, run.snaps[down].removed);
}

void Figures(const Case& c, const TraceRun& run) {
  int64_t removed = 0;
  NoTalkRemoved(run, &removed);
  const Snapshot& n = run.snaps.back();
  printf("[ %s ] played %lld, P-PLC %lld, G-PLC %lld, removed %lld, late %lld, on-demand %lld, target %u\n", c.name,
         static_cast<long long>(n.played), static_cast<long long>(n.pplc), static_cast<long long>(n.gplc),
         static_cast<long long>(n.removed), static_cast<long long>(n.late), static_cast<long long>(n.ondemand),
         n.target);
  switch (c.figure) {
    case kCleanFigure:
      CleanFigures(run);
      break;
    case kLossFigure:
      LossFigures(run);
      break;
    case kJitterFigure:
      JitterFigures(run);
      break;
    case kStepFigure:
      StepFigures(run);
      break;
    default:
      break;
  }
}

TEST_P(ModelTest, StreamAgreesWithTheModelTickByTick) {
  const Case& c = GetParam();
  TraceRun run;
  ASSERT_NO_FATAL_FAILURE(Drive(c, &run));
  const std::vector<std::string> model = Model(run);
  size_t m = 0;
  for (size_t i = 0; i < run.snaps.size(); ++i) {
    if (run.kinds[i] == 'A') continue;
    ASSERT_LT(m, model.size());
    const std::string got = Line(run.snaps[i]);
    if (got != model[m]) {
      std::ostringstream ctx;
      for (size_t j = i >= 6 ? i - 6 : 0; j < i; ++j) ctx << "  " << run.kinds[j] << " " << Line(run.snaps[j]) << "\n";
      FAIL() << c.name << ": event " << i << " (" << run.kinds[i] << " at +"
             << (run.times[i] - run.start_ns) / kMs << " ms)\n stream: " << got << "\n model:  " << model[m]
             << "\n before:\n"
             << ctx.str();
    }
    ++m;
  }
  // The end: talk-spurt text, counters and the delay histogram.
  std::map<std::string, long long> counts;
  std::string rtst, hist;
  for (size_t i = m; i < model.size(); ++i) {
    std::istringstream in(model[i]);
    std::string tag;
    in >> tag;
    if (tag == "RTST") {
      rtst = model[i].size() > 5 ? model[i].substr(5) : "";
    } else if (tag == "COUNT") {
      std::string name;
      long long v = 0;
      in >> name >> v;
      counts[name] = v;
    } else if (tag == "HIST") {
      hist = model[i].substr(5);
    }
  }
  EXPECT_EQ(rtst, run.final_rtst);
  std::string got_hist;
  for (const auto& b : run.stat.delay_hist) got_hist += (got_hist.empty() ? "" : " ") + std::to_string(b.count);
  EXPECT_EQ(hist, got_hist);
  const Snapshot& last = run.snaps.back();
  EXPECT_EQ(counts["ticks"], last.ticks);
  EXPECT_EQ(counts["ondemand"], last.ondemand);
  EXPECT_EQ(counts["played"], last.played);
  EXPECT_EQ(counts["pplc"], last.pplc);
  EXPECT_EQ(counts["gplc"], last.gplc);
  EXPECT_EQ(counts["enough"], last.enough);
  EXPECT_EQ(counts["initplc"], run.stat.init_plc);
  EXPECT_EQ(counts["removed"], last.removed);
  EXPECT_EQ(counts["rxpkts"], last.rx_pkts);
  EXPECT_EQ(counts["late"], last.late);
  EXPECT_EQ(counts["describes"], run.describes);
  Figures(c, run);
  if (!HasFailure()) {
    std::remove((run.trace_path + ".model").c_str());
    std::remove(run.trace_path.c_str());
  }
}

cir_link_sim_params_t Link(uint32_t jitter = 0, double loss = 0, double reorder = 0, double dup = 0) {
  cir_link_sim_params_t p{};
  p.base_delay_ms = 50;
  p.jitter_ms = jitter;
  p.loss = loss;
  p.reorder = reorder;
  p.dup = dup;
  return p;
}

const Case kCases[] = {
    {"clean", Link(), {}, 11, 0, 0, kCleanFigure},
    {"loss5", Link(0, 0.05), {}, 12, 0, 0, kLossFigure},
    {"jitter60", Link(60), {}, 13, 0, 0, kJitterFigure},
    {"jitter60_reorder2", Link(60, 0, 0.02), {}, 14, 0, 0, kNoFigure},
    {"burst20", Link(), {}, 15, 20, 0, kNoFigure},
    {"step300", Link(), {}, 16, 0, 300, kStepFigure},
    {"dup1", Link(0, 0, 0, 0.01), {}, 17, 0, 0, kNoFigure},
};

INSTANTIATE_TEST_SUITE_P(Traces, ModelTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
