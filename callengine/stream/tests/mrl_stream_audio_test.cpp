// The audio stream: create clamps, the level average and the running I/O
// statistics (both checked against python3 models), the monitoring read and
// the coverage record.
#include "callengine/stream/mrl_stream_audio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "callengine/stream/mrl_stream_deps.h"
#include "media/core/cir_event.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stat.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

// Runs a python3 program and returns what it prints.
std::string RunPython(const std::string& program) {
  char path[] = "/tmp/mrl_audio_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::ofstream(path) << program;
  const std::string cmd = std::string(MRL_TEST_PYTHON) + " " + path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  unlink(path);
  return out;
}

struct Events {
  static void On(mrl_stream_evt_t* e) {
    auto* self = static_cast<Events*>(e->user_data);
    std::lock_guard<std::mutex> g(self->mu);
    Evt got{e->evt, e->evt == MRL_STREAM_EVT_AUDIO_MAX_BAND_CHANGED ? e->data.band : 0, e->data.gap_ms, {}};
    if (e->evt == MRL_STREAM_EVT_AUDIO_VQE_STAT) got.vqe = *static_cast<mrl_audio_vqe_stat_param_t*>(e->data.block);
    self->got.push_back(got);
  }
  struct Evt {
    uint32_t evt;
    uint32_t band;
    int64_t gap_ms;
    mrl_audio_vqe_stat_param_t vqe;
  };
  std::mutex mu;
  std::vector<Evt> got;
};

class AudioStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, mrl_cir_double_engine());
    mrl_cir_double_reset();
    wq_ = osm_workqueue_create(nullptr, "astrm-wq", 1);
    config_ = mrl_config_create("astrm-test");
    ASSERT_NE(nullptr, wq_);
    ASSERT_NE(nullptr, config_);
  }
  void TearDown() override {
    for (mrl_stream_t* s : streams_) mrl_stream_release(s);
    // The last references (subscriptions, a refused open's media-engine
    // stream) go on other queues: the doubles' streams must be gone before
    // the process's statics are.
    EXPECT_TRUE(WaitFor([] { return mrl_cir_double_streams().empty(); }));
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
  }
  mrl_stream_t* Make(uint32_t dir, int32_t max_bw = 3, int32_t complexity = 5, uint32_t variant = 0) {
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_AUDIO;
    p.src_userid = "alice";
    p.dst_userid = "bob";
    p.dir = dir;
    p.config = config_;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.medialog_dir = mldir_;
    p.wq = wq_;
    p.evt_cb = Events::On;
    p.user_data = &events_;
    mrl_stream_t* s = mrl_stream_audio_create(&p, static_cast<uint32_t>(max_bw), complexity, 0, variant);
    if (s) streams_.push_back(s);
    return s;
  }
  osm_workqueue_t* wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  std::vector<mrl_stream_t*> streams_;
  Events events_;
  const char* mldir_ = nullptr;
};

