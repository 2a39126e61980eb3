// Test fixture of the audio streams over the media-engine stream doubles:
// create, open and start on the stream's work queue, events and completions
// collected for the test.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_wait.h"

// Completion results in arrival order.
struct AudioResults {
  // ud is the AudioResults given with the request and has to outlive the callback, which may
  // arrive on another thread than the test's.
  static void On(int32_t r, void* ud) {
    auto* self = static_cast<AudioResults*>(ud);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back(r);
    self->cv.notify_all();
  }
  // Returns a copy of what has arrived once there are at least n results or the time is up. A
  // timeout raises no failure here; the shorter list makes the caller's comparison fail.
  std::vector<int32_t> Wait(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
    return got;
  }
  std::vector<int32_t> Now() {
    std::lock_guard<std::mutex> g(mu);
    return got;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int32_t> got;
};

// Holds the events of all streams a test makes, since they share one collector. There is nothing
// to wait on, so a test drains the queue before reading.
struct AudioEvents {
  static void On(mrl_stream_evt_t* e) {
    auto* self = static_cast<AudioEvents*>(e->user_data);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back({e->evt, e->data.gap_ms});
  }
  struct Evt {
    uint32_t evt;
    int64_t gap_ms;
  };
  std::vector<Evt> Of(uint32_t evt) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Evt> out;
    for (const Evt& e : got)
      if (e.evt == evt) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    got.clear();
  }
  std::mutex mu;
  std::vector<Evt> got;
};

class AudioFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, mrl_cir_double_engine());
    mrl_cir_double_reset();
    mrl_cir_double_accept_ctrls({0x1002, 0x1003, 0x1009, 0x1000A, 0x1000B, 0x1000F, 0x10010, 0x10011});
    wq_ = osm_workqueue_create(nullptr, "astrm-wq", 1);
    config_ = mrl_config_create("astrm-test");
    ASSERT_NE(nullptr, wq_);
    ASSERT_NE(nullptr, config_);
    mrl_config_set_accnet(config_, 1);
  }
  void TearDown() override {
    // Closes on the queue, then drops the test's reference. A test that releases a stream itself
    // also has to take it out of streams_, or it would be released twice.
    for (mrl_stream_t* s : streams_) {
      Run([&] { mrl_stream_close(s, 0); });
      mrl_stream_release(s);
    }
    // Tasks posted by the close and release calls run while the config and the queue still exist;
    // releasing either first would pull it away from under them.
    Drain();
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
  }
  template <typename F>
  void Run(F fn) {
    // Passing the address of the local fn works only because the sync call returns after the task
    // has run; the lambda captures nothing, so it converts to a plain function pointer.
    osm_workqueue_sync(wq_, [](void* a) { (*static_cast<F*>(a))(); }, &fn);
  }
  // Lets every task posted so far run.
  void Drain() {
    Run([] {});
  }
  mrl_stream_t* Make(uint32_t dir, uint32_t variant = 0, uint32_t comm = MRL_CALL_COMM_TYPE_CALL) {
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_AUDIO;
    p.src_userid = "room";
    p.dst_userid = "me";
    p.dir = dir;
    p.config = config_;
    p.comm_type = comm;
    p.wq = wq_;
    p.evt_cb = AudioEvents::On;
    p.user_data = &events_;
    mrl_stream_t* s = mrl_stream_audio_create(&p, 3, 5, 0, variant);
    if (s) streams_.push_back(s);
    return s;
  }
  bool Open(mrl_stream_t* s, uint32_t target_kbps = 32) {
    mrl_stream_open_param_t op{};
    op.codec = 9;
    op.srcid = 4321;
    op.pt = 111;
    op.target_kbps = target_kbps;
    bool ok = false;
    Run([&] { ok = mrl_stream_open(s, &op, false); });
    return ok;
  }
  bool Start(mrl_stream_t* s) {
    bool ok = false;
    Run([&] { ok = mrl_stream_start(s); });
    // A successful start call does not mean STARTED yet, so the state is waited for, and not at
    // all when the call failed.
    return ok && WaitFor([&] { return mrl_stream_get_state(s) == MRL_STREAM_STATE_STARTED; });
  }
  mrl_stream_t* Started(uint32_t dir, uint32_t variant = 0) {
    mrl_stream_t* s = Make(dir, variant);
    // A stream that fails to open or start is still in streams_ from Make, so TearDown closes and
    // releases it.
    if (!s || !Open(s) || !Start(s)) return nullptr;
    return s;
  }
  std::vector<MrlCirAudioCall> CallsOf(mrl_stream_t* s, const std::string& fn) {
    std::vector<MrlCirAudioCall> out;
    for (const MrlCirAudioCall& c : mrl_cir_double_audio_calls(s->cstrm))
      if (c.fn == fn) out.push_back(c);
    return out;
  }
  std::vector<MrlCirCtrl> CtrlsOf(mrl_stream_t* s, uint32_t id) {
    std::vector<MrlCirCtrl> out;
    for (const MrlCirCtrl& k : mrl_cir_double_ctrls(s->cstrm))
      if (k.id == id) out.push_back(k);
    return out;
  }
  osm_workqueue_t* wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  std::vector<mrl_stream_t*> streams_;
  AudioEvents events_;
};
