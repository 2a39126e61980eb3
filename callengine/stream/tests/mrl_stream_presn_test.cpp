// The presentation call streams over the media engine's stream doubles, with
// the calls into the call's data transport recorded (the linker hands them to
// the recorder below): the opening bitrates and the offered target; the
// START and STOP commands on the wire and the receiver that follows them; the
// command decoder over RFC 9000's varint examples and broken commands; the
// send path's drops (congested, session not open, paused, hard network) and
// its refusal of malformed frames; the receive side's pause requests for
// MXTP session 4; the session-event rows; the picture time and the delivery
// bound of decoded pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/stream/mrl_stream_presn.h"
#include "callengine/stream/mrl_stream_presn_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "media/core/cir_frame.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_presentation.h"
#include "media/streams/cir_target.h"
#include "media/transport/cir_mxtp_sess.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(mrl_mxtp_trans_retain) __wrap_mrl_mxtp_trans_retain;
extern "C" decltype(mrl_mxtp_trans_release) __wrap_mrl_mxtp_trans_release;
extern "C" decltype(mrl_mxtp_trans_send_data) __wrap_mrl_mxtp_trans_send_data;
extern "C" decltype(mrl_mxtp_trans_open_send_sess) __wrap_mrl_mxtp_trans_open_send_sess;
extern "C" decltype(mrl_mxtp_trans_sess_is_opened) __wrap_mrl_mxtp_trans_sess_is_opened;
extern "C" decltype(mrl_mxtp_trans_sess_discard_queueing_frame) __wrap_mrl_mxtp_trans_sess_discard_queueing_frame;
extern "C" decltype(mrl_mxtp_trans_pause_sess) __wrap_mrl_mxtp_trans_pause_sess;
extern "C" decltype(mrl_mxtp_trans_resume_sess) __wrap_mrl_mxtp_trans_resume_sess;

// ---- the data transport as the streams see it ----------------------------------------------

namespace {

// One call a stream made into the transport. The meaning of value depends on op: beyond the two
// cases noted on the field, a send stores the frame's media time there and a discard stores 0.
// open and send take no direction argument, so their wrappers record dir as 1.
struct TransCall {
  std::string op;  // "open", "send", "pause", "resume", "discard"
  uint32_t stream_id;
  uint32_t dir;
  uint64_t value;  // open: too-long ms; pause/resume: the source offset
  uint32_t srcid;
  std::vector<uint8_t> bytes;  // send
};

// The mutex guards the two switches as well as the list, because streams call in from the work
// queue while the test thread sets and reads them.
struct TransRecorder {
  std::mutex mu;
  std::vector<TransCall> calls;
  bool opened = true;     // what sess_is_opened answers
  bool requests_ok = true;  // what pause and resume answer
  // Takes the lock itself and std::mutex is not recursive, so a caller must not already hold mu.
  // That is why the pause and resume wrappers call Add first and lock afterwards to read their
  // answer.
  void Add(TransCall c) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(std::move(c));
  }
  // Returns copies in recording order. A result does not grow with later calls, so a test that
  // triggers another command has to ask again, as the STOP check does after the START check.
  std::vector<TransCall> Of(const std::string& op, uint32_t stream_id) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<TransCall> out;
    for (const TransCall& c : calls)
      if (c.op == op && c.stream_id == stream_id) out.push_back(c);
    return out;
  }
  // Empties the call list but leaves opened and requests_ok as they are; SetUp puts those back to
  // true separately.
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    calls.clear();
  }
};

TransRecorder g_trans;
// Nothing reads or writes this object. The wrappers ignore the transport pointer apart from the
// null check in retain, so any distinct static address will do.
uint64_t g_trans_obj;  // the address the streams hold as their transport

mrl_mxtp_trans_t* Trans() { return reinterpret_cast<mrl_mxtp_trans_t*>(&g_trans_obj); }

}  // namespace

// The stream base and the presentation stream call these under their own
// names; the link options of this test route those calls here.
extern "C" {
// Keeps no count: a non-null transport is always granted, and release does nothing. The object is
// static, so its lifetime cannot depend on the streams balancing these calls.
bool __wrap_mrl_mxtp_trans_retain(mrl_mxtp_trans_t* t) { return t != nullptr; }
void __wrap_mrl_mxtp_trans_release(mrl_mxtp_trans_t*) {}
// Copies the packet bytes during the call, so the recorder holds no reference to the frame and the
// sender may release it straight afterwards.
void __wrap_mrl_mxtp_trans_send_data(mrl_mxtp_trans_t*, uint32_t id, cir_frame_t* f) {
  const uint8_t* p = cir_frame_get_pkt(f);
  g_trans.Add({"send", id, 1, static_cast<uint64_t>(f->desc.u.data.media_time), 0,
               std::vector<uint8_t>(p, p + cir_frame_get_pkt_len(f))});
}
void __wrap_mrl_mxtp_trans_open_send_sess(mrl_mxtp_trans_t*, uint32_t id, uint32_t, uint32_t too_long_ms) {
  g_trans.Add({"open", id, 1, too_long_ms, 0, {}});
}
// Gives one answer for both sessions and both directions. A test that wants a session closed at
// start has to clear opened before it starts the stream.
bool __wrap_mrl_mxtp_trans_sess_is_opened(mrl_mxtp_trans_t*, uint32_t, uint32_t) {
  std::lock_guard<std::mutex> g(g_trans.mu);
  return g_trans.opened;
}
void __wrap_mrl_mxtp_trans_sess_discard_queueing_frame(mrl_mxtp_trans_t*, uint32_t id, uint32_t dir) {
  g_trans.Add({"discard", id, dir, 0, 0, {}});
}
// The request is recorded whatever the answer, so a test can count refused requests too. The last
// argument is not recorded.
bool __wrap_mrl_mxtp_trans_pause_sess(mrl_mxtp_trans_t*, uint32_t id, uint32_t dir, uint32_t srcid, uint64_t v1,
                                      uint64_t) {
  g_trans.Add({"pause", id, dir, v1, srcid, {}});
  std::lock_guard<std::mutex> g(g_trans.mu);
  return g_trans.requests_ok;
}
bool __wrap_mrl_mxtp_trans_resume_sess(mrl_mxtp_trans_t*, uint32_t id, uint32_t dir, uint32_t srcid, uint64_t v) {
  g_trans.Add({"resume", id, dir, v, srcid, {}});
  std::lock_guard<std::mutex> g(g_trans.mu);
  return g_trans.requests_ok;
}
}

