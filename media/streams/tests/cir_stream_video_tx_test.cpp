// The video send stream's encoding values, controls, events, control
// packets and statistics. The video encoder and the FEC sender are
// recording doubles under their names; the RTP sender and the
// retransmission responder are the real ones.
#include "media/streams/cir_stream_video_tx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_fec_sender.h"
#include "media/flows/cir_flow_video_encoder.h"
#include "media/streams/cir_resolution.h"
#include "media/transport/cir_fci.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

using cirtest::InitEngine;
using cirtest::RunOn;

// The same value goes into the stream's attributes, the hand-made frame and the control packets
// built below, so what a test injects names the stream under test.
const uint32_t kSsrc = 0x5151;

// ---- recording doubles -------------------------------------------------------------------

struct Calls {
  // Guards the records below: the doubles fill them from their callbacks while the test thread
  // reads them. It is not recursive, so a test must let go of it before it waits on anything that
  // makes a double record.
  std::mutex mu;
  cir_module_t* encoder = nullptr;
  int32_t init_tlmode = -1;
  std::vector<std::vector<int64_t>> options;          // nine values per encoding-options modify
  std::vector<std::vector<int32_t>> layers;           // count, then the pairs, per layer modify
  std::vector<std::vector<int32_t>> class_kbps;       // five values per class-bitrate modify
  std::vector<int32_t> qa_tools;
  std::vector<uint32_t> feedback;                     // packet type << 8 | format of 0x107
  std::vector<std::pair<uint32_t, double>> fec;       // FEC sender modifies (key, value)
  // Drops the recorded traffic but leaves encoder and init_tlmode alone. Tests call this after
  // opening the stream to forget what opening sent, and the module pointer that EncInit stored has
  // to survive that.
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    options.clear();
    layers.clear();
    class_kbps.clear();
    qa_tools.clear();
    feedback.clear();
    fec.clear();
  }
};

// Allocated once and not destroyed, so a module callback that arrives late, even during process
// exit, still finds a valid mutex and vectors.
Calls& C() {
  static Calls* c = new Calls();
  return *c;
}

// Both doubles take SIGNAL frames, as the flows they stand for do.
bool FecInit(cir_module_t* m, const char*, void*) {
  m->unit.iface.accept_signal = 1;
  return true;
}

// The argument is read as a pointer to the temporal-layer mode. Without one, -1 is stored, which
// keeps "no argument" apart from mode 0, the value the last test expects.
bool EncInit(cir_module_t* m, const char*, void* arg) {
  m->unit.iface.accept_signal = 1;
  std::lock_guard<std::mutex> g(C().mu);
  C().encoder = m;
  C().init_tlmode = arg ? *static_cast<int32_t*>(arg) : -1;
  return true;
}

// Forwards the frame unchanged, so a frame put into the stream gets past both doubles and can
// reach the real RTP sender and the sink.
int32_t PassOn(cir_module_t* m, const cir_origin_t*, cir_frame_t* f) { return cir_unit_send_frame(&m->unit, f); }

// Serves three control ids from one argument list, so the order of the va_arg reads matters:
// feedback carries a header pointer in a 64-bit slot and no key, while get and modify start with
// an int key. Reading the key before the feedback check would consume the pointer.
int32_t EncCtrl(cir_module_t*, uint32_t id, va_list* args) {
  std::lock_guard<std::mutex> g(C().mu);
  if (id == CIR_MOD_CTRL_FEEDBACK) {
    const auto* hdr = reinterpret_cast<const cir_rtcp_fb_hdr_t*>(va_arg(*args, int64_t));
    // Packs both header fields into one comparable number: type 206 with format f is stored as 206
    // * 256 + f, the form the control packet test expects.
    C().feedback.push_back(static_cast<uint32_t>(hdr->pt) << 8 | hdr->fmt);
    return CIR_OK;
  }
  const int key = va_arg(*args, int);
  // The two answers differ so that a test can tell which encoder key the stream asked for: 777 for
  // key 1004, 555 for another one.
  if (id == CIR_MOD_CTRL_GET) {
    *va_arg(*args, int32_t*) = key == CIR_FLOW_VENC_KEY_GET_1004 ? 777 : 555;
    return CIR_OK;
  }
  switch (key) {
    case CIR_FLOW_VENC_KEY_OPTIONS: {
      // As the tests' expected vectors show, index 0 is the bitrate in kbps, 1 the frame rate, 2
      // the resolution type, 3 the temporal-layer mode, 4 the key-frame interval in ms and 8 the
      // adaptive-resolution switch.
      std::vector<int64_t> v(9);
      for (auto& x : v) x = va_arg(*args, int64_t);
      C().options.push_back(v);
      return CIR_OK;
    }
    case CIR_FLOW_VENC_KEY_1002:
      C().qa_tools.push_back(va_arg(*args, int32_t));
      return CIR_OK;
    case CIR_FLOW_VENC_KEY_1003: {
      // The values are read from a duplicate that is released here, not from the caller's own
      // pack.
      osm_ova_t* dup = osm_ova_dup(nullptr, reinterpret_cast<osm_ova_t*>(va_arg(*args, int64_t)));
      std::vector<int32_t> v{static_cast<int32_t>(osm_ova_next_as<int64_t>(dup))};
      // The first value is the number of pairs, so twice as many follow: for {2, 1, 10, 3, 10}
      // v[0] is 2 and four more are read. Appending does not change v[0], so the loop bound holds.
      for (int32_t i = 0; i < v[0] * 2; ++i) v.push_back(static_cast<int32_t>(osm_ova_next_as<int64_t>(dup)));
      osm_ova_release(dup);
      C().layers.push_back(v);
      return CIR_OK;
    }
    case CIR_FLOW_VENC_KEY_1005: {
      osm_ova_t* dup = osm_ova_dup(nullptr, reinterpret_cast<osm_ova_t*>(va_arg(*args, int64_t)));
      const auto* kbps = osm_ova_next_as<const int32_t*>(dup);
      // The pack holds a pointer to five rates, not the rates themselves. They are copied here
      // because the record is compared long after the call has returned.
      C().class_kbps.emplace_back(kbps, kbps + 5);
      osm_ova_release(dup);
      return CIR_OK;
    }
    default:
      // A modify key without a case here is answered with an error and leaves no record.
      return CIR_ERROR_NOT_SUPPORTED;
  }
}

