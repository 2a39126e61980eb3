// The audio send stream over the real modules (resampler, payload queue,
// mixer, volumes, Opus encoder flow, TQA2 pack node, RTP sender,
// retransmission responder and FEC sender). The voice-quality flow is a
// pass-through double under its name "vqe" that records what reaches it:
// the capture frames, the controls, its far-end line's frames, echo-path
// changes and resets. What leaves the stream is checked with tshark, libopus,
// sox and numpy; the published levels against a python3 model.
#include "media/streams/cir_stream_audio_tx.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_vqe.h"
#include "media/flows/cir_vqe_stat.h"
#include "media/nodes/tests/cir_node_audio_test_util.h"
#include "media/streams/cir_source.h"
#include "media/transport/cir_adio_tqa2.h"
#include "media/transport/cir_fci.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_array.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

using cirtest::InitEngine;
using cirtest::RunOn;

// Nanoseconds in a millisecond, held in 64 bits because a time such as 5000 ms is 5,000,000,000 ns
// and does not fit in 32.
const int64_t kMs = OSM_NS_PER_MS;
const uint32_t kRate = 48000;
const uint32_t kSpc = 960;  // 20 ms
// Open() configures the stream with it and Feed() stamps it on the frames. The packets must carry
// it, and the retransmission request names it.
const uint32_t kSsrc = 0x1234ABCD;

// ---- the voice-quality double ------------------------------------------------------------

struct VqeRecord {
  // Guards the fields below. The double's handlers write them on the stream's queue while a test
  // reads, and Vqe() hands out the record unlocked, so each user takes the lock itself.
  std::mutex mu;
  // Set by VqeInit and cleared by VqeUninit. Clear() leaves it alone, so a test can drop its
  // records after open and still find the running flow.
  cir_module_t* module = nullptr;  // the last one made
  std::vector<float> peaks;        // largest magnitude of each capture frame (NAN for a non-finite sample)
  std::vector<std::pair<uint32_t, int32_t>> ctrls;  // (control id, key)
  // A double holds both kinds of setting, the int32 ones and the real-valued ones, without loss.
  std::map<int32_t, double> values;                 // key -> last value set or modified
  int far_frames = 0;
  int echo_path_changes = 0;
  int resets = 0;
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    peaks.clear();
    ctrls.clear();
    values.clear();
    far_frames = 0;
    echo_path_changes = 0;
    resets = 0;
  }
};

// Made on first use and not destroyed at exit, so a handler that runs late still finds a live
// record.
VqeRecord& Vqe() {
  static VqeRecord* r = new VqeRecord();
  return *r;
}

// mod has to be the first member: the handlers receive a cir_module_t pointer and cast it to this
// type to reach the far line.
struct VqeDouble {
  cir_module_t mod;
  cir_media_line_t* far;
};

// End of the far-end line. Its count is how the pairing tests see whether far audio arrived.
int32_t VqeOnFar(void*, const cir_origin_t*, cir_frame_t*) {
  std::lock_guard<std::mutex> g(Vqe().mu);
  ++Vqe().far_frames;
  return CIR_OK;
}

// Builds the far-end line on the module's own queue, zone and pool, and publishes the module only
// after that line runs. Without a line it reports failure and leaves the record untouched.
bool VqeInit(cir_module_t* m, const char*, void*) {
  auto* d = reinterpret_cast<VqeDouble*>(m);
  d->far = cir_media_line_create("vqe_far", m->taskq, m->zone, m->pack_pool);
  if (!d->far) return false;
  // The module list is empty, so a frame put into this line goes straight to the callback attached
  // next.
  cir_media_line_build(d->far, 0, CIR_MODULE_LIST_END);
  cir_media_line_attach_target_callback(d->far, d, VqeOnFar);
  cir_media_line_start(d->far);
  std::lock_guard<std::mutex> g(Vqe().mu);
  Vqe().module = m;
  return true;
}

bool VqeUninit(cir_module_t* m) {
  auto* d = reinterpret_cast<VqeDouble*>(m);
  cir_media_line_stop(d->far);
  cir_media_line_release(d->far);
  d->far = nullptr;
  std::lock_guard<std::mutex> g(Vqe().mu);
  // Cleared only if it is still this module. A test that replaces its stream may have a newer
  // module on record by the time the old one is torn down.
  if (Vqe().module == m) Vqe().module = nullptr;
  return true;
}

bool VqeReset(cir_module_t*, bool) {
  std::lock_guard<std::mutex> g(Vqe().mu);
  ++Vqe().resets;
  return true;
}

// Fills in a recognisable count, 42, which the statistics tests look for in the stream's own
// records.
bool VqeGetstat(cir_module_t*, void* stat) {
  auto* rec = static_cast<cir_vqe_stat_rec_t*>(stat);
  rec->kind = CIR_VQE_STAT_KIND;
  rec->stat.frame_count = 42;
  return true;
}

// Notes the frame's peak and sends the same frame on unchanged, so the encoder behind it hears
// exactly what arrived here.
int32_t VqeOnMedia(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  const auto* s = reinterpret_cast<const float*>(cir_frame_get_payload(frame));
  const uint32_t n = cir_frame_get_payload_len(frame) / 4;
  float peak = 0;
  // Once peak is NAN it stays so through finite samples: std::max returns its first argument when
  // the comparison with NAN is false. A non-finite sample at any place therefore marks the frame.
  for (uint32_t i = 0; i < n; ++i) peak = std::isfinite(s[i]) ? std::max(peak, std::fabs(s[i])) : NAN;
  {
    // The lock covers only the record and is dropped before the frame goes on, so the modules
    // downstream do not run under it.
    std::lock_guard<std::mutex> g(Vqe().mu);
    Vqe().peaks.push_back(peak);
  }
  return cir_unit_send_frame(&m->unit, frame);
}

// The keys whose value travels as a double; the others are read as int32. The choice must match
// the sender, because reading a variadic argument as the wrong type is undefined.
bool IsDoubleKey(int32_t key) { return key == 0x2000 || key == 0x2001 || key == 0x2301 || key == 0x2601; }

// Serves the ids of the table below in one place. The arguments are consumed strictly in order,
// key before value, and the render line request is answered without leaving a trace in the record.
int32_t VqeCtrl(cir_module_t* m, uint32_t id, va_list* args) {
  std::lock_guard<std::mutex> g(Vqe().mu);
  switch (id) {
    case CIR_FLOW_VQE_CTRL_GET_RENDER_LINE:
      *va_arg(*args, cir_media_line_t**) = reinterpret_cast<VqeDouble*>(m)->far;
      return CIR_OK;
    case CIR_FLOW_VQE_CTRL_ECHO_PATH_CHANGE:
      ++Vqe().echo_path_changes;
      return CIR_OK;
    case CIR_MOD_CTRL_APPLY:
      Vqe().ctrls.push_back({id, va_arg(*args, int32_t)});
      return CIR_OK;
    // Records the key that was asked for and writes nothing through the caller's result pointer.
    case CIR_MOD_CTRL_GET: {
      const int32_t key = va_arg(*args, int32_t);
      Vqe().ctrls.push_back({id, key});
      return CIR_OK;
    }
    // Set and modify land here. Both store the value under its key, and the id in ctrls tells them
    // apart.
    default: {
      const int32_t key = va_arg(*args, int32_t);
      Vqe().ctrls.push_back({id, key});
      Vqe().values[key] = IsDoubleKey(key) ? va_arg(*args, double) : va_arg(*args, int32_t);
      return CIR_OK;
    }
  }
}

const cir_ctrl_map_entry_t kVqeCtrl[] = {
    {CIR_MOD_CTRL_APPLY, VqeCtrl, nullptr},
    {CIR_MOD_CTRL_SET, VqeCtrl, nullptr},
    {CIR_MOD_CTRL_GET, VqeCtrl, nullptr},
    {CIR_MOD_CTRL_MODIFY, VqeCtrl, nullptr},
    {CIR_FLOW_VQE_CTRL_GET_RENDER_LINE, VqeCtrl, nullptr},
    {CIR_FLOW_VQE_CTRL_ECHO_PATH_CHANGE, VqeCtrl, nullptr},
};