namespace {

constexpr uint32_t kSrcid = 7001;
constexpr uint32_t kW = 64, kH = 48;
// An I420 picture is a full luma plane plus two chroma planes of a quarter the size: 3072 + 768 +
// 768 = 4608 bytes for 64 by 48.
constexpr size_t kPic = kW * kH * 3 / 2;

std::string Hex(const std::vector<uint8_t>& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    if (!s.empty()) s += ' ';
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// Turns pairs of hex digits into bytes, so "0201412c" gives 02 01 41 2c. Spaces between pairs are
// skipped and a lone last digit is dropped, because the loop needs two characters left. An empty
// string gives an empty vector, which the parser cases use.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      // Together with the loop's step of 2 this moves on by one character. A space at index 0
      // works as well: the unsigned index wraps around and comes back to 1.
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Collects the event codes streams report. On is a plain function, so it finds its object through
// user_data, which Make points at the fixture's events_.
struct Events {
  static void On(mrl_stream_evt_t* e) {
    auto* self = static_cast<Events*>(e->user_data);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back(e->evt);
  }
  int Count(uint32_t evt) {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (uint32_t e : got) n += e == evt;
    return n;
  }
  std::mutex mu;
  std::vector<uint32_t> got;
};

// The application's receive callback: what it was handed.
struct Pictures {
  // The second argument is ignored, so pictures from whichever stream land in one process-wide
  // object. SetUp has to empty it, or a test would count pictures left by the one before.
  static void On(void* frame, void*) {
    std::lock_guard<std::mutex> g(Get().mu);
    // Copies the struct but not what its pointers refer to. A member such as src_userid may be
    // read later only while its owner lives, which here means while streams_ still holds the
    // stream.
    Get().got.push_back(*static_cast<mrl_recv_presn_frm_t*>(frame));
  }
  static Pictures& Get() {
    static Pictures p;
    return p;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return got.size();
  }
  std::mutex mu;
  std::vector<mrl_recv_presn_frm_t> got;
};

// Calls that change a stream's state go through Run onto wq_, while Send deliberately runs on the
// calling thread, like an application's capture thread. Streams made here belong to the fixture
// until TearDown.
class PresnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, mrl_cir_double_engine());
    mrl_cir_double_reset();
    mrl_cir_double_accept_ctrls({CIR_STREAM_CTRL_SET_PARAM, CIR_STREAM_PT_RX_CTRL_CHANGE_BUFF_TIME});
    g_trans.Clear();
    g_trans.opened = true;
    g_trans.requests_ok = true;
    wq_ = osm_workqueue_create(nullptr, "pstrm-wq", 1);
    config_ = mrl_config_create("pstrm-test");
    ASSERT_NE(nullptr, wq_);
    ASSERT_NE(nullptr, config_);
    // Ethernet is the default for each test, and the opening rates depend on the network. A test
    // that needs another one sets it before it opens the stream.
    mrl_config_set_accnet(config_, MRL_NET_TYPE_ETHERNET);
    {
      std::lock_guard<std::mutex> g(Pictures::Get().mu);
      Pictures::Get().got.clear();
    }
  }
  // Order matters: streams are closed on the queue and released first, then the empty Run lets
  // tasks they left behind finish, and the queues and the configuration go last because streams
  // and their tasks still use them.
  void TearDown() override {
    for (mrl_stream_t* s : streams_) {
      // Some tests have already closed their stream, so this is then a second close and has to be
      // harmless.
      Run([&] { mrl_stream_close(s, 0); });
      mrl_stream_release(s);
    }
    Run([] {});
    // Stays null in tests that do not create a delivery queue. The empty sync lets deliveries
    // still waiting there run before the queue is released.
    if (dlv_wq_) {
      osm_workqueue_sync(dlv_wq_, [](void*) {}, nullptr);
      osm_workqueue_release(dlv_wq_);
    }
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
  }
  template <typename F>
  void Run(F fn) {
    // A lambda without captures converts to the plain function pointer the queue takes, and the
    // real callable travels as the argument. Passing the address of the local fn works because the
    // call returns only after the task has run; an asynchronous call would leave it dangling.
    osm_workqueue_sync(wq_, [](void* a) { (*static_cast<F*>(a))(); }, &fn);
  }
  // Returns null when creation is refused, as with direction 3 or clock rate 0, and then nothing
  // is added to streams_. The default clock rate of 1000000 ticks per second makes a tick one
  // microsecond.
  mrl_stream_t* Make(uint32_t dir, uint32_t clock_rate = 1000000) {
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_DATA;
    p.data_svc_type = MRL_DATA_SVC_TYPE_PRESENTATION;
    p.src_userid = "sharer";
    p.dst_userid = "viewer";
    p.dir = dir;
    p.config = config_;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = wq_;
    p.evt_cb = Events::On;
    p.user_data = &events_;
    // dlv_wq_ is read at this moment, so a test that wants pictures delivered on their own queue
    // must create it before calling Make.
    mrl_stream_t* s = mrl_stream_presn_create(&p, clock_rate, Pictures::On, dlv_wq_);
    if (s) {
      streams_.push_back(s);
      Run([&] { mrl_stream_set_mxtp_trans(s, Trans()); });
    }
    return s;
  }
  bool Open(mrl_stream_t* s, uint32_t max_fps = 15) {
    mrl_stream_open_param_t op{};
    // For a presentation stream the codec field carries the maximum frame rate, and 0 leaves the
    // stream without a frame regulator. The value in extra[0] comes back as the class in the
    // recorded send attributes.
    op.codec = max_fps;
    op.extra[0] = 3;
    op.srcid = kSrcid;
    op.pt = 108;
    bool ok = false;
    Run([&] { ok = mrl_stream_open(s, &op, false); });
    return ok;
  }
  bool Start(mrl_stream_t* s) {
    bool ok = false;
    Run([&] { ok = mrl_stream_start(s); });
    // A successful start call does not mean the state has been reached, so the helper waits for
    // STARTED before reporting success.
    return ok && WaitFor([&] { return mrl_stream_get_state(s) == MRL_STREAM_STATE_STARTED; });
  }
  // Returns null if any of the three steps fails. A stream that was created but failed to open or
  // start stays in streams_, so TearDown still cleans it up.
  mrl_stream_t* Started(uint32_t dir, uint32_t clock_rate = 1000000) {
    mrl_stream_t* s = Make(dir, clock_rate);
    if (!s || !Open(s) || !Start(s)) return nullptr;
    return s;
  }
  // A command or video frame arriving from the data transport.
  void Put(mrl_stream_t* s, uint32_t stream_id, const std::vector<uint8_t>& bytes, uint64_t src_offset = 0) {
    cir_frame_t* f = cir_frame_create_data(s->frame_zone, static_cast<uint32_t>(bytes.size()), "--", __LINE__);
    ASSERT_NE(nullptr, f);
    // An empty vector may hand out a null pointer, and memcpy must not be given one even for a
    // length of 0.
    if (!bytes.empty()) memcpy(cir_frame_get_pkt(f), bytes.data(), bytes.size());
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(bytes.size()));
    f->desc.u.data.src_offset = src_offset;
    f->desc.u.data.media_time = 5000000;
    Run([&] { mrl_stream_mxtp_put_data(s, stream_id, f); });
    // Run has returned, so the stream has already seen the frame; this drops just the reference
    // the test held.
    cir_frame_release(f, nullptr, "dflt-user");
  }
  // Fills the slots in the order kind, status, reason. Without a reason a null pointer still takes
  // the third slot, so the pack has the same shape in both cases.
  void Status(mrl_stream_t* s, uint32_t stream_id, uint32_t status, const char* reason = nullptr) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "test-sess-evt");
    osm_ova_put<uint32_t>(pack, MRL_PRESN_SESS_EVT_STATUS);
    osm_ova_put<uint32_t>(pack, status);
    osm_ostr_t* text = reason ? osm_ostr_create_with_str(nullptr, reason) : nullptr;
    if (text) {
      osm_ova_put_obj(pack, text);
      // The test gives up its own reference here, and the pack carries the text from now on.
      osm_ostr_release(text);
    } else {
      osm_ova_put<void*>(pack, nullptr);
    }
    Run([&] { mrl_stream_mxtp_put_sess_event(s, stream_id, pack); });
    osm_ova_release(pack);
  }
  void Event(mrl_stream_t* s, uint32_t stream_id, uint32_t kind, uint32_t value = 0, bool on = false) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "test-sess-evt");
    osm_ova_put<uint32_t>(pack, kind);
    // Only an exception carries a value and an on/off flag. Other kinds sent through this helper
    // consist of the kind alone; status reports go through Status instead.
    if (kind == MRL_PRESN_SESS_EVT_EXCEPTION) {
      osm_ova_put<uint32_t>(pack, value);
      osm_ova_put<bool>(pack, on);
    }
    Run([&] { mrl_stream_mxtp_put_sess_event(s, stream_id, pack); });
    osm_ova_release(pack);
  }
  bool Send(mrl_stream_t* s, int64_t ts, uint32_t w = kW, uint32_t h = kH, size_t size = kPic) {
    // The spare byte keeps the buffer non-empty and makes it one byte longer than the size the
    // frame declares. A "one byte short" case is therefore judged by its size field, not by the
    // memory behind it. The buffer ends with this call, so a picture needed later must be copied
    // inside it.
    std::vector<uint8_t> pic(size + 1, 0x80);
    mrl_presn_frm_t f{};
    f.data = pic.data();
    f.size = static_cast<uint32_t>(size);
    f.width = w;
    f.height = h;
    f.timestamp = ts;
    return mrl_stream_presn_send(s, &f);
  }
  int32_t Inputs(mrl_stream_t* s) {
    // Lets tasks already on the work queue finish before counting. Without it, a check that
    // nothing was sent could pass merely because the frame was still waiting.
    Run([] {});
    return mrl_cir_double_input_frames(s->cstrm);
  }
  std::vector<MrlCirAudioCall> CallsOf(mrl_stream_t* s, const std::string& fn) {
    std::vector<MrlCirAudioCall> out;
    for (const MrlCirAudioCall& c : mrl_cir_double_audio_calls(s->cstrm))
      if (c.fn == fn) out.push_back(c);
    return out;
  }
  // The target kbps staged on the media engine (key, value), newest last.
  std::vector<uint64_t> StagedTargets(mrl_stream_t* s) {
    std::vector<uint64_t> out;
    // The slot count is checked before slots[0] and slots[1] are read, since other controls may
    // carry fewer.
    for (const MrlCirCtrl& k : mrl_cir_double_ctrls(s->cstrm))
      if (k.id == CIR_STREAM_CTRL_SET_PARAM && k.slots.size() >= 2 && k.slots[0] == CIR_STREAM_PT_TX_KEY_TARGET_BITRATE)
        out.push_back(k.slots[1]);
    return out;
  }

  osm_workqueue_t* wq_ = nullptr;
  osm_workqueue_t* dlv_wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  // Each entry stands for one reference, given back in TearDown. It keeps a closed stream's memory
  // valid, so tests may still query it after closing.
  std::vector<mrl_stream_t*> streams_;
  Events events_;
};