// The type of the value depends on the key, and va_arg must name the type that was passed. Keys up
// to CIR_FEC_CTRL_KEY_LOSSRT_TH_LO carry a double, CIR_FEC_CTRL_KEY_PROBING_END carries nothing,
// and the others carry a uint32_t. A new key with another type needs its own branch.
int32_t FecCtrl(cir_module_t*, uint32_t id, va_list* args) {
  std::lock_guard<std::mutex> g(C().mu);
  const uint32_t key = va_arg(*args, uint32_t);
  if (id == CIR_MOD_CTRL_GET) {
    *va_arg(*args, int32_t*) = 1;
    *va_arg(*args, float*) = 0.25f;
    return CIR_OK;
  }
  // Stays 0 for the key that has no value, which is what the PROBING_END case in the modify test
  // compares with.
  double v = 0;
  if (key <= CIR_FEC_CTRL_KEY_LOSSRT_TH_LO)
    v = va_arg(*args, double);
  else if (key != CIR_FEC_CTRL_KEY_PROBING_END)
    v = va_arg(*args, uint32_t);
  C().fec.emplace_back(key, v);
  return CIR_OK;
}

// Reports a fixed count of 9 packets, which the statistics test looks for in the stream's record
// to prove that this module's part was copied in.
bool FecGetstat(cir_module_t*, void* stat) {
  auto* rec = static_cast<cir_flow_fec_sender_stat_rec_t*>(stat);
  rec->kind = CIR_FEC_SENDER_STAT_KIND;
  rec->stat.packets = 9;
  return true;
}

const cir_ctrl_map_entry_t kEncCtrl[] = {{CIR_MOD_CTRL_MODIFY, EncCtrl, nullptr},
                                         {CIR_MOD_CTRL_GET, EncCtrl, nullptr},
                                         {CIR_MOD_CTRL_FEEDBACK, EncCtrl, nullptr}};
const cir_ctrl_map_entry_t kFecCtrl[] = {{CIR_MOD_CTRL_MODIFY, FecCtrl, nullptr}, {CIR_MOD_CTRL_GET, FecCtrl, nullptr}};

// The function-local static runs the registration once per process, however many tests call this.
// The definitions are static too, so the pointers given to the factory stay valid. A failed
// registration is not tried again.
void RegisterDoubles() {
  static bool done = [] {
    static cir_module_def_t enc{};
    enc.name = "video_encoder";
    enc.class_word = "bmod";
    enc.priority = 60;
    enc.flags = CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_VIDEO | CIR_MOD_FLAG_TEST;
    enc.ops.init = EncInit;
    enc.ops.on_media = PassOn;
    enc.ctrl_map = kEncCtrl;
    enc.ctrl_count = 3;
    // Copied after the shared fields are filled in, so the FEC double inherits the class word,
    // priority, flags and on_media. What differs is replaced below; a field set on enc after this
    // line would not reach fec.
    static cir_module_def_t fec = enc;
    fec.name = "fec_sender";
    fec.ops.init = FecInit;
    fec.ops.getstat = FecGetstat;
    fec.ctrl_map = kFecCtrl;
    fec.ctrl_count = 2;
    const auto size = static_cast<int32_t>(sizeof(cir_module_t));
    return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "video_encoder", "bmod", size, &enc) &&
           cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "fec_sender", "bmod", size, &fec);
  }();
  ASSERT_TRUE(done);
}

// Stream events of the delegate queue (global: deliveries may outlive a test).
struct Events {
  std::mutex mu;
  std::vector<std::pair<uint32_t, int32_t>> got;  // (id, parameter type)
  // Runs as the event queue's callback and finds its object through user_data, which SetUp
  // registers as &Ev().
  static void On(osm_evtq_event_t* e) {
    const cir_event_t* ev = cir_event_from_evtq(e);
    auto* self = static_cast<Events*>(e->user_data);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.emplace_back(ev->id, ev->param_type);
  }
  // Counts over the whole process, since the list is not cleared between tests. A test that wants
  // an exact number has to compare with a count taken beforehand.
  size_t Count(uint32_t id) {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<size_t>(std::count_if(got.begin(), got.end(), [&](const auto& p) { return p.first == id; }));
  }
};

Events& Ev() {
  static Events* e = new Events();
  return *e;
}

// SetUp registers and TearDown unregisters from this one list, so an id added here is handled in
// both places.
const uint32_t kStreamEvents[] = {CIR_EVENT_STREAM_REPORT_DROPPED_FRAME, CIR_EVENT_STREAM_REQUEST_SEND_SCP};