void RegisterVqeDouble() {
  // The initialiser of a function-local static runs once per process, so the double is registered
  // a single time however many tests call this. Later calls just check the stored result.
  static bool done = [] {
    static cir_module_def_t def{};
    def.name = "vqe";
    def.class_word = "bmod";
    def.priority = 60;
    def.flags = CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_TEST;
    def.ops.init = VqeInit;
    def.ops.uninit = VqeUninit;
    def.ops.reset = VqeReset;
    def.ops.getstat = VqeGetstat;
    def.ops.on_media = VqeOnMedia;
    def.ctrl_map = kVqeCtrl;
    def.ctrl_count = sizeof kVqeCtrl / sizeof kVqeCtrl[0];
    // The size registered is that of VqeDouble and not of the bare module, which makes room for
    // the far line behind mod.
    return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "vqe", "bmod",
                                           static_cast<int32_t>(sizeof(VqeDouble)), &def);
  }();
  ASSERT_TRUE(done);
}

// ---- what the stream gives back -------------------------------------------------------------

// Stream events of the delegate queue (deliveries may outlive a test: global).
struct Events {
  std::mutex mu;
  // The parameter type of an event decides which fields are filled: u32, f, or bytes with key. The
  // others keep their zeros.
  struct Ev {
    uint32_t id;
    uint32_t u32;
    float f;
    std::vector<uint8_t> bytes;
    int64_t key;
  };
  std::vector<Ev> got;
  // Copies whatever the event carries into a record of its own, since the parameters belong to the
  // event and a test looks at them much later.
  static void On(osm_evtq_event_t* e) {
    const cir_event_t* ev = cir_event_from_evtq(e);
    Ev rec{ev->id, 0, 0, {}, 0};
    if (ev->param_type == CIR_EVENT_PARAM_UINT32) rec.u32 = ev->param.u32;
    if (ev->param_type == CIR_EVENT_PARAM_FLOAT) rec.f = ev->param.f;
    const cir_stat_t* st = nullptr;
    if (ev->param_type == CIR_EVENT_PARAM_DATA) st = reinterpret_cast<const cir_stat_t*>(ev->param.data);
    if (ev->param_type == CIR_EVENT_PARAM_OVA && ev->param.ova) {
      // Reading the pack steps through its slots, so a duplicate is read: first the statistics
      // object, then the user key.
      osm_ova_t* dup = osm_ova_dup(nullptr, ev->param.ova);
      st = osm_ova_next_as<const cir_stat_t*>(dup);
      rec.key = osm_ova_next_as<int64_t>(dup);
      if (st) rec.bytes.assign(static_cast<const uint8_t*>(st->data), static_cast<const uint8_t*>(st->data) + st->size);
      osm_ova_release(dup);
      // The bytes were copied before the duplicate went. Clearing st keeps the shared copy below
      // from touching it again.
      st = nullptr;
    }
    if (st && st->data) rec.bytes.assign(static_cast<const uint8_t*>(st->data),
                                         static_cast<const uint8_t*>(st->data) + st->size);
    auto* self = static_cast<Events*>(e->user_data);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back(rec);
  }
  // Hands back a copy in order of arrival, so the caller can examine it without the lock while
  // more events come in.
  std::vector<Ev> Of(uint32_t id) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Ev> out;
    for (const auto& e : got)
      if (e.id == id) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    got.clear();
  }
};

// Made once and not destroyed, since the delegate queue may still deliver to it after a fixture is
// gone.
Events& Ev() {
  static Events* e = new Events();
  return *e;
}

// SetUp and TearDown both walk this list, so a registration has its matching removal.
const uint32_t kStreamEvents[] = {CIR_EVENT_STREAM_STOP,
                                  CIR_EVENT_STREAM_REQUEST_SEND_SCP,
                                  CIR_EVENT_STREAM_REPORT_STAT,
                                  CIR_EVENT_STREAM_AUDIO_CAPTURE_LEVEL_ADJ,
                                  CIR_EVENT_STREAM_AUDIO_PLAY_FINSHED,
                                  CIR_EVENT_STREAM_AUDIO_REPORT_VQE_STAT};

// The packets leaving the stream, and the signal frames that reach it.
struct Sink {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> signals;
  std::atomic<int> count{0};
  // Splits by media type: a signal frame leaves only its type, while another frame leaves its
  // whole packet with the RTP header, which tshark and the retransmission test need.
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->mu);
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) {
      s->signals.push_back(f->desc.signal_type);
    } else {
      const uint8_t* p = cir_frame_get_pkt(f);
      s->packets.emplace_back(p, p + cir_frame_get_pkt_len(f));
    }
    s->count.fetch_add(1);
    return CIR_OK;
  }
  // Returns a copy, so tshark and the decoder can work on it while packets still arrive.
  std::vector<std::vector<uint8_t>> Packets() {
    std::lock_guard<std::mutex> g(mu);
    return packets;
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(mu);
    return packets.size();
  }
};

// ---- fixture ------------------------------------------------------------------------------------

