// Grouped stream pause and resume over real streams (the stream control
// itself wrapped, to count and order the controls and to refuse one), the
// statistics upload to the REST client's HTTPS test server (checked with
// jq), and the debug-monitor poll on the dispatch test clock.
#include "sdk/core/sonavi_comm_stream_ctrl.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_int.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/stream/mrl_stream_video_int.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_json.h"
#include "runtime/osm_spin.h"
#include "sdk/core/testing/sonavi_brask_server.h"
#include "sdk/core/testing/sonavi_test_run.h"
#include "sdk/core/tests/sonavi_comm_fixture.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(mrl_stream_ctrl) __wrap_mrl_stream_ctrl, __real_mrl_stream_ctrl;

// The stream control, wrapped for this program (-Wl,--wrap): every call is
// recorded and passed on, except the one a test refuses.
namespace {
std::mutex g_ctrl_mu;
std::vector<std::pair<mrl_stream_t*, mrl_stream_ctrl_param_t>> g_ctrls;
int g_refuse_call = 0;  // the n-th call from now is refused; 0 none
}  // namespace

extern "C" {
bool __wrap_mrl_stream_ctrl(mrl_stream_t* s, const mrl_stream_ctrl_param_t* p, mrl_stream_completion_cb cb, void* ud) {
  {
    std::lock_guard<std::mutex> g(g_ctrl_mu);
    if (p) g_ctrls.push_back({s, *p});
    if (g_refuse_call > 0 && --g_refuse_call == 0) return false;
  }
  return __real_mrl_stream_ctrl(s, p, cb, ud);
}
}

namespace {

std::vector<std::pair<mrl_stream_t*, mrl_stream_ctrl_param_t>> TakeCtrls() {
  std::lock_guard<std::mutex> g(g_ctrl_mu);
  std::vector<std::pair<mrl_stream_t*, mrl_stream_ctrl_param_t>> out;
  out.swap(g_ctrls);
  return out;
}

void RefuseCall(int n) {
  std::lock_guard<std::mutex> g(g_ctrl_mu);
  g_refuse_call = n;
}

// The grouped control's answers, with the paused flags of the streams at
// the moment of the answer.
struct GroupAnswer {
  std::vector<mrl_stream_t*> streams;
  std::vector<std::string> got;
  static void On(void* user, int32_t success) {
    auto* self = static_cast<GroupAnswer*>(user);
    std::string s = std::to_string(success) + " paused=";
    for (mrl_stream_t* st : self->streams) s += std::to_string(mrl_stream_get_paused(st));
    self->got.push_back(s);
  }
};

class StreamCtrl : public CommFixture {
 protected:
  // A 1:1 call with video: the four streams started and known to the core.
  void FourStreams(bool peer_video_started = true) {
    OnCbq([this] { sonavi_comm_add_peer(comm_, "you", "svc", 3); });
    vtx_ = Own(MRL_MEDIA_VIDEO);
    atx_ = Own(MRL_MEDIA_AUDIO);
    prx_ = From(MRL_MEDIA_VIDEO, "you", "svc", peer_video_started);
    arx_ = From(MRL_MEDIA_AUDIO, "you");
    ASSERT_TRUE(vtx_ && atx_ && prx_ && arx_);
    for (mrl_stream_t* s : {vtx_, atx_, prx_, arx_}) State(s, MRL_STREAM_STATE_STARTED);
    answer_.streams = {vtx_, atx_, prx_, arx_};
    TakeCtrls();
  }
  uint8_t Pause(uint32_t flags) {
    uint8_t ok = 0;
    OnCbq([&] { ok = sonavi_comm_pause_streams(comm_, flags, 3, 6, &answer_, GroupAnswer::On); });
    DrainAll();
    return ok;
  }
  uint8_t Resume(uint32_t flags) {
    uint8_t ok = 0;
    OnCbq([&] { ok = sonavi_comm_resume_streams(comm_, flags, &answer_, GroupAnswer::On); });
    DrainAll();
    return ok;
  }
  std::string Paused() {
    std::string s;
    for (mrl_stream_t* st : answer_.streams) s += std::to_string(mrl_stream_get_paused(st));
    return s;
  }
  mrl_stream_t* vtx_ = nullptr;
  mrl_stream_t* atx_ = nullptr;
  mrl_stream_t* prx_ = nullptr;
  mrl_stream_t* arx_ = nullptr;
  GroupAnswer answer_;
};

TEST_F(StreamCtrl, HoldPausesTheFourStreamsAndAnswersOnceAfterTheLast) {
  FourStreams();
  ASSERT_EQ(1, Pause(SONAVI_COMM_STRM_CTRL_TX | SONAVI_COMM_STRM_CTRL_RX));
  const auto ctrls = TakeCtrls();
  ASSERT_EQ(4u, ctrls.size());
  const mrl_stream_t* order[] = {vtx_, atx_, prx_, arx_};
  const uint32_t reasons[] = {6, 3, 6, 3};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(order[i], ctrls[i].first) << i;
    EXPECT_EQ(static_cast<uint32_t>(MRL_STREAM_CTRL_PAUSE), ctrls[i].second.ctrl);
    EXPECT_EQ(reasons[i], ctrls[i].second.reason) << i;
  }
  EXPECT_EQ(std::vector<std::string>{"1 paused=1111"}, answer_.got);
  EXPECT_EQ(6u, mrl_stream_get_pause_reason(prx_));

