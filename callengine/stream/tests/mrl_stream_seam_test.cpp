// The call engine's audio streams over the real stream factory and the real
// media-engine audio streams (no double): the streams the call engine opens,
// their queues and threads, the attributes they open with, and a tone sent
// through the send stream, handed as RTP to the receive stream and pulled
// back out, measured by numpy.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_int.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stream_audio_rx.h"
#include "media/streams/cir_stream_audio_tx.h"
#include "media/streams/cir_stream_factory.h"
#include "media/streams/cir_stream_priv.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

constexpr uint32_t kCodec = CIR_AUDIO_CODEC_TYPE_TQA2;
constexpr uint32_t kSrcId = 4321;
constexpr uint32_t kPt = 111;
constexpr uint32_t kKbps = 32;
constexpr uint32_t kMaxBw = 3;

cir_inst_t* Engine() {
  static cir_inst_t* inst = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return inst;
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

int NiceOf(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(f, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19; ++i) rest >> field;
  return std::stoi(field);
}

pid_t QueueThread(osm_taskqueue_t* q) {
  pid_t tid = 0;
  auto handler = [](cir_task_ctx_t* ctx) { *static_cast<pid_t*>(ctx->data) = static_cast<pid_t>(syscall(SYS_gettid)); };
  EXPECT_TRUE(cir_taskqueue_run(q, handler, nullptr, nullptr, &tid, nullptr, nullptr, nullptr, nullptr));
  return tid;
}

// The packets the send stream hands to the call engine's send callback.
struct Wire {
  static int32_t Out(mrl_stream_t*, cir_frame_t* frame, void* ud, void*) {
    auto* self = static_cast<Wire*>(ud);
    const uint8_t* p = cir_frame_get_pkt(frame);
    const uint32_t n = cir_frame_get_pkt_len(frame);
    std::lock_guard<std::mutex> g(self->mu);
    if (p && n) self->packets.emplace_back(p, p + n);
    return 0;
  }
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> g(mu);
    return std::move(packets);
  }
  // Final statistics reports: the stream's direction and the report's size.
  static void Evt(mrl_stream_evt_t* e) {
    if (e->evt != MRL_STREAM_EVT_PERIODIC_STAT_REPORT || !e->data.stat.final_report) return;
    auto* self = static_cast<Wire*>(e->user_data);
    std::lock_guard<std::mutex> g(self->mu);
    self->final_stats.emplace_back(mrl_stream_get_dir(e->stream), e->data.stat.stat ? e->data.stat.stat->size : 0);
  }
  std::mutex mu;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<std::pair<uint32_t, uint32_t>> final_stats;
};

class SeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, Engine());
    threads_ = ThreadCount();
    wq_ = osm_workqueue_create(nullptr, "seam-wq", 1);
    config_ = mrl_config_create("seam-test");
    ASSERT_NE(nullptr, wq_);
    ASSERT_NE(nullptr, config_);
    mrl_config_set_accnet(config_, 1);
    // The audio queues the call engine asks for: their own threads at HIGH.
    const std::string queues = R"({"attqt": 1, "attqp": 2, "artqt": 1, "artqp": 2})";
    ASSERT_TRUE(mrl_config_apply_server_config(config_, queues.data(), queues.size()));
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& l : log_.Lines())
        if (l.level <= 2) printf("log %s %s\n", l.tag.c_str(), l.text.c_str());
    for (mrl_stream_t* s : streams_) {
      Run([&] { mrl_stream_close(s, 0); });
      mrl_stream_release(s);
    }
    Run([] {});
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
  }
  template <typename F>
  void Run(F fn) {
    osm_workqueue_sync(wq_, [](void* a) { (*static_cast<F*>(a))(); }, &fn);
  }
  mrl_stream_t* Open(uint32_t dir) {
    mrl_stream_param_t p{};
    p.cir = Engine();
    p.kind = MRL_MEDIA_AUDIO;
    p.src_userid = "room";
    p.dst_userid = "me";
    p.dir = dir;
    p.config = config_;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = wq_;
    p.send_cb = Wire::Out;
    p.evt_cb = Wire::Evt;
    p.user_data = &wire_;
    mrl_stream_t* s = mrl_stream_audio_create(&p, kMaxBw, 5, 0, 0);
    if (!s) return nullptr;
    streams_.push_back(s);
    mrl_stream_open_param_t op{};
    op.codec = kCodec;
    op.srcid = kSrcId;
    op.pt = kPt;
    op.target_kbps = kKbps;
    bool ok = false;
    Run([&] { ok = mrl_stream_open(s, &op, false) && mrl_stream_start(s); });
    if (!ok || !WaitFor([&] { return mrl_stream_get_state(s) == MRL_STREAM_STATE_STARTED; })) return nullptr;
    return s;
  }
  LogCapture log_{3};
  int threads_ = 0;
  osm_workqueue_t* wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  std::vector<mrl_stream_t*> streams_;
  Wire wire_;
};

