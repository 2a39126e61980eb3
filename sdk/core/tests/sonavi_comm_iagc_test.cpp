// The interactive gain control over the real audio send stream: the start
// through its states (waiting, duplicated, refused, running, failed), the
// recommendations, the hardware reports, and reports from another thread
// while the stream stops and the owner lets go.
#include "sdk/core/sonavi_comm_iagc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/tests/sonavi_comm_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

char* Tag(const char* tag) { return const_cast<char*>(tag); }

// The level handler's calls as "<type>:<level>".
std::mutex g_lv_mu;
std::vector<std::string> g_levels;
bool OnLevel(void*, sonavi_audio_hw_type_e type, float level) {
  std::lock_guard<std::mutex> g(g_lv_mu);
  g_levels.push_back(std::to_string(type) + ":" + std::to_string(level));
  return true;
}
std::vector<std::string> TakeLevels() {
  std::lock_guard<std::mutex> g(g_lv_mu);
  std::vector<std::string> out;
  out.swap(g_levels);
  return out;
}

class Iagc : public CommFixture {
 protected:
  void SetUp() override {
    CommFixture::SetUp();
    TakeLevels();
  }
  bool IagcStart(const char* tag) {
    return sonavi_comm_iagc_start(comm_, 0.5f, 0.25f, nullptr, OnLevel, Tag(tag), CommAnswers::On) == 1;
  }
  std::vector<std::string> Answers(size_t n) {
    WaitFor([&] {
      DrainAll();
      std::lock_guard<std::mutex> g(CommAnswers::Get().mu);
      return CommAnswers::Get().got.size() >= n;
    });
    return CommAnswers::Take();
  }
  mrl_stream_t* StartedSendStream() {
    mrl_stream_t* tx = Own(MRL_MEDIA_AUDIO);
    if (tx) State(tx, MRL_STREAM_STATE_STARTED);
    return tx;
  }
};

TEST_F(Iagc, SecondStartBeforeTheStreamReplacesTheFirst) {
  ASSERT_TRUE(IagcStart("first"));
  ASSERT_TRUE(IagcStart("second"));
  EXPECT_EQ(std::vector<std::string>{"first=0"}, Answers(1));
  EXPECT_EQ(sonavi_test_log_count("processing async result for (duplicated iagc-start)"), 1);
  EXPECT_TRUE(IagcPending());
  // No IAGC runs yet: a hardware report is refused.
  EXPECT_EQ(0, sonavi_comm_iagc_inform_hw_level(comm_, SONAVI_AUDIO_HW_TYPE_MIC, 0.5f, Tag("hw"), CommAnswers::On));

  mrl_stream_t* tx = StartedSendStream();
  ASSERT_NE(nullptr, tx);
  EXPECT_EQ(std::vector<std::string>{"second=1"}, Answers(1));
  EXPECT_FALSE(IagcPending());
  ASSERT_NE(nullptr, comm_->iagc);

  // Running: a further start is refused, reports reach the stream.
  ASSERT_TRUE(IagcStart("third"));
  EXPECT_EQ(std::vector<std::string>{"third=0"}, Answers(1));
  EXPECT_EQ(sonavi_test_log_count("processing async result for (iagc-start-not-valid-state)"), 1);
  EXPECT_EQ(1, sonavi_comm_iagc_inform_hw_level(comm_, SONAVI_AUDIO_HW_TYPE_SPK, 0.75f, Tag("hw"), CommAnswers::On));
  EXPECT_EQ(std::vector<std::string>{"hw=1"}, Answers(1));
  EXPECT_EQ(sonavi_test_log_count("_cb_vqe_completion() iagc-inform-hw-lv  result=OK"), 1);
}

TEST_F(Iagc, FailedEngineStartLeavesRoomForANewStart) {
  mrl_stream_t* tx = StartedSendStream();
  ASSERT_NE(nullptr, tx);
  mrl_cir_double_set_ctrl_result(CIR_ERROR);
  ASSERT_TRUE(IagcStart("refused"));
  EXPECT_EQ(std::vector<std::string>{"refused=0"}, Answers(1));
  EXPECT_EQ(nullptr, comm_->iagc);
  mrl_cir_double_set_ctrl_result(0);
  // The record is gone, so the core asks the engine again (whose gain
  // control on this stream counts as started and refuses).
  ASSERT_TRUE(IagcStart("again"));
  EXPECT_EQ(std::vector<std::string>{"again=0"}, Answers(1));
  EXPECT_EQ(sonavi_test_log_count("processing async result for (iagc-start)"), 1);
  EXPECT_EQ(sonavi_test_log_count("not valid state."), 0);
  EXPECT_EQ(nullptr, comm_->iagc);
  // On the next audio send stream the start runs.
  State(tx, MRL_STREAM_STATE_STOPPED);
  ASSERT_NE(nullptr, StartedSendStream());
  ASSERT_TRUE(IagcStart("next"));
  EXPECT_EQ(std::vector<std::string>{"next=1"}, Answers(1));
  EXPECT_NE(nullptr, comm_->iagc);
}