TEST_F(AudioStreamTest, CreateClampsBandwidthAndComplexityWithALogLine) {
  struct Case {
    uint32_t dir;
    int32_t bw, cx;
    int32_t want_bw, want_cx;
    const char* line;  // null: nothing logged about the range
  };
  const Case cases[] = {
      {MRL_DIR_SEND, 0, 5, 1, 5, "param.max_bw(0, dir:1) is out of range(1 ~ 3) max_bw has been changed to (1)."},
      {MRL_DIR_RECV, 7, 5, 3, 5, "param.max_bw(7, dir:2) is out of range(1 ~ 3) max_bw has been changed to (3)."},
      {MRL_DIR_SEND, -3, 5, 1, 5, "param.max_bw(-3, dir:1) is out of range(1 ~ 3) max_bw has been changed to (1)."},
      {MRL_DIR_SEND, 2, -2, 2, 0,
       "param.complexity(-2, dir:1) is out of range(0 ~ 10) complexity has been changed to (0)."},
      {MRL_DIR_SEND, 3, 15, 3, 10,
       "param.complexity(15, dir:1) is out of range(0 ~ 10) complexity has been changed to (10)."},
      {MRL_DIR_RECV, 1, 0, 1, 0, nullptr},
      {MRL_DIR_RECV, 3, 10, 3, 10, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bw " << c.bw << " cx " << c.cx);
    LogCapture cap;
    mrl_stream_t* s = Make(c.dir, c.bw, c.cx);
    ASSERT_NE(nullptr, s);
    mrl_stream_audio_t* a = _mrl_audio(s);
    EXPECT_EQ(c.want_bw, a->max_bw);
    EXPECT_EQ(static_cast<uint32_t>(c.want_cx), a->complexity);
    if (c.line)
      EXPECT_TRUE(cap.Has("mSTREAM_A", c.line));
    else
      EXPECT_FALSE(cap.HasPart("out of range"));
    EXPECT_EQ(-127, a->avg_play_level);
    EXPECT_EQ(-127, a->vqe_level_avg);
    EXPECT_EQ(-1, a->latest_ring_idx);
    ASSERT_NE(nullptr, a->silence_buf);
    EXPECT_EQ(0, a->silence_buf[0]);
    EXPECT_EQ(0, a->silence_buf[kMrlAudioSilenceBufSize - 1]);
  }
}

TEST_F(AudioStreamTest, CreateRefusesAnUnknownDirection) {
  LogCapture cap;
  EXPECT_EQ(nullptr, Make(0));
  EXPECT_EQ(nullptr, Make(3));
  EXPECT_TRUE(cap.Has("mSTREAM_A", "Failed to create stream, invalid direction, dir=3"));
}

TEST_F(AudioStreamTest, NoSourceTimeoutComesFromTheDirectionsKey) {
  const char json[] = "{\"atns\": 4}";
  ASSERT_TRUE(mrl_config_apply_server_config(config_, json, sizeof json - 1));
  LogCapture cap;
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  mrl_stream_t* rx = Make(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  EXPECT_EQ(4000u, tx->no_src_timeout_ms);
  EXPECT_EQ(0u, rx->no_src_timeout_ms);
  EXPECT_TRUE(cap.HasPart("no-src-timeout=4000msec"));
}

// The python model works in 32-bit floats through struct's float packing
// (each product and sum of two floats rounded once, as in C).
const char kLevelModel[] = R"PY(
import struct
def f(x): return struct.unpack('f', struct.pack('f', x))[0]
T = [(0.0,-127),(1e-9,-90),(4e-9,-84),(8e-9,-80),(1.5e-8,-78),(2.3e-8,-76),(3.4e-8,-74),(4.6e-8,-73),(6e-8,-72),
(7.5e-8,-71),(9.3e-8,-70),(1.13e-7,-69),(1.34e-7,-68),(1.83e-7,-67),(2.1e-7,-66),(2.69e-7,-65),(3.36e-7,-64),
(4.11e-7,-63),(5.36e-7,-62),(6.79e-7,-61),(8.38e-7,-60),(1.014e-6,-59),(1.275e-6,-58),(1.643e-6,-57),
(2.057e-6,-56),(2.518e-6,-55),(3.242e-6,-54),(4.057e-6,-53),(5.1e-6,-52),(6.416e-6,-51),(8.055e-6,-50),
(1.0073e-5,-49),(1.2749e-5,-48),(1.5982e-5,-47),(2.0125e-5,-46),(2.5355e-5,-45),(3.1875e-5,-44),(3.9906e-5,-43),
(5.0128e-5,-42),(6.3443e-5,-41),(7.9953e-5,-40),(1.00195e-4,-39),(1.26123e-4,-38),(1.58855e-4,-37),
(1.99647e-4,-36),(2.5183e-4,-35),(3.16546e-4,-34),(3.98342e-4,-33),(5.01756e-4,-32),(6.32346e-4,-31),
(7.95141e-4,-30),(1.001515e-3,-29),(1.259678e-3,-28),(1.586066e-3,-27),(1.9961e-3,-26),(2.514058e-3,-25),
(3.163376e-3,-24),(3.982916e-3,-23),(5.012751e-3,-22),(6.310278e-3,-21),(7.946269e-3,-20),(1.000122e-2,-19),
(1.259179e-2,-18),(1.585472e-2,-17),(1.995604e-2,-16),(2.512488e-2,-15),(3.162206e-2,-14),(3.98098e-2,-13),
(5.012089e-2,-12),(6.309651e-2,-11),(7.942805e-2,-10),(9.999707e-2,-9),(0.1259028,-8),(0.1584851,-7),
(0.1995282,-6),(0.2511916,-5),(0.3162346,-4),(0.3980991,-3),(0.5011886,-2),(0.6309308,-1),(0.7943004,0)]
T = [(f(p), l) for p, l in T]
assert len(T) == 81
def power(lv):
    for i in range(80):
        if T[i+1][1] >= lv: return T[i][0]
    return 0.0
def level(v):
    for i in range(80):
        if T[i+1][0] >= v: return T[i][1]
    return -127
w = f(0.95); w1 = f(1.0 - w)
out = []
for prev in range(-127, 1):
    for new in range(-127, 1):
        out.append(level(f(f(w*power(prev)) + f(w1*power(new)))))
print(' '.join(map(str, out)))
)PY";

TEST(AudioLevelAverage, MatchesTheFloatModelForEveryPair) {
  std::istringstream in(RunPython(kLevelModel));
  int mismatches = 0, count = 0;
  for (int prev = -127; prev <= 0; ++prev) {
    for (int lv = -127; lv <= 0; ++lv) {
      int want = 1000;
      in >> want;
      ++count;
      const int got = mrl_stream_audio_level_avg(static_cast<int8_t>(prev), static_cast<int8_t>(lv));
      if (got != want && ++mismatches < 5) ADD_FAILURE() << "prev " << prev << " new " << lv << ": " << got << " vs "
                                                         << want;
    }
  }
  EXPECT_TRUE(in.good() || in.eof());
  EXPECT_EQ(128 * 128, count);
  EXPECT_EQ(0, mismatches);
}

TEST(AudioLevelAverage, KnownStepsAndSteadyStates) {
  EXPECT_EQ(-15, mrl_stream_audio_level_avg(-127, 0));
  struct Steady {
    int8_t level, settles;
  };
  for (const Steady& c : {Steady{0, -11}, Steady{-20, -31}}) {
    int8_t avg = -127;
    for (int i = 0; i < 1000; ++i) avg = mrl_stream_audio_level_avg(avg, c.level);
    EXPECT_EQ(c.settles, avg) << "steady " << int(c.level);
    EXPECT_EQ(avg, mrl_stream_audio_level_avg(avg, c.level));
  }
}

// Periods and intervals fed to the running statistics, compared with
// python's statistics module (variance = M2 / (n - 1)).
TEST(AudioIoStat, MatchesPythonStatistics) {
  struct Case {
    std::vector<float> periods;
    std::vector<int64_t> times_ms;
  };
  const Case cases[] = {
      {{1.0f, 1.0f, 1.0f, 1.0f}, {0, 20, 40, 60}},
      {{0.5f, 1.0f, 2.0f, 0.25f, 1.5f, 3.0f}, {5, 15, 45, 46, 120, 121}},
      {{1.0f, 2.0f, 1.0f}, {1000, 1250, 1251}},
      {{4.0f, 0.5f, 0.5f, 0.5f, 6.0f, 1.0f, 1.0f, 1.0f}, {10, 20, 30, 40, 200, 210, 220, 230}},
  };
  std::ostringstream prog;
  prog << "import statistics as s\n";
  for (const Case& c : cases) {
    prog << "p=[";
    for (float v : c.periods) prog << v << ",";
    prog << "]\nt=[";
    for (int64_t v : c.times_ms) prog << v << ",";
    prog << "]\ni=[b-a for a,b in zip(t,t[1:])]\n"
            "for x in (p,i): print(s.mean(x), min(x), max(x), s.variance(x))\n";
  }
  std::istringstream in(RunPython(prog.str()));
  for (const Case& c : cases) {
    mrl_audio_io_stat_t st{};
    for (size_t i = 0; i < c.periods.size(); ++i)
      mrl_audio_io_stat_update(&st, c.periods[i], (c.times_ms[i] + 7) * 1000000);
    double pm, pmin, pmax, pvar, im, imin, imax, ivar;
    ASSERT_TRUE(in >> pm >> pmin >> pmax >> pvar >> im >> imin >> imax >> ivar);
    EXPECT_EQ(c.periods.size(), st.calls);
    EXPECT_NEAR(pm, st.mean_periods, 1e-5);
    EXPECT_EQ(pmin, st.min_periods);
    EXPECT_EQ(pmax, st.max_periods);
    EXPECT_NEAR(pvar, st.periods_m2 / (st.calls - 1), 1e-4);
    EXPECT_EQ(c.periods.back(), st.last_periods);
    EXPECT_EQ(c.periods.size() - 1, st.intvs);
    EXPECT_NEAR(im, st.mean_intv, 1e-3);
    EXPECT_EQ(imin, st.min_intv);
    EXPECT_EQ(imax, st.max_intv);
    EXPECT_NEAR(ivar, st.intv_m2 / (st.intvs - 1), 1e-4 * (1 + ivar));
    EXPECT_EQ(static_cast<uint32_t>(c.times_ms.back() - c.times_ms[c.times_ms.size() - 2]), st.last_intv);
  }
}

TEST_F(AudioStreamTest, MonitoringReadCopiesByDirectionAndRefusesOthers) {
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  mrl_stream_t* rx = Make(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  const mrl_audio_mon_info_t filled{1, 2, {3}, 4, 5, 6};
  _mrl_audio(tx)->mon_info = filled;
  _mrl_audio(rx)->mon_info = filled;
  mrl_audio_mon_info_t out{};
  out.value3 = 99;
  ASSERT_TRUE(mrl_stream_audio_get_mon_info(tx, &out));
  EXPECT_EQ(1u, out.value1);
  EXPECT_EQ(2u, out.fec_packets);
  EXPECT_EQ(3u, out.value2.tx);
  EXPECT_EQ(99u, out.value3);  // a send stream copies up to the second value
  ASSERT_TRUE(mrl_stream_audio_get_mon_info(rx, &out));
  EXPECT_EQ(4u, out.value3);
  EXPECT_EQ(5u, out.value4);
  EXPECT_EQ(6u, out.variant);

  LogCapture cap;
  EXPECT_FALSE(mrl_stream_audio_get_mon_info(nullptr, &out));
  EXPECT_TRUE(cap.HasPart("Invalid arg, stream=(nil)") || cap.HasPart("Invalid arg, stream=0x0"));
  tx->kind = MRL_MEDIA_VIDEO;
  EXPECT_FALSE(mrl_stream_audio_get_mon_info(tx, &out));
  tx->kind = MRL_MEDIA_AUDIO;
  EXPECT_TRUE(cap.HasPart("Invalid arg, stream=" + std::string(mrl_media_type_str(MRL_MEDIA_VIDEO))));
}

TEST_F(AudioStreamTest, StatisticsRecordCarriesCoverage) {
  mrl_stream_t* rx = Make(MRL_DIR_RECV);
  ASSERT_NE(nullptr, rx);
  mrl_stream_audio_t* a = _mrl_audio(rx);
  const int64_t now = osm_time_get_mono_ns();
  a->open_time_ns = now - 2000 * 1000000LL;  // two seconds open
  a->paused_total_ms = 1000;                 // one of them paused
  for (int i = 0; i < 25; ++i) mrl_audio_io_stat_update(&a->io_stat, 2.0f, now + i * 40000000LL);
  mrl_audio_stat_t st{};
  ASSERT_TRUE(_audio_get_stat(rx, &st));
  // The record measures the open time up to its own read: whatever the
  // scheduler took since `now` adds to it.
  const double late = static_cast<double>(osm_time_get_mono_ns() - now);
  EXPECT_EQ(25u, st.calls);
  EXPECT_EQ(40u, st.max_intv);
  // 25 calls of two 20-ms periods over about one active second.
  EXPECT_NEAR(100.0f, st.coverage, 2.0f + 100.0 * late / 1e9);
  EXPECT_NEAR(1e9, static_cast<double>(st.active_ns), 2e7 + late);
  LogCapture cap;
  EXPECT_FALSE(_audio_get_stat(rx, nullptr));
  EXPECT_TRUE(cap.HasPart("cannot get audio stat."));
}

}  // namespace

namespace {

// The stop slot on its own: a gap over one second since the last send or pull
// fires the direction's event with the gap, paused or not; the statistics
// object carries the direction's name.
TEST_F(AudioStreamTest, StopFiresTheGapEventOnlyAfterASecond) {
  struct Case {
    uint32_t dir;
    int64_t age_ms;
    bool paused;
    uint32_t evt;  // 0: none
    const char* stat_name;
  };
  const Case cases[] = {
      {MRL_DIR_SEND, 1500, false, MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION, "audio_tx_stat"},
      {MRL_DIR_SEND, 1500, true, MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION, "audio_tx_stat"},
      {MRL_DIR_RECV, 2500, false, MRL_STREAM_EVT_AUDIO_NO_PULL_DURATION, "audio_rx_stat"},
      {MRL_DIR_SEND, 0, false, 0, "audio_tx_stat"},
      {MRL_DIR_RECV, 500, false, 0, "audio_rx_stat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dir " << c.dir << " age " << c.age_ms);
    mrl_stream_t* s = Make(c.dir);
    ASSERT_NE(nullptr, s);
    s->iface.start(s);
    _mrl_audio(s)->last_io_ns -= c.age_ms * 1000000;
    s->paused.store(c.paused ? 1 : 0);
    events_.got.clear();
    cir_stat_t* stat = s->iface.stop(s);
    ASSERT_NE(nullptr, stat);
    EXPECT_STREQ(c.stat_name, stat->obj.label);
    cir_stat_release(stat);
    s->paused.store(0);
    // A send stream closes its stop with the send-duration statistics.
    if (c.dir == MRL_DIR_SEND) {
      ASSERT_FALSE(events_.got.empty());
      EXPECT_EQ(uint32_t{MRL_STREAM_EVT_AUDIO_SEND_DUR_STAT}, events_.got.back().evt);
      events_.got.pop_back();
    }
    if (c.evt == 0) {
      EXPECT_TRUE(events_.got.empty());
      continue;
    }
    ASSERT_EQ(1u, events_.got.size());
    EXPECT_EQ(c.evt, events_.got[0].evt);
    EXPECT_GE(events_.got[0].gap_ms, c.age_ms);
    EXPECT_LT(events_.got[0].gap_ms, c.age_ms + 1000);
  }
}

TEST_F(AudioStreamTest, BandwidthChangeFiresOnlyForANewNonZeroType) {
  mrl_stream_t* rx = Make(MRL_DIR_RECV);
  ASSERT_NE(nullptr, rx);
  LogCapture cap;
  struct Step {
    uint32_t bw;
    bool fires;
  };
  for (const Step& st : {Step{0, false}, Step{2, true}, Step{2, false}, Step{3, true}, Step{0, false}}) {
    events_.got.clear();
    cir_event_t e{};
    e.id = CIR_EVENT_STREAM_AUDIO_BW_CHANGED;
    e.param.u32 = st.bw;
    EXPECT_TRUE(rx->iface.on_cir_event(rx, &e));
    ASSERT_EQ(st.fires ? 1u : 0u, events_.got.size()) << "bw " << st.bw;
    if (st.fires) {
      EXPECT_EQ(uint32_t{MRL_STREAM_EVT_AUDIO_MAX_BAND_CHANGED}, events_.got[0].evt);
      EXPECT_EQ(st.bw, events_.got[0].band);
    }
  }
  EXPECT_EQ(3u, _mrl_audio(rx)->recv_bw);
  EXPECT_TRUE(cap.Has("mSTREAM_A", "Received audio BW has been changed NONE -> SWB"));
  EXPECT_TRUE(cap.Has("mSTREAM_A", "Received audio BW has been changed SWB -> FB"));
  cir_event_t other{};
  other.id = CIR_EVENT_STREAM_START;
  EXPECT_FALSE(rx->iface.on_cir_event(rx, &other));
}

// The VQE statistics report of the media engine reaches the owner with the
// stream's direction, suppressor and AEC types and the loudness of the request.
TEST_F(AudioStreamTest, VqeStatisticsReportFiresWithItsParameterBlock) {
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  tx->ns_type = 1;
  cir_stat_t* stat = cir_stat_create(nullptr, "vqe", 16);
  ASSERT_NE(nullptr, stat);
  for (bool with_stat : {true, false}) {
    events_.got.clear();
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "vqe-stat");
    ASSERT_NE(nullptr, pack);
    if (with_stat)
      osm_ova_put_obj(pack, stat);
    else
      osm_ova_put<void*>(pack, nullptr);
    osm_ova_put<uint32_t>(pack, 2);
    cir_event_t e{};
    e.id = CIR_EVENT_STREAM_AUDIO_REPORT_VQE_STAT;
    e.param.ova = pack;
    EXPECT_TRUE(tx->iface.on_cir_event(tx, &e));
    osm_ova_release(pack);
    if (!with_stat) {
      EXPECT_TRUE(events_.got.empty());
      continue;
    }
    ASSERT_EQ(1u, events_.got.size());
    const mrl_audio_vqe_stat_param_t& b = events_.got[0].vqe;
    EXPECT_EQ(uint32_t{MRL_DIR_SEND}, b.dir);
    EXPECT_EQ(2u, b.loudness);
    EXPECT_EQ(1u, b.ns_type);
    EXPECT_EQ(0u, b.aec_type);
    EXPECT_EQ(stat, b.stat);
  }
  cir_stat_release(stat);
}

// Local network changed: a receive stream sends the jitter-buffer settings of
// its kind for the current network (keys without a value are left out); a
// send stream sends nothing.
TEST_F(AudioStreamTest, NetworkChangeLoadsTheReceiveBufferSettings) {
  struct Case {
    uint32_t dir;
    uint32_t comm_type;
    uint32_t variant;
    std::vector<std::pair<int32_t, int32_t>> want;  // key, value
  };
  // Ethernet defaults (initial/minimum/maximum/guard): call 60/60/-/60,
  // conference 60/60/-/0, conference mix 120/40/-/-.
  const Case cases[] = {
      {MRL_DIR_RECV, MRL_CALL_COMM_TYPE_CALL, 1, {{0x1044E, 60}, {0x1044F, 60}, {0x10451, 60}}},
      {MRL_DIR_RECV, MRL_CALL_COMM_TYPE_CONF, 1, {{0x1044E, 60}, {0x1044F, 60}, {0x10451, 0}}},
      {MRL_DIR_RECV, MRL_CALL_COMM_TYPE_CONF, 2, {{0x1044E, 120}, {0x1044F, 40}}},
      {MRL_DIR_SEND, MRL_CALL_COMM_TYPE_CALL, 0, {}},
  };
  mrl_config_set_accnet(config_, 1);
  mrl_cir_double_accept_ctrls({0x1000B});  // before the streams: they share the map
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "comm " << c.comm_type << " variant " << c.variant);
    mrl_stream_t* s = Make(c.dir, 3, 5, c.variant);
    ASSERT_NE(nullptr, s);
    s->comm_type = c.comm_type;
    s->cstrm = cir_stream_factory_create_stream(mrl_cir_double_engine(), "arx", c.dir,
                                                c.variant == 2 ? CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX
                                                               : CIR_STREAM_TYPE_NORMAL_AUDIO,
                                                nullptr, nullptr);
    ASSERT_NE(nullptr, s->cstrm);
    s->iface.local_net_changed(s);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const MrlCirCtrl& ctrl : mrl_cir_double_ctrls(s->cstrm)) {
      EXPECT_EQ(0x1000Bu, ctrl.id);
      ASSERT_EQ(2u, ctrl.slots.size());
      got.emplace_back(static_cast<int32_t>(ctrl.slots[0]), static_cast<int32_t>(ctrl.slots[1]));
    }
    EXPECT_EQ(c.want, got);
  }
}