// ---- creation and open ------------------------------------------------------------------------

TEST_F(PresnTest, CreateByDirectionSetsTheTwoBaseFlags) {
  LogCapture log(4);
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  mrl_stream_t* rx = Make(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  for (mrl_stream_t* s : {tx, rx}) {
    EXPECT_EQ(1, s->direct_start);
    EXPECT_EQ(1, s->no_src_check_disabled);
  }
  // The update entry exists just on the send side. The table's slot is null for a receive stream,
  // so code that walks it has to test the slot before calling.
  EXPECT_NE(nullptr, mrl_stream_get_rc_iface(tx)->fn[MRL_STREAM_RC_UPDATE]);
  EXPECT_EQ(nullptr, mrl_stream_get_rc_iface(rx)->fn[MRL_STREAM_RC_UPDATE]);
  EXPECT_EQ(nullptr, Make(3));
  EXPECT_TRUE(log.Has("mSTREAM_P", "Failed to create stream, invalid direction, dir=3"));
  EXPECT_EQ(nullptr, Make(MRL_DIR_SEND, 0)) << "no clock rate";
}

// The rates are in kbps and are the values expected after clamping.
struct OpenCase {
  const char* name;
  int32_t net;
  uint64_t target, min, max;
};

TEST_F(PresnTest, OpensWithThePerNetworkBitrates) {
  // 90 percent of the configured target, kept within the limits; an unknown
  // network's keys are 0, and each then counts as 1200.
  const OpenCase kCases[] = {
      {"unknown network", MRL_NET_TYPE_UNDEFINED, 1200, 1200, 1200},
      {"ether", MRL_NET_TYPE_ETHERNET, 1440, 1200, 2000},
      {"2g", MRL_NET_TYPE_2G, 30, 30, 30},
  };
  for (const OpenCase& c : kCases) {
    SCOPED_TRACE(c.name);
    mrl_config_set_accnet(config_, c.net);
    mrl_stream_t* tx = Make(MRL_DIR_SEND);
    ASSERT_TRUE(Open(tx));
    // For the unknown network 90 percent of 1200 is 1080, which the minimum lifts back to 1200. On
    // 2g both limits are 30, so the target cannot be anything else.
    EXPECT_EQ(c.target, tx->target_kbps);
    EXPECT_EQ(c.min, tx->min_kbps);
    EXPECT_EQ(c.max, tx->max_kbps);
    const auto attr = CallsOf(tx, "pt_tx_make_attr");
    ASSERT_EQ(1u, attr.size());
    // source id, source codec RAW_I420, target codec 10, target, fps, class
    EXPECT_EQ((std::vector<int64_t>{kSrcid, 0, 10, static_cast<int64_t>(c.target), 15, 3, 108, 0, 0, 0}),
              attr[0].args);
  }
  mrl_stream_t* rx = Make(MRL_DIR_RECV);
  ASSERT_TRUE(Open(rx));
  const auto attr = CallsOf(rx, "pt_rx_make_attr");
  ASSERT_EQ(1u, attr.size());
  // The 10 is the same codec number the send side names as its target, and 108 is the payload type
  // that Open passes.
  EXPECT_EQ((std::vector<int64_t>{kSrcid, 10, 108, 0, 0, 0}), attr[0].args);
}

TEST_F(PresnTest, TheOfferedRateTargetsNinetyPercentWithinTheLimits) {
  // Offer and result are in kbps. An offer of 1000 gives 900, which fits wifi but is lifted to
  // 1200 on ethernet; 5000 gives 4500 and is cut to 1500; 2000 gives 1800, inside the ethernet
  // limits.
  struct Case {
    int32_t net;
    uint32_t offer;
    uint64_t want;
  };
  // wifi-dt: 800-1500 kbps; ether: 1200-2000 kbps.
  const Case kCases[] = {{MRL_NET_TYPE_WIFI, 1000, 900}, {MRL_NET_TYPE_ETHERNET, 1000, 1200},
                         {MRL_NET_TYPE_WIFI, 5000, 1500}, {MRL_NET_TYPE_ETHERNET, 2000, 1800}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offer);
    mrl_config_set_accnet(config_, c.net);
    mrl_stream_t* tx = Make(MRL_DIR_SEND);
    ASSERT_TRUE(Open(tx));
    // The interface table stores generic function pointers. Each must be cast back to its real
    // type before the call, since calling through another type is undefined.
    auto update = reinterpret_cast<mrl_stream_rc_update_fn>(mrl_stream_get_rc_iface(tx)->fn[MRL_STREAM_RC_UPDATE]);
    auto caps = reinterpret_cast<mrl_stream_rc_caps_fn>(mrl_stream_get_rc_iface(tx)->fn[MRL_STREAM_RC_CAPS]);
    // The fields, and ret below, start out non-zero, so the zeros checked afterwards prove that
    // the update wrote them.
    mrl_stream_rc_target_update_t r{1, 2, true, 3};
    uint32_t ret = 1;
    Run([&] { ret = update(tx, 0, c.offer, &r); });
    EXPECT_EQ(0u, ret);
    EXPECT_EQ(0u, r.media_bps);
    EXPECT_EQ(0u, r.red_bps);
    EXPECT_FALSE(r.has_red);
    EXPECT_EQ(0u, caps(tx));
    EXPECT_EQ(c.want, tx->target_kbps);
    const auto staged = StagedTargets(tx);
    ASSERT_FALSE(staged.empty());
    // Just the newest entry is compared, because earlier ones may have been staged before this
    // offer.
    EXPECT_EQ(c.want, staged.back());
  }
}

