// The video streams over the media-engine stream double: the send path's
// checks and pacing, the receive delivery with its bound and drop event, the
// received-resolution notification on the dispatch layer's test clock, the
// resolution-bitrate table, the channel change, the dropped-frame event and
// the choice of rate control at create.
#include "callengine/stream/mrl_stream_video.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_video_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "media/core/cir_event.h"
#include "media/core/cir_inst.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_priv.h"
#include "media/streams/cir_stream_video_tx.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

// Held as 64 bits so that the time-outs below are multiplied out in the clock's own width.
constexpr uint64_t kMs = static_cast<uint64_t>(OSM_NS_PER_MS);

// What the receive callback saw.
struct Received {
  // Only declared here: the definition casts the user data to Events, which has to be complete
  // first and itself contains a Received.
  static void On(void* frame, void* ud);
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return frames.size();
  }
  // The callback can run on a delivery queue while the test thread polls Count(), so both sides
  // take this lock.
  std::mutex mu;
  // Copies of the structs only. The pointers in them still lead to the frame's own strings, so the
  // callback copies those out while it runs and a test should compare the strings below instead.
  std::vector<mrl_recv_vidfrm_t> frames;
  std::string src_userid;
  std::string user_data;
  std::string chan_name;
};

struct Events {
  // For a channel change the event also carries an answer back: the request id written into the
  // event's data is what the stream then waits on. A value of -1 tells the stream that the request
  // was refused.
  static void On(mrl_stream_evt_t* e) {
    auto* self = static_cast<Events*>(e->user_data);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back(e->evt);
    if (e->evt == MRL_STREAM_EVT_REQ_CHAN_CHANGE) e->data.chan_chg.result = self->chan_req_id;
  }
  // Counts one kind of event over all streams of the test, since they share one Events as user
  // data.
  int Count(uint32_t evt) {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (uint32_t e : got) n += e == evt;
    return n;
  }
  std::mutex mu;
  std::vector<uint32_t> got;
  int32_t chan_req_id = 7;
  Received rx;  // the receive callback shares the stream's user data
};

// The stream passes its one user data pointer, the Events, to this callback too, so the Received
// is reached through it. Missing strings are stored as empty, and the user data is taken by its
// length instead of up to a zero byte.
void Received::On(void* frame, void* ud) {
  Received* self = &static_cast<Events*>(ud)->rx;
  const auto* f = static_cast<const mrl_recv_vidfrm_t*>(frame);
  std::lock_guard<std::mutex> g(self->mu);
  self->frames.push_back(*f);
  self->src_userid = f->src_userid ? f->src_userid : "";
  self->chan_name = f->chan_name ? f->chan_name : "";
  self->user_data.assign(static_cast<const char*>(f->user_data ? f->user_data : ""), f->user_data_len);
}

// Collects completion results. Now() hands out a copy made under the lock, so a test can poll it
// from WaitFor() while completions are still arriving.
struct Completions {
  static void On(int32_t r, void* ud) {
    auto* self = static_cast<Completions*>(ud);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back(r);
  }
  std::vector<int32_t> Now() {
    std::lock_guard<std::mutex> g(mu);
    return got;
  }
  std::mutex mu;
  std::vector<int32_t> got;
};

// Has no lock, unlike the other collectors: the answers are written on the work queue, and a test
// reads them only after a Run() or Drain() has returned. The peer's name is copied during the
// call.
struct ResAnswers {
  static void On(mrl_peer_id_t* peer, uint32_t chan_id, int32_t res, void* ud) {
    auto* self = static_cast<ResAnswers*>(ud);
    self->res.push_back(res);
    self->peer = peer ? peer->display : "";
    self->chan_id = chan_id;
  }
  std::vector<int32_t> res;  // work queue only
  std::string peer;
  uint32_t chan_id = 0;
};

class VideoStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, mrl_cir_double_engine());
    mrl_cir_double_reset();
    mrl_cir_double_accept_ctrls({CIR_STREAM_CTRL_SET_PARAM, CIR_STREAM_CTRL_GET_PARAM, CIR_STREAM_CTRL_MODIFY_PARAM});
    wq_ = osm_workqueue_create(nullptr, "vstrm-wq", 1);
    config_ = mrl_config_create("vstrm-test");
    ASSERT_NE(nullptr, wq_);
    ASSERT_NE(nullptr, config_);
    mrl_config_set_accnet(config_, 1);
  }
  // Streams are closed on the work queue and released before either queue goes, and the drain lets
  // the work that closing left behind finish first. The test clock is switched off only if it is
  // on, because just the VideoResNotify tests enable it.
  void TearDown() override {
    for (mrl_stream_t* s : streams_) {
      Run([&] { mrl_stream_close(s, 0); });
      mrl_stream_release(s);
    }
    Drain();
    if (dlv_wq_) osm_workqueue_release(dlv_wq_);
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
    // The codec answers are set by a free function and would outlast the fixture, so they are put
    // back for the next test.
    cir_test_set_hw_video_support(false, false);
    mrl_cir_double_reset();
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
  }
  // Runs fn on the work queue and waits for it. The callable is passed by address and may capture
  // locals by reference, since the caller's stack stays in place until the call returns.
  template <typename F>
  void Run(F fn) {
    osm_workqueue_sync(wq_, [](void* a) { (*static_cast<F*>(a))(); }, &fn);
  }
  // Waits for the work queued on wq_ so far. It does not cover the delivery queue, nor state
  // changes that arrive later; those need WaitFor().
  void Drain() {
    Run([] {});
  }
  // Call it before making the stream that should see the setting. What is applied stays in config_
  // for the rest of the test, and a failed ASSERT in here leaves only this helper, not the test.
  void Config(const std::string& json) {
    ASSERT_TRUE(mrl_config_apply_server_config(config_, json.c_str(), json.size()));
  }
  // The user ids swap with the direction, so a receive stream has "peer" as its source, which is
  // the name the receive tests look for. A failed create returns null and is not recorded for
  // TearDown.
  mrl_stream_t* Make(uint32_t dir, uint32_t comm = MRL_CALL_COMM_TYPE_CALL, uint32_t clock = 90000,
                     osm_workqueue_t* dlv = nullptr, const char* chan = nullptr) {
    mrl_stream_param_t p{};
    osm_ostr_t* name = chan ? osm_ostr_create_with_str(nullptr, chan) : nullptr;
    p.chan_name = name;
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_VIDEO;
    p.src_userid = dir == MRL_DIR_SEND ? "me" : "peer";
    p.dst_userid = dir == MRL_DIR_SEND ? "peer" : "me";
    p.dir = dir;
    p.config = config_;
    p.comm_type = comm;
    p.wq = wq_;
    p.evt_cb = Events::On;
    p.user_data = &events_;
    // Only a receive stream gets the frame callback. With dlv null the frames are handed over
    // during the delivery call itself.
    mrl_stream_t* s = mrl_stream_video_create(&p, clock, dir == MRL_DIR_RECV ? Received::On : nullptr, dlv);
    osm_ostr_release(name);
    if (s) streams_.push_back(s);
    return s;
  }
  // extra[1] is the frame rate and extra[2] the maximum resolution class. The pacing tests rest on
  // this 30: at the default 90 kHz clock it means 3000 ticks between frames.
  bool Open(mrl_stream_t* s, uint32_t max_res_class = 3) {
    mrl_stream_open_param_t op{};
    op.codec = 3;
    op.srcid = 1234;
    op.pt = 100;
    op.target_kbps = 800;
    op.extra[0] = 90000;
    op.extra[1] = 30;
    op.extra[2] = max_res_class;
    bool ok = false;
    Run([&] { ok = mrl_stream_open(s, &op, false); });
    return ok;
  }
  // A true result from the start call only says that it was accepted; the STARTED state can follow
  // later, and sending is refused until it is there.
  bool Start(mrl_stream_t* s) {
    bool ok = false;
    Run([&] { ok = mrl_stream_start(s); });
    return ok && WaitFor([&] { return mrl_stream_get_state(s) == MRL_STREAM_STATE_STARTED; });
  }
  // Null if any step fails. A stream that was made but not started stays in streams_, so TearDown
  // still cleans it up.
  mrl_stream_t* Started(uint32_t dir, osm_workqueue_t* dlv = nullptr, const char* chan = nullptr) {
    mrl_stream_t* s = Make(dir, MRL_CALL_COMM_TYPE_CALL, 90000, dlv, chan);
    if (!s || !Open(s) || !Start(s)) return nullptr;
    return s;
  }
  // A decoded frame handed to the receive stream's target, as the media
  // engine's receive stream does.
  int32_t Deliver(mrl_stream_t* s, uint16_t w, uint16_t h, const char* ud = "") {
    // The payload is 64 bytes whatever the sides say, since these tests look at the record and not
    // the picture. Results: 0 for taken, -1 when no frame could be created here, and the stream's
    // own code for a refusal, such as -100 when stopped.
    cir_frame_t* f = cir_frame_create(s->frame_zone, CIR_MEDIA_TYPE_VIDEO, 64, "decoded");
    if (!f) return -1;
    f->desc.u.video.width = w;
    f->desc.u.video.height = h;
    f->desc.u.video.rotation = 5;
    f->desc.u.video.user_data_len = static_cast<int32_t>(strlen(ud));
    // Copied without its terminating zero; the length field alone marks the end. The text has to
    // fit the frame's user data field.
    memcpy(f->desc.u.video.user_data, ud, strlen(ud));
    cir_frame_set_payload_len(f, 64);
    // Called straight on the test thread and not on the work queue. The frame is released here
    // afterwards, so a stream that delivers later must hold its own reference.
    const int32_t r = s->target->on_media(s->target->user, nullptr, f);
    cir_frame_release(f, nullptr, "decoded");
    return r;
  }
  // Frames that got through to the engine double, which tells a frame that was sent from one that
  // was merely taken.
  int32_t InputFrames(mrl_stream_t* s) { return mrl_cir_double_input_frames(s->cstrm); }
  std::vector<MrlCirCtrl> CtrlsOf(mrl_stream_t* s, uint32_t id, uint32_t key) {
    std::vector<MrlCirCtrl> out;
    for (const MrlCirCtrl& c : mrl_cir_double_ctrls(s->cstrm))
      if (c.id == id && !c.slots.empty() && c.slots[0] == key) out.push_back(c);
    return out;
  }

  osm_workqueue_t* wq_ = nullptr;
  // Created only by a test that wants delivery on a separate queue; TearDown releases it if set.
  osm_workqueue_t* dlv_wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  std::vector<mrl_stream_t*> streams_;
  // User data of each stream Make() creates, so events and received frames of two streams in one
  // test land together.
  Events events_;
};