// Completions arrive on the engine's callback queue.
struct ChanResult {
  static void On(int32_t result, void* ud) {
    auto* self = static_cast<ChanResult*>(ud);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back(result);
  }
  std::vector<int32_t> Wait(size_t n) {
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(mu);
      return got.size() >= n;
    }));
    std::lock_guard<std::mutex> g(mu);
    return got;
  }
  std::mutex mu;
  std::vector<int32_t> got;
};

// Channel routing of the send stream: the initial channel info at STARTED,
// a destination change (accepted or refused by the media engine) and the
// tagged source channel, which only applies while sending to the main room.
TEST_F(AudioStreamTest, SendStreamChannelRouting) {
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  tx->cstrm = cir_stream_factory_create_stream(mrl_cir_double_engine(), "atx", MRL_DIR_SEND,
                                               CIR_STREAM_TYPE_NORMAL_AUDIO, nullptr, nullptr);
  ASSERT_NE(nullptr, tx->cstrm);
  auto last = [&] {
    const std::vector<MrlCirAudioCall> calls = mrl_cir_double_audio_calls(tx->cstrm);
    return calls.empty() ? MrlCirAudioCall{} : calls.back();
  };
  tx->tagged_chan_id = 7;
  tx->iface.started(tx);
  EXPECT_EQ("tx_set_ch_info", last().fn);
  EXPECT_EQ((std::vector<int64_t>{0, 1, 7}), last().args);

  // Tagging while sending to the main room reaches the media engine.
  EXPECT_TRUE(tx->iface.tag_src_chan(tx, 9));
  EXPECT_EQ((std::vector<int64_t>{0, 1, 9}), last().args);

  ChanResult results;
  osm_ostr_t* room = osm_ostr_create_with_str(nullptr, "room-b");
  tx->tagged_chan_name.adopt(osm_ostr_create_with_str(nullptr, "tag"));
  EXPECT_TRUE(tx->iface.change_dst_chan(tx, 12, room, ChanResult::On, &results));
  osm_ostr_release(room);
  EXPECT_EQ((std::vector<int64_t>{12, 1, 12}), last().args);
  EXPECT_EQ(std::vector<int32_t>{0}, results.Wait(1));
  EXPECT_EQ(12u, tx->chan_id);
  EXPECT_STREQ("room-b", osm_ostr_get_str(tx->chan_name));
  EXPECT_EQ(nullptr, tx->tagged_chan_name);
  EXPECT_EQ(0u, tx->tagged_chan_id);

  // Not in the main room: the tag is left alone.
  const size_t before = mrl_cir_double_audio_calls(tx->cstrm).size();
  LogCapture cap;
  EXPECT_TRUE(tx->iface.tag_src_chan(tx, 4));
  EXPECT_EQ(before, mrl_cir_double_audio_calls(tx->cstrm).size());
  EXPECT_TRUE(cap.HasPart("is curretly not sending to main-room (room-b/12), not modifying tagged chann info to 4"));

  // A refused change keeps the stream's channel and completes with failure.
  mrl_cir_double_answers()->audio_calls_refused = true;
  EXPECT_FALSE(tx->iface.change_dst_chan(tx, 0, nullptr, ChanResult::On, &results));
  EXPECT_EQ((std::vector<int32_t>{0, 1}), results.Wait(2));
  EXPECT_EQ(12u, tx->chan_id);
  mrl_cir_double_answers()->audio_calls_refused = false;
}

}  // namespace