// What leaves the stream: signal types and the RTP sequence numbers.
struct Signals {
  std::mutex mu;
  std::vector<uint32_t> types;
  std::vector<uint16_t> seqs;
  // Signal frames are recorded by type. Other frames count only from 12 bytes on, the size of the
  // fixed RTP header, whose bytes 2 and 3 hold the sequence number in big-endian order: 0x12, 0x34
  // gives 0x1234.
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* s = static_cast<Signals*>(user);
    std::lock_guard<std::mutex> g(s->mu);
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) {
      s->types.push_back(f->desc.signal_type);
    } else if (cir_frame_get_pkt_len(f) >= 12) {
      const uint8_t* p = cir_frame_get_pkt(f);
      s->seqs.push_back(static_cast<uint16_t>(p[2] << 8 | p[3]));
    }
    return CIR_OK;
  }
};

// Builds a fresh stream, queue, delegate queue and sink per test. Controls go in through Set,
// Posted and Apply; results are read from C() for the doubles, Ev() for events and signals_ for
// what leaves the stream.
class VideoTxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    // The doubles have to be known to the factory before the stream builds its flows, and clearing
    // the records drops what an earlier test left behind.
    RegisterDoubles();
    C().Clear();
    q_ = cir_taskqueue_create(nullptr, "vtx_q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
    ASSERT_NE(nullptr, q_);
    deleg_ = osm_evtq_create(nullptr, "vtx_deleg");
    for (uint32_t id : kStreamEvents) osm_evtq_regist_int(deleg_, nullptr, id, Events::On, &Ev(), nullptr);
    s_ = cir_stream_video_tx_create(nullptr, "vtx", nullptr, q_, nullptr);
    ASSERT_NE(nullptr, s_);
    cir_stream_set_delegate_evtqueue_with_completion(s_, deleg_);
    cir_target_t* t = cir_target_create("sink", &signals_, Signals::On, nullptr);
    // The sink must accept signal frames, or the retransmission signal that the control packet
    // test waits for would not be recorded.
    t->accept_signal = 1;
    cir_stream_attach_target(s_, t);
    cir_target_release(t);
  }
  // The order matters: the stream is stopped and closed, the queue is drained so that pending work
  // still finds the stream, and after the release it is drained again for work the release may
  // have queued. The handlers, the delegate queue and q_ go last, when the stream no longer needs
  // them.
  void TearDown() override {
    cir_stream_stop(s_, nullptr);
    cir_stream_close_with_completion(s_);
    Drain();
    cir_stream_release(s_);
    Drain();
    for (uint32_t id : kStreamEvents) osm_evtq_unregist_int(deleg_, nullptr, id, Events::On);
    osm_evtq_release(deleg_);
    osm_taskqueue_release(q_);
  }
  // Runs an empty task on the stream's queue and waits for it, so that work queued there earlier
  // is done when this returns.
  void Drain() { RunOn(q_, [] {}); }

  // The 800 kbps, 15 frames and HD given here are the baseline the tests rely on, for example in
  // "from 800 to 1200". The chain stops at the first step that fails and returns false. With the
  // default fec_pt of 0, FEC is off in the attributes.
  bool OpenAndStart(uint32_t fec_pt = 0) {
    cir_media_attr_t in{};
    cir_media_attr_t out{};
    return cir_stream_video_tx_make_attr(s_, kSsrc, CIR_VIDEO_CODEC_TYPE_RAW_I420, CIR_VIDEO_CODEC_TYPE_RVK3, 0, 800,
                                         15, CIR_RESOLUTION_TYPE_HD, 108, fec_pt, 0, nullptr, 0, &in, &out) &&
           cir_stream_open(s_, &in, &out) && cir_stream_start_with_completion(s_);
  }

  // Packs the key first and then the values, each in a 64-bit slot. The result comes straight from
  // the control call without a drain; the value stays pending until an apply takes it in.
  int32_t Set(uint32_t key, std::vector<uint64_t> values) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "test");
    osm_ova_put<uint64_t>(pack, key);
    for (uint64_t v : values) osm_ova_put(pack, v);
    const int32_t r = cir_stream_ctrl(s_, CIR_STREAM_CTRL_SET_PARAM, pack);
    osm_ova_release(pack);
    return r;
  }
  // Posts an apply, or another posted control, and waits for it.
  void Posted(uint32_t id, std::vector<uint64_t> values = {}) {
    // The control must report that it was queued. This pack is released before the drain, so the
    // drain is what makes the effect visible to the checks that follow.
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "test");
    for (uint64_t v : values) osm_ova_put(pack, v);
    EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_ctrl(s_, id, pack));
    osm_ova_release(pack);
    Drain();
  }
  void Apply() { Posted(CIR_STREAM_CTRL_APPLY); }
  // Copies the bits of the double into the 64-bit slot: 0.125 becomes 0x3FC0000000000000. A plain
  // conversion to an integer would turn it into 0.
  static uint64_t Dbl(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
  }

  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* deleg_ = nullptr;
  cir_stream_t* s_ = nullptr;
  Signals signals_;
};

// Counts lines, not occurrences: a line that holds the text twice adds one. Tests use it where a
// message must appear an exact number of times.
int CountText(LogCapture& cap, const std::string& part) {
  int n = 0;
  for (const auto& l : cap.Lines()) n += l.text.find(part) != std::string::npos;
  return n;
}