// A frame of w x h over `buf`, sized `size`.
mrl_vidfrm_t Frame(const std::vector<uint8_t>& buf, uint32_t w, uint32_t h, uint64_t size, int64_t ts) {
  // The frame borrows buf, which must outlive the send. The size is passed separately so that a
  // case can claim fewer bytes than the buffer really has.
  mrl_vidfrm_t f{};
  f.format = 0;
  f.data = buf.data();
  f.size = size;
  f.width = w;
  f.height = h;
  f.timestamp = ts;
  return f;
}

// The chroma sides round up for odd images: 641 x 481 has 308,321 luma bytes plus two planes of
// 321 x 241 = 77,361, in total 463,043. Rounding down would accept an image that is too short.
uint64_t I420(uint64_t w, uint64_t h) { return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2); }

TEST_F(VideoStream, PausedSendIsTakenUnsentAndStillPaces) {
  mrl_stream_t* s = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, s);
  Run([&] { mrl_stream_pause(s, 0, true); });
  // Pausing takes effect later than the call, so the test waits for the state; a frame sent
  // earlier could still go out.
  ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_paused(s) != 0; }));
  std::vector<uint8_t> buf(I420(640, 480));
  const mrl_vidfrm_t f = Frame(buf, 640, 480, buf.size(), 90000);
  EXPECT_TRUE(mrl_stream_video_get_send_available(s, 90000));
  EXPECT_TRUE(mrl_stream_video_send(s, &f));
  Drain();
  EXPECT_EQ(0, InputFrames(s));
  // The paused frame's timestamp reached the regulator: 30 fps at 90 kHz
  // holds the next frame for 3000 ticks.
  EXPECT_FALSE(mrl_stream_video_get_send_available(s, 90000 + 2999));
  EXPECT_TRUE(mrl_stream_video_get_send_available(s, 90000 + 3000));
}

// One image and whether the send must take it. size_delta makes the claimed size differ from the
// exact I420 size.
struct SendCase {
  const char* what;
  uint32_t w, h;
  int64_t size_delta;  // bytes against the I420 size
  uint64_t user_data_len;
  bool taken;
};
// Each limit is tested on both sides where it has two: the exact size against one byte less, and
// 64 bytes of user data against 65. Width 65536 is the first that does not fit in 16 bits.
const SendCase kSendCases[] = {
    {"640x480 whole", 640, 480, 0, 0, true},
    {"640x480 one byte short", 640, 480, -1, 0, false},
    {"641x481 whole (463,043 bytes)", 641, 481, 0, 0, true},
    {"641x481 one byte short", 641, 481, -1, 0, false},
    {"width 65536", 65536, 2, 0, 0, false},
    {"height 0", 640, 0, 0, 0, false},
    {"user data 64", 320, 240, 0, 64, true},
    {"user data 65", 320, 240, 0, 65, false},
};

TEST_F(VideoStream, SendRefusesShortImagesWideSidesAndLongUserData) {
  mrl_stream_t* s = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(463043u, I420(641, 481));
  int32_t sent = 0;
  int64_t ts = 0;
  for (const SendCase& c : kSendCases) {
    SCOPED_TRACE(c.what);
    // A delta of -1 is converted to unsigned and wraps, and the sum comes out one lower as
    // intended: 460,800 becomes 460,799 for 640x480.
    const uint64_t size = I420(c.w, c.h) + c.size_delta;
    // The extra byte keeps data() pointing at real storage for height 0, where the size is 0, so
    // that case is refused for its height and not for a null pointer.
    std::vector<uint8_t> buf(size + 1, 0x80);
    // Each frame is one 30 fps interval after the last, so pacing cannot be the reason for a
    // refusal.
    mrl_vidfrm_t f = Frame(buf, c.w, c.h, size, ts += 3000);
    f.user_data_len = c.user_data_len;
    memset(f.user_data, 'u', sizeof f.user_data);
    EXPECT_EQ(c.taken, mrl_stream_video_send(s, &f));
    if (c.taken) ++sent;
    Drain();
    // The count has to equal the frames taken so far, so a refused frame that reached the engine
    // anyway would show up here.
    EXPECT_TRUE(WaitFor([&] { return InputFrames(s) == sent; }));
  }
}