class AudioTxTest : public ::testing::Test {
 protected:
  // The double is registered before the stream is made, because the stream takes its modules from
  // the factory by name. The global records are cleared because an earlier test may have left
  // entries.
  void SetUp() override {
    InitEngine();
    RegisterVqeDouble();
    Vqe().Clear();
    Ev().Clear();
    q_ = cir_taskqueue_create(nullptr, "atx_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH);
    ASSERT_NE(nullptr, q_);
    deleg_ = osm_evtq_create(nullptr, "atx_deleg");
    for (uint32_t id : kStreamEvents) osm_evtq_regist_int(deleg_, nullptr, id, Events::On, &Ev(), nullptr);
    zone_ = cir_frame_zone_create(nullptr, "atx_test", 3, 0, 4);
    Create();
  }

  // Separate from SetUp so that a test can follow Release() with a new stream on the same queue,
  // delegate queue and zone.
  void Create() {
    s_ = cir_stream_audio_tx_create(nullptr, "atx", nullptr, q_, nullptr, nullptr);
    ASSERT_NE(nullptr, s_);
    cir_stream_set_delegate_evtqueue_with_completion(s_, deleg_);
    cir_target_t* t = cir_target_create("sink", &sink_, Sink::On, nullptr);
    // Signal frames are asked for along with the packets, since the retransmission test waits for
    // one to reach the sink.
    t->accept_signal = 1;
    ASSERT_EQ(0, cir_stream_attach_target(s_, t));
    cir_target_release(t);
  }

  // Stops, closes and lets the stream go (it is destroyed once its queue
  // has run what it holds).
  void Release() {
    // Release() leaves s_ null, so TearDown may call it again after a test has already let the
    // stream go.
    if (!s_) return;
    cir_stream_stop(s_, nullptr);
    cir_stream_close_with_completion(s_);
    Drain();
    cir_stream_release(s_);
    s_ = nullptr;
  }

  // The send stream goes first, then the receive streams it may be paired with, and only then
  // their queues. The listeners leave before the delegate queue is released, and q_, on which the
  // send stream ran, goes last.
  void TearDown() override {
    Release();
    for (cir_stream_t* rx : extra_) {
      cir_stream_stop(rx, nullptr);
      cir_stream_release(rx);
    }
    for (osm_taskqueue_t* q : extra_q_) osm_taskqueue_release(q);
    Drain();
    // Only the fade tests switch to the manual clock. It is turned off here so that the next test
    // runs on real time.
    if (clock_) kdispatch_testclock_disable();
    for (uint32_t id : kStreamEvents) osm_evtq_unregist_int(deleg_, nullptr, id, Events::On);
    osm_evtq_release(deleg_);
    osm_obj_release_default(zone_);
    osm_taskqueue_release(q_);
  }

  // Waits for what was posted to the stream's queue so far.
  void Drain() { RunOn(q_, [] {}); }

  // One call fills both attributes: payload type 103, 32000 bit/s, mono float. A refusal there
  // returns false before the stream is touched. The defaults, 20 ms and full band, are values that
  // open leaves as they are.
  bool Open(uint32_t ptime = 20, uint32_t bw = CIR_AUDIO_BW_TYPE_FB) {
    cir_media_attr_t in{};
    cir_media_attr_t out{};
    if (!cir_stream_audio_tx_make_attr(s_, kSsrc, CIR_AUDIO_CODEC_TYPE_TQA2, 32000, bw, CIR_AUDIO_SAMPLE_TYPE_FLOAT,
                                       1, 103, 0, ptime, 0, nullptr, 0, &in, &out))
      return false;
    return cir_stream_open(s_, &in, &out);
  }
  bool OpenAndStart() { return Open() && cir_stream_start_with_completion(s_); }

  // One 20 ms 48 kHz mono frame of the stream's SSRC (the mixer's main
  // track) with the samples, at media time `t_ms`.
  int32_t Feed(const std::vector<float>& samples, int64_t t_ms) {
    cir_frame_t* f =
        audiotest::FloatFrame(zone_, kRate, 1, samples.data(), static_cast<uint32_t>(samples.size()), kSsrc);
    // Media time starts at 1000 ms and not at zero, so t_ms = 40 gives 1040 ms in nanoseconds.
    f->desc.media_time = 1000 * kMs + t_ms * kMs;
    // The stream's answer is handed to the caller, because tests check for a refusal after a stop
    // as well as for 0.
    const int32_t r = cir_stream_put_frame(s_, f);
    cir_frame_release(f, nullptr, "test");
    return r;
  }
  // Frame i starts at sample i * 960 and at i * 20 ms, so the tone has no jump between frames:
  // frame 3 begins at sample 2880 and 60 ms. The final wait means the stream's queue has handled
  // the frames when this returns.
  void FeedTone(int frames, double amplitude = 0.1, int first = 0) {
    for (int i = first; i < first + frames; ++i)
      ASSERT_EQ(0, Feed(audiotest::Tone(kRate, 1000, amplitude, kSpc, static_cast<size_t>(i) * kSpc), i * 20));
    Drain();
  }

  // The handler's result of a control, also for a posted one.
  int32_t Ctrl(uint32_t id, const std::vector<uint64_t>& slots, bool with_pack = true) {
    // Each argument becomes one 64-bit slot: integers as they are, doubles through Dbl(), pointers
    // by cast. Without a pack the handler gets a null one, which several tests expect to be
    // refused.
    osm_ova_t* pack = nullptr;
    if (with_pack) {
      pack = osm_ova_create(nullptr, 1, "test");
      for (uint64_t v : slots) osm_ova_put(pack, v);
    }
    struct Done {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      int32_t result = 0;
    } d;
    // Captures nothing, so it can serve as a plain callback, and the local state reaches it
    // through the user pointer.
    auto completion = [](void* user, uint32_t result, osm_ova_t*) {
      auto* dd = static_cast<Done*>(user);
      std::lock_guard<std::mutex> g(dd->mu);
      dd->result = static_cast<int32_t>(result);
      dd->done = true;
      // Notified with the lock still held, so the waiting thread cannot go on and leave the scope
      // of d before the completion has finished with it.
      dd->cv.notify_all();
    };
    int32_t r = cir_stream_ctrl_with_completion(s_, id, pack, &d, completion);
    // A control that ran at once returns its result directly. For a queued one the result comes
    // through the completion, and the predicate catches a completion that arrived before the wait
    // began.
    if (r == CIR_QUEUED_TASK) {
      std::unique_lock<std::mutex> l(d.mu);
      EXPECT_TRUE(d.cv.wait_for(l, std::chrono::seconds(10), [&] { return d.done; }));
      r = d.result;
    }
    osm_ova_release(pack);
    return r;
  }
  // Copies the bits and does not convert: a cast would turn 0.25 into 0, while the handler reads
  // the slot back as a double.
  static uint64_t Dbl(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
  }

  // A second stream on the stream base whose output goes nowhere but its
  // probes: the receive side of a pairing.
  cir_stream_t* MakeRxStream() {
    // The receive stream gets a queue of its own, so paired audio has to cross from one queue to
    // the other as FarFrames() expects.
    osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "arx_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH);
    cir_stream_t* rx = nullptr;
    cir_stream_init_with_taskqueue("arx", nullptr, nullptr, CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_RX,
                                   CIR_MEDIA_TYPE_AUDIO, nullptr, q, nullptr, nullptr, nullptr, 0, nullptr,
                                   sizeof(cir_stream_t), &rx);
    EXPECT_NE(nullptr, rx);
    EXPECT_EQ(1, cir_media_line_build(rx->line, 0, CIR_MODULE_LIST_END));
    EXPECT_EQ(1, cir_media_line_attach_target_callback(rx->line, rx, cir_stream_super_on_completed_media));
    const cir_media_attr_t attr = audiotest::FloatAttr();
    EXPECT_TRUE(cir_stream_open(rx, &attr, &attr));
    EXPECT_TRUE(cir_stream_start_with_completion(rx));
    // Both lists are kept for TearDown, which releases the streams before the queues they run on.
    extra_.push_back(rx);
    extra_q_.push_back(q);
    return rx;
  }
  static void FeedRx(cir_stream_t* rx, int frames) {
    std::vector<float> z(kSpc, 0.01f);
    for (int i = 0; i < frames; ++i) {
      cir_frame_t* f = audiotest::FloatFrame(cir_stream_get_frame_zone(rx), kRate, 1, z.data(), kSpc);
      cir_stream_put_frame(rx, f);
      cir_frame_release(f, nullptr, "test");
    }
    // Waits for the receive stream's queue alone. What it passes on to the send stream is waited
    // for in FarFrames().
    RunOn(cir_stream_get_taskqueue(rx), [] {});
  }
  // Lets the send stream's queue finish first. Called after FeedRx(), it therefore counts the
  // frames that the pairing handed over.
  int FarFrames() {
    RunOn(q_, [] {});
    std::lock_guard<std::mutex> g(Vqe().mu);
    return Vqe().far_frames;
  }
  std::vector<float> Peaks() {
    std::lock_guard<std::mutex> g(Vqe().mu);
    return Vqe().peaks;
  }

  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* deleg_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_stream_t* s_ = nullptr;
  Sink sink_;
  // Filled by MakeRxStream() in step with extra_q_.
  std::vector<cir_stream_t*> extra_;
  std::vector<osm_taskqueue_t*> extra_q_;
  // Set by a test once it has enabled the manual clock.
  bool clock_ = false;
};

// ---- on the wire ----------------------------------------------------------------------------------

// The RTP fields tshark reads from the packets, one row per packet.
struct RtpRow {
  uint32_t pt;
  uint32_t ssrc;
  uint32_t ts;
  uint32_t seq;
  std::vector<uint8_t> payload;
};

// Accepts the digits with or without colons: "80:67" becomes the two bytes 0x80 and 0x67. A single
// digit left over at the end is dropped.
std::vector<uint8_t> Hex(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<RtpRow> ReadWithTshark(const std::vector<std::vector<uint8_t>>& packets) {
  // The packets go into a capture under the RTP port, so an outside parser and not the engine's
  // own code reads the header fields.
  cir_test::PcapFile pcap;
  for (const auto& p : packets) pcap.Add(p, cir_test::kRtpPort);
  EXPECT_TRUE(pcap.Flush());
  std::vector<RtpRow> rows;
  for (const std::string& line :
       cir_test::TsharkFields(pcap, {"rtp.p_type", "rtp.ssrc", "rtp.timestamp", "rtp.seq", "rtp.payload"})) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, '|')) f.push_back(item);
    // Lines without all five fields are skipped, which a caller notices by comparing the number of
    // rows with the number of packets.
    if (f.size() < 5) continue;
    // The fields stand in the order requested above. The SSRC is converted with base 0 because it
    // is printed with a 0x prefix; the other numbers are decimal.
    rows.push_back({static_cast<uint32_t>(std::stoul(f[0])), static_cast<uint32_t>(std::stoul(f[1], nullptr, 0)),
                    static_cast<uint32_t>(std::stoul(f[2])), static_cast<uint32_t>(std::stoul(f[3])), Hex(f[4])});
  }
  return rows;
}