TEST_F(VideoTxTest, TargetBitrateApplyLogsOnceAndReachesEncoderAndFec) {
  ASSERT_TRUE(OpenAndStart());
  // Removes what opening and starting sent, so the exact counts below cover this one apply.
  C().Clear();
  LogCapture cap(4);
  EXPECT_EQ(0, Set(CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE, {1200}));
  Apply();
  EXPECT_EQ(1, CountText(cap, "Changed TARGET_BITRATE from 800 to 1200"));
  EXPECT_EQ(1, CountText(cap, "Apply set values [00000002]"));
  std::lock_guard<std::mutex> g(C().mu);
  ASSERT_EQ(1u, C().options.size());
  // The encoder gets the rate in kbps and the FEC sender the same rate in bits per second: 1200
  // becomes 1200000. The other options keep the values from OpenAndStart.
  EXPECT_EQ((std::vector<int64_t>{1200, 15, CIR_RESOLUTION_TYPE_HD, 0, 0, 0, 0, 0, 0}), C().options[0]);
  ASSERT_EQ(1u, C().fec.size());
  EXPECT_EQ(static_cast<uint32_t>(CIR_FEC_CTRL_KEY_SOURCE_BPS), C().fec[0].first);
  EXPECT_EQ(1200000.0, C().fec[0].second);
  EXPECT_TRUE(C().layers.empty());
  EXPECT_TRUE(C().class_kbps.empty());
}

TEST_F(VideoTxTest, ApplyAlwaysSendsTheOptionsAndFollowsTheMinimumKeyFrameInterval) {
  ASSERT_TRUE(OpenAndStart());
  C().Clear();
  LogCapture cap(4);
  Apply();
  {
    std::lock_guard<std::mutex> g(C().mu);
    // Nothing was set, yet the apply sends the options once; the missing "Changed" line shows that
    // no value moved.
    EXPECT_EQ(1u, C().options.size());
  }
  EXPECT_EQ(0, CountText(cap, "Changed "));
  EXPECT_EQ(0, Set(CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MAX_INTV, {2000}));
  EXPECT_EQ(0, Set(CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MIN_INTV, {1000}));
  Apply();
  Apply();
  // The interval warning comes with both applies, while the "Changed" line comes once, as the
  // second apply finds the value already taken in.
  EXPECT_EQ(2, CountText(cap, "key-frame MAX and MIN interval is not same. This version follow minimum value. "
                              "max: 2000 ms, min: 1000 ms"));
  EXPECT_EQ(1, CountText(cap, "Changed KEYFRAME_MAX_INTV from 0 msec to 2000 msec"));
  std::lock_guard<std::mutex> g(C().mu);
  ASSERT_EQ(3u, C().options.size());
  // Three applies gave three records. In the last one the interval at index 4 is 1000, the smaller
  // of 2000 and 1000.
  EXPECT_EQ(1000, C().options[2][4]);
}