// Three separate reasons to refuse: a send stream that is open but not started, a receive stream
// that is started, and a null stream or frame. The availability query gives the same answer as the
// send for the first two.
TEST_F(VideoStream, SendOutsideStartedOrOnAReceiveStreamIsRefused) {
  std::vector<uint8_t> buf(I420(320, 240));
  const mrl_vidfrm_t f = Frame(buf, 320, 240, buf.size(), 0);
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  ASSERT_TRUE(Open(tx));
  EXPECT_FALSE(mrl_stream_video_send(tx, &f));
  EXPECT_FALSE(mrl_stream_video_get_send_available(tx, 0));
  mrl_stream_t* rx = Started(MRL_DIR_RECV);
  ASSERT_NE(nullptr, rx);
  EXPECT_FALSE(mrl_stream_video_send(rx, &f));
  EXPECT_FALSE(mrl_stream_video_get_send_available(rx, 0));
  EXPECT_FALSE(mrl_stream_video_send(nullptr, &f));
  EXPECT_FALSE(mrl_stream_video_send(tx, nullptr));
}

TEST_F(VideoStream, ReceivedFramesReachTheCallbackWithTheirRecord) {
  Received& got = events_.rx;
  mrl_stream_t* s = Started(MRL_DIR_RECV, nullptr, "sub1");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, Deliver(s, 640, 360, "hello"));
  // No waiting is needed: without a delivery queue the callback has run by the time Deliver()
  // returns.
  ASSERT_EQ(1u, got.Count());
  const mrl_recv_vidfrm_t& f = got.frames[0];
  EXPECT_EQ(640u, f.width);
  EXPECT_EQ(360u, f.height);
  EXPECT_EQ(0u, f.rotation);  // 4 and 5 become 0
  EXPECT_EQ(64u, f.size);
  EXPECT_EQ(s, f.stream);
  EXPECT_EQ("peer", got.src_userid);
  EXPECT_EQ("hello", got.user_data);
  EXPECT_EQ("sub1", got.chan_name);
  // Paused: taken and not delivered; stopped: not taken.
  Run([&] { mrl_stream_pause(s, 0, true); });
  ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_paused(s) != 0; }));
  EXPECT_EQ(0, Deliver(s, 640, 360));
  // Stopping differs from pausing: a paused stream answers 0 and drops the frame quietly, a
  // stopped one refuses it with -100. Neither reaches the callback, so the count stays at 1.
  Run([&] { mrl_stream_stop(s, 0, true); });
  EXPECT_EQ(-100, Deliver(s, 640, 360));
  EXPECT_EQ(1u, got.Count());
}

TEST_F(VideoStream, AThirdFrameWhileTwoWaitIsDroppedWithOneDropEvent) {
  dlv_wq_ = osm_workqueue_create(nullptr, "vstrm-dlv", 1);
  ASSERT_NE(nullptr, dlv_wq_);
  Received& got = events_.rx;
  mrl_stream_t* s = Started(MRL_DIR_RECV, dlv_wq_);
  ASSERT_NE(nullptr, s);
  // Hold the delivery queue until the three frames are in.
  std::mutex mu;
  // The gate lives on this stack while a queued job waits on it. Keep to EXPECT until it has been
  // opened: an ASSERT that returned early would leave the job waiting on locals that are gone.
  std::condition_variable cv;
  bool open = false;
  struct Gate {
    std::mutex* mu;
    std::condition_variable* cv;
    bool* open;
  } gate{&mu, &cv, &open};
  osm_workqueue_async(
      dlv_wq_,
      [](void* a) {
        auto* g = static_cast<Gate*>(a);
        std::unique_lock<std::mutex> l(*g->mu);
        g->cv->wait(l, [&] { return *g->open; });
      },
      &gate);
  EXPECT_EQ(0, Deliver(s, 640, 480));
  EXPECT_EQ(0, Deliver(s, 640, 480));
  // The dropped frame is answered with 0 like the others; only the event tells that it was lost.
  EXPECT_EQ(0, Deliver(s, 640, 480));
  Drain();
  EXPECT_EQ(1, events_.Count(MRL_STREAM_EVT_VIDEO_RECV_DROP));
  EXPECT_EQ(0u, got.Count());
  {
    std::lock_guard<std::mutex> l(mu);
    // Set under the mutex, so the waiting job cannot check the flag and then miss the
    // notification.
    open = true;
  }
  cv.notify_all();
  EXPECT_TRUE(WaitFor([&] { return got.Count() == 2; }));
  // The places are free again.
  osm_workqueue_sync(dlv_wq_, [](void*) {}, nullptr);
  // The count reaches 2 inside the second callback, possibly before that frame's place is given
  // back. The empty job above lets the delivery finish, so 0 can be expected here without polling.
  EXPECT_EQ(0, _mrl_video(s)->vrecv.pending.load());
  EXPECT_EQ(0, Deliver(s, 640, 480));
  EXPECT_TRUE(WaitFor([&] { return got.Count() == 3; }));
  Drain();
  EXPECT_EQ(1, events_.Count(MRL_STREAM_EVT_VIDEO_RECV_DROP));
}