// ---- commands -------------------------------------------------------------------------------

TEST_F(PresnTest, StartAndStopGoOutAsCommandsOnSessionThree) {
  LogCapture log(4);
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  const auto opens = g_trans.Of("open", MRL_PRESN_SESS_CMMD);
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(0u, opens[0].value);
  const auto video = g_trans.Of("open", MRL_PRESN_SESS_VIDEO);
  ASSERT_EQ(1u, video.size());
  EXPECT_EQ(1000u, video[0].value) << "PTX_LONG_QUEUE_MS";
  EXPECT_EQ(1u, g_trans.Of("discard", MRL_PRESN_SESS_VIDEO).size());
  auto sent = g_trans.Of("send", MRL_PRESN_SESS_CMMD);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("01 01", Hex(sent[0].bytes));
  EXPECT_TRUE(log.Has("mSTREAM_P", "stream[" + std::string(tx->label) + "] sent PRESN_CMMD_START, media=1"));
  Run([&] { mrl_stream_stop(tx, 300, true); });
  sent = g_trans.Of("send", MRL_PRESN_SESS_CMMD);
  ASSERT_EQ(2u, sent.size());
  // 300 is 0x12c and does not fit the 6 value bits of a one-byte varint. The two-byte form sets
  // the top bits to 01, so 0x4000 + 0x12c goes out as 41 2c.
  EXPECT_EQ("02 01 41 2c", Hex(sent[1].bytes));
  EXPECT_TRUE(log.Has("mSTREAM_P", "stream[" + std::string(tx->label) +
                                       "] sent PRESN_CMMD_STOP, media_type=1, rel_code=300"));
}