TEST_F(SeamTest, AudioStreamsAreNormalAudioOnTheirOwnHighThreads) {
  mrl_stream_t* tx = Open(MRL_DIR_SEND);
  mrl_stream_t* rx = Open(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  const bool refused = log_.HasPart("Fail to set thread max priority");
  pid_t tids[2] = {};
  int i = 0;
  for (mrl_stream_t* s : {tx, rx}) {
    SCOPED_TRACE(s == tx ? "send" : "receive");
    cir_stream_t* c = mrl_stream_get_cir_stream(s);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_TYPE_NORMAL_AUDIO), cir_stream_get_attr(c)->type);
    EXPECT_EQ(s == tx ? CIR_DIRECTION_TX : CIR_DIRECTION_RX, cir_stream_get_attr(c)->direction);
    osm_taskqueue_t* q = cir_stream_get_taskqueue(c);
    EXPECT_EQ(OSM_TASKQUEUE_TYPE_THREAD, osm_taskqueue_get_type(q));
    EXPECT_EQ(OSM_TASKQUEUE_PRIO_HIGH, osm_taskqueue_get_prio(q));
    tids[i++] = QueueThread(q);
    if (!refused) {
      EXPECT_EQ(-20, NiceOf(tids[i - 1]));
    }
  }
  EXPECT_NE(tids[0], tids[1]);

  // The records the call engine builds are those the streams opened with.
  cir_media_attr_t in{}, out{};
  ASSERT_TRUE(cir_stream_audio_tx_make_attr(mrl_stream_get_cir_stream(tx), kSrcId, kCodec, kKbps * 1000, kMaxBw,
                                            CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1, kPt, 0, 0, 0, nullptr, 0, &in, &out));
  const cir_stream_attr_t* ta = cir_stream_get_attr(mrl_stream_get_cir_stream(tx));
  EXPECT_EQ(0, memcmp(&in, &ta->src_attr, sizeof in));
  // Without a configured packet time the call engine asks for none, and the
  // send stream opens at its own 20 ms.
  EXPECT_EQ(0u, out.rtp.audio_tx_ptime);
  out.rtp.audio_tx_ptime = 20;
  EXPECT_EQ(0, memcmp(&out, &ta->tgt_attr, sizeof out));
  cir_media_attr_t rin{}, rout{};
  ASSERT_TRUE(cir_stream_audio_rx_make_attr(mrl_stream_get_cir_stream(rx), kSrcId, kCodec, kMaxBw,
                                            CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1, kPt, 0, 0, nullptr, 0, &rin, &rout));
  const cir_stream_attr_t* ra = cir_stream_get_attr(mrl_stream_get_cir_stream(rx));
  EXPECT_EQ(0, memcmp(&rin, &ra->src_attr, sizeof rin));
  EXPECT_EQ(0, memcmp(&rout, &ra->tgt_attr, sizeof rout));

  // Closed and released, both streams take their threads with them.
  for (mrl_stream_t* s : streams_) {
    Run([&] { mrl_stream_close(s, 0); });
    mrl_stream_release(s);
  }
  streams_.clear();
  for (pid_t tid : tids) {
    const std::string path = "/proc/self/task/" + std::to_string(tid);
    EXPECT_TRUE(WaitFor([&] { return access(path.c_str(), F_OK) != 0; })) << "thread " << tid << " still runs";
  }
}