// Runs the stream fixture on the test clock, which is enabled before the base SetUp creates the
// queues. The base TearDown switches it off again, so none is needed here.
class VideoResNotify : public VideoStream {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, kdispatch_testclock_enable());
    VideoStream::SetUp();
  }
  // Arms a notification for one resolution class with a time-out of 1000 ms. The collector must
  // live until the answer has come, because only its address is handed over.
  void Arm(mrl_stream_t* s, int32_t res, ResAnswers* a) {
    Run([&] { mrl_stream_video_set_notification_for_res_recv(s, res, 1000, ResAnswers::On, a); });
  }
  // Moves the clock, then drains the work queue, where the time-out's answer is given, so the
  // collector can be read at once.
  void Advance(uint64_t ns) {
    kdispatch_testclock_advance(ns);
    Drain();
  }
};

TEST_F(VideoResNotify, AnsweredOnArrivalOnTimeoutAndWhenReplaced) {
  mrl_stream_t* s = Started(MRL_DIR_RECV);
  ASSERT_NE(nullptr, s);
  // Arrival: a 640x480 frame is VGA.
  ResAnswers a;
  Arm(s, MRL_VIDEO_RES_VGA, &a);
  // A 320x240 frame is of another class, so the notification stays armed; it still becomes the
  // class received now until the next frame.
  EXPECT_EQ(0, Deliver(s, 320, 240));
  Drain();
  EXPECT_TRUE(a.res.empty());
  EXPECT_EQ(0, Deliver(s, 640, 480));
  Drain();
  EXPECT_EQ(std::vector<int32_t>{MRL_VIDEO_RES_VGA}, a.res);
  EXPECT_EQ("peer", a.peer);
  Advance(2000 * kMs);  // the timer went with the answer
  EXPECT_EQ(1u, a.res.size());
  // Time-out: the class received now (VGA).
  ResAnswers b;
  Arm(s, MRL_VIDEO_RES_HD_FHD, &b);
  // One millisecond short of the time-out there must be no answer, and the next one brings it. The
  // answer is the class last received, VGA from the 640x480 frame, and not the HD_FHD that was
  // asked for.
  Advance(999 * kMs);
  EXPECT_TRUE(b.res.empty());
  Advance(1 * kMs);
  EXPECT_EQ(std::vector<int32_t>{MRL_VIDEO_RES_VGA}, b.res);
  // Replaced: the first is answered at once with the current class.
  ResAnswers c, d;
  Arm(s, MRL_VIDEO_RES_HD_FHD, &c);
  Arm(s, MRL_VIDEO_RES_QVGA, &d);
  // Read without a drain, so the first waiter has to be answered within the second arming call.
  // The count at the end checks that its old timer does not answer it again.
  EXPECT_EQ(std::vector<int32_t>{MRL_VIDEO_RES_VGA}, c.res);
  EXPECT_EQ(0, Deliver(s, 320, 240));
  Drain();
  EXPECT_EQ(std::vector<int32_t>{MRL_VIDEO_RES_QVGA}, d.res);
  EXPECT_EQ(1u, c.res.size());
}

// With no frame received there is no current class, so both the time-out and the stop answer 0. A
// waiter is thus answered even when the stream ends before its time-out.
TEST_F(VideoResNotify, TimeoutWithNothingReceivedAnswersZero) {
  mrl_stream_t* s = Started(MRL_DIR_RECV);
  ASSERT_NE(nullptr, s);
  ResAnswers a;
  Arm(s, MRL_VIDEO_RES_VGA, &a);
  Advance(1000 * kMs);
  EXPECT_EQ(std::vector<int32_t>{0}, a.res);
  // Stop clears an armed one the same way.
  ResAnswers b;
  Arm(s, MRL_VIDEO_RES_VGA, &b);
  Run([&] { mrl_stream_stop(s, 0, true); });
  EXPECT_EQ(std::vector<int32_t>{0}, b.res);
}

TEST_F(VideoStream, ResolutionBitrateTableFillsOnlyThePositiveSlots) {
  // The input has one entry more than the output: kbps[i + 1] belongs to class i, and entry 0 is a
  // general value used for HD when HD has none of its own. Entries that are zero or negative leave
  // their slot at 0.
  struct Case {
    int32_t kbps[6];
    int32_t want[5];  // THUMBNAIL .. 4K
  };
  const Case cases[] = {
      {{0, 0, 0, 600, 0, 0}, {0, 0, 600, 0, 0}},
      {{900, 0, 0, 0, 0, 0}, {0, 0, 0, 900, 0}},            // entry 0 lands in HD
      {{900, 0, 0, 0, 1500, 0}, {0, 0, 0, 1500, 0}},        // a positive HD entry replaces it
      {{-1, 100, 200, 300, 400, 500}, {100, 200, 300, 400, 500}},
  };
  mrl_stream_t* s = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(Open(s));
  for (const Case& c : cases) {
    Run([&] { mrl_stream_video_set_resolution_bitrate(s, c.kbps); });
    // One stream serves all cases, so earlier tables are still in the list and the last control is
    // the one to check.
    const std::vector<MrlCirCtrl> got = CtrlsOf(s, CIR_STREAM_CTRL_SET_PARAM, CIR_STREAM_VIDEO_TX_KEY_CLASS_BITRATES);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(7u, got.back().slots.size());
    // The five classes start at slot 2. Slots are unsigned 64-bit, so the value goes through a
    // signed type before it is compared.
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(c.want[i], static_cast<int32_t>(static_cast<int64_t>(got.back().slots[2 + i]))) << i;
  }
}