TEST_F(PresnTest, TheReceiverFollowsTheSendersCommands) {
  LogCapture log(4);
  mrl_stream_t* rx = Make(MRL_DIR_RECV);
  ASSERT_TRUE(Open(rx));
  // The test never calls Start on this stream: the START command alone has to bring it to STARTED.
  Put(rx, MRL_PRESN_SESS_CMMD, Bytes("0101"));
  ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_state(rx) == MRL_STREAM_STATE_STARTED; }));
  // A broken and an unknown command change nothing.
  Put(rx, MRL_PRESN_SESS_CMMD, Bytes("02"));
  EXPECT_TRUE(log.HasPart("received invalid message: failed to parse media type"));
  Put(rx, MRL_PRESN_SESS_CMMD, Bytes("0501"));
  EXPECT_TRUE(log.HasPart("received presentation command, cmmd=5"));
  EXPECT_EQ(MRL_STREAM_STATE_STARTED, mrl_stream_get_state(rx));
  // STOP with the two-byte release code 300.
  Put(rx, MRL_PRESN_SESS_CMMD, Bytes("0201412c"));
  EXPECT_TRUE(log.HasPart("received PRESN_CMMD_STOP, media=1, rel_code=300"));
  EXPECT_EQ(300u, rx->rel_code);
  // The stop came from the other end, so it must not be marked as a local one even though the
  // stream ends up stopped.
  EXPECT_EQ(0, rx->local_stop);
  ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_state(rx) == MRL_STREAM_STATE_STOPPED; }));
}

// On a refusal, the fields read before the break keep their values and the rest are 0. "0201" thus
// yields command 2 and media 1 along with the release-code error.
struct CmmdCase {
  const char* hex;
  mrl_presn_cmmd_result_t result;
  uint64_t cmmd, media, rel_code;
};

TEST(PresnCmmd, DecodesTheVarintExamplesAndRefusesTruncations) {
  // The release codes in RFC 9000 Appendix A.1's encodings, 37 in its
  // one- and two-byte forms.
  const CmmdCase kCases[] = {
      {"0101", MRL_PRESN_CMMD_OK, 1, 1, 0},
      {"020125", MRL_PRESN_CMMD_OK, 2, 1, 37},
      {"02014025", MRL_PRESN_CMMD_OK, 2, 1, 37},
      {"02017bbd", MRL_PRESN_CMMD_OK, 2, 1, 15293},
      {"02019d7f3e7d", MRL_PRESN_CMMD_OK, 2, 1, 494878333},
      {"0201c2197c5eff14e88c", MRL_PRESN_CMMD_OK, 2, 1, 151288809941952652ull},
      {"40024001412c", MRL_PRESN_CMMD_OK, 2, 1, 300},  // longer forms of command and media
      {"", MRL_PRESN_CMMD_BAD_CMMD, 0, 0, 0},
      {"40", MRL_PRESN_CMMD_BAD_CMMD, 0, 0, 0},
      {"01", MRL_PRESN_CMMD_BAD_MEDIA, 1, 0, 0},
      {"02", MRL_PRESN_CMMD_BAD_MEDIA, 2, 0, 0},
      {"0201", MRL_PRESN_CMMD_BAD_REL_CODE, 2, 1, 0},
      {"020141", MRL_PRESN_CMMD_BAD_REL_CODE, 2, 1, 0},
      {"0201c2197c5eff14e8", MRL_PRESN_CMMD_BAD_REL_CODE, 2, 1, 0},
      {"05", MRL_PRESN_CMMD_OK, 5, 0, 0},
      {"0501", MRL_PRESN_CMMD_OK, 5, 0, 0},
  };
  for (const CmmdCase& c : kCases) {
    SCOPED_TRACE(c.hex);
    const std::vector<uint8_t> b = Bytes(c.hex);
    // Starting from 9 shows that the parser sets all three fields, on failure too. An unknown
    // command such as 05 is accepted with media 0, even when a media byte follows it. In
    // "02017bbd" the top two bits of 7b give the length, and the remaining 0x3bbd is 15293.
    mrl_presn_cmmd_t got{9, 9, 9};
    EXPECT_EQ(c.result, _mrl_presn_cmmd_parse(b.data(), b.size(), &got));
    EXPECT_EQ(c.cmmd, got.cmmd);
    EXPECT_EQ(c.media, got.media);
    EXPECT_EQ(c.rel_code, got.rel_code);
  }
  // The writer: the media type always in one byte, the code in its shortest form.
  uint8_t buf[16];
  size_t n = _mrl_presn_cmmd_write(MRL_PRESN_CMMD_STOP, 151288809941952652ull, buf, sizeof buf);
  EXPECT_EQ("02 01 c2 19 7c 5e ff 14 e8 8c", Hex(std::vector<uint8_t>(buf, buf + n)));
  n = _mrl_presn_cmmd_write(MRL_PRESN_CMMD_STOP, 37, buf, sizeof buf);
  EXPECT_EQ("02 01 25", Hex(std::vector<uint8_t>(buf, buf + n)));
  // Code 300 needs four bytes, one each for command and media and two for the code. With room for
  // three the writer returns 0 instead of a partial command.
  EXPECT_EQ(0u, _mrl_presn_cmmd_write(MRL_PRESN_CMMD_STOP, 300, buf, 3)) << "no room";
}

// ---- the send path -------------------------------------------------------------------------