TEST_F(VideoTxTest, SetKeysStoreTheirValues) {
  struct Case {
    uint32_t key;
    uint64_t value;
    // A pointer to member lets one loop check a different field for each key.
    int32_t cir_stream_video_tx_enc_t::*field;
    int32_t want;
  };
  // The order of the three temporal-layer rows matters: 7 and 1 both store 3 and 0 stores 0, so
  // ending with 1 leaves mode 3 pending for the apply checked further down.
  const Case kCases[] = {
      {CIR_STREAM_VIDEO_TX_KEY_ENABLE_TL, 7, &cir_stream_video_tx_enc_t::tl_mode, 3},
      {CIR_STREAM_VIDEO_TX_KEY_ENABLE_TL, 0, &cir_stream_video_tx_enc_t::tl_mode, 0},
      {CIR_STREAM_VIDEO_TX_KEY_ENABLE_TL, 1, &cir_stream_video_tx_enc_t::tl_mode, 3},
      {CIR_STREAM_VIDEO_TX_KEY_MAX_FRAMERATE, 24, &cir_stream_video_tx_enc_t::max_fps, 24},
      {CIR_STREAM_VIDEO_TX_KEY_MAX_RESOLUTION_TYPE, 2, &cir_stream_video_tx_enc_t::max_resolution_type, 2},
      {CIR_STREAM_VIDEO_TX_KEY_QA_TOOLS, 5, &cir_stream_video_tx_enc_t::qa_tools, 5},
      {CIR_STREAM_VIDEO_TX_KEY_DISABLE_ADAPTIVE_RES, 1, &cir_stream_video_tx_enc_t::disable_adaptive_res, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(0, Set(c.key, {c.value}));
    cir_stream_video_tx_enc_t pending{};
    ASSERT_TRUE(cir_stream_video_tx_get_enc_values(s_, &pending, nullptr));
    EXPECT_EQ(c.want, pending.*c.field) << std::hex << c.key;
    // The low five bits of the key select its bit in the mask. No apply has run yet, so the bit of
    // a key just set must still be there.
    EXPECT_NE(0u, pending.mask & (1u << (c.key & 31)));
  }
  LogCapture cap(4);
  // An unknown key is reported in the log alone; the result is still 0, so a caller cannot detect
  // it from the return value. 0x10000E is the 1048590 in the message.
  EXPECT_EQ(0, Set(0x10000E, {1}));
  EXPECT_TRUE(cap.HasPart("Invalid key [1048590]"));
  // Apply takes them in, clears the mask, keeps the pending values; QA tools
  // go to the encoder on their own.
  ASSERT_TRUE(OpenAndStart());
  Apply();
  cir_stream_video_tx_enc_t pending{};
  cir_stream_video_tx_enc_t applied{};
  ASSERT_TRUE(cir_stream_video_tx_get_enc_values(s_, &pending, &applied));
  EXPECT_EQ(0u, pending.mask);
  EXPECT_EQ(3, applied.tl_mode);
  EXPECT_EQ(24, applied.max_fps);
  EXPECT_EQ(24, pending.max_fps);
  std::lock_guard<std::mutex> g(C().mu);
  EXPECT_EQ(std::vector<int32_t>{5}, C().qa_tools);
  // Values set before opening win over those passed to OpenAndStart: 24 frames instead of 15,
  // resolution type 2, mode 3 and the switch at index 8. The bitrate was not set and stays 800.
  // The last record is used because this test does not clear what opening sent.
  EXPECT_EQ((std::vector<int64_t>{800, 24, 2, 3, 0, 0, 0, 0, 1}), C().options.back());
}

TEST_F(VideoTxTest, LayersAndClassBitratesAreSentOnlyWhenChanged) {
  ASSERT_TRUE(OpenAndStart());
  C().Clear();
  // The applied list is empty: setting it empty sends nothing.
  EXPECT_EQ(0, Set(CIR_STREAM_VIDEO_TX_KEY_LAYERS, {0}));
  Apply();
  EXPECT_TRUE(C().layers.empty());
  EXPECT_EQ(0, Set(CIR_STREAM_VIDEO_TX_KEY_LAYERS, {2, 1, 10, 3, 10}));
  Apply();
  // The same list again: the apply after it finds no difference from the applied one, so a single
  // record is expected for both.
  EXPECT_EQ(0, Set(CIR_STREAM_VIDEO_TX_KEY_LAYERS, {2, 1, 10, 3, 10}));
  Apply();
  {
    std::lock_guard<std::mutex> g(C().mu);
    ASSERT_EQ(1u, C().layers.size());
    EXPECT_EQ((std::vector<int32_t>{2, 1, 10, 3, 10}), C().layers[0]);
  }
  // Six pairs are refused: nothing is stored, the result is 0.
  LogCapture cap(4);
  EXPECT_EQ(0, Set(CIR_STREAM_VIDEO_TX_KEY_LAYERS, {6, 0, 10, 1, 10, 2, 10, 3, 10, 4, 10, 4, 10}));
  EXPECT_TRUE(cap.HasPart("Invalid requested layer count [6]"));
  cir_stream_video_tx_enc_t pending{};
  ASSERT_TRUE(cir_stream_video_tx_get_enc_values(s_, &pending, nullptr));
  // The refused list left the earlier count of 2 in place and set no mask bit, so a later apply
  // has nothing new to take in.
  EXPECT_EQ(2, pending.layer_count);
  EXPECT_EQ(0u, pending.mask);
  // Per-class bitrates: copied at set, sent once.
  int32_t kbps[5] = {150, 400, 900, 1800, 4000};
  EXPECT_EQ(0, Set(CIR_STREAM_VIDEO_TX_KEY_CLASS_BITRATES, {reinterpret_cast<uint64_t>(kbps)}));
  // Overwrites the caller's array between set and apply. The encoder must still get 150, which
  // shows that the rates are copied at set and the caller may reuse its array.
  kbps[0] = 1;
  Apply();
  Apply();
  std::lock_guard<std::mutex> g(C().mu);
  ASSERT_EQ(1u, C().class_kbps.size());
  EXPECT_EQ((std::vector<int32_t>{150, 400, 900, 1800, 4000}), C().class_kbps[0]);
}

// Looks for torn values: a list or rate array that mixes the writes of two threads. Each thread
// writes recognisable data, so any mixture shows up in what the encoder double recorded.
TEST_F(VideoTxTest, ConcurrentSetsNeverGiveAnAppliedValueThatNoSetWrote) {
  ASSERT_TRUE(OpenAndStart());
  C().Clear();
  const int kThreads = 8;
  const int kRounds = 200;
  // Thread t writes t + 1 pairs (t, 100 + t) (at most five) and five class
  // rates of 1000 + t.
  auto layers_of = [](int t) {
    // For example t = 6 gives n = 2 and the list {2, 6, 106, 6, 106}. Both the length and the
    // content depend on t, so a count from one thread with pairs from another matches no written
    // list.
    const int n = t % 5 + 1;
    std::vector<uint64_t> v{static_cast<uint64_t>(n)};
    for (int i = 0; i < n; ++i) {
      v.push_back(static_cast<uint64_t>(t));
      v.push_back(static_cast<uint64_t>(100 + t));
    }
    return v;
  };
  // Holds the threads back until they have been created, so that their sets overlap instead of
  // running one after another.
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      int32_t kbps[5];
      std::fill(kbps, kbps + 5, 1000 + t);
      for (int r = 0; r < kRounds; ++r) {
        Set(CIR_STREAM_VIDEO_TX_KEY_LAYERS, layers_of(t));
        Set(CIR_STREAM_VIDEO_TX_KEY_CLASS_BITRATES, {reinterpret_cast<uint64_t>(kbps)});
        Set(CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE, {static_cast<uint64_t>(1000 + t)});
      }
      done.fetch_add(1);
    });
  }
  go.store(true);
  // Applies are posted while the setters are still running, which is the overlap under test. Their
  // results are not checked here.
  while (done.load() < kThreads) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "apply");
    cir_stream_ctrl(s_, CIR_STREAM_CTRL_APPLY, pack);
    osm_ova_release(pack);
    std::this_thread::yield();
  }
  for (auto& th : threads) th.join();
  // With the writers joined, this last apply takes in whatever is still pending and waits for it,
  // so at least one layer list has been recorded by the time of the checks.
  Apply();
  std::set<std::vector<int32_t>> written_layers;
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int32_t> v;
    for (uint64_t x : layers_of(t)) v.push_back(static_cast<int32_t>(x));
    written_layers.insert(v);
  }
  std::lock_guard<std::mutex> g(C().mu);
  ASSERT_FALSE(C().layers.empty());
  for (const auto& l : C().layers) EXPECT_EQ(1u, written_layers.count(l));
  for (const auto& k : C().class_kbps) {
    EXPECT_GE(k[0], 1000);
    EXPECT_LT(k[0], 1000 + kThreads);
    // A thread writes five equal rates, so five copies of the first one mean the array came from a
    // single set.
    EXPECT_EQ(5, std::count(k.begin(), k.end(), k[0]));
  }
  // 800 is allowed because an apply may run before the first bitrate set and then sends the
  // opening value.
  for (const auto& o : C().options) EXPECT_TRUE(o[0] == 800 || (o[0] >= 1000 && o[0] < 1000 + kThreads)) << o[0];
}