TEST_F(VideoStream, MaximumClassReadsBackAsResolution) {
  const uint32_t want[] = {1, 2, 3, 4, 5};
  // The class given at open counts from 0 and the resolution read back from 1, which leaves 0 free
  // as the answer for a null stream.
  for (uint32_t cls = 0; cls < 5; ++cls) {
    mrl_stream_t* s = Make(MRL_DIR_SEND);
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(Open(s, cls));
    EXPECT_EQ(want[cls], mrl_stream_video_get_max_resolution(s));
  }
  EXPECT_EQ(0u, mrl_stream_video_get_max_resolution(nullptr));
}

// Stands in for the lookup of channel ids by name: "sub1" is 11 and another name 12, so the id
// found on the stream tells which request went through.
bool QueryChanId(mrl_stream_t*, const char* name, uint32_t* id, void*) {
  *id = std::string(name) == "sub1" ? 11u : 12u;
  return true;
}

// The first change stays open until its result arrives under the request id 7 that Events handed
// out. Until then a second change completes with 1 and fires no event of its own.
TEST_F(VideoStream, ChannelChangeIsOneAtATimeAndAnsweredByItsRequestId) {
  mrl_stream_t* s = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, s);
  mrl_stream_register_chan_id_query_cb(s, QueryChanId, nullptr);
  Completions first, second;
  Run([&] { mrl_stream_change_sending_chan(s, "sub1", Completions::On, &first); });
  Run([&] { mrl_stream_change_sending_chan(s, "sub2", Completions::On, &second); });
  EXPECT_TRUE(WaitFor([&] { return second.Now() == std::vector<int32_t>{1}; }));
  EXPECT_EQ(1, events_.Count(MRL_STREAM_EVT_REQ_CHAN_CHANGE));
  // Another request id changes nothing.
  Run([&] { mrl_stream_notify_chann_chg_result(s, 8, 0); });
  Drain();
  EXPECT_TRUE(first.Now().empty());
  // The new id must not show before the matching result: a result for request 8 leaves the
  // completion uncalled and the channel id at 0.
  EXPECT_EQ(0u, mrl_stream_get_chan_id(s));
  Run([&] { mrl_stream_notify_chann_chg_result(s, 7, 0); });
  EXPECT_TRUE(WaitFor([&] { return first.Now() == std::vector<int32_t>{0}; }));
  EXPECT_EQ(11u, mrl_stream_get_chan_id(s));
  // The engine's stream must be told as well, so its recorded calls are searched for the one
  // carrying channel id 11.
  bool set_11 = false;
  for (const MrlCirAudioCall& c : mrl_cir_double_audio_calls(s->cstrm))
    if (c.fn == "vtx_set_ch_info" && c.args == std::vector<int64_t>{11, 1, 11}) set_11 = true;
  EXPECT_TRUE(set_11);
  // A refused request fails through its completion and leaves nothing outstanding.
  events_.chan_req_id = -1;
  Completions third;
  Run([&] { mrl_stream_change_sending_chan(s, "sub2", Completions::On, &third); });
  EXPECT_TRUE(WaitFor([&] { return third.Now() == std::vector<int32_t>{1}; }));
  // With -1 stored no request is outstanding, so a refusal does not block later changes.
  EXPECT_EQ(-1, _mrl_video(s)->chg.req_id);
}

// A dropped frame's time in nanoseconds and the ticks it must become at the stream's clock rate.
struct DropCase {
  uint32_t clock;
  int64_t ts_ns;
  long long ticks;
};
// Ticks are ts x clock / 1e9, rounded down: 3.999999999 s at one tick per second is 3, and 1 ms at
// 30000 is 30. In the fourth case the plain product would be 9e27, far beyond 64 bits.
const DropCase kDrops[] = {
    {90000, 1000000000, 90000},
    {1000000, 2500000000, 2500000},
    {1, 3999999999, 3},
    {1000000000, 9000000000000000000, 9000000000000000000},  // no overflow at 1e9 ticks per second
    {30000, 1000000, 30},                                     // a rate that does not divide 1e9
};

TEST_F(VideoStream, DroppedFrameReachesTheRegulatorInStreamTicks) {
  for (const DropCase& c : kDrops) {
    SCOPED_TRACE(c.clock);
    mrl_stream_t* s = Make(MRL_DIR_SEND, MRL_CALL_COMM_TYPE_CALL, c.clock);
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(Open(s));
    // Capturing starts before the event is fired, so the line cannot slip by. The conversion is
    // checked through the log, so the wording and double spaces of that line matter to this test.
    LogCapture cap(4);
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "EVT_NODE");
    // The values are read by position: first the timestamp, then the frame count that the log
    // shows as frm_cnt_in_q.
    osm_ova_put<int64_t>(pack, c.ts_ns);
    osm_ova_put<int64_t>(pack, 2);
    osm_ova_put<int64_t>(pack, 33);
    cir_stream_fire_event_with_ova_param(s->cstrm, CIR_EVENT_STREAM_REPORT_DROPPED_FRAME, pack);
    osm_ova_release(pack);
    const std::string want = "[DROP_FRAME] strm=" + std::string(s->label) +
                             "  frm_cnt_in_q=2  ts=" + std::to_string(c.ticks);
    EXPECT_TRUE(WaitFor([&] { return cap.Has("mSTREAM_V", want); })) << want;
  }
}