TEST_F(PresnTest, FramesAreDroppedWhileSessionFourCannotTakeThem) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  int64_t ts = 1000000;
  // Steps by one frame interval at 15 fps, 1000000 / 15 rounded up to 66667 ticks, and returns the
  // new time. The frame regulator therefore has no reason to hold a frame back, and a missing one
  // points to the condition under test.
  auto next = [&] { return ts += 66667; };
  ASSERT_TRUE(Send(tx, next()));
  ASSERT_TRUE(WaitFor([&] { return Inputs(tx) == 1; }));
  // The picture as the media engine's source made it: the whole I420 image
  // at the timestamp's time in nanoseconds.
  const MrlCirInputFrame in = mrl_cir_double_last_input(tx->cstrm);
  EXPECT_EQ(kW, in.width);
  EXPECT_EQ(kH, in.height);
  EXPECT_EQ(kPic, in.payload_len);
  // A tick is 1000 ns at this clock rate. The first frame went out at 1066667, so 1066667000 ns is
  // expected.
  EXPECT_EQ(ts * 1000, in.media_time);
  EXPECT_EQ(1u, tx->put_cnt.load());
  // on brings about one reason to drop frames and off takes it away again. Each step starts with
  // frames flowing, so off has to undo on completely.
  struct Step {
    const char* name;
    std::function<void()> on, off;
  };
  const Step kSteps[] = {
      {"congested",
       [&] { Event(tx, MRL_PRESN_SESS_VIDEO, MRL_PRESN_SESS_EVT_EXCEPTION, CIR_MXTP_SESS_EX_TOO_LONG_QUEUED_DATA, true); },
       [&] { Event(tx, MRL_PRESN_SESS_VIDEO, MRL_PRESN_SESS_EVT_EXCEPTION, CIR_MXTP_SESS_EX_TOO_LONG_QUEUED_DATA, false); }},
      {"session paused", [&] { Status(tx, MRL_PRESN_SESS_VIDEO, CIR_MXTP_SESS_PAUSED); },
       [&] { Status(tx, MRL_PRESN_SESS_VIDEO, CIR_MXTP_SESS_OPENED); }},
      {"stream paused", [&] { Run([&] { mrl_stream_pause(tx, 0, true); }); },
       [&] { Run([&] { mrl_stream_resume(tx, 0); }); }},
      {"hard network", [&] { Run([&] { mrl_stream_switch_hard_net(tx, true); }); },
       [&] { Run([&] { mrl_stream_switch_hard_net(tx, false); }); }},
  };
  // Counts the frames that should have reached the media engine. It starts at 1 for the first
  // picture and gains one per step, so the frames sent while blocked must not show up later
  // either.
  int32_t want = 1;
  for (const Step& st : kSteps) {
    SCOPED_TRACE(st.name);
    st.on();
    // A dropped frame still returns true. False is kept for frames or streams that cannot be used
    // at all, so callers cannot detect a drop from the result.
    EXPECT_TRUE(Send(tx, next()));
    EXPECT_TRUE(Send(tx, next()));
    EXPECT_EQ(want, Inputs(tx)) << "nothing sent";
    st.off();
    EXPECT_TRUE(Send(tx, next()));
    ASSERT_TRUE(WaitFor([&] { return Inputs(tx) == want + 1; })) << "frames flow again";
    ++want;
  }
  // Another session's exception, or another exception, leaves the flow alone.
  Event(tx, MRL_PRESN_SESS_CMMD, MRL_PRESN_SESS_EVT_EXCEPTION, CIR_MXTP_SESS_EX_TOO_LONG_QUEUED_DATA, true);
  Event(tx, MRL_PRESN_SESS_VIDEO, MRL_PRESN_SESS_EVT_EXCEPTION, CIR_MXTP_SESS_EX_OVER_RECEIVABLE_BYTES, true);
  EXPECT_TRUE(Send(tx, next()));
  EXPECT_TRUE(WaitFor([&] { return Inputs(tx) == want + 1; }));
}

TEST_F(PresnTest, ASessionFourNotOpenAtStartHoldsFramesBack) {
  // Must be set before the stream starts, because the session's state is asked for at that point.
  g_trans.opened = false;
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  EXPECT_TRUE(Send(tx, 1000000));
  EXPECT_EQ(0, Inputs(tx));
  // The transport double would still answer "not open", so it is this event alone that lets frames
  // through.
  Status(tx, MRL_PRESN_SESS_VIDEO, CIR_MXTP_SESS_OPENED);
  EXPECT_TRUE(Send(tx, 2000000));
  EXPECT_TRUE(WaitFor([&] { return Inputs(tx) == 1; }));
}

TEST_F(PresnTest, MalformedFramesAreRefused) {
  LogCapture log(4);
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  struct Case {
    const char* name;
    uint32_t w, h;
    size_t size;
    bool ok;
  };
  const Case kCases[] = {
      {"whole", kW, kH, kPic, true},
      {"one byte short", kW, kH, kPic - 1, false},
      {"odd sides, whole", 641, 481, 463043, true},
      {"odd sides, one byte short", 641, 481, 463042, false},
      {"width 0", 0, kH, kPic, false},
      {"height 0", kW, 0, kPic, false},
      {"width 65536", 65536, 1, 65536 * 3, false},
  };
  int64_t ts = 0;
  int32_t sent = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // Odd sides round the chroma planes up: 641 by 481 needs 308321 luma bytes plus two planes of
    // 321 by 241, or 77361 each, 463043 in all. The time moves by 100000 ticks, more than one
    // frame interval, so the regulator does not drop an accepted frame.
    EXPECT_EQ(c.ok, Send(tx, ts += 100000, c.w, c.h, c.size));
    if (c.ok) ++sent;
    EXPECT_EQ(!c.ok, log.HasPart("cannot send presentation, invalid frame"));
    EXPECT_TRUE(WaitFor([&] { return Inputs(tx) == sent; }));
  }
  mrl_presn_frm_t no_data{};
  no_data.width = kW;
  no_data.height = kH;
  no_data.size = kPic;
  EXPECT_FALSE(mrl_stream_presn_send(tx, &no_data));
  EXPECT_FALSE(mrl_stream_presn_send(tx, nullptr));
  EXPECT_FALSE(mrl_stream_presn_send(nullptr, &no_data));
  // Not a presentation send stream, or not started.
  mrl_stream_t* rx = Started(MRL_DIR_RECV);
  ASSERT_NE(nullptr, rx);
  EXPECT_FALSE(Send(rx, ts += 100000));
  EXPECT_FALSE(mrl_stream_presn_get_send_available(rx, ts));
  Run([&] { mrl_stream_stop(tx, 0, true); });
  // There is no wait for STOPPED here: sends have to be refused as soon as the stop call has
  // returned.
  EXPECT_FALSE(Send(tx, ts += 100000));
  EXPECT_FALSE(mrl_stream_presn_get_send_available(tx, ts));
}

TEST_F(PresnTest, SendsRacingCloseStaySafe) {
  // The capture thread may be past its checks when the work queue closes
  // the stream: what it uses must still be there.
  for (int round = 0; round < 20; ++round) {
    mrl_stream_t* tx = Started(MRL_DIR_SEND);
    ASSERT_NE(nullptr, tx);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread capture([&] {
      std::vector<uint8_t> pic(kPic, 0x40);
      mrl_presn_frm_t f{};
      f.data = pic.data();
      f.size = static_cast<uint32_t>(kPic);
      f.width = kW;
      f.height = kH;
      for (int64_t ts = 0; !stop.load(); ts += 66667) {
        mrl_stream_presn_send(tx, &f);
        mrl_stream_presn_get_send_available(tx, ts);
        sent.fetch_add(1);
      }
    });
    // The number of calls to wait for grows with the round, from 1 to 20, which shifts the point
    // at which the close meets the capture thread.
    WaitFor([&] { return sent.load() > round; });
    Run([&] { mrl_stream_close(tx, 0); });
    // Set after the close has returned, so the thread keeps calling into the stream during and
    // after it.
    stop = true;
    // Joined before the next ASSERT, which may return from the test: destroying a thread that is
    // still joinable ends the process.
    capture.join();
    ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_state(tx) == MRL_STREAM_STATE_CLOSE; }));
    EXPECT_FALSE(Send(tx, 1));
  }
}