TEST_F(VideoTxTest, MakeAttrAndFecSourceBlock) {
  cir_media_attr_t in{};
  cir_media_attr_t out{};
  LogCapture cap(4);
  ASSERT_TRUE(cir_stream_video_tx_make_attr(s_, kSsrc, CIR_VIDEO_CODEC_TYPE_RAW_I420, CIR_VIDEO_CODEC_TYPE_RVK3, 7, 500,
                                            30, CIR_RESOLUTION_TYPE_VGA, 108, 0, 0, nullptr, 0, &in, &out));
  EXPECT_TRUE(cap.HasPart("Changed MAX_RESOLUTION_TYPE from HD to VGA"));
  EXPECT_TRUE(cap.HasPart("Changed MAX_FRAMERATE from 15 to 30"));
  EXPECT_TRUE(cap.HasPart("Changed TARGET_BITRATE from 800 kbps to 500 kbps"));
  // The input side is raw video, so it has neither coded detail nor RTP; the output side below has
  // both.
  EXPECT_EQ(0, in.u.video.exist_detail);
  EXPECT_EQ(0, in.rtp.enabled);
  EXPECT_EQ(1, out.u.video.exist_detail);
  EXPECT_EQ(30u, out.u.video.target_frm_rate);
  EXPECT_EQ(static_cast<uint32_t>(cir_find_optimal_resolution_type(500, 30, CIR_RESOLUTION_TYPE_VGA)),
            out.u.video.resolution_type);
  EXPECT_EQ(90000u, out.rtp.clock_rate);
  EXPECT_EQ(0, out.fec.enabled);
  // With FEC off, the call changes nothing and logs that it was ignored.
  cir_stream_video_tx_make_fec_sbsize(&out.fec, 4, 2);
  EXPECT_TRUE(cap.HasPart("The fec is not enabled. Ignore this."));
  // The input attribute may be null when only the output is wanted. Payload type 120 turns FEC on,
  // with a source block of 3x3 to begin with.
  ASSERT_TRUE(cir_stream_video_tx_make_attr(s_, kSsrc, CIR_VIDEO_CODEC_TYPE_RAW_I420, CIR_VIDEO_CODEC_TYPE_RVK3, 0, 800,
                                            15, CIR_RESOLUTION_TYPE_HD, 108, 120, 0, nullptr, 0, nullptr, &out));
  EXPECT_EQ((cir_fec_attr_t{1, 120, 3, 3}).pt, out.fec.pt);
  EXPECT_EQ(3u, out.fec.width);
  // A zero dimension is refused and the block stays 3x3, which is why the next change is logged as
  // "3x3 --> 4x2".
  cir_stream_video_tx_make_fec_sbsize(&out.fec, 0, 2);
  EXPECT_TRUE(cap.HasPart("Source block's width/height should not be ZERO"));
  cir_stream_video_tx_make_fec_sbsize(&out.fec, 4, 2);
  EXPECT_TRUE(cap.HasPart("Change fec source block size: 3x3 --> 4x2"));
  EXPECT_EQ(4u, out.fec.width);
  EXPECT_EQ(2u, out.fec.height);
  // Keys: up to 31 bytes.
  uint8_t key[32] = {1};
  EXPECT_TRUE(cir_stream_video_tx_make_attr(s_, kSsrc, 0, CIR_VIDEO_CODEC_TYPE_RVK3, 0, 800, 15, 3, 108, 0, 1, key, 31,
                                            nullptr, &out));
  EXPECT_EQ(31u, out.rtp.key_len);
  EXPECT_FALSE(cir_stream_video_tx_make_attr(s_, kSsrc, 0, CIR_VIDEO_CODEC_TYPE_RVK3, 0, 800, 15, 3, 108, 0, 1, key,
                                             32, nullptr, &out));
  EXPECT_TRUE(cap.HasPart("Invalid key size"));
  EXPECT_FALSE(cir_stream_video_tx_make_attr(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr));
}