// Open through the stream base: the attribute builders get the stream's
// settings, the configuration keys reach the media-engine stream as controls,
// and a refused open is logged and reported.
class AudioOpenTest : public AudioStreamTest {
 protected:
  bool Open(mrl_stream_t* s, uint32_t codec, uint32_t fec_pt) {
    mrl_stream_open_param_t op{};
    op.codec = codec;
    op.srcid = 4321;
    op.pt = 111;
    op.fec_pt = fec_pt;
    op.target_kbps = 32;
    bool ok = false;
    auto fn = [&] { ok = mrl_stream_open(s, &op, false); };
    osm_workqueue_sync(wq_, [](void* a) { (*static_cast<decltype(fn)*>(a))(); }, &fn);
    return ok;
  }
  void Close(mrl_stream_t* s) {
    auto fn = [&] { mrl_stream_close(s, 0); };
    osm_workqueue_sync(wq_, [](void* a) { (*static_cast<decltype(fn)*>(a))(); }, &fn);
  }
  static std::vector<MrlCirCtrl> CtrlsOf(cir_stream_t* c, uint32_t id) {
    std::vector<MrlCirCtrl> out;
    for (const MrlCirCtrl& k : mrl_cir_double_ctrls(c))
      if (k.id == id) out.push_back(k);
    return out;
  }
  static double AsDouble(uint64_t slot) {
    double d;
    memcpy(&d, &slot, sizeof d);
    return d;
  }
};

