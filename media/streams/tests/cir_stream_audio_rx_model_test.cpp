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

std::string ScratchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/cir_arx_model.XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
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
};

// What one run gave: the event kinds and times, and the stream's snapshot
// after each tick and pull.
struct TraceRun {
  std::vector<SrcFrame> src;
  std::vector<Arrival> arrivals;
  std::vector<char> kinds;  // 'T' or 'U' per snapshot
  std::vector<int64_t> times;
  std::vector<Snapshot> snaps;
  std::string trace_path;
  int64_t start_ns = 0;
  cir_stream_audio_rx_stat_t stat{};
  std::string final_rtst;
};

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
      cir_link_sim_params_t up = link;
      up.base_delay_ms += c.step_ms;
      changes.push_back({start + 20000 * kMs, up});
      changes.push_back({start + 40000 * kMs, link});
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

    struct Event {
      int64_t at;  // when the test hands it over (the clock then)
      int order;   // ticks, then arrivals, then pulls at the same time
      size_t index;
    };
    const int64_t period = 10 * kMs;
    std::vector<Event> events;
    for (int k = 1; k <= kTicks; ++k) events.push_back({start + k * period, 0, 0});
    for (int k = 0; k < kTicks; ++k) events.push_back({start + k * period + 5 * kMs, 2, 0});
    for (size_t i = 0; i < run->arrivals.size(); ++i) {
      int64_t at = run->arrivals[i].at_ns;
      if (at > start + kTicks * period) continue;
      // The queue runs a timer that is due within half a millisecond at
      // once: a packet arriving that close before a tick is handed over
      // just after it, as a busy queue would take it.
      const int64_t next_tick = start + (at - start + period - 1) / period * period;
      if (next_tick - at < kMs / 2) at = next_tick;
      events.push_back({at, 1, i});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; });

    run->trace_path = ScratchDir() + "/" + c.name + ".trace";
    std::ofstream trace(run->trace_path);
    rxtest::DeviceThread device;
    std::vector<uint8_t> pcm;
    for (const Event& e : events) {
      const auto now = static_cast<int64_t>(kdispatch_now_ns());
      // The clock stands at the event; the queue's next task runs what fell due.
      if (e.at > now) kdispatch_testclock_advance(static_cast<uint64_t>(e.at - now));
      if (e.order == 0) {
        trace << "T " << e.at << "\n";
      } else if (e.order == 1) {
        const Arrival& a = run->arrivals[e.index];
        const SrcFrame& f = run->src[a.frame];
        trace << "A " << e.at << " " << a.at_ns << " " << f.ts << " " << f.seq << " " << int{f.marker} << " " << int{f.sid} << " "
              << f.sig << " " << f.chunk << " " << a.xod << "\n";
        rx.Put(a.bytes, a.at_ns);
        rx.Sync();
        continue;
      } else {
        trace << "U " << e.at << " 480\n";
        int32_t r = 0;
        device.Run([&] { r = rx.Pull(480, &pcm); });
        ASSERT_EQ(0, r);
      }
      run->kinds.push_back(e.order == 0 ? 'T' : 'U');
      run->times.push_back(e.at);
      run->snaps.push_back(rx.Snap());
    }
    trace << "S " << start + kTicks * 10 * kMs << "\n";
    trace.close();
    cir_stat_t* stat = cir_stat_create(nullptr, "stat", sizeof(cir_stream_audio_rx_stat_t));
    ASSERT_TRUE(cir_stream_stop(rx.s_, stat));
    run->stat = *static_cast<cir_stream_audio_rx_stat_t*>(stat->data);
    cir_stat_release(stat);
    run->final_rtst = run->stat.rtst;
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

TEST_P(ModelTest, StreamAgreesWithTheModelTickByTick) {
  const Case& c = GetParam();
  TraceRun run;
  ASSERT_NO_FATAL_FAILURE(Drive(c, &run));
  const std::vector<std::string> model = Model(run);
  ASSERT_GE(model.size(), run.snaps.size());
  for (size_t i = 0; i < run.snaps.size(); ++i) {
    const std::string got = Line(run.snaps[i]);
    if (got != model[i]) {
      std::ostringstream ctx;
      for (size_t j = i >= 4 ? i - 4 : 0; j < i; ++j) ctx << "  " << run.kinds[j] << " " << Line(run.snaps[j]) << "\n";
      FAIL() << c.name << ": event " << i << " (" << run.kinds[i] << " at +"
             << (run.times[i] - run.start_ns) / kMs << " ms)\n stream: " << got << "\n model:  " << model[i]
             << "\n before:\n"
             << ctx.str();
    }
  }
  // The end: talk-spurt text, counters and the delay histogram.
  std::map<std::string, long long> counts;
  std::string rtst, hist;
  for (size_t i = run.snaps.size(); i < model.size(); ++i) {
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
    {"clean", Link(), {}, 11, 0, 0},
    {"loss5", Link(0, 0.05), {}, 12, 0, 0},
    {"jitter60", Link(60), {}, 13, 0, 0},
    {"jitter60_reorder2", Link(60, 0, 0.02), {}, 14, 0, 0},
    {"burst20", Link(), {}, 15, 20, 0},
    {"step300", Link(), {}, 16, 0, 300},
    {"dup1", Link(0, 0, 0, 0.01), {}, 17, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Traces, ModelTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