TEST_F(VideoTxTest, ModifyAndGetKeysReachTheirModules) {
  ASSERT_TRUE(OpenAndStart());
  C().Clear();
  struct Case {
    uint32_t key;
    std::vector<uint64_t> value;
    uint32_t fec_key;  // 0: not the FEC sender's
    double want;
    const char* log;
  };
  const std::vector<Case> kCases = {
      {CIR_STREAM_VIDEO_TX_KEY_FEC_LOSS_RT, {Dbl(0.125)}, 1, 0.125, nullptr},
      {CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_BPS, {64000}, 6, 64000, nullptr},
      {CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_END, {}, 7, 0, nullptr},
      {CIR_STREAM_VIDEO_TX_KEY_FEC_SB_LATENCY_LO, {40}, 5, 40, nullptr},
      {CIR_STREAM_VIDEO_TX_KEY_FEC_BYPASS, {1}, 8, 1, nullptr},
      {CIR_STREAM_VIDEO_TX_KEY_RETX_DIRECT, {0}, 0, 0, "Changed attribute. retrans_direct: 1"},
      {CIR_STREAM_VIDEO_TX_KEY_RETX_KEEP_DUR_MS, {900}, 0, 0, "900"},
      {0x100030, {1}, 0, 0, "Unknown MODIFY: key=1048624"},
  };
  for (const Case& c : kCases) {
    // A new capture per case, so a message from an earlier row cannot satisfy this one.
    LogCapture cap(4);
    std::vector<uint64_t> slots{c.key};
    slots.insert(slots.end(), c.value.begin(), c.value.end());
    Posted(CIR_STREAM_CTRL_MODIFY_PARAM, slots);
    if (c.log) {
      EXPECT_TRUE(cap.HasPart(c.log)) << c.log;
    }
    if (c.fec_key) {
      std::lock_guard<std::mutex> g(C().mu);
      ASSERT_FALSE(C().fec.empty());
      EXPECT_EQ(c.fec_key, C().fec.back().first);
      EXPECT_EQ(c.want, C().fec.back().second);
    }
  }
  int32_t v = 0;
  float ratio = 0;
  // The slots after the key are addresses of locals that the control fills in. The checks read
  // them right after the call, without a drain.
  auto get = [&](std::vector<uint64_t> slots) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "get");
    for (uint64_t x : slots) osm_ova_put(pack, x);
    const int32_t r = cir_stream_ctrl(s_, CIR_STREAM_CTRL_GET_PARAM, pack);
    osm_ova_release(pack);
    return r;
  };
  EXPECT_EQ(CIR_OK, get({CIR_STREAM_VIDEO_TX_KEY_GET_REQUIRED_BITRATE, reinterpret_cast<uint64_t>(&v)}));
  EXPECT_EQ(777, v);
  EXPECT_EQ(CIR_OK, get({CIR_STREAM_VIDEO_TX_KEY_GET_ENCODER_BITRATE, reinterpret_cast<uint64_t>(&v)}));
  EXPECT_EQ(555, v);
  EXPECT_EQ(CIR_OK, get({CIR_STREAM_VIDEO_TX_KEY_GET_FEC_STATE, reinterpret_cast<uint64_t>(&v),
                         reinterpret_cast<uint64_t>(&ratio)}));
  EXPECT_EQ(1, v);
  EXPECT_EQ(0.25f, ratio);
  EXPECT_EQ(CIR_OK, get({0x100011, reinterpret_cast<uint64_t>(&v)}));
}

TEST_F(VideoTxTest, ControlPacketsGoToTheEncoderAndTheResponder) {
  ASSERT_TRUE(OpenAndStart());
  uint8_t pkt[64];
  const int pei = cir_fci_make_scp_hdr(pkt, 1, kSsrc, 7, 0, 0);
  ASSERT_GT(pei, 0);
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_put_scp(s_, nullptr, pkt, static_cast<uint32_t>(pei)));
  Drain();
  {
    // The lock is held in its own block. The later waits and drains let callbacks record again,
    // and those need the same mutexes.
    std::lock_guard<std::mutex> g(C().mu);
    EXPECT_EQ(std::vector<uint32_t>{206u << 8 | CIR_PSFB_FMT_PEI}, C().feedback);
  }
  // A retransmission request resends a stored packet (a fragment as the
  // encoder makes them: RTP fields to be filled).
  cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(s_), CIR_MEDIA_TYPE_VIDEO, 100, "frame");
  f->desc.ssrc = kSsrc;
  f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_VIDEO;
  cir_frame_set_payload_len(f, 100);
  EXPECT_EQ(CIR_OK, cir_stream_put_frame(s_, f));
  cir_frame_release(f, nullptr, "test");
  Drain();
  uint16_t seq = 0;
  {
    std::lock_guard<std::mutex> g(signals_.mu);
    ASSERT_EQ(1u, signals_.seqs.size());
    // The stream assigned this number, so it is read from the packet that left and then put into
    // the retransmission request; a made-up number might match no stored packet.
    seq = signals_.seqs[0];
  }
  const int rrr = cir_fci_make_rrr(pkt, sizeof pkt, 1, kSsrc, &seq, 1);
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_put_scp(s_, nullptr, pkt, static_cast<uint32_t>(rrr)));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(signals_.mu);
    // Compares the whole list, so exactly one signal of this type must have left the stream.
    return signals_.types == std::vector<uint32_t>{CIR_SIGNAL_TYPE_REQ_RETRANS_RTP};
  }));
  // A round-trip request passes to the stream base, which answers it.
  const int rttrq = cir_fci_make_rttrq(pkt, 1, kSsrc, 1234);
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_put_scp(s_, nullptr, pkt, static_cast<uint32_t>(rttrq)));
  EXPECT_TRUE(WaitFor([] { return Ev().Count(CIR_EVENT_STREAM_REQUEST_SEND_SCP) >= 1; }));
}