TEST_F(Iagc, StreamStopBeforeTheEnginesAnswerAnswersTheStartOnce) {
  mrl_stream_t* tx = StartedSendStream();
  ASSERT_NE(nullptr, tx);
  // Hold the stream's queue so that the engine's start cannot complete.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto* held = new std::shared_future<void>(gate);
  osm_workqueue_async(
      wq_,
      [](void* a) {
        auto* f = static_cast<std::shared_future<void>*>(a);
        f->wait();
        delete f;
      },
      held);
  ASSERT_TRUE(IagcStart("start"));
  OnCbq([] {});
  ASSERT_NE(nullptr, comm_->iagc);
  OnCbq([&] {
    mrl_call_mevt_data_t* m = mrl_call_mevt_data_create(call_, MRL_MEDIA_AUDIO, MRL_CALL_MEVT_STREAM_STATE_CHANGED);
    mrl_call_mevt_data_set_stream(m, tx);
    mrl_call_mevt_data_set_stream_state(m, MRL_STREAM_STATE_STOPPED);
    sonavi_comm_handler_mevent(comm_, m);
    mrl_call_mevt_data_release(m);
  });
  release.set_value();
  EXPECT_EQ(std::vector<std::string>{"start=0"}, Answers(1));
  DrainAll();
  EXPECT_TRUE(CommAnswers::Take().empty()) << "the engine's late answer goes nowhere";
}

TEST_F(Iagc, RecommendationsReachTheLevelHandlerUntilTheDisconnection) {
  mrl_stream_t* tx = StartedSendStream();
  ASSERT_TRUE(IagcStart("start"));
  ASSERT_EQ(std::vector<std::string>{"start=1"}, Answers(1));
  OnCbq([&] {
    _cb_iagc_recommend_lv(tx, MRL_AUDIO_HW_TYPE_SPK, 0.75f, comm_);
    _cb_iagc_recommend_lv(tx, MRL_AUDIO_HW_TYPE_MIC, 0.5f, comm_);
    _cb_iagc_recommend_lv(tx, 9, 0.5f, comm_);  // not a hardware type
    comm_->disconnected = 1;
    _cb_iagc_recommend_lv(tx, MRL_AUDIO_HW_TYPE_MIC, 0.25f, comm_);
  });
  const std::vector<std::string> want = {"2:0.750000", "1:0.500000", "0:0.500000"};
  EXPECT_EQ(want, TakeLevels());
  EXPECT_EQ(sonavi_test_log_count("_cb_iagc_recommend_lv() hw-type:SPK  recommended-lv:0.750000"), 1);
}

TEST_F(Iagc, ReportsFromAnotherThreadWhileTheStreamStopsAndTheOwnerLetsGo) {
  mrl_stream_t* tx = StartedSendStream();
  ASSERT_TRUE(IagcStart("start"));
  ASSERT_EQ(std::vector<std::string>{"start=1"}, Answers(1));
  // The device thread holds the owner as the Windows interface does.
  ASSERT_TRUE(osm_obj_retain(comm_, "device", __FILE__, __LINE__));
  sonavi_comm_t* comm = comm_;
  std::atomic<int> accepted{0};
  std::atomic<bool> go{false};
  std::thread device([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
      accepted += sonavi_comm_iagc_inform_hw_level(comm, SONAVI_AUDIO_HW_TYPE_MIC, 0.5f, Tag("hw"), CommAnswers::On);
    }
    osm_obj_release(comm, "device", __FILE__, __LINE__);
  });
  go = true;
  State(tx, MRL_STREAM_STATE_STOPPED);
  sonavi_test_owner_release(comm_);
  comm_ = nullptr;
  device.join();
  DrainAll();
  // Every accepted report was answered once, and nothing else.
  const std::vector<std::string> got = CommAnswers::Take();
  EXPECT_EQ(static_cast<size_t>(accepted.load()), got.size());
  for (const std::string& a : got) EXPECT_EQ("hw=1", a);
}

}  // namespace
