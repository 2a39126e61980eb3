// Video media data between device threads and the call's streams: the video
// and screen puts with the I420 size over the call's real video and
// presentation send streams (on the media engine's stream doubles), and the
// received frames. The audio paths run over the real audio streams
// (sonavi_comm_media_audio_test.cpp).
#include "sdk/core/sonavi_comm_media_data.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream_int.h"
#include "callengine/stream/mrl_stream_video.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/tests/osm_test_wait.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_media_deps.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "sdk/core/testing/sonavi_test_owner.h"
#include "sdk/core/tests/sonavi_presn_tx.h"

namespace {

// Puts pictures into one comm and hands it received frames, then compares results, counters and
// what arrived at the far end. The fixture builds the comm, a work queue and a config for each
// test, and keeps its own reference to each stream it makes so a test can take a stream off the
// comm and put it back. Sent pictures go from the comm through a send stream into the media
// engine's double, which records them; received frames are built by hand and passed straight to
// the comm's entry points. Streams are opened, started and closed on the work queue, and the
// queues are drained before the comm is released.
void nothing(void*) {}

class MediaData : public ::testing::Test {
 protected:
  // The doubles outlive a single test, so they are reset before use. The fatal checks end the
  // setup at the first piece that can't be made, because later steps and the tests use these
  // pointers without checking them again.
  void SetUp() override {
    sonavi_test_log_start();
    sonavi_test_log_clear();
    sonavi_man_double_reset();
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t p{};
    p.base_path = "/tmp";
    ASSERT_TRUE(sonavi_init(&p));
    sonavi_comm_init_args_t a{};
    a.my_userid = "me";
    a.my_svc_id = "svc";
    a.peer_userid = "you";
    a.peer_svc_id = "svc";
    comm_ = sonavi_test_owner_create(&a);
    ASSERT_NE(nullptr, comm_);
    comm_->in_use = 1;
    ASSERT_NE(nullptr, mrl_cir_double_engine());
    mrl_cir_double_reset();
    mrl_cir_double_accept_ctrls({0x1001});
    wq_ = osm_workqueue_create(nullptr, "mdata-wq", 1);
    config_ = mrl_config_create("mdata-test");
    ASSERT_NE(nullptr, wq_);
    ASSERT_NE(nullptr, config_);
    mrl_config_set_accnet(config_, 1);
  }
  void TearDown() override {
    // The comm lets go of both streams before they are closed, so a put can no longer find a
    // closing stream through it. The streams themselves stay alive on the references in streams_.
    sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_VID_TX, nullptr);
    sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_PRESN_TX, nullptr);
    for (mrl_stream_t* s : streams_) {
      // The close runs on the queue the stream was created with and has finished when the call
      // returns; only then is the fixture's own reference given back.
      sonavi_test_on_wq(wq_, [&] { mrl_stream_close(s, 0); });
      mrl_stream_release(s);
    }
    // An empty step flushes what the closes left on the work queue, since that may in turn post to
    // the callback queue drained next. The callback queue is synced three times so that callbacks
    // which queue further callbacks get their turn while the comm still exists.
    sonavi_test_on_wq(wq_, [] {});
    for (int i = 0; i < 3; ++i) osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
    sonavi_test_owner_release(comm_);
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
    mrl_cir_double_set_input_result(0);
    mrl_cir_double_reset();
    sonavi_deinit();
  }
  // A started presentation send stream, now the comm's.
  mrl_stream_t* ScreenStream() {
    mrl_stream_t* s = sonavi_test_presn_tx(wq_, config_);
    // Each call makes a new stream. An earlier one stays open in this list until TearDown, even
    // after the comm has been given its successor.
    if (s) streams_.push_back(s);
    // A null stream is passed on too, so after a failed creation the comm has no screen stream
    // rather than the previous one.
    sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_PRESN_TX, s);
    return s;
  }
  // The call's real video send stream over the media engine's stream
  // double, started, at the core's clock rate (microseconds) and 30 fps.
  mrl_stream_t* VideoSend() {
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_VIDEO;
    p.src_userid = "me";
    p.dst_userid = "you";
    p.dir = MRL_DIR_SEND;
    p.config = config_;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = wq_;
    // The clock rate makes one tick a microsecond, so at 30 fps a frame is due about every 33333
    // ticks.
    mrl_stream_t* s = mrl_stream_video_create(&p, 1000000, nullptr, nullptr);
    if (!s) return nullptr;
    // Recorded before the open, so that a stream which fails to open or start is still closed and
    // released in TearDown.
    streams_.push_back(s);
    mrl_stream_open_param_t op{};
    op.codec = 3;
    op.srcid = 77;
    op.pt = 100;
    op.target_kbps = 800;
    op.extra[1] = 30;
    op.extra[2] = 3;
    bool ok = false;
    // Start is tried only if the open succeeded. Its true result is not yet the started state,
    // which is why the state is polled below before the comm gets the stream; otherwise the first
    // put could meet a stream still starting.
    sonavi_test_on_wq(wq_, [&] { ok = mrl_stream_open(s, &op, false) && mrl_stream_start(s); });
    if (!ok || !WaitFor([&] { return mrl_stream_get_state(s) == MRL_STREAM_STATE_STARTED; })) return nullptr;
    sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_VID_TX, s);
    return s;
  }
  sonavi_comm_t* comm_ = nullptr;
  osm_workqueue_t* wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  std::vector<mrl_stream_t*> streams_;  // closed and released at the end
};