  // Unhold: the same streams, video with UNDEFINED, audio with 0.
  answer_.got.clear();
  ASSERT_EQ(1, Resume(SONAVI_COMM_STRM_CTRL_TX | SONAVI_COMM_STRM_CTRL_RX));
  const auto resumes = TakeCtrls();
  ASSERT_EQ(4u, resumes.size());
  const uint32_t resume_reasons[] = {2, 0, 2, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(order[i], resumes[i].first);
    EXPECT_EQ(static_cast<uint32_t>(MRL_STREAM_CTRL_RESUME), resumes[i].second.ctrl);
    EXPECT_EQ(resume_reasons[i], resumes[i].second.reason);
  }
  EXPECT_EQ(std::vector<std::string>{"1 paused=0000"}, answer_.got);
}

TEST_F(StreamCtrl, GroupSucceedsOnlyWhenEveryControlDid) {
  // The peer's video never started: its pause is only scheduled, and the
  // stream answers it with failure.
  FourStreams(false);
  ASSERT_EQ(1, Pause(SONAVI_COMM_STRM_CTRL_TX | SONAVI_COMM_STRM_CTRL_RX));
  EXPECT_EQ(4u, TakeCtrls().size());
  EXPECT_EQ(std::vector<std::string>{"0 paused=1111"}, answer_.got);
  answer_.got.clear();
  // Send streams only.
  ASSERT_EQ(1, Resume(SONAVI_COMM_STRM_CTRL_TX));
  EXPECT_EQ(2u, TakeCtrls().size());
  EXPECT_EQ(std::vector<std::string>{"1 paused=0011"}, answer_.got);
}

TEST_F(StreamCtrl, NothingToControlIsRefused) {
  answer_.got.clear();
  EXPECT_EQ(0, Pause(SONAVI_COMM_STRM_CTRL_TX | SONAVI_COMM_STRM_CTRL_RX));
  EXPECT_EQ(0, Resume(SONAVI_COMM_STRM_CTRL_TX));
  EXPECT_EQ(1, sonavi_test_log_count("cannot pause streams, no streams are controlled"));
  EXPECT_EQ(1, sonavi_test_log_count("cannot resume streams, no streams are controlled"));
  EXPECT_TRUE(answer_.got.empty());
  EXPECT_TRUE(TakeCtrls().empty());
}

TEST_F(StreamCtrl, RefusedControlUndoesTheAcceptedPausesAndNeverAnswers) {
  FourStreams();
  RefuseCall(3);  // the peer's video
  EXPECT_EQ(0, Pause(SONAVI_COMM_STRM_CTRL_TX | SONAVI_COMM_STRM_CTRL_RX));
  ASSERT_TRUE(WaitFor([&] {
    DrainAll();
    return Paused() == "0000";
  }));
  const auto ctrls = TakeCtrls();
  // Three issued (the third refused), the fourth never; then the two
  // accepted pauses taken back.
  ASSERT_EQ(5u, ctrls.size());
  EXPECT_EQ(prx_, ctrls[2].first);
  EXPECT_EQ(static_cast<uint32_t>(MRL_STREAM_CTRL_RESUME), ctrls[3].second.ctrl);
  EXPECT_EQ(static_cast<uint32_t>(MRL_STREAM_CTRL_RESUME), ctrls[4].second.ctrl);
  EXPECT_EQ(2, sonavi_test_log_count("its group pause failed"));
  EXPECT_TRUE(answer_.got.empty());
  EXPECT_EQ(1, osm_obj_get_refcnt(comm_)) << "the group let go of the comm";

  // A refused resume is not rolled back.
  ASSERT_EQ(1, Pause(SONAVI_COMM_STRM_CTRL_TX | SONAVI_COMM_STRM_CTRL_RX));
  answer_.got.clear();
  TakeCtrls();
  RefuseCall(2);
  EXPECT_EQ(0, Resume(SONAVI_COMM_STRM_CTRL_TX | SONAVI_COMM_STRM_CTRL_RX));
  EXPECT_EQ("0111", Paused());
  EXPECT_TRUE(answer_.got.empty());
}