TEST_F(VideoStream, RateControlVariantByCommunicationAndConfiguration) {
  struct Case {
    uint32_t dir, comm;
    const char* json;  // null: the key unset
    bool mlv;
  };
  // MLV needs a send stream, a conference and the key not set to 0. The cases without the key come
  // first because a setting once applied stays in config_ for those that follow.
  const Case cases[] = {
      {MRL_DIR_SEND, MRL_CALL_COMM_TYPE_CONF, nullptr, true},
      {MRL_DIR_SEND, MRL_CALL_COMM_TYPE_CALL, nullptr, false},
      {MRL_DIR_RECV, MRL_CALL_COMM_TYPE_CONF, nullptr, false},
      {MRL_DIR_SEND, MRL_CALL_COMM_TYPE_CONF, "{\"cvxmr\": 0}", false},
      {MRL_DIR_SEND, MRL_CALL_COMM_TYPE_CONF, "{\"cvxmr\": 1}", true},
  };
  const mrl_stream_rc_iface_t mlv = _mrl_stream_video_rc_iface(true);
  const mrl_stream_rc_iface_t fec = _mrl_stream_video_rc_iface(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir << "/" << c.comm << "/" << (c.json ? c.json : "unset"));
    if (c.json) Config(c.json);
    mrl_stream_t* s = Make(c.dir, c.comm);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(c.mlv, _mrl_video(s)->mlv != nullptr);
    const mrl_stream_rc_iface_t* rc = mrl_stream_get_rc_iface(s);
    // Only send streams have their table compared; the update entry is enough to tell the two
    // variants apart.
    if (c.dir == MRL_DIR_SEND) {
      EXPECT_EQ((c.mlv ? mlv : fec).fn[MRL_STREAM_RC_UPDATE], rc->fn[MRL_STREAM_RC_UPDATE]);
    }
  }
}

TEST_F(VideoStream, HardwareCodecNeedsBothAnswers) {
  EXPECT_FALSE(mrl_stream_video_is_hw_codec_supported());  // this platform has none
  struct Case {
    bool enc, dec, want;
  };
  // All four combinations, since an encoder or a decoder alone must not count as support.
  for (const Case& c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                        Case{true, true, true}}) {
    cir_test_set_hw_video_support(c.enc, c.dec);
    EXPECT_EQ(c.want, mrl_stream_video_is_hw_codec_supported()) << c.enc << c.dec;
  }
}

TEST_F(VideoStream, OpenTakesTheSourceBlockSizeAndTheReplayWindowFromTheConfiguration) {
  struct Case {
    const char* json;
    uint32_t width, height;  // of the send stream's FEC source block
    bool bad_count_logged;
  };
  // A block size is read as width x height and needs exactly two numbers. With three, or with one,
  // the error is logged and the 3 x 3 already in the open attribute is kept, while the open itself
  // still succeeds.
  const Case cases[] = {
      {"{\"vxssz\": \"4x6\", \"vrxws\": 512}", 4, 6, false},
      {"{\"vxssz\": \"4x6x2\", \"vrxws\": 512}", 3, 3, true},  // the attribute's own size stays
      {"{\"vxssz\": \"8\", \"vrxws\": 512}", 3, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Config(c.json);
    // New for each case and in place before the streams are made, so a line logged in an earlier
    // case cannot satisfy this one.
    LogCapture cap;
    mrl_stream_t* tx = Make(MRL_DIR_SEND);
    mrl_stream_t* rx = Make(MRL_DIR_RECV);
    ASSERT_NE(nullptr, tx);
    ASSERT_NE(nullptr, rx);
    mrl_stream_open_param_t op{};
    op.codec = 3;
    op.srcid = 99;
    op.pt = 100;
    op.fec_pt = 101;
    op.target_kbps = 600;
    op.extra[1] = 15;
    op.extra[2] = 2;
    op.extra[3] = 7;
    bool ok = false;
    Run([&] { ok = mrl_stream_open(tx, &op, false) && mrl_stream_open(rx, &op, false); });
    ASSERT_TRUE(ok);
    // The attributes are indexed by direction: entry 1 is read for the send stream and entry 0 for
    // the receive stream below.
    const MrlCirStreamInfo ti = mrl_cir_double_info(tx->cstrm);
    EXPECT_EQ(c.width, ti.open_attr[1].fec.width);
    EXPECT_EQ(c.height, ti.open_attr[1].fec.height);
    EXPECT_EQ(600u, ti.open_attr[1].u.video.target_kbps);
    EXPECT_EQ(15u, ti.open_attr[1].u.video.target_frm_rate);
    EXPECT_EQ(2u, ti.open_attr[1].u.video.resolution_type);
    EXPECT_EQ(7u, ti.open_attr[1].u.video.codec_opt);
    EXPECT_EQ(512u, mrl_cir_double_info(rx->cstrm).open_attr[0].rtp.srtp_wnd_size);
    EXPECT_EQ(c.bad_count_logged,
              cap.HasPart("Configuration for source block is fail. count must be 2(width, height)."));
  }
}

// Frames at 90000 and then 93000 are 3000 ticks apart, enough at 30 fps. At 1 fps the gap is 90000
// ticks, so after the frame at 93000 the time 96000 is refused and 183000 allowed; back in normal
// mode 96000 is free again.
TEST_F(VideoStream, HardNetworkModeSwitchesRegulatorAndTarget) {
  mrl_stream_t* s = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, s);
  std::vector<uint8_t> buf(I420(320, 240));
  mrl_vidfrm_t f = Frame(buf, 320, 240, buf.size(), 90000);
  ASSERT_TRUE(mrl_stream_video_send(s, &f));
  Drain();
  // Normal: 30 fps. Hard network: its own regulator at 1 fps, fresh, and
  // the configured target (30 kbps by default) without clamping.
  EXPECT_TRUE(mrl_stream_video_get_send_available(s, 93000));
  Run([&] { mrl_stream_switch_hard_net(s, true); });
  EXPECT_EQ(30u, s->target_kbps);
  const std::vector<MrlCirCtrl> staged = CtrlsOf(s, CIR_STREAM_CTRL_SET_PARAM, CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE);
  ASSERT_FALSE(staged.empty());
  EXPECT_EQ(30u, staged.back().slots[1]);
  EXPECT_TRUE(mrl_stream_video_get_send_available(s, 93000));  // the first after a reset
  f.timestamp = 93000;
  ASSERT_TRUE(mrl_stream_video_send(s, &f));
  Drain();
  EXPECT_FALSE(mrl_stream_video_get_send_available(s, 96000));
  EXPECT_TRUE(mrl_stream_video_get_send_available(s, 93000 + 90000));
  Run([&] { mrl_stream_switch_hard_net(s, false); });
  EXPECT_TRUE(mrl_stream_video_get_send_available(s, 96000));
}