TEST_F(AudioOpenTest, SendOpenBuildsAttributesAndAppliesTheKeys) {
  const char json[] = "{\"aecplx\": 7, \"axlhi\": 30, \"axllo\": 10, \"atoc\": 0}";
  ASSERT_TRUE(mrl_config_apply_server_config(config_, json, sizeof json - 1));
  mrl_config_set_accnet(config_, 1);
  mrl_cir_double_accept_ctrls({0x1003, 0x1000A, 0x1000B, 0x1000F, 0x10010});
  LogCapture cap;
  mrl_stream_t* tx = Make(MRL_DIR_SEND, 2, 3);
  ASSERT_NE(nullptr, tx);
  ASSERT_TRUE(Open(tx, 9, 120));
  mrl_stream_audio_t* a = _mrl_audio(tx);
  ASSERT_NE(nullptr, tx->cstrm);
  EXPECT_NE(nullptr, a->vqe);
  EXPECT_NE(nullptr, a->mixer);
  EXPECT_EQ(7u, a->complexity);
  EXPECT_TRUE(cap.HasPart("audio encoder complexity has been changed by configuration: param(3) -> (7)"));
  // Ethernet packet time 20 ms, bitrate in bps, float mono, FEC source block
  // 2 x 2 from the network keys.
  const std::vector<MrlCirAudioCall> calls = mrl_cir_double_audio_calls(tx->cstrm);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("tx_make_attr", calls[0].fn);
  EXPECT_EQ((std::vector<int64_t>{4321, 9, 32000, 2, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1, 111, 120, 20, 0, 0}),
            calls[0].args);
  const MrlCirStreamInfo info = mrl_cir_double_info(tx->cstrm);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(0u, info.open_attr[0].u.audio.codec_type);
  EXPECT_EQ(9u, info.open_attr[1].u.audio.codec_type);
  EXPECT_EQ(2u, info.open_attr[1].fec.width);
  EXPECT_EQ(2u, info.open_attr[1].fec.height);
  // Keyed sets: FEC thresholds in ratio, then the encoder complexity.
  std::vector<std::pair<uint64_t, double>> reals;
  uint64_t cplx = 0;
  for (const MrlCirCtrl& k : CtrlsOf(tx->cstrm, 0x1003)) {
    ASSERT_EQ(2u, k.slots.size());
    if (k.slots[0] == 0x10C27) cplx = k.slots[1];
    else reals.emplace_back(k.slots[0], AsDouble(k.slots[1]));
  }
  EXPECT_EQ(7u, cplx);
  EXPECT_EQ((std::vector<std::pair<uint64_t, double>>{{0x10C2C, 0.03}, {0x10C2D, 0.01}}), reals);
  EXPECT_TRUE(CtrlsOf(tx->cstrm, CIR_STREAM_CTRL_OVERLOAD).empty());
  Close(tx);
  EXPECT_EQ(nullptr, a->vqe);
}