// ---- video and screen puts ------------------------------------------------------

TEST_F(MediaData, I420SizeCoversOddSizes) {
  struct Case {
    int32_t w, h;
    uint64_t want;
  };
  // Odd sides round up in the two chroma planes: 641x481 is 308321 luma bytes plus twice 321 * 241
  // = 77361, in all 463043. 3x3 is 9 + 2 * 4 = 17. A zero or negative side gives 0, also when only
  // one of the two is negative.
  const Case cases[] = {{640, 480, 460800}, {641, 481, 463043}, {1, 1, 3},     {3, 3, 17},         {2, 2, 6},
                        {1920, 1080, 3110400}, {0, 480, 0},     {640, 0, 0},  {-2, 4, 0},         {4, -2, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.want, sonavi_i420_frame_size(c.w, c.h)) << c.w << "x" << c.h;
}

// Video puts reach the call's real video send stream: its regulator paces
// them, its checks and the media engine's answer decide the result, and the
// frame the media engine's input gets carries the core's size and rotation.
TEST_F(MediaData, VideoPutsAsATable) {
  // want_result is the byte count of the picture when it was taken and 0 otherwise. It is separate
  // from want_sent because a frame the engine refuses has still reached it: result 0, yet one more
  // recorded input.
  struct Case {
    const char* name;
    bool with_stream;
    int64_t step;  // ticks (us) after the previous put
    bool engine_takes;
    int32_t w, h, rotation;
    bool with_data;
    int32_t want_result;
    bool want_sent;  // the frame reached the media engine
    uint32_t want_rotation;
  };
  // The rows share one stream and a tick that keeps growing, so their order matters. A step of
  // 40000 is longer than the 33333 ticks between frames at 30 fps; the step of 1 follows an
  // accepted frame and is held back. 65536x65536 would need 6442450944 bytes, more than an int32_t
  // result can express.
  const Case cases[] = {
      {"640x480", true, 40000, true, 640, 480, 1, true, 460800, true, 1},
      {"odd 641x481", true, 40000, true, 641, 481, 3, true, 463043, true, 3},
      {"not ready at the tick", true, 1, true, 640, 480, 0, true, 0, false, 0},
      {"the media engine refuses", true, 40000, false, 640, 480, 0, true, 0, true, 0},
      {"no send stream", false, 40000, true, 640, 480, 0, true, 0, false, 0},
      {"zero width", true, 40000, true, 0, 480, 0, true, 0, false, 0},
      {"negative height", true, 40000, true, 640, -480, 0, true, 0, false, 0},
      {"no data", true, 40000, true, 640, 480, 0, false, 0, false, 0},
      {"rotation out of range", true, 40000, true, 2, 2, 9, true, 6, true, 0},
      {"size beyond a signed count", true, 40000, true, 65536, 65536, 0, true, 0, false, 0},
  };
  mrl_stream_t* vs = VideoSend();
  ASSERT_NE(nullptr, vs);
  // Large enough for each row that is sent, the biggest being 463043 bytes of 1382400. The
  // 65536x65536 row claims far more than the buffer holds, so it has to be refused before the
  // picture is read.
  std::vector<uint8_t> img(1280 * 720 * 3 / 2);
  int64_t tick = 1000;
  int32_t frames = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, because the row without a stream takes it off the comm and the next
    // one needs it back. The reference in streams_ keeps it alive in between.
    sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_VID_TX, c.with_stream ? vs : nullptr);
    mrl_cir_double_set_input_result(c.engine_takes ? 0 : -1);
    const int64_t cnt0 = comm_->vput_cnt.load();
    tick += c.step;
    const uint8_t* data = c.with_data ? img.data() : nullptr;
    EXPECT_EQ(c.want_result, sonavi_comm_put_video_data(comm_, tick, c.w, c.h, c.rotation, data));
    // Every video put counts and moves the last tick.
    EXPECT_EQ(1, comm_->vput_cnt.load() - cnt0);
    EXPECT_EQ(static_cast<uint64_t>(tick), comm_->vput_last_tick.load());
    if (c.want_sent) ++frames;
    // The double counts over the stream's whole life, so the comparison is with a running total: 2
    // after the first two rows, and still 2 after the put one tick later.
    EXPECT_TRUE(WaitFor([&] { return mrl_cir_double_input_frames(vs->cstrm) == frames; }));
    // Without a new frame the double's last input would still be that of an earlier row.
    if (!c.want_sent) continue;
    const MrlCirInputFrame in = mrl_cir_double_last_input(vs->cstrm);
    EXPECT_EQ(static_cast<uint32_t>(c.w), in.width);
    EXPECT_EQ(static_cast<uint32_t>(c.h), in.height);
    EXPECT_EQ(c.want_rotation, in.rotation);
    EXPECT_EQ(sonavi_i420_frame_size(c.w, c.h), in.payload_len);
    EXPECT_EQ(0, in.user_data_len);
    EXPECT_EQ(tick * 1000, in.media_time);  // microseconds to nanoseconds
  }
  mrl_cir_double_set_input_result(0);
  // The first video tick stays the first put's.
  EXPECT_EQ(1000u + 40000u, comm_->vput_first_tick.load());
}