TEST_F(PresnTest, SendAvailabilityFollowsTheRegulator) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  // 15 fps at 1,000,000 ticks per second: 66,667 ticks apart.
  EXPECT_TRUE(mrl_stream_presn_get_send_available(tx, 1000000));
  ASSERT_TRUE(Send(tx, 1000000));
  Run([] {});
  EXPECT_FALSE(mrl_stream_presn_get_send_available(tx, 1000001));
  EXPECT_TRUE(mrl_stream_presn_get_send_available(tx, 1000000 + 66667));
  // Without a maximum frame rate there is no regulator.
  mrl_stream_t* none = Make(MRL_DIR_SEND);
  ASSERT_TRUE(Open(none, 0));
  ASSERT_TRUE(Start(none));
  // A missing regulator means nothing may be sent, not that the rate is unlimited.
  EXPECT_FALSE(mrl_stream_presn_get_send_available(none, 1000000));
  EXPECT_FALSE(Send(none, 1000000));
}

// ---- session events ----------------------------------------------------------------------------

TEST_F(PresnTest, APausedReceiverAsksAgainWhenSessionFourOpens) {
  LogCapture log(4);
  mrl_stream_t* rx = Started(MRL_DIR_RECV);
  ASSERT_NE(nullptr, rx);
  // The bytes do not matter here; the source offset 4321 is what the later pause request has to
  // name.
  Put(rx, MRL_PRESN_SESS_VIDEO, std::vector<uint8_t>(32, 1), 4321);
  Run([&] { mrl_stream_pause(rx, 0, true); });
  ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_paused(rx) == 1; }));
  auto pauses = g_trans.Of("pause", MRL_PRESN_SESS_VIDEO);
  ASSERT_EQ(1u, pauses.size());
  EXPECT_EQ(static_cast<uint32_t>(MRL_DIR_RECV), pauses[0].dir);
  EXPECT_EQ(kSrcid, pauses[0].srcid);
  EXPECT_EQ(4321u, pauses[0].value) << "from the last source offset";
  // The sender's session comes back open: the receiver asks once more.
  Status(rx, MRL_PRESN_SESS_VIDEO, CIR_MXTP_SESS_OPENED);
  EXPECT_TRUE(log.HasPart("mxtp rx video stream is mismatch of pause status (curr:resumed)"));
  EXPECT_EQ(2u, g_trans.Of("pause", MRL_PRESN_SESS_VIDEO).size());
  // A PAUSED report that matches changes nothing.
  Status(rx, MRL_PRESN_SESS_VIDEO, CIR_MXTP_SESS_PAUSED);
  EXPECT_EQ(2u, g_trans.Of("pause", MRL_PRESN_SESS_VIDEO).size());
  EXPECT_TRUE(g_trans.Of("resume", MRL_PRESN_SESS_VIDEO).empty());
  Run([&] { mrl_stream_resume(rx, 0); });
  ASSERT_EQ(1u, g_trans.Of("resume", MRL_PRESN_SESS_VIDEO).size());
  // Running, a PAUSED report is answered with a resume request.
  Status(rx, MRL_PRESN_SESS_VIDEO, CIR_MXTP_SESS_PAUSED);
  EXPECT_EQ(2u, g_trans.Of("resume", MRL_PRESN_SESS_VIDEO).size());
}

TEST_F(PresnTest, RequestedPauseAndResumeAndClosingSessions) {
  struct Case {
    const char* name;
    uint32_t dir;
    uint32_t stream_id;
    const char* reason;
    uint32_t rel_code;
  };
  const Case kCases[] = {
      {"unknown stream id", MRL_DIR_SEND, MRL_PRESN_SESS_CMMD, "UnknownStrmID", 3},
      {"other reason", MRL_DIR_RECV, MRL_PRESN_SESS_VIDEO, "Bye", 0},
      {"no reason", MRL_DIR_SEND, MRL_PRESN_SESS_VIDEO, nullptr, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mrl_stream_t* s = Started(c.dir);
    ASSERT_NE(nullptr, s);
    // Both directions and both sessions appear in the table, since a closing session closes the
    // stream in each case. The reason affects just the release code: "UnknownStrmID" gives 3,
    // while other text or none gives 0.
    Status(s, c.stream_id, CIR_MXTP_SESS_CLOSING, c.reason);
    EXPECT_EQ(c.rel_code, s->rel_code);
    ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_state(s) == MRL_STREAM_STATE_CLOSE; }));
  }
  // The two rows the data transport never fills: only send streams follow them.
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  mrl_stream_t* rx = Started(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  for (mrl_stream_t* s : {tx, rx}) Event(s, MRL_PRESN_SESS_VIDEO, MRL_PRESN_SESS_EVT_PAUSE_REQUESTED);
  EXPECT_TRUE(WaitFor([&] { return mrl_stream_get_paused(tx) == 1; }));
  // The stream is paused, but at the other side's request, so the local flag must stay clear.
  EXPECT_EQ(0, mrl_stream_get_local_paused(tx));
  EXPECT_EQ(0, mrl_stream_get_paused(rx));
  for (mrl_stream_t* s : {tx, rx}) Event(s, MRL_PRESN_SESS_VIDEO, MRL_PRESN_SESS_EVT_RESUME_REQUESTED);
  EXPECT_TRUE(WaitFor([&] { return mrl_stream_get_paused(tx) == 0; }));
  Event(tx, MRL_PRESN_SESS_VIDEO, 9);  // unknown kinds are ignored
  EXPECT_EQ(MRL_STREAM_STATE_STARTED, mrl_stream_get_state(tx));
}

// ---- receiving -------------------------------------------------------------------------------