TEST_F(AudioOpenTest, ReceiveOpenSetsFadeOutRetransmissionAndOverload) {
  const char json[] = "{\"arsfo\": 200}";
  ASSERT_TRUE(mrl_config_apply_server_config(config_, json, sizeof json - 1));
  mrl_config_set_accnet(config_, 1);
  mrl_cir_double_accept_ctrls({0x1003, 0x1000A, 0x1000B, 0x1000F, 0x10010});
  mrl_stream_t* rx = Make(MRL_DIR_RECV, 3, 5, 1);
  ASSERT_NE(nullptr, rx);
  ASSERT_TRUE(Open(rx, 9, 0));
  const std::vector<MrlCirAudioCall> calls = mrl_cir_double_audio_calls(rx->cstrm);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("rx_make_attr", calls[0].fn);
  EXPECT_EQ((std::vector<int64_t>{4321, 9, 3, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1, 111, 0, 0, 0}), calls[0].args);
  // Requested retransmission is on by default on ethernet.
  EXPECT_EQ(1u, _mrl_audio(rx)->reqd_retx_active);
  EXPECT_EQ(1u, CtrlsOf(rx->cstrm, 0x1000F).size());
  const std::vector<MrlCirCtrl> fade = CtrlsOf(rx->cstrm, 0x1000A);
  ASSERT_EQ(1u, fade.size());
  EXPECT_EQ(200u, static_cast<uint32_t>(fade[0].slots.at(0)));
  // Overload control is on by default with thresholds 500 / 300.
  const std::vector<MrlCirCtrl> oc = CtrlsOf(rx->cstrm, CIR_STREAM_CTRL_OVERLOAD);
  ASSERT_EQ(1u, oc.size());
  ASSERT_EQ(2u, oc[0].slots.size());
  EXPECT_EQ(500u, static_cast<uint32_t>(oc[0].slots[0]));
  EXPECT_EQ(300u, static_cast<uint32_t>(oc[0].slots[1]));
  Close(rx);
}