// ---- the statistics upload --------------------------------------------------

SonaviBraskServer* g_server = nullptr;

class StatUpload : public CommFixture {
 protected:
  static void SetUpTestSuite() {
    g_server = new SonaviBraskServer;
    ASSERT_TRUE(g_server->start(BRASK_TEST_DIR)) << "the test server did not start";
  }
  static void TearDownTestSuite() {
    g_server->stop();
    delete g_server;
    g_server = nullptr;
  }
  void InitParam(sonavi_init_param_t* p) override {
    ca_ = g_server->ca_file();
    p->ca_path = ca_.c_str();
  }
  void SetUp() override {
    CommFixture::SetUp();
    sonavi_update_server_url(g_server->url("").c_str());
  }
  std::string jq(size_t index, const std::string& filter) const {
    return sonavi_test_run("jq -c '" + filter + "' " + g_server->body_file(index).string() + " 2>&1");
  }
  std::string ca_;
};

TEST_F(StatUpload, BodyCarriesTheEnginesKeysAndTheCoresCounters) {
  const std::string engine = R"({"cid":"c-1","dur":61234,"a":{"tx":{"pkt":10,"loss":0.25}},"v":[1,2,3]})";
  struct Case {
    int64_t aput;
    int64_t vput;
  };
  for (const Case& c : {Case{0, 0}, Case{48000, 1799}}) {
    SCOPED_TRACE(c.aput);
    comm_->aput_cnt = c.aput;
    comm_->vput_cnt = c.vput;
    const size_t before = g_server->seen().size();
    osm_json_t* stat = osm_json_create_from_str(nullptr, engine.c_str(), engine.size());
    ASSERT_NE(nullptr, stat);
    OnCbq([&] { sonavi_comm_send_stat(comm_, stat); });
    osm_json_release(stat);
    ASSERT_TRUE(WaitFor([&] { return g_server->seen().size() == before + 1; }, 15000));
    const SonaviBraskSeen s = g_server->seen()[before];
    EXPECT_EQ("POST", s.method);
    EXPECT_EQ("/log", s.path);
    EXPECT_TRUE(s.body_parses);
    EXPECT_EQ(std::to_string(c.aput) + "\n", jq(before, "._kit.nl.nat.cnr"));
    EXPECT_EQ(std::to_string(c.vput) + "\n", jq(before, "._kit.nl.nvt.cnr"));
    EXPECT_EQ("true\n", jq(before, "del(._kit) == " + engine));
  }
  // Nothing to post.
  sonavi_test_log_clear();
  OnCbq([&] { sonavi_comm_send_stat(comm_, nullptr); });
  EXPECT_EQ(0, sonavi_test_log_count("Comm["));
}

// ---- the debug-monitor poll --------------------------------------------------

void LoadConfig(const std::string& text) {
  static int serial = 0;
  const std::string path =
      testing::TempDir() + "sonavi_dbg_mon_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".cfg";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  ASSERT_TRUE(mrl_config_load_shared_file(path.c_str()));
  unlink(path.c_str());
}

class DbgMon : public CommFixture {
 protected:
  bool ManagerRuns() const override { return true; }
  void SetUp() override {
    CommFixture::SetUp();
    LoadConfig("--dbg-mon-intv-ms=1000\n");
    osm_workqueue_sync(
        _mrl_call_get_wq(call_),
        [](void* c) {
          auto* call = static_cast<mrl_call_t*>(c);
          call->config.adopt(mrl_config_create("mrc-config"));
          snprintf(call->dbg_mon.net_type, sizeof(call->dbg_mon.net_type), "wifi");
          snprintf(call->dbg_mon.conf_mix, sizeof(call->dbg_mon.conf_mix), "mix:on vds:2");
          snprintf(call->dbg_mon.mchan, sizeof(call->dbg_mon.mchan), "relay-up");
          memset(call->dbg_mon.mchan_desc, 'x', sizeof(call->dbg_mon.mchan_desc));  // no room for its end
          snprintf(call->dbg_mon.rctrl, sizeof(call->dbg_mon.rctrl), "ccfs:640kbps");
        },
        call_);
    ASSERT_EQ(0, kdispatch_testclock_enable());
  }
  void TearDown() override {
    kdispatch_testclock_disable();
    LoadConfig("\n");
    CommFixture::TearDown();
  }
  sonavi_dbg_mon_info_t* Poll() { return sonavi_comm_get_dbg_mon_info(comm_, call_); }
  // The figures a video stream's next statistics report would leave.
  void SetMon(mrl_stream_t* s, const mrl_video_mon_info_t& info) {
    mrl_stream_video_t* v = _mrl_video(s);
    osm_spin_guard g(&v->mon_lock);
    v->mon = info;
  }
};

