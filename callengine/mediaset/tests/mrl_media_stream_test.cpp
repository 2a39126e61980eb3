// Media sets over the real stream base (the real audio and video streams,
// the presentation kind's stand-in, the media-engine streams the factory
// double): received
// START and RESUME keep a pause the local user made; an audio set pairs its
// real streams and hands hardware-loudness changes to them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mchan.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/stream/mrl_audio_vqe.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "callengine/testing/mrl_media_ctrl_standin.h"
#include "runtime/osm_array.h"
#include "runtime/osm_workqueue.h"

namespace {

// The fixture holds a video set with one send stream, source id 100, over the real stream code.
// SetUp adds the set to arr_ and opens it on wq_; tests then play the peer through Receive, act as
// the user through OnQueue, and read the stream's state once Settle has let follow-up work run. m_
// is borrowed from arr_ and is gone once the array is released, while tx_ is a reference the
// fixture must release itself.
class MediaStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(mrl_cir_double_engine(), nullptr);
    mrl_cir_double_reset();
    wq_ = osm_workqueue_create(nullptr, "mrc-wq", 1);
    config_ = mrl_config_create("mm-real");
    arr_ = osm_array_create(nullptr);
    mchan_ = mrl_call_mchan_create(nullptr, "mrl-mchan", wq_);
    mrl_media_param_t p{};
    p.sess_name = "V";
    p.kind = MRL_MEDIA_KIND_VIDEO;
    p.config = config_;
    p.call_value = mrl_cir_double_engine();
    p.call_value2 = 1;
    p.local_userid = "me";
    p.video.param = 1000000;  // the call's clock rate: microseconds
    OnQueue([&] {
      ASSERT_TRUE(mrl_media_arr_add_new(arr_, nullptr, wq_, &p));
      m_ = mrl_media_arr_find(arr_, MRL_MEDIA_KIND_VIDEO, 0);
      tx_ = mrl_media_create_stream(m_, "me", nullptr, "peer", nullptr, nullptr, 0);
      ASSERT_NE(tx_, nullptr);
      // The stream joins with its source id while the set is still closed, so it is the set's own
      // open that brings it to the OPEN state the first test starts from.
      ASSERT_TRUE(mrl_media_open_and_add_stream(m_, tx_, 100, 0, false));
      ASSERT_TRUE(mrl_media_open(m_, mchan_));
    });
    Settle();
  }
  void TearDown() override {
    // The set closes on its queue while the channel, config and queue still exist; the array,
    // which owns the set, goes next. The empty block after the stream's release lets work that
    // release queued run before the channel goes. The queue is released last because everything
    // above may still use it.
    OnQueue([&] { mrl_media_close(m_); });
    Settle();
    OnQueue([&] { osm_array_release(arr_); });
    Settle();
    mrl_stream_release(tx_);
    OnQueue([] {});
    mrl_call_mchan_release(mchan_);
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
  }
  void OnQueue(const std::function<void()>& fn) {
    // The work queue takes a plain function and one pointer, so a captureless lambda unpacks the
    // std::function from its address. Passing the address of a caller's temporary works only
    // because the call waits until the block has run.
    osm_workqueue_sync(
        wq_, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
        const_cast<std::function<void()>*>(&fn));
  }
  void Settle() {
    // One round asks each engine stream for its status and then waits for an empty block on wq_.
    // Rounds repeat so that work queued by one round still has a later one to run in.
    for (int i = 0; i < 5; ++i) {
      for (cir_stream_t* c : mrl_cir_double_streams()) (void)cir_stream_get_status(c);
      OnQueue([] {});
    }
  }
  MrlStrmCtrl Receive(uint32_t ctrl) {
    MrlStrmCtrl out;
    OnQueue([&] {
      mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_ctrl_create(nullptr);
      mrl_call_mcmmd_strm_ctrl_set_ctrl(cmd, ctrl);
      mrl_call_mcmmd_strm_ctrl_set_media_type(cmd, MRL_MEDIA_KIND_VIDEO);
      mrl_call_mcmmd_strm_ctrl_add_id(cmd, 100);
      // Handing over a response slot makes the command a request. The packet belongs to the
      // response, so its bytes are copied and parsed before the release. Without a response the
      // default-constructed record is returned.
      mrl_call_mcmmd_t* rsp = nullptr;
      mrl_media_arr_proc_mcmmd(arr_, cmd, &rsp);
      mrl_call_mcmmd_release(cmd);
      if (!rsp) return;
      uint32_t len = 0;
      const uint8_t* pkt = mrl_call_mcmmd_get_pkt(rsp, &len);
      out = mrl_standin_parse_strm_ctrl(std::vector<uint8_t>(pkt, pkt + len));
      mrl_call_mcmmd_release(rsp);
    });
    Settle();
    return out;
  }

  osm_workqueue_t* wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  osm_array_t* arr_ = nullptr;
  mrl_call_mchan_t* mchan_ = nullptr;
  mrl_media_t* m_ = nullptr;
  mrl_stream_t* tx_ = nullptr;
};