TEST_F(AudioOpenTest, RefusedOpenIsLoggedAndStillInitialisesTheVoiceQualityControl) {
  struct Case {
    uint32_t dir;
    const char* line;
  };
  const Case cases[] = {{MRL_DIR_SEND, "audio tx open failed"}, {MRL_DIR_RECV, "audio recv open failed"}};
  for (const Case& c : cases) {
    mrl_cir_double_answers()->open_fails = true;
    LogCapture cap;
    mrl_stream_t* s = Make(c.dir);
    ASSERT_NE(nullptr, s);
    EXPECT_FALSE(Open(s, 9, 0));
    EXPECT_TRUE(cap.HasPart(c.line));
    EXPECT_NE(nullptr, _mrl_audio(s)->vqe);
  }
}

// Loads the process's shared configuration file with the given lines.
bool LoadSharedLines(const std::string& text) {
  char path[] = "/tmp/mrl_audio_cfg_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  std::ofstream(path) << text;
  const bool ok = mrl_config_load_shared_file(path);
  unlink(path);
  return ok;
}

// A media log switched on by its key is made at its probe point with its file
// type and attached there when the media-engine stream opens.
TEST_F(AudioOpenTest, MediaLogKeyAddsTheTapAtItsProbePoint) {
  char dir[] = "/tmp/mrl_audio_ml_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  ASSERT_TRUE(LoadSharedLines("--atx-ml-input=1\n"));
  mldir_ = dir;
  LogCapture cap;
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  ASSERT_TRUE(Open(tx, 9, 0));
  EXPECT_TRUE(cap.HasPart("MediaLog Created: address=S.NORMAL_AUDIO.TX I,"));
  EXPECT_TRUE(cap.HasPart("fmt=WAV(2)"));
  EXPECT_TRUE(cap.HasPart("MediaLog into cstrm("));
  EXPECT_FALSE(cap.HasPart("Fail to add MediaLog"));
  EXPECT_FALSE(cap.HasPart("S.NORMAL_AUDIO.TX:F.vqe I"));
  Close(tx);
  ASSERT_TRUE(LoadSharedLines(""));
  for (mrl_stream_t* s : streams_) mrl_stream_release(s);
  streams_.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