// The TQA2 payloads unpacked with the engine's depacketizer and decoded with
// libopus.
std::vector<float> DecodeTqa2(cir_frame_zone_t* zone, const std::vector<RtpRow>& rows) {
  // One depacketizer and one decoder serve all the rows, because Opus decoding carries state from
  // packet to packet and a fresh decoder would have to settle again each time.
  cir_adio_depacketizer_t* dpk = cir_adio_depacketizer_tqa2_create(zone, kRate, nullptr);
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
  std::vector<float> pcm;
  osm_array_t* out = osm_array_create(nullptr);
  for (const RtpRow& r : rows) {
    // One byte is the TQA2 header, so less than two bytes leaves nothing to decode.
    if (r.payload.size() < 2) continue;
    uint32_t cid = 0;
    uint8_t sid = 0;
    // The header byte is split into chunk id and silence flag, which are set on the frame as
    // fields. The frame's payload then starts behind that byte.
    cir_adio_tqa2_parse_hdr(r.payload[0], &cid, &sid);
    cir_frame_t* packed = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, static_cast<uint32_t>(r.payload.size()), "pk");
    memcpy(cir_frame_get_payload(packed), r.payload.data() + 1, r.payload.size() - 1);
    cir_frame_set_payload_len(packed, static_cast<uint32_t>(r.payload.size() - 1));
    cir_audio_frame_set_chunk_id(packed, cid);
    cir_audio_frame_set_silence_indication(packed, sid);
    EXPECT_TRUE(cir_adio_depacketizer_depack_frame(dpk, packed, out));
    for (uint64_t i = 0; i < osm_array_get_count(out); ++i) {
      auto* f = static_cast<cir_frame_t*>(osm_array_obj_get(out, static_cast<int32_t>(i)));
      // Room for 5760 samples, 120 ms at 48 kHz, the longest duration an Opus packet can have.
      float buf[kSpc * 6];
      const int n = opus_decode_float(dec, cir_frame_get_payload(f), static_cast<opus_int32>(cir_frame_get_payload_len(f)),
                                      buf, kSpc * 6, 0);
      EXPECT_EQ(static_cast<int>(kSpc), n);
      if (n > 0) pcm.insert(pcm.end(), buf, buf + n);
    }
    // Emptied before the next row, otherwise the frames already decoded would be decoded a second
    // time.
    osm_array_clear(out);
    cir_frame_release(packed, nullptr, "test");
  }
  osm_array_release(out);
  opus_decoder_destroy(dec);
  cir_adio_depacketizer_release(dpk);
  return pcm;
}

// Follows a tone to the wire and back: tshark reads the headers, libopus decodes the payloads, and
// sox and numpy measure the result. The tone's amplitude of 0.1 is 20 * log10(0.1) = -20 dB, the
// level both tools must find.
TEST_F(AudioTxTest, ToneLeavesAsOpusRtpThatOutsideToolsRead) {
  ASSERT_TRUE(Open());
  // A steady tone is no speech to the codec's detector: without DTX every
  // 20 ms leaves as a packet.
  ASSERT_EQ(CIR_OK, Ctrl(CIR_STREAM_CTRL_MODIFY_PARAM, {CIR_STREAM_AUDIO_TX_KEY_ENC_DTX, 0}));
  // Started only after DTX is off, so the setting holds from the first frame and 100 frames in
  // must give 100 packets out.
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  const int kFrames = 100;  // 2 s
  FeedTone(kFrames);
  ASSERT_TRUE(WaitFor([&] { return sink_.Size() >= static_cast<size_t>(kFrames); })) << sink_.Size();
  const std::vector<RtpRow> rows = ReadWithTshark(sink_.Packets());
  ASSERT_EQ(static_cast<size_t>(kFrames), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(103u, rows[i].pt);
    EXPECT_EQ(kSsrc, rows[i].ssrc);
    if (i > 0) {
      // The timestamp counts samples at 48 kHz, so 20 ms is a step of 960.
      EXPECT_EQ(960u, rows[i].ts - rows[i - 1].ts) << i;
      // The difference is cut to 16 bits so that the sequence number may wrap: from 65535 to 0
      // still counts as 1.
      EXPECT_EQ(1u, static_cast<uint16_t>(rows[i].seq - rows[i - 1].seq)) << i;
    }
  }
  // The decoder's first 100 ms settle; the rest is the tone.
  std::vector<float> pcm = DecodeTqa2(zone_, rows);
  ASSERT_EQ(static_cast<size_t>(kFrames) * kSpc, pcm.size());
  pcm.erase(pcm.begin(), pcm.begin() + 5 * kSpc);
  const std::string wav = audiotest::Scratch("atx_tone.wav");
  ASSERT_TRUE(audiotest::WriteFloatWav(wav, pcm, kRate, 1));
  const double peak = audiotest::SoxStat(wav, "Maximum amplitude");
  EXPECT_NEAR(-20.0, 20 * std::log10(peak), 2.0) << "sox peak " << peak;
  // numpy reads what sox makes of the file.
  const std::string raw = wav + ".f32";
  ASSERT_TRUE(vqe_test::Run(std::string(CIR_TEST_SOX) + " " + wav + " -t f32 " + raw));
  // The strongest bin of a Hann-windowed spectrum gives the frequency. Twice its magnitude over
  // the sum of the window is the amplitude of the sine. With 91200 samples a bin is about 0.53 Hz
  // wide, far finer than the 10 Hz allowed.
  const std::string py = std::string(CIR_TEST_PYTHON3) +
                         " -c \"import numpy as n\n"
                         "d=n.fromfile('" + raw + "',dtype='<f4')\n"
                         "w=n.hanning(len(d))\n"
                         "s=n.abs(n.fft.rfft(d*w))\n"
                         "k=int(n.argmax(s))\n"
                         "print(k*48000.0/len(d), 20*n.log10(2*s[k]/w.sum()))\"";
  double hz = 0;
  double dbfs = 0;
  ASSERT_EQ(2, sscanf(audiotest::Output(py).c_str(), "%lf %lf", &hz, &dbfs)) << py;
  EXPECT_NEAR(1000.0, hz, 10.0);
  EXPECT_NEAR(-20.0, dbfs, 2.0);
}

// ---- the Part's cases ------------------------------------------------------------------------------

TEST_F(AudioTxTest, InvalidSampleSilencesTheWholeFrame) {
  ASSERT_TRUE(OpenAndStart());
  struct Case {
    size_t at;
    float bad;
  };
  // The first, a middle and the last sample, with NaN and both infinities, so a scan that stopped
  // early or tested for one kind would be noticed.
  const Case kCases[] = {{0, NAN}, {480, INFINITY}, {959, -INFINITY}};
  int frame = 0;
  for (const Case& c : kCases) {
    std::vector<float> v = audiotest::Tone(kRate, 1000, 0.1, kSpc, static_cast<size_t>(frame) * kSpc);
    v[c.at] = c.bad;
    // The log line quotes the running total, so the expected text is built from the count before
    // this frame plus one.
    const uint32_t before = cir_stream_audio_tx_get_invalid_frames(s_);
    LogCapture cap(4);
    ASSERT_EQ(0, Feed(v, frame++ * 20));
    Drain();
    EXPECT_EQ(before + 1, cir_stream_audio_tx_get_invalid_frames(s_));
    EXPECT_TRUE(cap.HasPart(std::to_string(before + 1) +
                            "th invalid audio sample detected. Fill zero current frame(sample count:960)"));
    ASSERT_FALSE(Peaks().empty());
    // The double saw a peak of zero. Had only the bad sample been replaced, the rest of the tone
    // would still show about 0.1.
    EXPECT_EQ(0.f, Peaks().back()) << c.at;
  }
  // A valid frame passes as it is and is not counted.
  ASSERT_EQ(0, Feed(audiotest::Tone(kRate, 1000, 0.1, kSpc), frame * 20));
  Drain();
  EXPECT_EQ(3u, cir_stream_audio_tx_get_invalid_frames(s_));
  EXPECT_NEAR(0.1f, Peaks().back(), 1e-3);
}