// A 16-bit mono WAV file of the float samples.
void WriteWav(const std::string& path, const std::vector<float>& x, uint32_t rate) {
  std::vector<int16_t> pcm(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    pcm[i] = static_cast<int16_t>(std::lround(std::fmax(-1.0, std::fmin(1.0, x[i])) * 32767.0));
  const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  auto u32 = [](std::FILE* f, uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [](std::FILE* f, uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::fwrite("RIFF", 1, 4, f);
  u32(f, 36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(f, 16);
  u16(f, 1);
  u16(f, 1);
  u32(f, rate);
  u32(f, rate * 2);
  u16(f, 2);
  u16(f, 16);
  std::fwrite("data", 1, 4, f);
  u32(f, data);
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
}

std::string RunText(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

double Field(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size());
}

// Two seconds of a 1 kHz tone captured in 10 ms frames leave the send stream
// as RTP; handed to the receive stream as the network would, they come back
// out of 10 ms pulls as the same tone. Paced on the wall clock like the
// device threads it stands for: the receive stream plays on its own timer.
// At stop each stream hands over the media engine's whole statistics record,
// which the call statistics copy only when it is complete.
TEST_F(SeamTest, StopHandsTheWholeStatisticsRecord) {
  mrl_stream_t* tx = Open(MRL_DIR_SEND);
  mrl_stream_t* rx = Open(MRL_DIR_RECV);
  ASSERT_TRUE(tx && rx);
  Run([&] {
    mrl_stream_stop(tx, 0, true);
    mrl_stream_stop(rx, 0, true);
  });
  std::lock_guard<std::mutex> g(wire_.mu);
  ASSERT_EQ(wire_.final_stats.size(), 2u);
  EXPECT_EQ(wire_.final_stats[0], std::make_pair(uint32_t{MRL_DIR_SEND}, uint32_t{sizeof(cir_stream_audio_tx_stat_t)}));
  EXPECT_EQ(wire_.final_stats[1], std::make_pair(uint32_t{MRL_DIR_RECV}, uint32_t{sizeof(cir_stream_audio_rx_stat_t)}));
}

TEST_F(SeamTest, ToneThroughSendAndReceiveStreams) {
  mrl_stream_t* tx = Open(MRL_DIR_SEND);
  mrl_stream_t* rx = Open(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  // A steady tone is what a noise suppressor takes away: it is switched off
  // for the measurement (nullptr: no completion wanted).
  ASSERT_TRUE(mrl_stream_audio_set_ns(tx, 0, nullptr, nullptr));
  cir_stream_t* rc = mrl_stream_get_cir_stream(rx);
  cir_source_t* net = cir_source_create(nullptr, "net", CIR_MEDIA_TYPE_AUDIO, this, nullptr, cir_stream_get_frame_zone(rc));
  ASSERT_NE(nullptr, net);
  ASSERT_TRUE(cir_source_attach_target(net, &rc->unit.iface));

  constexpr int kRate = 48000;
  constexpr int kFrame = kRate / 100;
  constexpr int kFrames = 200;
  std::vector<float> played;
  std::vector<float> cap(kFrame);
  std::vector<float> out(kFrame);
  auto* pull = new mrl_audio_pull_buf_t{};
  size_t sent_packets = 0;
  double late_ms = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    for (int k = 0; k < kFrame; ++k)
      cap[k] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1000.0 * (i * kFrame + k) / kRate));
    const mrl_audio_frame_t f{0, kRate, cap.data(), kFrame * 4ull};
    EXPECT_TRUE(mrl_stream_audio_send(tx, &f));
    for (std::vector<uint8_t>& pkt : wire_.Take()) {
      ++sent_packets;
      cir_source_send_rtp_data(net, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
    }
    const auto due = t0 + std::chrono::milliseconds(10 * (i + 1));
    std::this_thread::sleep_until(due);
    // How late this thread woke: the scheduler's delay, which the streams'
    // own threads see as well.
    late_ms = std::max(late_ms,
                       std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count());
    pull->sample_rate = kRate;
    pull->samples = out.data();
    pull->size = kFrame * 4ull;
    if (mrl_stream_audio_pull(rx, pull)) played.insert(played.end(), out.begin(), out.begin() + pull->size / 4);
  }
  delete pull;
  cir_source_detach_target(net);
  cir_source_release(net);
  EXPECT_GT(sent_packets, 50u);
  ASSERT_GE(played.size(), static_cast<size_t>(kRate / 2));
  // The last 500 ms played.
  std::vector<float> last(played.end() - kRate / 2, played.end());
  char tmpl[] = "/tmp/mrl_seam_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string wav = std::string(tmpl) + "/tone.wav";
  WriteWav(wav, last, kRate);
  const std::string got = RunText(std::string(MRL_TEST_PYTHON) + " " + MRL_TEST_TONE_CHECK + " " + wav + " 0 0.5 2>&1");
  std::remove(wav.c_str());
  rmdir(tmpl);
  printf("[ seam ] %zu packets sent, %zu samples played; numpy: %s", sent_packets, played.size(), got.c_str());
  EXPECT_NEAR(1000.0, Field(got, "freq="), 10.0);
  // No run of more than 60 ms below -60 dBFS, but for what a scheduler delay
  // measured here may cut out (115 ms once beside sixty test processes and
  // fourteen busy loops on fifteen cores).
  EXPECT_LE(Field(got, "quiet_ms="), 60.0 + late_ms) << "the loop woke up to " << late_ms << " ms late";
}

// Completion results in arrival order.
struct Results {
  static void On(int32_t r, void* ud) {
    auto* self = static_cast<Results*>(ud);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back(r);
  }
  // The n-th result, waited for (-1000 when it did not come).
  int32_t At(size_t n) {
    WaitFor([&] {
      std::lock_guard<std::mutex> g(mu);
      return got.size() > n;
    });
    std::lock_guard<std::mutex> g(mu);
    return got.size() > n ? got[n] : -1000;
  }
  std::mutex mu;
  std::vector<int32_t> got;
};

// The send stream's channel information, pairing and far-end input reach
// the real stream, which answers by its state: channel information only
// while started, far-end buffers only while paired with the far input on.
TEST_F(SeamTest, ChannelPairingAndFarAudioReachTheRealSendStream) {
  mrl_stream_t* tx = Open(MRL_DIR_SEND);
  mrl_stream_t* rx = Open(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  Results done;
  size_t n = 0;
  struct Chan {
    bool change;  // change the destination channel, else tag the source channel
    uint32_t id;
  };
  for (const Chan& c : {Chan{true, 7}, Chan{false, 5}, Chan{true, 0}, Chan{false, 0}}) {
    SCOPED_TRACE(testing::Message() << (c.change ? "change " : "tag ") << c.id);
    bool ok = false;
    Run([&] {
      ok = c.change ? tx->iface.change_dst_chan(tx, c.id, nullptr, Results::On, &done) : tx->iface.tag_src_chan(tx, c.id);
    });
    EXPECT_TRUE(ok);
    if (c.change) {
      EXPECT_EQ(0, done.At(n++));
    }
  }

  std::vector<float> far(480, 0.25f);
  const mrl_audio_frame_t f{0, 48000, far.data(), far.size() * 4};
  // Not paired yet: the far-end buffer has nowhere to go.
  EXPECT_TRUE(mrl_stream_audio_aec_ref_start(tx, Results::On, &done));
  EXPECT_EQ(0, done.At(n++));
  EXPECT_FALSE(mrl_stream_audio_aec_ref_write(tx, &f));
  mrl_stream_audio_pair(tx, rx);
  EXPECT_FALSE(log_.HasPart("cannot pair"));
  EXPECT_TRUE(mrl_stream_audio_aec_ref_start(tx, Results::On, &done));
  EXPECT_EQ(0, done.At(n++));
  EXPECT_TRUE(WaitFor([&] { return mrl_stream_audio_aec_ref_write(tx, &f); }));
  EXPECT_TRUE(mrl_stream_audio_aec_ref_stop(tx, Results::On, &done));
  EXPECT_EQ(0, done.At(n++));
  EXPECT_TRUE(WaitFor([&] { return !mrl_stream_audio_aec_ref_write(tx, &f); }));

  // Stopped, the send stream refuses channel information and the call
  // engine reports the failure.
  Run([&] { mrl_stream_stop(tx, 0, true); });
  ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_state(tx) != MRL_STREAM_STATE_STARTED; }));
  bool ok = true;
  Run([&] { ok = tx->iface.change_dst_chan(tx, 9, nullptr, Results::On, &done); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(1, done.At(n++));
}

}  // namespace