TEST_F(DbgMon, FrameRatesComeFromCountsOverTheElapsedTime) {
  mrl_stream_t* vtx = Own(MRL_MEDIA_VIDEO);
  mrl_stream_t* atx = Own(MRL_MEDIA_AUDIO);
  OnCbq([this] { sonavi_comm_add_peer(comm_, "p", "s", 3); });
  mrl_stream_t* prx = From(MRL_MEDIA_VIDEO, "p", "s");
  ASSERT_TRUE(vtx && atx && prx);
  for (mrl_stream_t* s : {vtx, atx, prx}) State(s, MRL_STREAM_STATE_STARTED);
  _mrl_audio(atx)->mon_info = mrl_audio_mon_info_t{2048, 3, {7}, 0, 0, 0};
  mrl_video_mon_info_t venc{};
  venc.width = 640;
  venc.height = 480;
  venc.layer = 2;
  venc.u.tx = {77, 100, 4, 5, 1, 78, 800, 12.0f, 819200, 9};
  SetMon(vtx, venc);
  mrl_video_mon_info_t vdec{};
  vdec.width = 320;
  vdec.height = 240;
  vdec.layer = 1;
  vdec.u.rx = {10, 1, 2, 3, 15.0f, 60, 80, 4, 5, 102400, 6, 7};
  SetMon(prx, vdec);

  sonavi_dbg_mon_info_t* info = Poll();
  ASSERT_NE(nullptr, info);
  EXPECT_STREQ("wifi", info->net);
  EXPECT_STREQ("mix:on vds:2", info->net_desc);
  EXPECT_STREQ("relay-up", info->trs_st);
  EXPECT_STREQ("", info->trs_cur) << "a text that does not fit is left out";
  EXPECT_STREQ("ccfs:640kbps", info->ccfs);
  EXPECT_EQ(2048u, info->atx[0]);
  EXPECT_EQ(3u, info->atx[1]);
  EXPECT_EQ(7u, info->atx[2]);
  ASSERT_EQ(1, info->venc_valid);
  EXPECT_EQ(640, info->venc.width);
  EXPECT_EQ(100u, info->venc.encoded);
  EXPECT_EQ(800u, info->venc.target_kbps);
  EXPECT_EQ(0.0f, info->venc.fps) << "no time has passed on the first poll";
  ASSERT_EQ(1u, info->peer_cnt);
  EXPECT_STREQ("p", info->peers[0].user_id);
  EXPECT_STREQ("s", info->peers[0].service_id);
  EXPECT_EQ(10u, info->peers[0].decoded);
  EXPECT_EQ(0.0f, info->peers[0].fps);
  EXPECT_EQ(102400u, info->peers[0].rtp_bps);

  // One second later on the test clock: the frames of that second.
  kdispatch_testclock_advance(1000000000ull);
  venc.u.tx.encoded = 130;
  SetMon(vtx, venc);
  vdec.u.rx.decoded = 25;
  SetMon(prx, vdec);
  info = Poll();
  ASSERT_NE(nullptr, info);
  EXPECT_FLOAT_EQ(30.0f, info->venc.fps);
  EXPECT_FLOAT_EQ(15.0f, info->peers[0].fps);
  char text[4096];
  ASSERT_GT(sonavi_dbg_mon_format(text, sizeof(text), info), 0);
  EXPECT_NE(nullptr, strstr(text, "[v.enc] 640x480, layer2 target=800kbps \n  fps:30.0, frm: en=130"));

  // No encoder block without the video send stream.
  State(vtx, MRL_STREAM_STATE_STOPPED);
  info = Poll();
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(0, info->venc_valid);
}

TEST_F(DbgMon, AtMost64PeersAreReported) {
  for (int i = 0; i < 65; ++i) {
    const std::string uid = "peer" + std::to_string(i);
    OnCbq([&] { sonavi_comm_add_peer(comm_, uid.c_str(), "s", 3); });
    mrl_stream_t* rx = From(MRL_MEDIA_VIDEO, uid.c_str(), "s", false);
    ASSERT_NE(nullptr, rx);
    State(rx, MRL_STREAM_STATE_STARTED);
  }
  sonavi_dbg_mon_info_t* info = Poll();
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(64u, info->peer_cnt);
}

TEST_F(DbgMon, NoRecordWhileTheMonitorIsOffOrAfterTheDisconnection) {
  ASSERT_NE(nullptr, Poll());
  LoadConfig("# no monitor interval\n");
  EXPECT_EQ(nullptr, Poll());
  LoadConfig("--dbg-mon-intv-ms=500\n");
  ASSERT_NE(nullptr, Poll());
  comm_->disconnected = 1;
  EXPECT_EQ(nullptr, Poll());
}

}  // namespace