TEST_F(PresnTest, VideoFramesReachTheDecoderOnlyWhenStarted) {
  LogCapture log(4);
  mrl_stream_t* rx = Make(MRL_DIR_RECV);
  ASSERT_TRUE(Open(rx));
  Put(rx, MRL_PRESN_SESS_VIDEO, std::vector<uint8_t>(10, 2));
  EXPECT_TRUE(log.HasPart("received video frame, but not started state"));
  EXPECT_EQ(0, Inputs(rx));
  ASSERT_TRUE(Start(rx));
  Put(rx, MRL_PRESN_SESS_VIDEO, std::vector<uint8_t>(10, 2), 77);
  EXPECT_TRUE(WaitFor([&] { return Inputs(rx) == 1; }));
  EXPECT_EQ(77u, _mrl_presn(rx)->last_src_offset);
}

TEST(PresnTicks, PictureTimeInTicksOfAnyClockRate) {
  struct Case {
    // The result is ns * rate / 1e9. For 123456789 ns at 90000 that is 11111.11, cut to 11111, and
    // 999999999 ns at 7 gives 6.99, cut to 6. A product too large for the type stops at INT64_MAX
    // instead of wrapping.
    int64_t ns, rate, want;
  };
  // Where the rate divides 1e9 these are ns / (1e9 / rate); elsewhere the
  // exact quotient, truncated; a rate above 1e9 no longer divides by zero.
  const Case kCases[] = {
      {1234567891234, 1000000, 1234567891},
      {1234567891234, 1000, 1234567},
      {1000000000, 90000, 90000},
      {123456789, 90000, 11111},
      {1000000000, 3000000000, 3000000000},
      {1, 3000000000, 3},
      {999999999, 7, 6},
      {-1000000000, 1000000, -1000000},
      {INT64_MAX, 3000000000, INT64_MAX},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, _mrl_presn_ns_to_ticks(c.ns, c.rate)) << c.ns << " " << c.rate;
}

TEST_F(PresnTest, DecodedPicturesReachTheApplicationInItsTicks) {
  mrl_stream_t* rx = Started(MRL_DIR_RECV, 3000000000u);
  ASSERT_NE(nullptr, rx);
  cir_frame_t* f = cir_frame_create(rx->frame_zone, CIR_MEDIA_TYPE_VIDEO, kPic, "pic");
  ASSERT_NE(nullptr, f);
  cir_frame_set_pkt_layout(f, 0, kPic);
  f->desc.u.video.width = kW;
  f->desc.u.video.height = kH;
  f->desc.u.video.rotation = 5;
  // Three ticks per nanosecond turn this into 6000000003, a value that would not survive 32-bit
  // arithmetic. The rotation of 5 set above is expected to arrive as 0.
  f->desc.media_time = 2000000001;
  EXPECT_EQ(0, cir_iface_on_media(rx->target, nullptr, f));
  cir_frame_release(f, nullptr, "dflt-user");
  // Closed, the stream hands nothing more to the application.
  Run([&] { mrl_stream_close(rx, 0); });
  cir_frame_t* late = cir_frame_create(rx->frame_zone, CIR_MEDIA_TYPE_VIDEO, kPic, "pic");
  ASSERT_NE(nullptr, late);
  cir_frame_set_pkt_layout(late, 0, kPic);
  // The result is not checked; what counts is that the list below still holds one picture.
  cir_iface_on_media(rx->target, nullptr, late);
  cir_frame_release(late, nullptr, "dflt-user");
  std::lock_guard<std::mutex> g(Pictures::Get().mu);
  ASSERT_EQ(1u, Pictures::Get().got.size());
  const mrl_recv_presn_frm_t& p = Pictures::Get().got[0];
  EXPECT_EQ(0u, p.format);
  EXPECT_EQ(kPic, p.size);
  EXPECT_EQ(kW, p.width);
  EXPECT_EQ(kH, p.height);
  EXPECT_EQ(0u, p.rotation);
  EXPECT_EQ(6000000003, p.timestamp);
  EXPECT_STREQ("sharer", p.src_userid);
  EXPECT_EQ(rx, p.stream);
}

TEST_F(PresnTest, AtMostTwoDeliveriesWaitForASlowApplication) {
  // Created before Started, because Make hands the queue to the stream at creation.
  dlv_wq_ = osm_workqueue_create(nullptr, "pstrm-dlv", 1);
  ASSERT_NE(nullptr, dlv_wq_);
  mrl_stream_t* rx = Started(MRL_DIR_RECV);
  ASSERT_NE(nullptr, rx);
  // The application is busy until the test lets it go.
  static std::atomic<bool> busy;
  busy = true;
  // Occupies the delivery queue, so pictures pile up behind this task until busy is cleared.
  osm_workqueue_async(dlv_wq_, [](void*) { while (busy.load()) std::this_thread::yield(); }, nullptr);
  for (int i = 0; i < 3; ++i) {
    cir_frame_t* f = cir_frame_create(rx->frame_zone, CIR_MEDIA_TYPE_VIDEO, kPic, "pic");
    ASSERT_NE(nullptr, f);
    cir_frame_set_pkt_layout(f, 0, kPic);
    f->desc.media_time = 1000000000LL * (i + 1);
    // The call returns 0 for the third picture too, so the drop shows only in the event count.
    EXPECT_EQ(0, cir_iface_on_media(rx->target, nullptr, f));
    // The test lets go while deliveries are still waiting, so a waiting delivery has to keep its
    // picture alive itself.
    cir_frame_release(f, nullptr, "dflt-user");
  }
  Run([] {});  // the drop event's task
  EXPECT_EQ(1, events_.Count(MRL_STREAM_EVT_VIDEO_RECV_DROP));
  EXPECT_EQ(0u, Pictures::Get().Count());
  busy = false;
  ASSERT_TRUE(WaitFor([&] { return Pictures::Get().Count() == 2; }));
  // Reaching two is not enough: an unwanted third delivery could still be queued. Draining the
  // queue first makes the exact count below meaningful.
  osm_workqueue_sync(dlv_wq_, [](void*) {}, nullptr);
  std::lock_guard<std::mutex> g(Pictures::Get().mu);
  ASSERT_EQ(2u, Pictures::Get().got.size());
  // The survivors are the pictures at 1 and 2 seconds, so it is the newest one that is dropped
  // when two already wait, not the oldest.
  EXPECT_EQ(1000000, Pictures::Get().got[0].timestamp);
  EXPECT_EQ(2000000, Pictures::Get().got[1].timestamp);
}

}  // namespace