// Screen puts reach the call's real presentation send stream: its regulator
// paces them, and the media engine's input gets the picture at the tick's
// time in nanoseconds.
TEST_F(MediaData, ScreenPutsAsATable) {
  struct Case {
    const char* name;
    bool with_stream;
    bool available;
    bool sends;
    int32_t w, h, rotation;
    bool with_data;
    int32_t want_result;
    bool want_sent;
    uint32_t want_rotation;
  };
  // 40000x40000 is the less obvious overflow: the luma plane of 1600000000 bytes fits a signed
  // 32-bit count, but the full 2400000000 bytes do not.
  const Case cases[] = {
      {"screen size beyond a signed count", true, true, true, 40000, 40000, 0, true, 0, false, 0},
      {"screen 1280x720", true, true, true, 1280, 720, 2, true, 1382400, true, 2},
      {"screen odd 641x481", true, true, true, 641, 481, 0, true, 463043, true, 0},
      {"screen not ready", true, false, true, 640, 480, 0, true, 0, false, 0},
      {"screen refused", true, true, false, 640, 480, 0, true, 0, true, 0},
      {"no presentation stream", false, true, true, 640, 480, 0, true, 0, false, 0},
      {"screen zero height", true, true, true, 640, 0, 0, true, 0, false, 0},
  };
  std::vector<uint8_t> img(1280 * 720 * 3 / 2);
  int64_t tick = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stream for each row has no previous frame to pace against, so a row is held back only
    // if it sends an early frame itself.
    mrl_stream_t* screen = c.with_stream ? ScreenStream() : nullptr;
    if (c.with_stream) {
      ASSERT_NE(nullptr, screen);
    } else {
      sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_PRESN_TX, nullptr);
    }
    const int64_t cnt0 = comm_->vput_cnt.load();
    tick += 33333;
    if (screen && !c.available) {
      // A frame just before holds the next one back (30 fps).
      mrl_presn_frm_t early{};
      early.data = img.data();
      early.size = 6;
      early.width = early.height = 2;
      // 1000 microseconds before the row's own put, well inside the 33333 between frames, so the
      // regulator has to hold that put back.
      early.timestamp = tick - 1000;
      ASSERT_TRUE(mrl_stream_presn_send(screen, &early));
    }
    // Read after the early frame, so that the difference below counts the row's own put alone.
    const int32_t inputs0 = screen ? mrl_cir_double_input_frames(screen->cstrm) : 0;
    mrl_cir_double_set_input_result(c.sends ? 0 : -100);
    const uint8_t* data = c.with_data ? img.data() : nullptr;
    const int32_t got = sonavi_comm_put_screen_sharing_data(comm_, tick, c.w, c.h, c.rotation, data);
    // The answer stays set in the double until changed. Going back to acceptance here keeps a
    // refusal from hitting the early frame of a later row.
    mrl_cir_double_set_input_result(0);
    EXPECT_EQ(c.want_result, got);
    // Screen puts never count as video puts.
    EXPECT_EQ(0, comm_->vput_cnt.load() - cnt0);
    if (!screen) continue;
    EXPECT_EQ(c.want_sent ? 1 : 0, mrl_cir_double_input_frames(screen->cstrm) - inputs0);
    if (!c.want_sent) continue;
    const MrlCirInputFrame in = mrl_cir_double_last_input(screen->cstrm);
    EXPECT_EQ(sonavi_i420_frame_size(c.w, c.h), in.payload_len);
    EXPECT_EQ(static_cast<uint32_t>(c.w), in.width);
    EXPECT_EQ(static_cast<uint32_t>(c.h), in.height);
    EXPECT_EQ(c.want_rotation, in.rotation);
    EXPECT_EQ(tick * 1000, in.media_time);
  }
}