TEST_F(VideoTxTest, EncoderDropReportsBecomeStreamEvents) {
  ASSERT_TRUE(OpenAndStart());
  cir_module_t* enc = nullptr;
  {
    std::lock_guard<std::mutex> g(C().mu);
    enc = C().encoder;
  }
  // The event source is matched by address, so this has to be the very module that EncInit saw
  // when the stream was opened.
  const cir_event_src_t src{CIR_EVENT_SRC_MODULE, enc};
  const size_t before = Ev().Count(CIR_EVENT_STREAM_REPORT_DROPPED_FRAME);
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "EVT_NODE");
  osm_ova_put<int64_t>(pack, 1);
  LogCapture cap(4);
  cir_event_dispatch_async_with_ova_param(enc->evtq, CIR_EVENT_DROPPED_FRAME, enc, &src, pack);
  osm_ova_release(pack);
  EXPECT_TRUE(WaitFor([&] { return Ev().Count(CIR_EVENT_STREAM_REPORT_DROPPED_FRAME) == before + 1; }));
  // The wrong parameter kind is refused; the same id from another module is ignored.
  cir_event_dispatch_async_with_uint32_param(enc->evtq, CIR_EVENT_DROPPED_FRAME, enc, &src, 3);
  int other = 0;
  // The address of a local serves only as an identity that differs from the encoder's.
  const cir_event_src_t elsewhere{CIR_EVENT_SRC_MODULE, &other};
  osm_ova_t* p2 = osm_ova_create(nullptr, 1, "EVT_NODE");
  cir_event_dispatch_async_with_ova_param(enc->evtq, CIR_EVENT_DROPPED_FRAME, enc, &elsewhere, p2);
  osm_ova_release(p2);
  // The refusal in the log shows that the first bad event was handled; the drain follows before
  // the count is checked again. One good event and two bad ones must leave it at before + 1.
  EXPECT_TRUE(WaitFor([&] { return cap.HasPart("Invalid event parameter type[1](expected 6)"); }));
  Drain();
  EXPECT_EQ(before + 1, Ev().Count(CIR_EVENT_STREAM_REPORT_DROPPED_FRAME));
}

TEST_F(VideoTxTest, StatisticsRecordAndChannelInfo) {
  // Channel info is refused while the stream has not been opened.
  EXPECT_FALSE(cir_stream_video_tx_set_ch_info(s_, 0, true, 3));
  ASSERT_TRUE(OpenAndStart());
  struct Case {
    uint32_t tagged;
    bool has;
    uint32_t chan;
    bool ok;
    const char* log;
  };
  // A source id is needed: tagged 4 without one fails. Tagged 0 with source 3 gives tm 0 and no
  // destination, and tagged 4 with source 3 gives tm 1 and destination 4.
  const Case kCases[] = {{4, false, 0, false, nullptr},
                         {0, true, 3, true, "tm:0, has_src_cid:1, src_cid:3, has_dst_cid:0"},
                         {4, true, 3, true, "tm:1, has_src_cid:1, src_cid:3, has_dst_cid:1, dst_cid:4"}};
  for (const Case& c : kCases) {
    LogCapture cap(4);
    EXPECT_EQ(c.ok, cir_stream_video_tx_set_ch_info(s_, c.tagged, c.has, c.chan));
    Drain();
    if (c.log) {
      EXPECT_TRUE(cap.HasPart(c.log)) << c.log;
    }
  }
  {
    LogCapture cap(4);
    // One byte too small: the stop itself still succeeds, and the record is refused with two log
    // lines.
    cir_stat_t* shorter = cir_stat_create(nullptr, "stat", sizeof(cir_stream_video_tx_stat_t) - 1);
    ASSERT_TRUE(cir_stream_stop(s_, shorter));
    EXPECT_TRUE(cap.HasPart("Invalid buffer size"));
    EXPECT_TRUE(cap.HasPart("Invalid data size"));
    cir_stat_release(shorter);
  }
  // Started again so that the second stop ends a running stream and can fill a record of the right
  // size.
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  LogCapture cap(4);
  cir_stat_t* stat = cir_stat_create(nullptr, "stat", sizeof(cir_stream_video_tx_stat_t));
  ASSERT_TRUE(cir_stream_stop(s_, stat));
  ASSERT_EQ(sizeof(cir_stream_video_tx_stat_t), stat->size);
  const auto* rec = static_cast<const cir_stream_video_tx_stat_t*>(stat->data);
  // The 9 comes from FecGetstat, although the stream was opened without an FEC payload type.
  EXPECT_EQ(9u, rec->fec.packets);
  for (const char* line : {"[DESCRIPTION cir_stream_video_tx_stat_t]", "Common statistics for stream(cir_stream_stat_t): ",
                           "Rtp statistics(cir_stat_rtp_tx_t): ", "Fec statistics(cir_stat_fec_tx_t): ",
                           "Vid statistics(cir_stat_vid_tx_t): "})
    EXPECT_TRUE(cap.HasPart(line)) << line;
  // The encoder double has no statistics: its part is zero and said so.
  EXPECT_TRUE(cap.HasPart("Failed to get stat from module(vid_tx)"));
  // Released after the last use of rec, which points into the stat's data.
  cir_stat_release(stat);
  // The encoder flow got the applied temporal-layer mode at creation.
  std::lock_guard<std::mutex> g(C().mu);
  EXPECT_EQ(0, C().init_tlmode);
}

}  // namespace