// One row has its packet time raised, one its bandwidth changed to full band, and the third passes
// untouched, which shows that correction is limited to values the stream does not take.
TEST_F(AudioTxTest, OpenCorrectsPacketTimeAndBandwidth) {
  struct Case {
    uint32_t ptime;
    uint32_t bw;
    uint32_t want_ptime;
    uint32_t want_bw;
    const char* log;
  };
  const Case kCases[] = {
      {10, CIR_AUDIO_BW_TYPE_FB, 20, CIR_AUDIO_BW_TYPE_FB, "Invalid ptime 10 will be changed to 20"},
      {40, CIR_AUDIO_BW_TYPE_SWB, 40, CIR_AUDIO_BW_TYPE_FB, "is not supported yet. Bandwidth will be changed to"},
      {60, CIR_AUDIO_BW_TYPE_WB, 60, CIR_AUDIO_BW_TYPE_WB, nullptr},
  };
  // The coder flows open once: every case takes a new stream.
  for (const Case& c : kCases) {
    Release();
    Create();
    // Opened before the call to Open(), since the correction is logged while the stream opens.
    LogCapture cap(4);
    ASSERT_TRUE(Open(c.ptime, c.bw)) << c.ptime;
    const cir_stream_attr_t* a = cir_stream_get_attr(s_);
    EXPECT_EQ(c.want_ptime, a->tgt_attr.rtp.audio_tx_ptime);
    EXPECT_EQ(c.want_bw, a->tgt_attr.u.audio.bw_type);
    if (c.log) {
      EXPECT_TRUE(cap.HasPart(c.log)) << c.log;
    }
  }
  // Close brings the defaults back.
  cir_stream_close_with_completion(s_);
  // The last case ran with 60 ms, so reading 20 shows that close really restored the default.
  EXPECT_EQ(20u, cir_stream_get_attr(s_)->tgt_attr.rtp.audio_tx_ptime);
  EXPECT_EQ(CIR_AUDIO_CODEC_TYPE_TQA2, cir_stream_get_attr(s_)->tgt_attr.u.audio.codec_type);
  EXPECT_EQ(0u, cir_stream_get_attr(s_)->tgt_attr.ssrc);
  // Open sets the voice-quality statistics on and three fixed parameters.
  std::lock_guard<std::mutex> g(Vqe().mu);
  EXPECT_EQ(1.0, Vqe().values[0x2003]);
  EXPECT_EQ(7.0, Vqe().values[0x2701]);
  EXPECT_EQ(0.0, Vqe().values[0x2702]);
  EXPECT_EQ(0.0, Vqe().values[0x2900]);
}

// A stop with a fade returns at once and leaves the stream started until the time is up. The
// manual clock lets the test stand 1 ms before the end, at 299 of 300, and then step over it.
TEST_F(AudioTxTest, FadeOutStopsTheModulesAfterItsTime) {
  ASSERT_EQ(0, kdispatch_testclock_enable());
  // Tells TearDown to switch the manual clock off again.
  clock_ = true;
  ASSERT_TRUE(OpenAndStart());
  EXPECT_EQ(CIR_ERROR, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_FADEOUT_TIME, {10001}));
  EXPECT_EQ(CIR_ERROR, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_FADEOUT_TIME, {}, false));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_FADEOUT_TIME, {300}));
  LogCapture cap(4);
  // Both refused settings came before the accepted 300, and the stop's log line shows that 300 is
  // the one in force.
  ASSERT_TRUE(cir_stream_stop(s_, nullptr));
  EXPECT_TRUE(cap.HasPart("will be stop after 300 ms for fadeout"));
  kdispatch_testclock_advance(299 * kMs);
  EXPECT_EQ(CIR_STREAM_STATUS_STARTED, cir_stream_get_status(s_));
  // Frames still leave while the volume fades.
  const size_t sent = sink_.Size();
  FeedTone(3);
  // Counted as a difference from the packets already sent, so the three frames must leave during
  // the fade.
  EXPECT_EQ(sent + 3, sink_.Size());
  // The queue's own loop runs the stop once it fell due on the manual clock.
  kdispatch_testclock_advance(1 * kMs);
  EXPECT_TRUE(WaitFor([&] { return cir_stream_get_status(s_) == CIR_STREAM_STATUS_STOPPED; }));
  // Once stopped, the stream refuses frames with a status error.
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Feed(audiotest::Tone(kRate, 1000, 0.1, kSpc), 100));
}

// A faded stop is a task that falls due later, so a start in between has to keep it from stopping
// the restarted stream. The volume that the fade took down must also come back.
TEST_F(AudioTxTest, RestartAfterAFadedStopIsHeardAndDropsTheStaleStop) {
  ASSERT_EQ(0, kdispatch_testclock_enable());
  clock_ = true;
  ASSERT_TRUE(OpenAndStart());
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_FADEOUT_TIME, {100}));
  ASSERT_TRUE(cir_stream_stop(s_, nullptr));
  kdispatch_testclock_advance(100 * kMs);
  ASSERT_TRUE(WaitFor([&] { return cir_stream_get_status(s_) == CIR_STREAM_STATUS_STOPPED; }));
  // Stop again with a fade, start before it ends: the stale stop is dropped.
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  ASSERT_TRUE(cir_stream_stop(s_, nullptr));
  LogCapture cap(4);
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  EXPECT_TRUE(cap.HasPart("is cancelled by start"));
  // Goes to 200 ms, beyond the 100 ms of the fade, so the old stop does fall due and has to be
  // dropped when it runs.
  kdispatch_testclock_advance(200 * kMs);
  EXPECT_TRUE(WaitFor([&] { return cap.HasPart("is dropped"); }));
  EXPECT_EQ(CIR_STREAM_STATUS_STARTED, cir_stream_get_status(s_));
  // The system volume is open again: the encoder hears the tone.
  FeedTone(30);
  int32_t in_db = 0;
  int32_t proc_db = 0;
  // Starts at 1, so the 0 expected below must have been written by the call.
  uint32_t mute = 1;
  ASSERT_TRUE(cir_stream_audio_tx_get_levels(s_, &in_db, &proc_db, &mute));
  EXPECT_GT(proc_db, -40);
  EXPECT_EQ(0u, mute);
}

// Modify takes effect at once and forces the value into the range: 12 becomes 9 and -100 becomes
// the lower end. The warning must appear exactly for the rows whose value was changed.
TEST_F(AudioTxTest, VolumeKeySaturatesIntoRange) {
  ASSERT_TRUE(Open());
  struct Case {
    double set;
    double want;
  };
  const Case kCases[] = {{12, 9}, {-100, -90.30899810791016}, {-6, -6}, {9, 9}};
  for (const Case& c : kCases) {
    LogCapture cap(4);
    ASSERT_EQ(CIR_OK, Ctrl(CIR_STREAM_CTRL_MODIFY_PARAM, {CIR_STREAM_AUDIO_TX_KEY_VOLUME, Dbl(c.set)}));
    double got = 0;
    // Get writes its answer through the pointer carried in the second slot, so got has to stay
    // alive until Ctrl() has returned.
    ASSERT_EQ(CIR_OK, Ctrl(CIR_STREAM_CTRL_GET_PARAM,
                           {CIR_STREAM_AUDIO_TX_KEY_VOLUME, reinterpret_cast<uint64_t>(&got)}));
    EXPECT_NEAR(c.want, got, 1e-9) << c.set;
    EXPECT_EQ(c.set != c.want, cap.HasPart("is out of range. This value will be saturated in -90.3~9.0.")) << c.set;
  }
  // Set stores it for the apply control; get reads what is in force.
  ASSERT_EQ(CIR_OK, Ctrl(CIR_STREAM_CTRL_SET_PARAM, {CIR_STREAM_AUDIO_TX_KEY_VOLUME, Dbl(3)}));
  double got = 0;
  Ctrl(CIR_STREAM_CTRL_GET_PARAM, {CIR_STREAM_AUDIO_TX_KEY_VOLUME, reinterpret_cast<uint64_t>(&got)});
  // 9 is what the last row of the table left in force; the 3 just set is waiting for the apply
  // control.
  EXPECT_EQ(9.0, got);
  ASSERT_EQ(CIR_OK, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_APPLY_USR_VOL, {}));
  Ctrl(CIR_STREAM_CTRL_GET_PARAM, {CIR_STREAM_AUDIO_TX_KEY_VOLUME, reinterpret_cast<uint64_t>(&got)});
  EXPECT_EQ(3.0, got);
}