// ---- received frames -----------------------------------------------------------

// A received 2x2 frame of either kind over `image` (6 bytes).
template <class Frame>
Frame received_frame(uint8_t* image) {
  // Fields not set here stay zero or null, such as the names and the rotation, and tests fill in
  // what they need. The size is 2x2 in I420: 4 luma bytes and 1 for each chroma plane.
  Frame f{};
  f.data = image;
  f.size = 6;
  f.width = 2;
  f.height = 2;
  return f;
}

// Keeps a copy of each parameter struct, as the handler is only lent a pointer to it. The copy is
// shallow: image and texts still point where the comm's struct pointed.
struct Got {
  std::vector<sonavi_video_param_t> params;
  void* user = nullptr;
};

void on_frame(void* user, sonavi_video_param_t* p) {
  auto* g = static_cast<Got*>(user);
  g->params.push_back(*p);
  g->user = user;
}

TEST_F(MediaData, ReceivedFramesReachTheHandlersWithTheirSourceFields) {
  Got vid, scr;
  uint8_t image[6] = {};
  mrl_recv_vidfrm_t vf = received_frame<mrl_recv_vidfrm_t>(image);
  vf.src_userid = "peer";
  vf.src_svcid = "psvc";
  vf.chan_name = "team-a";
  vf.tagged_chan_name = "tagged-a";
  mrl_recv_presn_frm_t pf = received_frame<mrl_recv_presn_frm_t>(image);
  pf.src_userid = "peer";
  pf.src_svcid = "psvc";
  // Without handlers nothing happens.
  sonavi_comm_handler_rx_video_frame(comm_, &vf);
  sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf);
  // A frame dropped for lack of a handler must not start the video clock, from which later
  // timestamps are counted.
  EXPECT_EQ(0u, comm_->vfrm_first_ns.load());
  ASSERT_TRUE(sonavi_comm_set_vfrm_handler(comm_, &vid, on_frame));
  ASSERT_TRUE(sonavi_comm_set_pfrm_handler(comm_, &scr, on_frame));
  // 4, 5 and 77 lie outside the four known codes and have to arrive as 0, with the frame still
  // delivered.
  const uint32_t rotations[] = {0, 1, 2, 3, 4, 5, 77};
  for (uint32_t r : rotations) {
    vf.rotation = r;
    pf.rotation = r;
    sonavi_comm_handler_rx_video_frame(comm_, &vf);
    sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf);
  }
  ASSERT_EQ(7u, vid.params.size());
  ASSERT_EQ(7u, scr.params.size());
  EXPECT_EQ(&vid, vid.user);
  EXPECT_EQ(&scr, scr.user);
  for (size_t i = 0; i < 7; ++i) {
    const uint32_t want_rot = rotations[i] <= 3 ? rotations[i] : 0;
    const sonavi_video_param_t& v = vid.params[i];
    EXPECT_EQ(2u, v.width);
    EXPECT_EQ(2u, v.height);
    EXPECT_STREQ("peer", v.user_id);
    EXPECT_STREQ("psvc", v.service_id);
    // This compares pointers, not text: the channel names are handed through as they came in the
    // frame, while the user and service ids above are compared by content.
    EXPECT_EQ(vf.chan_name, v.subgrp_name);
    EXPECT_EQ(vf.tagged_chan_name, v.tagged_subgrp_name);
    EXPECT_EQ(want_rot, v.rotation);
    EXPECT_EQ(image, v.image);
    EXPECT_EQ(1000000u, v.clock_rate);
    const sonavi_video_param_t& s = scr.params[i];
    EXPECT_STREQ("peer", s.user_id);
    EXPECT_STREQ("psvc", s.service_id);
    EXPECT_EQ(nullptr, s.subgrp_name);
    EXPECT_EQ(nullptr, s.tagged_subgrp_name);
    EXPECT_EQ(want_rot, s.rotation);
    EXPECT_EQ(image, s.image);
    EXPECT_EQ(1000000u, s.clock_rate);
  }
  // After the handlers are cleared, frames are dropped.
  sonavi_comm_reset_vfrm_handler(comm_);
  sonavi_comm_reset_pfrm_handler(comm_);
  sonavi_comm_handler_rx_video_frame(comm_, &vf);
  sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf);
  EXPECT_EQ(7u, vid.params.size());
  EXPECT_EQ(7u, scr.params.size());
}