// A statistics report of the media engine's send stream, as its stream
// fires it.
void ReportStat(mrl_stream_t* s, int32_t cur_class, uint16_t w, uint16_t h, uint32_t encoded) {
  // Only the figures the tests read are filled in. The report is released here right after firing,
  // so the test keeps no hold on it.
  cir_stat_t* stat = cir_stat_create(nullptr, "stat", sizeof(cir_stream_video_tx_stat_t));
  auto* st = static_cast<cir_stream_video_tx_stat_t*>(stat->data);
  st->vid.cur_resolution_type = cur_class;
  // The bounds check protects the table of five entries, while the class itself is reported
  // unchanged. That lets a test send a class the stream must refuse.
  if (cur_class >= 0 && cur_class < 5) {
    st->vid.res[cur_class].width = w;
    st->vid.res[cur_class].height = h;
    st->vid.res[cur_class].layer_id = 1;
  }
  st->vid.encoder.encoded_frames = encoded;
  st->vid.encoder.target_rate = 800000;
  st->vid.encoder.encode_interval.mean = 40.0f;
  st->rtp.bitrate_recent = 790000;
  stat->size = sizeof(cir_stream_video_tx_stat_t);
  cir_stream_fire_event_with_data_param(s->cstrm, CIR_EVENT_STREAM_REPORT_STAT, stat);
  cir_stat_release(stat);
}

TEST_F(VideoStream, MonitoringFiguresFollowTheStatisticsReports) {
  mrl_stream_t* s = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, s);
  ReportStat(s, 2, 640, 480, 12);
  mrl_video_mon_info_t m{};
  // The report is handled later than it is fired, so the test polls until its frame count of 12 is
  // visible before it compares the rest.
  EXPECT_TRUE(WaitFor([&] { return mrl_stream_video_get_mon_info(s, &m) && m.u.tx.encoded == 12; }));
  EXPECT_EQ(640, m.width);
  EXPECT_EQ(480, m.height);
  EXPECT_EQ(1u, m.layer);
  // The encoder's target is reported in bps and read back in kbps, 800,000 as 800, while the RTP
  // bitrate stays in bps.
  EXPECT_EQ(800u, m.u.tx.target_kbps);
  EXPECT_FLOAT_EQ(25.0f, m.u.tx.fps);  // 1000 / 40 ms
  EXPECT_EQ(790000u, m.u.tx.rtp_bps);
  // A class outside 0-4 is refused and leaves the figures as they were.
  LogCapture cap;
  ReportStat(s, 5, 1920, 1080, 99);
  // Figures that do not change cannot show that the report was handled, so the log line serves as
  // the signal. Without this wait the checks below could pass before the stream had seen class 5.
  EXPECT_TRUE(WaitFor([&] { return cap.HasPart("Invalid Idx"); }));
  ASSERT_TRUE(mrl_stream_video_get_mon_info(s, &m));
  EXPECT_EQ(12u, m.u.tx.encoded);
  EXPECT_EQ(640, m.width);
  EXPECT_FALSE(mrl_stream_video_get_mon_info(nullptr, &m));
}

}  // namespace