// Sends each stream key through the control interface and looks in the double's record for the key
// the flow received. This pins the mapping between the two numberings.
TEST_F(AudioTxTest, StreamKeysReachTheirModules) {
  ASSERT_TRUE(Open());
  // Open itself sets parameters on the flow, so its entries are removed before the last one
  // recorded is inspected.
  Vqe().Clear();
  struct Case {
    uint32_t key;
    int32_t vqe_key;
    uint64_t value;
    double want;
  };
  // Real-valued keys carry the bits of a double in their slot and the others a plain integer. The
  // wanted value is a double in both cases because that is how the record stores it.
  const Case kCases[] = {
      {CIR_STREAM_AUDIO_TX_KEY_VQE_CD_THRESHOLD, 0x2301, Dbl(0.25), 0.25},
      {CIR_STREAM_AUDIO_TX_KEY_VQE_NS_INTENSITY, 0x2501, 2, 2},
      {CIR_STREAM_AUDIO_TX_KEY_VQE_AGC_MODE, 0x2703, 1, 1},
      {CIR_STREAM_AUDIO_TX_KEY_VQE_TX_RES_LEVEL, 0x2000, Dbl(0.5), 0.5},
      {CIR_STREAM_AUDIO_TX_KEY_VQE_HPF, 0x2100, 0, 0},
      {CIR_STREAM_AUDIO_TX_KEY_VQE_AEC_EXTEND_FILTER, 0x2402, 1, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_CTRL_SET_PARAM, {c.key, c.value}));
    std::lock_guard<std::mutex> g(Vqe().mu);
    ASSERT_FALSE(Vqe().ctrls.empty());
    EXPECT_EQ(CIR_MOD_CTRL_SET, Vqe().ctrls.back().first);
    EXPECT_EQ(c.vqe_key, Vqe().ctrls.back().second);
    EXPECT_EQ(c.want, Vqe().values[c.vqe_key]);
  }
  // The apply controls reach the flow, the encoder's keys the encoder.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_APPLY_VQE, {}));
  {
    std::lock_guard<std::mutex> g(Vqe().mu);
    EXPECT_EQ(CIR_MOD_CTRL_APPLY, Vqe().ctrls.back().first);
  }
  // The encoder is a real module here, so the check is a round trip: write 24000, then read it
  // back from the encoder.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_CTRL_MODIFY_PARAM, {CIR_STREAM_AUDIO_TX_KEY_ENC_BITRATE, 24000}));
  int32_t bps = 0;
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_CTRL_GET_PARAM,
                         {CIR_STREAM_AUDIO_TX_KEY_ENC_BITRATE, reinterpret_cast<uint64_t>(&bps)}));
  EXPECT_EQ(24000, bps);
  // Preset to -1 so that the 0 expected below shows that the control has written it.
  int32_t protecting = -1;
  float ratio = -1;
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_CTRL_GET_PARAM, {CIR_STREAM_AUDIO_TX_KEY_FEC_PROTECTING,
                                                     reinterpret_cast<uint64_t>(&protecting),
                                                     reinterpret_cast<uint64_t>(&ratio)}));
  EXPECT_EQ(0, protecting);
  // A key outside the table.
  EXPECT_EQ(CIR_ERROR_INCORRECT_TYPE, Ctrl(CIR_STREAM_CTRL_SET_PARAM, {66540 + 2000, 1}));
}

// The fade-in asked for is capped: 5000 ms becomes 1000, while 300 stays as it is. The final count
// of two resets also shows that the refused call before open did not reach the flow.
TEST_F(AudioTxTest, VqeResetUsesAtMostOneSecondOfFadeIn) {
  // Before open the flow cannot be reset.
  EXPECT_EQ(CIR_ERROR, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_RESET_VQE, {200}));
  ASSERT_TRUE(Open());
  struct Case {
    uint64_t asked;
    const char* log;
  };
  const Case kCases[] = {{5000, "Reset VQE filter with fade-in time_ms(1000)"},
                         {300, "Reset VQE filter with fade-in time_ms(300)"}};
  for (const Case& c : kCases) {
    LogCapture cap(4);
    EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_RESET_VQE, {c.asked}));
    EXPECT_TRUE(cap.HasPart(c.log)) << c.asked;
  }
  std::lock_guard<std::mutex> g(Vqe().mu);
  EXPECT_EQ(2, Vqe().resets);
}

// Far audio has two possible feeders, the paired receive stream and the application, and the far
// input switch decides between them. The counter is followed through 0, 4, 4, 6 and 8 to show that
// one of them feeds the flow at a time.
TEST_F(AudioTxTest, FarAudioNeedsAPairingWithTheFarInputOn) {
  ASSERT_TRUE(OpenAndStart());
  std::vector<float> far(kSpc, 0.05f);
  auto put = [&] {
    return cir_stream_audio_tx_put_far_audio(s_, far.data(), kSpc * 4, kRate, kSpc, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 0);
  };
  // The number of live frames before the refused calls. It must read the same after them, so a
  // refusal gives its frame back.
  const int32_t live = cir_frame_zone_get_live_frames(cir_stream_get_frame_zone(s_));
  EXPECT_EQ(CIR_ERROR, put());  // not paired
  EXPECT_EQ(live, cir_frame_zone_get_live_frames(cir_stream_get_frame_zone(s_)));
  cir_stream_t* rx = MakeRxStream();
  ASSERT_TRUE(cir_stream_audio_tx_make_pair(s_, rx));
  // Waits until the pairing has been carried out on the send stream's queue before anything is
  // fed.
  Drain();
  EXPECT_EQ(CIR_ERROR, put());  // far input off
  EXPECT_EQ(0, FarFrames());
  EXPECT_EQ(live, cir_frame_zone_get_live_frames(cir_stream_get_frame_zone(s_)));
  // The receive stream's output feeds the echo canceller.
  FeedRx(rx, 4);
  EXPECT_EQ(4, FarFrames());
  // Far input on: the receive stream no longer feeds it, the application does.
  ASSERT_TRUE(cir_stream_audio_tx_enable_input_far(s_));
  Drain();
  FeedRx(rx, 3);
  // The receive stream put in three more frames, yet the count stays at 4 because the application
  // is the feeder now.
  EXPECT_EQ(4, FarFrames());
  EXPECT_EQ(CIR_OK, put());
  EXPECT_EQ(CIR_OK, put());
  EXPECT_TRUE(WaitFor([&] { return FarFrames() == 6; }));
  // Off again: the pairing feeds it once more; each switch reset the echo path.
  LogCapture cap(4);
  ASSERT_TRUE(cir_stream_audio_tx_disable_input_far(s_));
  // The second call has nothing left to switch off. It still returns true, and the failure shows
  // in the log once the queue has run.
  ASSERT_TRUE(cir_stream_audio_tx_disable_input_far(s_));
  Drain();
  EXPECT_TRUE(cap.HasPart("Failed to disable input far"));
  EXPECT_EQ(CIR_ERROR, put());
  FeedRx(rx, 2);
  EXPECT_EQ(8, FarFrames());
  std::lock_guard<std::mutex> g(Vqe().mu);
  // One echo path change for switching on and one for switching off. The repeated switch-off adds
  // none.
  EXPECT_EQ(2, Vqe().echo_path_changes);
}

// Chooses the method from the two ids. A source id alone gives tm 2 and both ids give tm 1, while
// a destination of 5 without a source is refused. In the last row the channel 3 is ignored because
// its flag is false, so src_cid is logged as 0.
TEST_F(AudioTxTest, ChannelInfoBuildsTheTransportMethod) {
  struct Case {
    uint32_t tagged;
    bool has;
    uint32_t chan;
    bool ok;
    const char* log;
  };
  const Case kCases[] = {
      {5, false, 0, false, nullptr},
      {0, true, 7, true, "tm:2, has_src_cid:1, src_cid:7, has_dst_cid:0, dst_cid:0"},
      {9, true, 7, true, "tm:1, has_src_cid:1, src_cid:7, has_dst_cid:1, dst_cid:9"},
      {0, false, 3, true, "tm:2, has_src_cid:0, src_cid:0, has_dst_cid:0, dst_cid:0"},
  };
  // Only a running stream takes it.
  EXPECT_FALSE(cir_stream_audio_tx_set_ch_info(s_, 0, true, 7));
  ASSERT_TRUE(OpenAndStart());
  for (const Case& c : kCases) {
    LogCapture cap(4);
    EXPECT_EQ(c.ok, cir_stream_audio_tx_set_ch_info(s_, c.tagged, c.has, c.chan));
    // The settings are logged on the stream's queue, so the queue has to run before the capture is
    // searched.
    Drain();
    if (c.log)
      EXPECT_TRUE(cap.HasPart(c.log)) << c.log;
    else
      EXPECT_FALSE(cap.HasPart("transport method settings"));
  }
}