// A frame handler that stays in its call until told to return.
struct Held {
  // The three flags run in order: the handler sets entered, the test sets go, the handler sets
  // returned. They are atomic because different threads write and read them.
  std::atomic<bool> entered{false};
  std::atomic<bool> go{false};
  std::atomic<bool> returned{false};
};

void on_held_frame(void* user, sonavi_video_param_t*) {
  auto* h = static_cast<Held*>(user);
  h->entered = true;
  while (!h->go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Written as the handler's last step, so a clearing that really waited finds it true.
  h->returned = true;
}

// The owner may let go of the handler's user pointer once the clearing
// returns: the clearing waits for a frame still inside the handler.
TEST_F(MediaData, ClearingAFrameHandlerWaitsForTheFrameInFlight) {
  uint8_t image[6] = {};
  mrl_recv_vidfrm_t vf = received_frame<mrl_recv_vidfrm_t>(image);
  mrl_recv_presn_frm_t pf = received_frame<mrl_recv_presn_frm_t>(image);
  // Video and screen share go through the same steps by way of these pointers. deliver is a
  // std::function because it captures the fixture and the local frames.
  struct Kind {
    const char* name;
    bool (*set)(sonavi_comm_t*, void*, sonavi_video_rx_cb);
    void (*reset)(sonavi_comm_t*);
    std::function<void()> deliver;
  };
  const Kind kinds[] = {
      {"video", sonavi_comm_set_vfrm_handler, sonavi_comm_reset_vfrm_handler,
       [&] { sonavi_comm_handler_rx_video_frame(comm_, &vf); }},
      {"screen share", sonavi_comm_set_pfrm_handler, sonavi_comm_reset_pfrm_handler,
       [&] { sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf); }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    // Lives on this loop's stack and serves as the handler's user pointer. That holds because the
    // handler is cleared and both threads are joined before the round ends.
    Held held;
    ASSERT_TRUE(k.set(comm_, &held, on_held_frame));
    std::thread frame(k.deliver);
    // Without this wait the clearing could run before the frame got into the handler, and there
    // would be nothing in flight to wait for.
    ASSERT_TRUE(WaitFor([&] { return held.entered.load(); }, 5000));
    std::atomic<bool> cleared{false};
    // Needs a thread of its own: the reset blocks until go is set, and this test's main thread is
    // the one that sets it.
    std::thread clearing([&] {
      k.reset(comm_);
      // The handler had returned before the clearing did.
      EXPECT_TRUE(held.returned.load());
      cleared = true;
    });
    // Gives a reset that does not wait the time to return and set cleared, which the next check
    // would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cleared.load());
    held.go = true;
    frame.join();
    clearing.join();
    EXPECT_TRUE(cleared.load());
  }
}

TEST_F(MediaData, ReceivedFrameTimestampsAreMicrosecondsAtMillisecondResolution) {
  // On before the first frame, since that frame fixes the start each stream's timestamps count
  // from.
  ASSERT_EQ(0, kdispatch_testclock_enable());
  Got vid, scr;
  ASSERT_TRUE(sonavi_comm_set_vfrm_handler(comm_, &vid, on_frame));
  ASSERT_TRUE(sonavi_comm_set_pfrm_handler(comm_, &scr, on_frame));
  uint8_t image[6] = {};
  mrl_recv_vidfrm_t vf{};
  vf.data = image;
  vf.width = 2;
  vf.height = 2;
  vf.src_userid = "peer";
  vf.src_svcid = "psvc";
  mrl_recv_presn_frm_t pf{};
  pf.data = image;
  pf.width = 2;
  pf.height = 2;
  pf.src_userid = "peer";
  pf.src_svcid = "psvc";
  sonavi_comm_handler_rx_video_frame(comm_, &vf);
  kdispatch_testclock_advance(7000000ull);  // the screen share starts 7 ms later
  sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf);
  // advance (ns from the first frame), wanted offset from the base in us
  const struct {
    // The advances add up, on top of the 7 ms already passed. 7 + 13 ms gives 20000; 999999 ns
    // more is still short of the next millisecond and stays at 20000; one more ns makes 21000;
    // 22.5 ms is cut to 22000.
    uint64_t advance_ns;
    uint64_t want_offset_us;
  } steps[] = {{13000000ull, 20000}, {999999ull, 20000}, {1ull, 21000}, {1500000ull, 22000}, {1000000000ull, 1022000}};
  for (const auto& s : steps) {
    kdispatch_testclock_advance(s.advance_ns);
    sonavi_comm_handler_rx_video_frame(comm_, &vf);
    sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf);
  }
  // Switched off before the fatal checks, which would leave the test early and keep the test clock
  // running for later tests.
  kdispatch_testclock_disable();
  ASSERT_EQ(6u, vid.params.size());
  ASSERT_EQ(6u, scr.params.size());
  // The first frame has no time elapsed, so its timestamp is the base itself. The base need not be
  // zero, only below 4096, which is why the later checks work with offsets.
  const uint64_t vbase = vid.params[0].timestamp;
  const uint64_t pbase = scr.params[0].timestamp;
  EXPECT_LT(vbase, 4096u);
  EXPECT_LT(pbase, 4096u);
  EXPECT_EQ(vbase, comm_->vfrm_ts_base.load());
  EXPECT_EQ(pbase, comm_->pfrm_ts_base.load());
  // Index 0 holds the base frame, so step i belongs to entry i + 1. Because the screen share began
  // a whole 7 ms later, both clocks cut at the same moments and its offset is simply 7000 less:
  // 13000, 13000, 14000, 15000, 1015000.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(vbase + steps[i].want_offset_us, vid.params[i + 1].timestamp) << i;
    // The screen share's clock started 7 ms after the video's.
    EXPECT_EQ(pbase + steps[i].want_offset_us - 7000, scr.params[i + 1].timestamp) << i;
  }
}

TEST_F(MediaData, RotationCodesKeepZeroToThree) {
  const struct {
    int64_t in;
    uint32_t want;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}, {1LL << 40, 0}};
  // One table serves both directions: 0 to 3 keep their value either way, and the other codes,
  // negative and very large ones included, become 0 rather than an error.
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, sonavi_video_rotation_from_mrl(c.in)) << c.in;
    EXPECT_EQ(c.want, sonavi_video_rotation_to_mrl(c.in)) << c.in;
  }
}

}  // namespace