TEST_F(MediaStreamTest, PeerStartAndResumeKeepALocalPause) {
  ASSERT_EQ(mrl_stream_get_state(tx_), MRL_STREAM_STATE_OPEN);
  OnQueue([&] { mrl_stream_pause(tx_, 7, true); });  // the user paused the camera before the start
  MrlStrmCtrl rsp = Receive(1);
  EXPECT_EQ(rsp.ids, std::vector<uint32_t>{100});
  EXPECT_EQ(rsp.reason, 0u);
  EXPECT_EQ(mrl_stream_get_state(tx_), MRL_STREAM_STATE_STARTED);
  EXPECT_EQ(mrl_stream_get_paused(tx_), 1) << "started, still paused";
  EXPECT_EQ(mrl_stream_get_local_paused(tx_), 1);
  // Control 4 is RESUME. The id is still echoed, so the refusal shows only in the reason, 203 here
  // against 0 for the START.
  rsp = Receive(4);
  EXPECT_EQ(rsp.ids, std::vector<uint32_t>{100});
  EXPECT_EQ(rsp.reason, 203u);
  EXPECT_EQ(mrl_stream_get_paused(tx_), 1) << "the peer cannot resume it";
  // A peer's PAUSE on top of it leaves it the user's.
  Receive(3);
  EXPECT_EQ(mrl_stream_get_local_paused(tx_), 1);
  // Once the user resumed, a pause by the peer is resumed by the peer.
  OnQueue([&] { mrl_stream_resume(tx_, 0); });
  Settle();
  ASSERT_EQ(mrl_stream_get_paused(tx_), 0);
  Receive(3);
  EXPECT_EQ(mrl_stream_get_paused(tx_), 1);
  EXPECT_EQ(mrl_stream_get_local_paused(tx_), 0);
  rsp = Receive(4);
  EXPECT_EQ(rsp.reason, 0u);
  EXPECT_EQ(mrl_stream_get_paused(tx_), 0);
}

TEST_F(MediaStreamTest, AudioSetPairsAndInformsTheRealAudioStreams) {
  mrl_media_param_t p{};
  p.sess_name = "A";
  p.kind = MRL_MEDIA_KIND_AUDIO;
  p.config = config_;
  p.call_value = mrl_cir_double_engine();
  p.call_value2 = 1;
  p.local_userid = "me";
  mrl_media_t* am = nullptr;
  mrl_stream_t* atx = nullptr;
  mrl_stream_t* arx = nullptr;
  OnQueue([&] {
    ASSERT_TRUE(mrl_media_arr_add_new(arr_, nullptr, wq_, &p));
    am = mrl_media_arr_find(arr_, MRL_MEDIA_KIND_AUDIO, 0);
    ASSERT_NE(am, nullptr);
    atx = mrl_media_create_stream(am, "me", nullptr, "peer", nullptr, nullptr, 0);
    arx = mrl_media_create_stream(am, "peer", nullptr, "me", nullptr, nullptr, 0);
    ASSERT_NE(atx, nullptr);
    ASSERT_NE(arx, nullptr);
    ASSERT_TRUE(mrl_media_open_and_add_stream(am, atx, 300, 0, false));
    ASSERT_TRUE(mrl_media_open_and_add_stream(am, arx, 400, 0, false));
    ASSERT_TRUE(mrl_media_open(am, mchan_));
  });
  Settle();
  // A fatal assertion inside a queued block leaves only that block, so both pointers are checked
  // again before the test uses them.
  ASSERT_NE(atx, nullptr);
  ASSERT_NE(arx, nullptr);
  EXPECT_EQ(mrl_stream_get_dir(atx), 1u);
  EXPECT_EQ(mrl_stream_get_dir(arx), 2u);
  bool ok = false;
  OnQueue([&] {
    // Pairing comes first, then the loudness change; the 3 covers both directions, as the checks
    // on both streams' vqe below show.
    mrl_media_pair_audio_streams(am);
    ok = mrl_media_audio_notify_hw_loudness(am, 3, MRL_AUDIO_HW_LOUDNESS_LOUD, false);
  });
  EXPECT_TRUE(ok);
  int pairs = 0;
  // The engine double logs its calls with integer arguments, so the partner is recognised by its
  // handle cast to intptr_t. Exactly one match means the pair was made once and with the right
  // receive stream.
  for (const MrlCirAudioCall& c : mrl_cir_double_audio_calls(mrl_stream_get_cir_stream(atx)))
    if (c.fn == "tx_make_pair" && c.args.at(0) == reinterpret_cast<intptr_t>(mrl_stream_get_cir_stream(arx))) ++pairs;
  EXPECT_EQ(pairs, 1);
  OnQueue([&] {
    EXPECT_EQ(mrl_audio_vqe_get_loudness(_mrl_audio(atx)->vqe), MRL_AUDIO_HW_LOUDNESS_LOUD);
    EXPECT_EQ(mrl_audio_vqe_get_loudness(_mrl_audio(arx)->vqe), MRL_AUDIO_HW_LOUDNESS_LOUD);
    mrl_media_close(am);
  });
  Settle();
  mrl_stream_release(atx);
  mrl_stream_release(arx);
}

}  // namespace