// Feeds frames with chosen levels straight to the level handler and compares the published
// integers with a separate python model after each frame, so a drift is pinned to the row where it
// starts.
TEST_F(AudioTxTest, PublishedLevelsFollowTheRunningAverage) {
  ASSERT_TRUE(Open());
  int32_t in_db = 0;
  int32_t proc_db = 0;
  ASSERT_TRUE(cir_stream_audio_tx_get_levels(s_, &in_db, &proc_db, nullptr));
  // Before any frame the published level is the floor, -127.
  EXPECT_EQ(-127, in_db);
  EXPECT_EQ(-127, proc_db);
  // Pairs of input and processed level with steep jumps and repeats, moving differently in the two
  // columns so that a mix-up between them would show.
  const std::vector<std::pair<float, float>> kRows = {
      {-20, -30}, {-20, -30}, {-10, -60}, {0, -127}, {-127, 0},   {-35.5f, -12.25f},
      {-3, -3},   {-90, -45}, {-6, -9},   {-6, -9},  {-127, -127}, {-127, -127}};
  std::vector<std::pair<int32_t, int32_t>> got;
  std::vector<uint32_t> mutes;
  for (size_t i = 0; i < kRows.size(); ++i) {
    // The handler is called on the stream's own queue, where it runs in normal operation, and the
    // samples are zero because the levels come from the frame's description.
    RunOn(q_, [&] {
      std::vector<float> z(kSpc, 0.f);
      cir_frame_t* f = audiotest::FloatFrame(zone_, kRate, 1, z.data(), kSpc);
      f->desc.u.audio.audio_input_level = kRows[i].first;
      f->desc.u.audio.audio_processed_level = kRows[i].second;
      // The mute state alternates from frame to frame. Unlike the levels it is published without
      // averaging.
      f->desc.u.audio.audio_mute_status = static_cast<uint8_t>(i % 2);
      _cir_stream_audio_tx_on_level(s_, nullptr, f);
      cir_frame_release(f, nullptr, "test");
    });
    uint32_t mute = 0;
    ASSERT_TRUE(cir_stream_audio_tx_get_levels(s_, &in_db, &proc_db, &mute));
    got.emplace_back(in_db, proc_db);
    mutes.push_back(mute);
  }
  std::string rows_file = audiotest::Scratch("atx_levels.txt");
  FILE* f = fopen(rows_file.c_str(), "w");
  ASSERT_NE(nullptr, f);
  // Nine significant digits are enough to restore a float exactly, so the model starts from the
  // same inputs as the stream.
  for (const auto& r : kRows) fprintf(f, "%.9g %.9g\n", r.first, r.second);
  fclose(f);
  const std::string out =
      audiotest::Output(std::string(CIR_TEST_PYTHON3) + " " + CIR_TEST_LEVELS_SCRIPT + " < " + rows_file);
  std::stringstream ss(out);
  for (size_t i = 0; i < kRows.size(); ++i) {
    int32_t want_in = 0;
    int32_t want_proc = 0;
    ASSERT_TRUE(ss >> want_in >> want_proc) << out;
    EXPECT_EQ(want_in, got[i].first) << i;
    EXPECT_EQ(want_proc, got[i].second) << i;
    EXPECT_EQ(i % 2, mutes[i]);
  }
  // Close publishes the floor again.
  cir_stream_close_with_completion(s_);
  ASSERT_TRUE(cir_stream_audio_tx_get_levels(s_, &in_db, &proc_db, nullptr));
  EXPECT_EQ(-127, in_db);
  EXPECT_EQ(-127, proc_db);
}

// Gets the record by both routes, by the report event while running and through the caller's
// buffer at stop. The size must fit: the event carries the full structure, and a buffer one byte
// short comes back with size 0.
TEST_F(AudioTxTest, StatisticsRecordAndItsBufferSize) {
  ASSERT_TRUE(OpenAndStart());
  FeedTone(10);
  std::vector<float> bad(kSpc, 0.f);
  bad[3] = NAN;
  Feed(bad, 400);
  Drain();
  // The report control fires the whole record.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_CTRL_REPORT_STAT, {}));
  ASSERT_TRUE(WaitFor([] { return !Ev().Of(CIR_EVENT_STREAM_REPORT_STAT).empty(); }));
  const std::vector<uint8_t> bytes = Ev().Of(CIR_EVENT_STREAM_REPORT_STAT)[0].bytes;
  ASSERT_EQ(sizeof(cir_stream_audio_tx_stat_t), bytes.size());
  cir_stream_audio_tx_stat_t rec;
  memcpy(&rec, bytes.data(), sizeof rec);
  // Ten tone frames and one with a NaN. The bad one is silenced but still sent, so packets is 11
  // as well and invalid_frames is 1.
  EXPECT_EQ(11u, rec.common.input_frames);
  EXPECT_EQ(11u, rec.rtp.packets);
  // 42 is what the double puts into its statistics, so the value came by way of the flow.
  EXPECT_EQ(42, rec.vqe.processed);
  EXPECT_EQ(32000, rec.aud.target_bitrate);
  EXPECT_EQ(1u, rec.invalid_frames);
  // At stop: an object one byte short is refused and not logged.
  {
    LogCapture cap(4);
    cir_stat_t* shorter = cir_stat_create(nullptr, "stat", sizeof(cir_stream_audio_tx_stat_t) - 1);
    ASSERT_TRUE(cir_stream_stop(s_, shorter));
    EXPECT_EQ(0u, shorter->size);
    EXPECT_TRUE(cap.HasPart("Invalid Buffer Size"));
    EXPECT_TRUE(cap.HasPart("Invalid data size"));
    cir_stat_release(shorter);
  }
  // The stream was stopped by the check above, and a second stop needs a running stream to report
  // on.
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  LogCapture cap(4);
  cir_stat_t* full = cir_stat_create(nullptr, "stat", sizeof(cir_stream_audio_tx_stat_t));
  ASSERT_TRUE(cir_stream_stop(s_, full));
  EXPECT_EQ(sizeof(cir_stream_audio_tx_stat_t), full->size);
  EXPECT_TRUE(cap.HasPart("[DESCRIPTION cir_stream_audio_tx_stat_t]"));
  EXPECT_TRUE(cap.HasPart("Vqe statistics(cir_stat_aud_vqe_t)"));
  cir_stat_release(full);
}

// Events raised by the modules inside arrive as stream events on the delegate queue. They cross
// queues on the way, so the checks wait for the first arrival and not for a fixed time.
TEST_F(AudioTxTest, ModuleEventsBecomeStreamEvents) {
  ASSERT_TRUE(OpenAndStart());
  // The user volume's mute pauses the gain control and the noise suppressor.
  Vqe().Clear();
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_CTRL_MODIFY_PARAM, {CIR_STREAM_AUDIO_TX_KEY_MUTE, 1}));
  // The mute reaches the flow through an event after the control has returned. The wait is for key
  // 0x2005, and 0x2004 must be there by then too.
  ASSERT_TRUE(WaitFor([] {
    std::lock_guard<std::mutex> g(Vqe().mu);
    return Vqe().values.count(0x2005) == 1;
  }));
  {
    std::lock_guard<std::mutex> g(Vqe().mu);
    EXPECT_EQ(1.0, Vqe().values[0x2004]);
    EXPECT_EQ(1.0, Vqe().values[0x2005]);
  }
  // The voice-quality flow's level request, and the same id from elsewhere.
  cir_module_t* vqe = nullptr;
  {
    std::lock_guard<std::mutex> g(Vqe().mu);
    // The pointer is copied under the lock and used after it, because dispatching with the lock
    // held could block the double's own handlers.
    vqe = Vqe().module;
  }
  ASSERT_NE(nullptr, vqe);
  const cir_event_src_t from_vqe{CIR_EVENT_SRC_MODULE, vqe};
  int other = 0;
  // The address of a local stands in for another sender, since senders are told apart by pointer.
  const cir_event_src_t from_other{CIR_EVENT_SRC_MODULE, &other};
  // The foreign event goes out first. If it were passed on, its 0.25 would be there before the
  // 0.5, and the count of one below would fail.
  cir_event_dispatch_async_with_float_param(vqe->evtq, CIR_EVENT_VQE_CAPTURE_LEVEL_ADJ, vqe, &from_other, 0.25f);
  cir_event_dispatch_async_with_float_param(vqe->evtq, CIR_EVENT_VQE_CAPTURE_LEVEL_ADJ, vqe, &from_vqe, 0.5f);
  ASSERT_TRUE(WaitFor([] { return !Ev().Of(CIR_EVENT_STREAM_AUDIO_CAPTURE_LEVEL_ADJ).empty(); }));
  Drain();
  ASSERT_EQ(1u, Ev().Of(CIR_EVENT_STREAM_AUDIO_CAPTURE_LEVEL_ADJ).size());
  EXPECT_EQ(0.5f, Ev().Of(CIR_EVENT_STREAM_AUDIO_CAPTURE_LEVEL_ADJ)[0].f);
  // Periodic retransmission is announced to the far end.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_ENABLE_PERIODIC_RETX, {40, 2}));
  ASSERT_TRUE(WaitFor([] { return !Ev().Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP).empty(); }));
  const std::vector<uint8_t> pretxr = Ev().Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP)[0].bytes;
  // An RTCP feedback packet has 12 bytes before its own data: the common header and two SSRCs. The
  // low five bits of byte 0 hold the format and byte 1 the packet type.
  ASSERT_GE(pretxr.size(), 12u);
  EXPECT_EQ(205, pretxr[1]);
  EXPECT_EQ(CIR_RTPFB_FMT_PRETXR, pretxr[0] & 0x1f);
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_DISABLE_PERIODIC_RETX, {}));
  // The voice-quality statistics report carries the record and the user key.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_REPORT_VQE_STAT, {77}));
  ASSERT_TRUE(WaitFor([] { return !Ev().Of(CIR_EVENT_STREAM_AUDIO_REPORT_VQE_STAT).empty(); }));
  const auto rep = Ev().Of(CIR_EVENT_STREAM_AUDIO_REPORT_VQE_STAT)[0];
  // The 77 from the control's slot comes back with the report, so a caller can match an answer to
  // its request.
  EXPECT_EQ(77, rep.key);
  ASSERT_EQ(sizeof(cir_stat_aud_vqe_t), rep.bytes.size());
  int32_t processed = 0;
  // Reads the first four bytes of the record, where the processed count of 42 from the double is
  // expected.
  memcpy(&processed, rep.bytes.data(), sizeof processed);
  EXPECT_EQ(42, processed);
}

// The stream-level counterpart of the set's own tests: the source goes in and out by controls,
// with its pointer in the first slot, and its end arrives as a stream event carrying its SSRC.
TEST_F(AudioTxTest, SubMediaLinesMixASourceAndReportItsEnd) {
  ASSERT_TRUE(OpenAndStart());
  cir_source_t* src = cir_source_create(nullptr, "player", CIR_MEDIA_TYPE_AUDIO, nullptr, nullptr, zone_);
  cir_source_set_ssrc(src, 77);
  EXPECT_EQ(CIR_ERROR, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_PLUGIN_SOURCE, {}, false));
  ASSERT_EQ(CIR_OK, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_PLUGIN_SOURCE, {reinterpret_cast<uint64_t>(src), 0, 0}));
  // The SSRC is already on a line, so the second plug-in is refused.
  EXPECT_EQ(CIR_ERROR, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_PLUGIN_SOURCE, {reinterpret_cast<uint64_t>(src), 0, 0}));
  struct Case {
    uint32_t key;
    uint64_t value;
    int32_t want;
  };
  // The three mixer keys are accepted for the plugged source, and a number outside them is refused
  // with an error.
  const Case kCases[] = {{CIR_STREAM_AUDIO_TX_KEY_MIXER_MUTE, 0, CIR_OK},
                         {CIR_STREAM_AUDIO_TX_KEY_MIXER_VOLUME, Dbl(-6), CIR_OK},
                         {CIR_STREAM_AUDIO_TX_KEY_MIXER_SOLO, 0, CIR_OK},
                         {66545, 0, CIR_ERROR}};
  for (const Case& c : kCases)
    EXPECT_EQ(c.want, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_MIXER, {reinterpret_cast<uint64_t>(src), c.key, c.value})) << c.key;
  // Two frames of the source, then it is plugged out to end once played.
  std::vector<float> tone = audiotest::Tone(kRate, 500, 0.2, kSpc);
  for (int i = 0; i < 2; ++i)
    cir_source_send_audio_data(src, tone.data(), kSpc * 4, kRate, kSpc, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 0);
  // Both frames must have reached the mixer before the plug-out, so that mode 1 has something left
  // to play.
  Drain();
  ASSERT_EQ(CIR_OK, Ctrl(CIR_STREAM_AUDIO_TX_CTRL_PLUGOUT_SOURCE, {reinterpret_cast<uint64_t>(src), 1}));
  // Two of the five main frames use up the source's samples, and the following ones let the mixer
  // notice the end and report it.
  FeedTone(5);
  ASSERT_TRUE(WaitFor([] { return !Ev().Of(CIR_EVENT_STREAM_AUDIO_PLAY_FINSHED).empty(); }));
  EXPECT_EQ(77u, Ev().Of(CIR_EVENT_STREAM_AUDIO_PLAY_FINSHED)[0].u32);
  cir_source_release(src);
}

// Takes the third packet that left, builds a request for its sequence number and hands it in as if
// the far end had sent it. The evidence is a signal frame at the sink and not a further packet.
TEST_F(AudioTxTest, RetransmissionRequestResendsAStoredPacket) {
  ASSERT_TRUE(OpenAndStart());
  FeedTone(5);
  ASSERT_TRUE(WaitFor([&] { return sink_.Size() >= 5; }));
  const std::vector<std::vector<uint8_t>> packets = sink_.Packets();
  ASSERT_GE(packets[2].size(), 12u);
  uint8_t rrr[64];
  // Bytes 2 and 3 of the RTP header hold the sequence number with the high byte first: 0x12 and
  // 0x34 give 0x1234.
  const auto seq = static_cast<uint16_t>(packets[2][2] << 8 | packets[2][3]);
  const int len = cir_fci_make_rrr(rrr, sizeof rrr, 99, kSsrc, &seq, 1);
  ASSERT_GT(len, 0);
  // The call only queues the request, so the outcome has to be waited for.
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_put_scp(s_, nullptr, rrr, static_cast<uint32_t>(len)));
  ASSERT_TRUE(WaitFor([&] {
    // The lock is taken inside the predicate for each poll, leaving the sink free to record
    // between polls.
    std::lock_guard<std::mutex> g(sink_.mu);
    return std::count(sink_.signals.begin(), sink_.signals.end(), CIR_SIGNAL_TYPE_REQ_RETRANS_RTP) == 1;
  }));
}

// Covers the edges of the control interface: an id outside the table, a call before the stream
// runs, a missing pack, and posted calls whose effect shows only in the log.
TEST_F(AudioTxTest, ControlTableAndPostedCalls) {
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(0x10005, {}));
  EXPECT_FALSE(cir_stream_audio_tx_set_high_prio_audio(s_, true));
  ASSERT_TRUE(OpenAndStart());
  struct Case {
    uint32_t id;
    std::vector<uint64_t> slots;
    bool with_pack;
    int32_t want;
    const char* log;
  };
  // Rows for the same control differ in one thing, so the result points to the cause. Extension
  // element 2 is refused and element 1 accepted, and a packet time without its pack is an error
  // while 60 is applied to the running stream.
  const std::vector<Case> kCases = {
      {CIR_STREAM_CTRL_HDREXT_ELEM, {2, 1}, true, CIR_ERROR_NOT_SUPPORTED, "Not supported RTP extension element id:2"},
      {CIR_STREAM_CTRL_HDREXT_ELEM, {}, false, CIR_ERROR, "ova is NULL"},
      {CIR_STREAM_CTRL_HDREXT_ELEM, {1, 1}, true, CIR_OK, "Packing VSD is enabled"},
      {CIR_STREAM_AUDIO_TX_CTRL_PTIME, {}, false, CIR_ERROR, "ova is NULL"},
      {CIR_STREAM_AUDIO_TX_CTRL_PTIME, {60}, true, CIR_OK, "Ptime has been changed to 60"},
      {CIR_STREAM_AUDIO_TX_CTRL_MIXER, {}, false, CIR_ERROR, "ova is NULL. source info is needed to mix"},
  };
  for (const Case& c : kCases) {
    LogCapture cap(4);
    // Ctrl() waits for a queued handler, so the log is complete when it is searched on the next
    // lines.
    EXPECT_EQ(c.want, Ctrl(c.id, c.slots, c.with_pack)) << std::hex << c.id;
    if (c.log) {
      EXPECT_TRUE(cap.HasPart(c.log)) << c.log;
    }
  }
  LogCapture cap(4);
  // True means here that the call was accepted, as it was not before the stream ran. The flag
  // itself is set on the queue, hence the wait before the log is read.
  EXPECT_TRUE(cir_stream_audio_tx_set_high_prio_audio(s_, true));
  Drain();
  EXPECT_TRUE(cap.HasPart("Set high priority flag in VSD"));
}

}  // namespace
