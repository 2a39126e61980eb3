// The RTP sender, receiver and demuxer flows and the audio coder flows over
// node doubles registered under the real node names with a higher priority:
// node choice, line order, controls passed on and mapped, the delay stamping
// of received frames, event relays, and the encoder's level and statistics
// (levels checked against numpy).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_audio_decoder.h"
#include "media/flows/cir_flow_audio_encoder.h"
#include "media/flows/cir_flow_audio_encoder_int.h"
#include "media/flows/cir_flow_rtp_demuxer.h"
#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/flows/cir_flow_rtp_receiver_int.h"
#include "media/flows/cir_flow_rtp_sender.h"
#include "media/flows/cir_flow_video_encoder.h"
#include "media/nodes/cir_node_rvk_encoder.h"
#include "media/flows/cir_flow_video_encoder_int.h"
#include "media/streams/cir_resolution.h"
#include "media/streams/cir_target.h"
#include "media/util/tests/cir_audio_test_ref.h"
#include "runtime/osm_array.h"

namespace {

using cirtest::InitEngine;
using cirtest::MakeQueue;
using cirtest::RunOn;

// One control call as a node double saw it. Integers and pointers are both widened to 64 bits, so
// a test can compare a whole argument list as one vector.
struct Call {
  std::string node;
  uint32_t id;
  std::vector<int64_t> args;
};

// What the node doubles saw; touched only on the flows' task queue while
// the test waits.
struct Seen {
  std::vector<std::string> path;          // node names in the order frames passed
  std::vector<uint32_t> xod;              // media_xod_ms at "rtp_decoder"
  std::vector<Call> calls;
  std::map<std::string, cir_module_t*> made;  // last instance per name
  // Low byte of the init argument each node was made with, appended once per init. A node made
  // without an argument gets no entry.
  std::map<std::string, std::vector<uint8_t>> init_byte;
  std::map<std::pair<std::string, int64_t>, int32_t> fail;  // (node, key) of 0x104 -> result
  // Summed over all doubles, so a flow with two nodes adds 2 for one reset.
  int resets = 0;
};

// The doubles' callbacks get no pointer to the test, so they reach their records through this one
// static. Tests assign Seen{} to it to start afresh, which also drops any planned failures in
// fail.
Seen& S() {
  static Seen s;
  return s;
}

const char* const kNames[] = {"rtp_encoder",  "node_srtp_tx", "node_srtp_rx",      "rtp_decoder",
                              "pcm_encoder",  "opus_encoder", "pcm_decoder",       "opus_decoder",
                              "rvk_encoder",  "rvk_decoder",  "rawimg_transcoder", "pt_decoder"};

// The argument's type depends on the node: rvk_encoder is given an int32_t, of which the low byte
// is kept, while for the others the first byte is read. An init value of 2 for the encoder is thus
// recorded as {2}.
bool DInit(cir_module_t* m, const char*, void* arg) {
  S().made[m->def.name] = m;
  if (arg && std::string(m->def.name) != "rvk_encoder") S().init_byte[m->def.name].push_back(*static_cast<uint8_t*>(arg));
  if (arg && std::string(m->def.name) == "rvk_encoder") S().init_byte[m->def.name].push_back(static_cast<uint8_t>(*static_cast<int32_t*>(arg)));
  return true;
}

bool DReset(cir_module_t*, bool) {
  S().resets++;
  return true;
}

// Forwards the same frame it was given, with no coding at all, so what reaches the sink shows the
// line's routing. A node that was not started refuses the frame before recording it, and so leaves
// no trace in path.
int32_t DOnMedia(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  S().path.push_back(m->def.name);
  // Read before the frame goes on, so this is the value the flow had stamped by the time the
  // packet reached the decoder.
  if (std::string(m->def.name) == "rtp_decoder") S().xod.push_back(frame->desc.rtp_desc.media_xod_ms);
  // The SRTP receive node's verdict on a packet it passes on.
  if (std::string(m->def.name) == "node_srtp_rx") frame->desc.rtp_desc.auth = CIR_RTP_AUTH_ACCEPTED;
  return cir_unit_send_frame(&m->unit, frame);
}

// Records the call; keyed controls take (key, value or pointer), the RTP
// ones two words, apply one pointer.
int32_t DCtrl(cir_module_t* m, uint32_t id, va_list* args) {
  // A va_list has no type information, so every branch must read exactly the types the flow
  // pushed. The rvk_encoder branches stand before the general GET branch and the final else
  // because that node takes a pointer to a record where the others take a key and a value.
  Call c{m->def.name, id, {}};
  if (id == CIR_MOD_CTRL_APPLY) {
    c.args.push_back(reinterpret_cast<intptr_t>(va_arg(*args, void*)));
  } else if (id == CIR_MOD_CTRL_GET && c.node == "rvk_encoder") {
    // The encoder node takes a record {key, result pointer}.
    const auto* p = va_arg(*args, const cir_rvk_enc_get_param_t*);
    c.args.push_back(p->key);
    *p->result = 77;
  } else if (id == CIR_MOD_CTRL_MODIFY && c.node == "rvk_encoder") {
    // ... and {key, value}.
    const auto* p = va_arg(*args, const cir_rvk_enc_param_t*);
    c.args.push_back(p->key);
    c.args.push_back(p->value.i);
  } else if (id == CIR_MOD_CTRL_GET) {
    // The fixed answer 77 is written through the caller's own pointer, so a test that reads 77
    // knows the flow handed its result pointer on unchanged.
    c.args.push_back(va_arg(*args, int32_t));
    *static_cast<int32_t*>(va_arg(*args, void*)) = 77;
  } else if (id == CIR_FLOW_RTP_CTRL_TRANSPORT_METHOD) {
    c.args.push_back(va_arg(*args, int));
    c.args.push_back(reinterpret_cast<intptr_t>(va_arg(*args, void*)));
  } else if (id == CIR_MOD_CTRL_FEEDBACK) {
    // Feedback comes as three 64-bit words. Reading them as int32_t would misread the list.
    for (int i = 0; i < 3; ++i) c.args.push_back(va_arg(*args, int64_t));
  } else {
    // Two 32-bit words serve SET, RESET_SESSION and the MODIFY of every double except rvk_encoder.
    // For the keyed controls the first word is the key.
    c.args.push_back(va_arg(*args, int32_t));
    c.args.push_back(va_arg(*args, int32_t));
  }
  // Recorded before the planned failure is looked up, so a refused call still shows in calls and a
  // test can see at which key a sequence stopped.
  S().calls.push_back(c);
  if (id == CIR_MOD_CTRL_MODIFY) {
    auto it = S().fail.find({c.node, c.args[0]});
    if (it != S().fail.end()) return it->second;
  }
  return CIR_OK;
}

// All doubles share this table, so whether a control is refused or mapped depends on the flow
// under test and not on which double lies behind it.
const cir_ctrl_map_entry_t kCtrl[] = {
    {CIR_MOD_CTRL_APPLY, DCtrl, nullptr},
    {CIR_MOD_CTRL_SET, DCtrl, nullptr},
    {CIR_MOD_CTRL_GET, DCtrl, nullptr},
    {CIR_MOD_CTRL_MODIFY, DCtrl, nullptr},
    {CIR_FLOW_RTP_CTRL_TRANSPORT_METHOD, DCtrl, nullptr},
    {CIR_FLOW_RTP_CTRL_RESET_SESSION, DCtrl, nullptr},
    {CIR_MOD_CTRL_FEEDBACK, DCtrl, nullptr},
};

void RegisterDoubles() {
  // The initialiser of a function static runs once per process, so the doubles are registered once
  // however many tests call this. The result is kept and checked again by each caller.
  static bool done = [] {
    // Static storage keeps the definitions alive after the lambda returns and zeroes the fields
    // that are not set below.
    static cir_module_def_t defs[sizeof(kNames) / sizeof(kNames[0])];
    bool ok = true;
    for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) {
      cir_module_def_t& d = defs[i];
      d.name = kNames[i];
      d.class_word = "bmod";
      d.priority = 60;
      d.flags = CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO | CIR_MOD_FLAG_TEST;
      d.ops.init = DInit;
      d.ops.reset = DReset;
      d.ops.on_media = DOnMedia;
      d.ctrl_map = kCtrl;
      d.ctrl_count = static_cast<int32_t>(sizeof(kCtrl) / sizeof(kCtrl[0]));
      // The registration stands to the left of && so that it still runs for the remaining names
      // after one has failed.
      ok = cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, kNames[i], "bmod",
                                           static_cast<int32_t>(sizeof(cir_module_t)), &d) &&
           ok;
    }
    return ok;
  }();
  ASSERT_TRUE(done);
}

// The events the fixture listens to. A relayed event arrives here twice, once as posted and once
// with the flow as origin; SetUp and TearDown must walk the same list.
const uint32_t kEvents[] = {CIR_EVENT_RECEIVED_FIRST_PACKET, CIR_EVENT_AUDIO_BW_CHANGED, CIR_EVENT_DROPPED_FRAME,
                            CIR_EVENT_FBM_PEI};

// Holds one flow at a time between a queue, an event queue and a sink. Everything that drives the
// flow goes through On, so flow, doubles and sink callbacks share one task queue and need no
// locks.
class FlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    RegisterDoubles();
    S() = Seen{};
    q_ = MakeQueue("coders_q");
    evtq_ = osm_evtq_create_with_taskq(nullptr, "coders_evtq", q_);
    zone_ = cir_frame_zone_create(nullptr, "coders_zone", 3, 0, 8);
    sink_ = cir_target_create("sink", this, &FlowsTest::SinkOnMedia, nullptr);
    ASSERT_TRUE(q_ && evtq_ && zone_ && sink_);
    // Without this the sink would not be offered SIGNAL frames, and the tests that count a signal
    // in out_ would come up short.
    sink_->accept_signal = 1;
    for (uint32_t id : kEvents)
      osm_evtq_regist_int_with_taskq(evtq_, nullptr, id, &FlowsTest::OnEvent, this, q_);
  }
  void TearDown() override {
    // The flow goes first, while the queue, event queue and sink it was built on still exist. Then
    // the held frames go back before their zone, and the queue is released last because the event
    // queue delivers on it.
    if (flow_) Free();
    for (cir_frame_t* f : out_) cir_frame_release(f, nullptr, "test");
    for (uint32_t id : kEvents)
      osm_evtq_unregist_int(evtq_, nullptr, id, &FlowsTest::OnEvent);
    cir_target_release(sink_);
    osm_obj_release_default(zone_);
    osm_evtq_release(evtq_);
    osm_taskqueue_release(q_);
  }

  static int32_t SinkOnMedia(void* user, const cir_origin_t*, cir_frame_t* frame) {
    // The frame is lent for the length of the call, so a reference is taken before it is stored.
    // Whoever removes an entry from out_ must release that reference.
    auto* self = static_cast<FlowsTest*>(user);
    if (cir_frame_retain(frame, nullptr, "test")) self->out_.push_back(frame);
    return CIR_OK;
  }
  static void OnEvent(osm_evtq_event_t* e) {
    // Copies the fields out because the event belongs to the dispatcher. For DROPPED_FRAME, which
    // carries a pack and not a number, the tests look at count and origin and leave value alone.
    auto* self = static_cast<FlowsTest*>(e->user_data);
    const cir_event_t* ev = cir_event_from_evtq(e);
    self->events_.push_back({ev->id, ev->src.obj, ev->param.u32});
  }

  // Callers capture locals by reference and read them on the next line, so fn must have finished
  // when this returns.
  void On(const std::function<void()>& fn) { RunOn(q_, fn); }

  cir_module_t* Make(const char* name, void* init = nullptr) {
    // Overwrites flow_, so a test that makes several flows must call Free between them; TearDown
    // can release just the last one. Null stays in flow_ when the factory makes nothing.
    On([&] { flow_ = cir_mod_factory_create_flow(nullptr, name, nullptr, true, q_, evtq_, init, "t"); });
    if (flow_) cir_unit_attach_target(&flow_->unit, sink_);
    return flow_;
  }
  // The attributes are taken by value, so what the flow writes back into them is lost. Tests that
  // need those changes use OpenAttr of VideoFlowsTest.
  bool Open(cir_media_attr_t a) {
    bool ok = false;
    On([&] { ok = cir_module_open(flow_, &a); });
    return ok;
  }
  bool Start() {
    bool ok = false;
    On([&] { ok = cir_module_start(flow_); });
    return ok;
  }
  // Closes before releasing, both on the queue. Clearing flow_ afterwards keeps TearDown from
  // freeing it a second time.
  void Free() {
    On([&] {
      cir_module_close(flow_);
      cir_module_release(flow_);
    });
    flow_ = nullptr;
  }
  int32_t Send(cir_frame_t* frame) {
    int32_t r = 0;
    // Calls the flow's media entry directly, with no origin, so the test gets the flow's own
    // result code.
    On([&] { r = flow_->def.ops.on_media(flow_, nullptr, frame); });
    // Send uses up the caller's reference whether the frame was taken or refused. Frames that
    // reached the sink live on through the reference held in out_.
    cir_frame_release(frame, nullptr, "test");
    return r;
  }
  // The arguments end up in a C variable argument list, so their width at the call site matters: a
  // control that reads 64 bits must be given an int64_t, and a result pointer is passed as void*.
  // A plain 5 travels as a 32-bit int.
  template <typename... A>
  int32_t Ctrl(uint32_t id, A... args) {
    int32_t r = 0;
    On([&] { r = cir_module_ctrl(flow_, id, args...); });
    return r;
  }
  // A received RTP packet frame: arrival time (ns) and extended timestamp.
  cir_frame_t* Rtp(int64_t rx_ns, int64_t xts) {
    // The payload bytes are left unset, since the doubles look at the descriptor alone. The caller
    // owns the frame and usually hands it to Send, which releases it.
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 64, "test");
    f->desc.format = CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_AUDIO;
    f->desc.media_time = rx_ns;
    f->desc.rtp_desc.xts = xts;
    cir_frame_set_payload_len(f, 20);
    return f;
  }
  // Posts an event as `node` would, synchronously on the shared queue.
  void Post(uint32_t id, cir_module_t* node, uint32_t value) {
    const cir_event_src_t src = {CIR_EVENT_SRC_MODULE, node};
    On([&] { cir_event_dispatch_sync_with_uint32_param(evtq_, id, &src, value); });
  }

  // One received event. origin is kept as an address to compare with a flow or node.
  struct Ev {
    uint32_t id;
    void* origin;
    uint32_t value;
  };
  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_target_t* sink_ = nullptr;
  cir_module_t* flow_ = nullptr;
  // Frames that left the flow, in order, with one reference held for each.
  std::vector<cir_frame_t*> out_;
  // Not emptied by Free, so tests that loop over several flows clear it themselves.
  std::vector<Ev> events_;
};

cir_media_attr_t Attr(uint32_t clock_rate = 48000) {
  // Zeroing the whole record first leaves every field not named here at 0, the union part
  // included.
  cir_media_attr_t a{};
  a.ssrc = 0x1234;
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.rtp.clock_rate = clock_rate;
  return a;
}

cir_media_attr_t AudioAttr(uint32_t codec, uint32_t bw, uint32_t sample_type, uint32_t channels) {
  cir_media_attr_t a{};
  a.ssrc = 7;
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.u.audio.codec_type = codec;
  a.u.audio.bw_type = bw;
  a.u.audio.sample_type = sample_type;
  a.u.audio.channels = channels;
  return a;
}

// ---- RTP flows ---------------------------------------------------------------------

TEST_F(FlowsTest, SenderPacketisesThenProtectsAndPassesItsControls) {
  ASSERT_NE(nullptr, Make("rtp_sender"));
  ASSERT_TRUE(Open(Attr()));
  ASSERT_TRUE(Start());
  EXPECT_EQ(CIR_OK, Send(Rtp(1, 0)));
  // The order is the point: the packet must be built by rtp_encoder before node_srtp_tx can
  // protect it.
  EXPECT_EQ((std::vector<std::string>{"rtp_encoder", "node_srtp_tx"}), S().path);
  EXPECT_EQ(1u, out_.size());

  // Just its address is used, to show that the pointer arrives at the node unchanged.
  int settings = 0;
  EXPECT_EQ(CIR_OK, Ctrl(CIR_FLOW_RTP_CTRL_RESET_SESSION, 0xCAFEu, 111u));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_FLOW_RTP_CTRL_TRANSPORT_METHOD, 1, static_cast<void*>(&settings)));
  // The sender passes no MODIFY on. The call count of 2 checked next shows that the refusal came
  // from the flow before any node was asked.
  EXPECT_EQ(CIR_ERROR, Ctrl(CIR_MOD_CTRL_MODIFY, 1, 2));
  ASSERT_EQ(2u, S().calls.size());
  EXPECT_EQ("rtp_encoder", S().calls[0].node);
  EXPECT_EQ((std::vector<int64_t>{0xCAFE, 111}), S().calls[0].args);
  EXPECT_EQ((std::vector<int64_t>{1, reinterpret_cast<intptr_t>(&settings)}), S().calls[1].args);

  // Signal frames pass the sender (it takes them) and leave it when the
  // output takes them; without a flow the line's output refuses.
  EXPECT_EQ(CIR_OK, Send(cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_EVENT, "--", 0)));
  EXPECT_EQ(2u, out_.size());
  // Calls the line's completion callback directly with a null flow; out_[0] merely serves as a
  // valid frame.
  EXPECT_EQ(CIR_ERROR, _bfw_rtp_sender_on_media_line_completed(nullptr, nullptr, out_[0]));
}

// Delay stamping: the tracker measures against the arrival time and the RTP
// timestamp in ms; a REMOTE_RESTARTED signal starts a new tracker and still
// runs down the line; clock rate 0 measures nothing.
TEST_F(FlowsTest, ReceiverStampsDelayAndRenewsTrackerOnRestart) {
  const int64_t s = 1000000000;
  ASSERT_NE(nullptr, Make("rtp_receiver"));
  ASSERT_TRUE(Open(Attr(8000)));
  ASSERT_TRUE(Start());
  // The first packet sets the tracker's reference, so its delay is 0.
  EXPECT_EQ(CIR_OK, Send(Rtp(10 * s, 0)));
  // At 8000 Hz, 400 ticks are 50 ms. The packet arrived 100 ms after the first, so it was held up
  // 100 - 50 = 50 ms, the second value expected in xod.
  EXPECT_EQ(CIR_OK, Send(Rtp(10 * s + 100000000, 400)));  // sent 50 ms later, arrived 100 ms later
  // Held, so that the renewed tracker cannot take the old one's memory.
  cir_xod_t* before = reinterpret_cast<cir_bfw_rtp_receiver_t*>(flow_)->xod;
  ASSERT_TRUE(cir_xod_retain(before));
  EXPECT_EQ(CIR_OK, Send(cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", 0)));
  EXPECT_NE(before, reinterpret_cast<cir_bfw_rtp_receiver_t*>(flow_)->xod);
  cir_xod_release(before);
  // Measured by the old tracker this packet would show 9900 ms: it arrived 10 s after the first
  // one but is stamped only 800 ticks, or 100 ms, later. The expected 0 proves that a new tracker
  // took it as its first packet.
  EXPECT_EQ(CIR_OK, Send(Rtp(20 * s, 800)));
  EXPECT_EQ((std::vector<uint32_t>{0, 50, 0}), S().xod);
  // The signal went down the line too (around the nodes, which do not take
  // SIGNAL frames) and left the flow.
  EXPECT_EQ(6u, S().path.size());
  EXPECT_EQ("node_srtp_rx", S().path[0]);
  // Three packets and the signal. The six path entries above are the three packets through two
  // nodes each.
  EXPECT_EQ(4u, out_.size());

  // No arrival time: refused before the line.
  EXPECT_EQ(CIR_ERROR, Send(Rtp(0, 1200)));
  // A signal frame with other format bits goes the RTP way and needs a time.
  cir_frame_t* mixed = Rtp(0, 0);
  mixed->desc.format |= CIR_FRAME_FMT_SIGNAL;
  EXPECT_EQ(CIR_ERROR, Send(mixed));
  // Still six, so neither refused frame got as far as a node.
  EXPECT_EQ(6u, S().path.size());
}

TEST_F(FlowsTest, ReceiverWithoutClockRateRunsFramesWithoutDelay) {
  ASSERT_NE(nullptr, Make("rtp_receiver"));
  ASSERT_TRUE(Open(Attr(0)));
  ASSERT_TRUE(Start());
  EXPECT_EQ(CIR_OK, Send(Rtp(1000000000, 0)));
  // Arrival moves on 300 ms while the timestamp moves 10 ticks. With a clock rate that would give
  // a delay, but without one ticks cannot be turned into ms, so 0 is expected.
  EXPECT_EQ(CIR_OK, Send(Rtp(1300000000, 10)));
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), S().xod);
}

TEST_F(FlowsTest, ReceiverCapturesFramesAndPassesItsDecoderOption) {
  osm_array_t* capture = osm_array_create(nullptr);
  // The second member is handed to the decoder node as its init argument, which the double records
  // as 0x5A.
  cir_flow_rtp_receiver_init_t init = {capture, 0x5A};
  ASSERT_NE(nullptr, Make("rtp_receiver", &init));
  osm_array_release(capture);  // the flow holds its own reference
  ASSERT_TRUE(Open(Attr()));
  ASSERT_TRUE(Start());
  EXPECT_EQ((std::vector<uint8_t>{0x5A}), S().init_byte["rtp_decoder"]);
  // An arrival time of 5 ns is enough, since the check is for a time of 0.
  EXPECT_EQ(CIR_OK, Send(Rtp(5, 0)));
  EXPECT_EQ(CIR_ERROR, Send(Rtp(0, 0)));
  // Just the accepted packet was captured; the one without an arrival time was refused before the
  // capture. The array is still readable here through the flow's reference.
  EXPECT_EQ(1u, osm_array_get_count(capture));
  // Reset renews the tracker and resets both nodes.
  bool ok = false;
  cir_xod_t* before = reinterpret_cast<cir_bfw_rtp_receiver_t*>(flow_)->xod;
  ASSERT_TRUE(cir_xod_retain(before));  // the renewed tracker cannot take its memory
  On([&] { ok = flow_->def.ops.reset(flow_, false); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(2, S().resets);
  EXPECT_NE(before, reinterpret_cast<cir_bfw_rtp_receiver_t*>(flow_)->xod);
  cir_xod_release(before);
}

// The decoder's first-packet event reaches the stream's listener twice: as
// posted and relayed with the flow as origin; another module's is not relayed.
TEST_F(FlowsTest, ReceiverRelaysFirstPacketFromItsDecoderOnly) {
  ASSERT_NE(nullptr, Make("rtp_receiver"));
  ASSERT_TRUE(Open(Attr()));
  cir_module_t* dec = S().made["rtp_decoder"];
  Post(CIR_EVENT_RECEIVED_FIRST_PACKET, dec, 9);
  ASSERT_EQ(2u, events_.size());
  EXPECT_EQ(static_cast<void*>(dec), events_[0].origin);
  EXPECT_EQ(static_cast<void*>(flow_), events_[1].origin);
  EXPECT_EQ(9u, events_[1].value);
  // Adds one event, the posted one, for a total of 3. The relay compares the origin with its
  // decoder, so the same event id from the other node is not enough.
  Post(CIR_EVENT_RECEIVED_FIRST_PACKET, S().made["node_srtp_rx"], 1);
  EXPECT_EQ(3u, events_.size());
  // After close the flow no longer relays.
  On([&] { cir_module_close(flow_); });
  Post(CIR_EVENT_RECEIVED_FIRST_PACKET, dec, 2);
  // One more and not two, since closing ended the relay.
  EXPECT_EQ(4u, events_.size());
}

TEST_F(FlowsTest, DemuxerParsesThroughItsDecoder) {
  ASSERT_NE(nullptr, Make("rtp_demuxer"));
  ASSERT_TRUE(Open(Attr()));
  ASSERT_TRUE(Start());
  EXPECT_EQ(CIR_OK, Send(Rtp(3, 0)));
  // The demuxer's line has no SRTP node, unlike the receiver's.
  EXPECT_EQ((std::vector<std::string>{"rtp_decoder"}), S().path);
  EXPECT_EQ(1u, out_.size());
  // The demuxer does not take signal frames, while the sender and the receiver do.
  EXPECT_EQ(0, flow_->unit.iface.accept_signal);
}

// ---- audio coders --------------------------------------------------------------------

TEST_F(FlowsTest, AudioCodersChooseTheirNodeByCodec) {
  struct Case {
    const char* flow;
    uint32_t codec;
    const char* node;  // null: refused before a node is made
  } cases[] = {
      {"audio_encoder", CIR_AUDIO_CODEC_TYPE_PCM, "pcm_encoder"},
      {"audio_encoder", CIR_AUDIO_CODEC_TYPE_OPUS, "opus_encoder"},
      {"audio_encoder", CIR_AUDIO_CODEC_TYPE_TQA2, "opus_encoder"},
      {"audio_encoder", CIR_AUDIO_CODEC_TYPE_COMPRESSED, nullptr},
      {"audio_decoder", CIR_AUDIO_CODEC_TYPE_PCM, "pcm_decoder"},
      {"audio_decoder", CIR_AUDIO_CODEC_TYPE_OPUS, "opus_decoder"},
      {"audio_decoder", CIR_AUDIO_CODEC_TYPE_TQA2, "opus_decoder"},
      {"audio_decoder", CIR_AUDIO_CODEC_TYPE_UNKNOWN, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flow) + " codec " + std::to_string(c.codec));
    // Clears made, so that the size check below counts the nodes of this case alone.
    S() = Seen{};
    ASSERT_NE(nullptr, Make(c.flow));
    EXPECT_EQ(c.node != nullptr,
              Open(AudioAttr(c.codec, CIR_AUDIO_BW_TYPE_WB, CIR_AUDIO_SAMPLE_TYPE_SHORT, 1)));
    if (c.node) {
      ASSERT_EQ(1u, S().made.size());
      EXPECT_EQ(c.node, S().made.begin()->first);
    } else {
      // Refusal has to come before the factory is asked for a node, so an unsupported codec leaves
      // nothing behind to clean up.
      EXPECT_TRUE(S().made.empty());
    }
    Free();
  }
}

TEST_F(FlowsTest, AudioEncoderMapsItsKeys) {
  ASSERT_NE(nullptr, Make("audio_encoder"));
  ASSERT_TRUE(Open(AudioAttr(CIR_AUDIO_CODEC_TYPE_OPUS, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_SHORT, 1)));
  // Pairs of flow key and node key. The first two agree, the next three are shifted up by one and
  // 0x4005 goes back to 0x4002, so a flow that passed keys on unchanged would fail in four of the
  // six rows.
  const int32_t map[][2] = {{0x4000, 0x4000}, {0x4001, 0x4001}, {0x4002, 0x4003},
                            {0x4003, 0x4004}, {0x4004, 0x4005}, {0x4005, 0x4002}};
  for (auto [key, node_key] : map) {
    S().calls.clear();
    EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, key, 5));
    EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_SET, key, 6));
    int32_t got = 0;
    // The 77 comes from the double, so the flow must translate the key and still leave the result
    // pointer alone.
    EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_GET, key, static_cast<void*>(&got)));
    EXPECT_EQ(77, got);
    ASSERT_EQ(3u, S().calls.size());
    EXPECT_EQ((std::vector<int64_t>{node_key, 5}), S().calls[0].args);
    EXPECT_EQ(CIR_MOD_CTRL_SET, S().calls[1].id);
    EXPECT_EQ((std::vector<int64_t>{node_key, 6}), S().calls[1].args);
    EXPECT_EQ(node_key, S().calls[2].args[0]);
  }
  S().calls.clear();
  // 0x4006 is one past the last mapped key. It is refused in the flow, so no call reaches the
  // node.
  for (uint32_t id : {CIR_MOD_CTRL_MODIFY, CIR_MOD_CTRL_SET}) EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(id, 0x4006, 1));
  EXPECT_TRUE(S().calls.empty());
  int record = 0;
  // APPLY carries a pointer to a record, which must reach the node as it is, without any key
  // mapping.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_APPLY, static_cast<void*>(&record)));
  ASSERT_EQ(1u, S().calls.size());
  EXPECT_EQ(reinterpret_cast<intptr_t>(&record), S().calls[0].args[0]);
}

// The processed level of each frame against numpy: mean square of the first
// min(20 ms, payload) samples in dB, 2^-30 for the 16-bit types, -127 floor.
TEST_F(FlowsTest, AudioEncoderLevelMatchesNumpy) {
  // Each row picks one path of the level code: more values than the window, fewer, unit-scale
  // floats, floats in 16-bit scale, and silence.
  struct Case {
    uint32_t bw;
    uint32_t sample_type;
    uint32_t channels;
    uint32_t values;  // samples in the payload (all channels)
    float amp;
  } cases[] = {
      {CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_SHORT, 2, 1920, 9000.f},
      {CIR_AUDIO_BW_TYPE_WB, CIR_AUDIO_SAMPLE_TYPE_SHORT, 1, 160, 300.f},  // a 10 ms frame
      {CIR_AUDIO_BW_TYPE_SWB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1, 640, 0.25f},
      {CIR_AUDIO_BW_TYPE_SWB, CIR_AUDIO_SAMPLE_TYPE_FLOATS16, 1, 640, 12000.f},
      {CIR_AUDIO_BW_TYPE_WB, CIR_AUDIO_SAMPLE_TYPE_SHORT, 1, 320, 0.f},  // silence: floor
  };
  std::string input;
  std::vector<float> levels;
  for (const Case& c : cases) {
    S() = Seen{};
    ASSERT_NE(nullptr, Make("audio_encoder"));
    ASSERT_TRUE(Open(AudioAttr(CIR_AUDIO_CODEC_TYPE_OPUS, c.bw, c.sample_type, c.channels)));
    ASSERT_TRUE(Start());
    // FLOATS16 holds floats on the 16-bit scale, so it takes 4 bytes per value like FLOAT but is
    // normalised like SHORT.
    const uint32_t size = c.sample_type == CIR_AUDIO_SAMPLE_TYPE_SHORT ? 2 : 4;
    cir_frame_t* f = cir_audio_frame_create(zone_, c.values * size + 64, cir_audio_bw_type_get_sample_rate(c.bw),
                                            c.channels, c.values / c.channels, c.sample_type, "--", __LINE__);
    std::vector<float> v(c.values);
    for (uint32_t i = 0; i < c.values; ++i) v[i] = c.amp * std::sin(0.05f * static_cast<float>(i) + 0.3f);
    if (size == 2) {
      auto* p = reinterpret_cast<int16_t*>(cir_frame_get_payload(f));
      // v takes back the truncated integer, so numpy works on exactly the samples in the frame and
      // rounding cannot explain a difference.
      for (uint32_t i = 0; i < c.values; ++i) v[i] = p[i] = static_cast<int16_t>(v[i]);
    } else {
      memcpy(cir_frame_get_payload(f), v.data(), c.values * 4);
    }
    cir_frame_set_payload_len(f, c.values * size);
    EXPECT_EQ(CIR_OK, Send(f));
    ASSERT_EQ(1u, out_.size());
    float level = 0;
    ASSERT_EQ(CIR_OK, cir_audio_frame_get_audio_processed_level(out_.back(), &level));
    levels.push_back(level);
    // Emptying out_ in each round keeps the check for exactly one frame valid for the next case.
    cir_frame_release(out_.back(), nullptr, "test");
    out_.clear();
    Free();
    // The window is rate / 50 values and is not multiplied by the channels. At 48 kHz it is 960,
    // so the stereo frame of 1920 values is measured over its first half; the 10 ms frame has just
    // 160 and is measured whole.
    const uint32_t n = std::min(cir_audio_bw_type_get_sample_rate(c.bw) / 50, c.values);
    // One line per case: the count, a flag for unit-scale floats, then the samples as bits, so no
    // decimal printing gets between the two computations.
    input += std::to_string(n) + " " + (c.sample_type == CIR_AUDIO_SAMPLE_TYPE_FLOAT ? "1 " : "0 ") +
             cir_test::BitsLine(v.data(), v.size()) + "\n";
  }
  // Dividing by 2^30 is dividing by 32768 squared, which brings 16-bit power to full scale 1.
  // Powers below 2e-13, about -126.99 dB, are set to -127 so that silence never reaches log10(0).
  const std::string script = R"PY(
for line in lines:
    if not line.strip():
        continue
    head = line.split()
    n, is_float = int(head[0]), head[1] == '1'
    x = f32(' '.join(head[2:]))[:n]
    if is_float:
        p = float(np.sum((x * x).astype(np.float64)) / n)
    else:
        p = float(np.sum(x.astype(np.float64) ** 2) / n) * 2.0 ** -30
    print(repr(-127.0 if p < float(np.float32(2e-13)) else 10 * np.log10(p)))
)PY";
  const auto ref = cir_test::RunPy("acoder_level", script, input);
  ASSERT_EQ(levels.size(), ref.size());
  // Compared within 1e-4 dB and not bit for bit, because the reference sums in double precision.
  for (size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(std::stod(ref[i]), levels[i], 1e-4) << "case " << i;
  EXPECT_EQ(-127.f, levels.back());

  // Bandwidth NONE has no sample rate: the floor, no samples read.
  ASSERT_NE(nullptr, Make("audio_encoder"));
  ASSERT_TRUE(Open(AudioAttr(CIR_AUDIO_CODEC_TYPE_OPUS, CIR_AUDIO_BW_TYPE_NONE, CIR_AUDIO_SAMPLE_TYPE_SHORT, 1)));
  ASSERT_TRUE(Start());
  cir_frame_t* f = cir_audio_frame_create(zone_, 64, 16000, 1, 16, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", __LINE__);
  // Loud samples on purpose: 0x7f7f is 32639, close to 0 dB, so reading even one of them would
  // lift the level well off the floor.
  memset(cir_frame_get_payload(f), 0x7f, 32);
  cir_frame_set_payload_len(f, 32);
  EXPECT_EQ(CIR_OK, Send(f));
  ASSERT_EQ(1u, out_.size());
  float level = 0;
  ASSERT_EQ(CIR_OK, cir_audio_frame_get_audio_processed_level(out_.back(), &level));
  EXPECT_EQ(-127.f, level);
}

// The window of 250 encoded frames: printed and cleared at 250 and 500, the
// totals kept; frames lacking an item count but add to no block.
TEST_F(FlowsTest, AudioEncoderKeepsWindowAndTotalStatistics) {
  ASSERT_NE(nullptr, Make("audio_encoder"));
  ASSERT_TRUE(Open(AudioAttr(CIR_AUDIO_CODEC_TYPE_PCM, CIR_AUDIO_BW_TYPE_WB, CIR_AUDIO_SAMPLE_TYPE_SHORT, 1)));
  ASSERT_TRUE(Start());
  // Looks straight into the flow's private record, so this test must follow changes to that
  // struct.
  auto* f = reinterpret_cast<cir_bfw_adio_encoder_t*>(flow_);
  auto frame = [&](int i, bool complete) {
    cir_frame_t* fr = cir_audio_frame_create(zone_, 640 + 64, 16000, 1, 320, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", 0);
    auto* p = reinterpret_cast<int16_t*>(cir_frame_get_payload(fr));
    // Alternating signs of one size make the mean square exactly (100 + i) squared, so each
    // frame's level can be worked out by hand.
    for (int k = 0; k < 320; ++k) p[k] = static_cast<int16_t>((k % 2 ? 1 : -1) * (100 + i));
    cir_frame_set_payload_len(fr, 640);
    // i % 3 spreads the frames evenly over three signal types. A frame left incomplete lacks this
    // item and so falls into no block.
    if (complete) cir_audio_frame_set_signal_type(fr, static_cast<uint32_t>(i % 3));
    cir_audio_frame_set_silence_indication(fr, 0);
    cir_audio_frame_set_no_data(fr, 0);
    EXPECT_EQ(CIR_OK, Send(fr));
  };
  // Stops one frame short of the window. Of these 249 frames number 10 is incomplete, which leaves
  // 248 in the blocks.
  for (int i = 0; i < 249; ++i) frame(i, i != 10);
  uint32_t window = 0;
  for (const auto& b : f->window) window += b.count;
  EXPECT_EQ(248u, window);
  frame(249, true);  // frame 250: printed, window cleared
  for (const auto& b : f->window) EXPECT_EQ(0u, b.count);
  uint32_t total = 0;
  for (const auto& b : f->total) total += b.count;
  // 250 frames less the incomplete one: the totals outlive the clearing of the window.
  EXPECT_EQ(249u, total);
  // Another 249 frames, all complete this time, so the second window is again one short of full.
  for (int i = 250; i < 499; ++i) frame(i, true);
  window = 0;
  for (const auto& b : f->window) window += b.count;
  EXPECT_EQ(249u, window);
  char text[1024];
  _bfw_adio_encoder_print_stat(f, text, sizeof(text));
  // With 499 frames in, the report still carries 0001; the next frame completes the second window
  // and moves it to 0002.
  EXPECT_NE(nullptr, strstr(text, "AcoderStat[0001]"));
  frame(499, true);
  _bfw_adio_encoder_print_stat(f, text, sizeof(text));
  EXPECT_NE(nullptr, strstr(text, "AcoderStat[0002]"));
  // The window has just been cleared, so the voiced line must print zeros with a count of 0 and
  // not leftovers of the last window.
  EXPECT_NE(nullptr, strstr(text, "\n\t Frame statistics during 250 frames\n\t\tvoiced frame : 0.000~0.000(m=0.000,s=0.000,cnt=0)"));
  EXPECT_EQ(500u, out_.size());
  // Counts the incomplete frame too, unlike the blocks.
  EXPECT_EQ(500, f->frame_count);
  // One total block by hand: the level of the voiced frames' own values.
  const osm_math_stflt_t& v = f->total[CIR_AUDIO_SIGNAL_TYPE_VOICED];
  // Voiced frames are those with i % 3 == 2, which is i = 2, 5, ... 497: (497 - 2) / 3 + 1 = 166.
  // Frame 10 gives 1, so its absence does not touch this block.
  EXPECT_EQ(166u, v.count);
  // The quietest voiced frame is i = 2 with amplitude 102 and the loudest i = 497 with 597; 1 <<
  // 30 is full scale squared.
  EXPECT_NEAR(10 * std::log10((102.0 * 102.0) / (1 << 30)), v.min, 1e-3);
  EXPECT_NEAR(10 * std::log10((597.0 * 597.0) / (1 << 30)), v.max, 1e-3);
}

TEST_F(FlowsTest, AudioDecoderRelaysBandwidthChangeFromItsNodeOnly) {
  ASSERT_NE(nullptr, Make("audio_decoder"));
  ASSERT_TRUE(Open(AudioAttr(CIR_AUDIO_CODEC_TYPE_OPUS, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_SHORT, 1)));
  cir_module_t* dec = S().made["opus_decoder"];
  Post(CIR_EVENT_AUDIO_BW_CHANGED, dec, 3);
  ASSERT_EQ(2u, events_.size());
  EXPECT_EQ(static_cast<void*>(flow_), events_[1].origin);
  EXPECT_EQ(3u, events_[1].value);
  Post(CIR_EVENT_AUDIO_BW_CHANGED, flow_, 4);  // the flow's own relay is not relayed again
  Post(CIR_EVENT_AUDIO_BW_CHANGED, nullptr, 5);
  // Two from the first post and one from each of the others. If the flow relayed events with
  // itself as origin, each relay would set off another.
  EXPECT_EQ(4u, events_.size());
  bool ok = false;
  On([&] { ok = flow_->def.ops.reset(flow_, false); });
  EXPECT_TRUE(ok);
  // The decoder flow has a single node, against two in the receiver.
  EXPECT_EQ(1, S().resets);
}

// ---- video and presentation coders -----------------------------------------------------

cir_media_attr_t VideoAttr(uint32_t codec, uint32_t kbps, bool detail = false, uint32_t type = 0) {
  cir_media_attr_t a{};
  a.ssrc = 9;
  a.media_type = CIR_MEDIA_TYPE_VIDEO;
  a.u.video.codec_type = codec;
  a.u.video.target_kbps = kbps;
  // With 0 here the encoder flows choose frame rate and resolution class themselves on open, and
  // the video encoder also zeroes the size set below.
  a.u.video.exist_detail = detail ? 1 : 0;
  a.u.video.resolution_type = type;
  a.u.video.width = 1280;
  a.u.video.height = 720;
  return a;
}

// The 0x104 calls one node received, as (key, value).
std::vector<std::pair<int64_t, int64_t>> Modifies(const std::string& node) {
  // Keeps the order of the calls, which the tests compare as well as the values. Refused calls are
  // included.
  std::vector<std::pair<int64_t, int64_t>> v;
  for (const Call& c : S().calls)
    if (c.node == node && c.id == CIR_MOD_CTRL_MODIFY) v.push_back({c.args[0], c.args[1]});
  return v;
}

class VideoFlowsTest : public FlowsTest {
 protected:
  bool OpenAttr(cir_media_attr_t* a) {
    bool ok = false;
    // Hands over the caller's own record, so that what the flow fills in during open can be read
    // afterwards.
    On([&] { ok = cir_module_open(flow_, a); });
    return ok;
  }
  // Full encoding options of the video encoder.
  int32_t Options(int64_t kbps, int64_t fps, int64_t max_type, int64_t tlmode = 0, int64_t kintv = 0,
                  int64_t thumb = 0, int64_t afps = 0, int64_t simulcast = 0, int64_t disable = 0) {
    // The key goes as an int and the nine options as 64-bit values. Their order and width form the
    // contract with the flow, because nothing checks a variable argument list.
    return Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VENC_KEY_OPTIONS), kbps, fps, max_type, tlmode, kintv,
                thumb, afps, simulcast, disable);
  }
  // One DROPPED_FRAME from `node` at time t (ns) with the mean input interval.
  void Drop(cir_module_t* node, int64_t t_ns, uint32_t mean_ms) {
    // The flow reads the pack by position, so the order and the types of the three values matter.
    // Dispatch is synchronous, and the pack can be released right after it.
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "drop");
    osm_ova_put(pack, t_ns);
    osm_ova_put(pack, static_cast<uint32_t>(3));
    osm_ova_put(pack, mean_ms);
    const cir_event_src_t src = {CIR_EVENT_SRC_MODULE, node};
    On([&] { cir_event_dispatch_sync_with_ova_param(evtq_, CIR_EVENT_DROPPED_FRAME, &src, pack); });
    osm_ova_release(pack);
  }
  // Valid while flow_ is a video_encoder; the presentation encoder has a record of its own.
  cir_bfw_vdio_encoder_t* V() { return reinterpret_cast<cir_bfw_vdio_encoder_t*>(flow_); }
};

TEST_F(VideoFlowsTest, OpensRefuseCodecsBeforeAnyNode) {
  struct Case {
    const char* flow;
    uint32_t codec;
    bool ok;
  } cases[] = {
      {"video_encoder", CIR_VIDEO_CODEC_TYPE_VP8, false},       {"video_encoder", CIR_VIDEO_CODEC_TYPE_SVC_HW, true},
      {"video_decoder", CIR_VIDEO_CODEC_TYPE_MJPEG, false},     {"video_decoder", CIR_VIDEO_CODEC_TYPE_SVC, true},
      {"presentation_encoder", CIR_VIDEO_CODEC_TYPE_VP8, false}, {"presentation_encoder", CIR_VIDEO_CODEC_TYPE_RVK3, true},
      {"presentation_decoder", CIR_VIDEO_CODEC_TYPE_SVC, false}, {"presentation_decoder", CIR_VIDEO_CODEC_TYPE_AVC, true},
      {"presentation_decoder", CIR_VIDEO_CODEC_TYPE_RVK3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flow) + " codec " + std::to_string(c.codec));
    S() = Seen{};
    ASSERT_NE(nullptr, Make(c.flow));
    cir_media_attr_t a = VideoAttr(c.codec, 500);
    EXPECT_EQ(c.ok, OpenAttr(&a));
    EXPECT_EQ(c.ok, !S().made.empty());
    // Checked after a refused open as well: taking signals belongs to the flow itself and does not
    // depend on the open succeeding.
    EXPECT_EQ(1, flow_->unit.iface.accept_signal);
    Free();
  }
}

TEST_F(VideoFlowsTest, EncoderOpenFillsMissingDetail) {
  int32_t tlmode = 2;
  ASSERT_NE(nullptr, Make("video_encoder", &tlmode));
  cir_media_attr_t a = VideoAttr(CIR_VIDEO_CODEC_TYPE_AVC, 500);
  ASSERT_TRUE(OpenAttr(&a));
  // The flow edits the caller's record, so from here on the record shows the settings really
  // chosen.
  EXPECT_EQ(1, a.u.video.exist_detail);
  EXPECT_EQ(15u, a.u.video.target_frm_rate);
  // The 1280x720 that was passed in is dropped, and the class worked out from 500 kbps and 15 fps
  // takes its place.
  EXPECT_EQ(0u, a.u.video.width);
  EXPECT_EQ(0u, a.u.video.height);
  EXPECT_EQ(static_cast<uint32_t>(cir_find_optimal_resolution_type(500, 15, CIR_RESOLUTION_TYPE_HD)),
            a.u.video.resolution_type);
  // The init value travels through the flow to the encoder node as its own init argument.
  EXPECT_EQ((std::vector<uint8_t>{2}), S().init_byte["rvk_encoder"]);
  // The presentation encoder: HD at 30 fps, encoder init value 0.
  Free();
  S() = Seen{};
  ASSERT_NE(nullptr, Make("presentation_encoder"));
  cir_media_attr_t p = VideoAttr(CIR_VIDEO_CODEC_TYPE_AVC, 500);
  ASSERT_TRUE(OpenAttr(&p));
  EXPECT_EQ(static_cast<uint32_t>(CIR_RESOLUTION_TYPE_HD), p.u.video.resolution_type);
  EXPECT_EQ(30u, p.u.video.target_frm_rate);
  EXPECT_EQ((std::vector<uint8_t>{0}), S().init_byte["rvk_encoder"]);
}

// Bitrate caps by class and codec, the class with adaptive resolution
// disabled, and the order of the node controls.
TEST_F(VideoFlowsTest, FullOptionsCapBitrateAndChooseClass) {
  // The chosen class is the lower of the two in every row: with open QVGA, limit HD and adaptive
  // resolution disabled it stays QVGA. The cap then follows class and codec, so 1500 kbps becomes
  // 800 there, while VGA allows 1400 for AVC and 1150 for the two SVC codecs.
  struct Case {
    uint32_t codec;
    uint32_t open_type;
    int64_t kbps, max_type, disable;
    int64_t want_kbps, want_type;
  } cases[] = {
      {CIR_VIDEO_CODEC_TYPE_AVC, CIR_RESOLUTION_TYPE_HD, 2000, CIR_RESOLUTION_TYPE_VGA, 0, 1400, CIR_RESOLUTION_TYPE_VGA},
      {CIR_VIDEO_CODEC_TYPE_SVC, CIR_RESOLUTION_TYPE_HD, 2000, CIR_RESOLUTION_TYPE_VGA, 0, 1150, CIR_RESOLUTION_TYPE_VGA},
      {CIR_VIDEO_CODEC_TYPE_AVC, CIR_RESOLUTION_TYPE_QVGA, 1500, CIR_RESOLUTION_TYPE_HD, 1, 800, CIR_RESOLUTION_TYPE_QVGA},
      {CIR_VIDEO_CODEC_TYPE_SVC_SW, CIR_RESOLUTION_TYPE_HD, 1500, CIR_RESOLUTION_TYPE_VGA, 1, 1150,
       CIR_RESOLUTION_TYPE_VGA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec * 100 + c.open_type);
    S() = Seen{};
    ASSERT_NE(nullptr, Make("video_encoder"));
    cir_media_attr_t a = VideoAttr(c.codec, 300, true, c.open_type);
    ASSERT_TRUE(OpenAttr(&a));
    EXPECT_EQ(CIR_OK, Options(c.kbps, 15, c.max_type, 1, 2000, 1, 1, 1, c.disable));
    // The capped bitrate goes first and the other options follow in a fixed order. The frame rate
    // of 15 shows up in no call of its own.
    EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{0x1003, c.want_kbps},
                                                         {0x1004, 1},
                                                         {0x1006, 2000},
                                                         {0x1007, 1},
                                                         {0x100a, 1},
                                                         {0x100b, 1},
                                                         {0x100c, 1}}),
              Modifies("rvk_encoder"));
    // The transcoder hears of the class only when it differs from the open one.
    std::vector<std::pair<int64_t, int64_t>> want_tc;
    // In the QVGA row the open class already fits, so the transcoder is told nothing.
    if (c.want_type != c.open_type) want_tc.push_back({0x1001, c.want_type});
    EXPECT_EQ(want_tc, Modifies("rawimg_transcoder"));
    // The same options again send nothing.
    S().calls.clear();
    // The flow compares with what it stored, so repeated options cost the nodes nothing.
    EXPECT_EQ(CIR_OK, Options(c.kbps, 15, c.max_type, 1, 2000, 1, 1, 1, c.disable));
    EXPECT_TRUE(S().calls.empty());
    Free();
  }
}

TEST_F(VideoFlowsTest, FailingNodeControlStopsTheSequence) {
  ASSERT_NE(nullptr, Make("video_encoder"));
  cir_media_attr_t a = VideoAttr(CIR_VIDEO_CODEC_TYPE_AVC, 300, true, CIR_RESOLUTION_TYPE_VGA);
  ASSERT_TRUE(OpenAttr(&a));
  S().fail[{"rvk_encoder", 0x1004}] = CIR_ERROR_INVALID_VALUE;
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Options(700, 15, CIR_RESOLUTION_TYPE_VGA, 3, 1000));
  // The refused 0x1004 is the last call; 0x1006 and what comes after it were never tried.
  EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{0x1003, 700}, {0x1004, 3}}), Modifies("rvk_encoder"));
  // A value is stored after the node has accepted it. Storing it earlier would make the retry look
  // unchanged, and the node would never get it.
  EXPECT_EQ(0, V()->tlmode);
  // Once the node takes it, the unstored tlmode is sent again, the rest follows.
  S().fail.clear();
  S().calls.clear();
  EXPECT_EQ(CIR_OK, Options(700, 15, CIR_RESOLUTION_TYPE_VGA, 3, 1000));
  // 0x1003 is missing since 700 was accepted and stored in the first round.
  EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{0x1004, 3}, {0x1006, 1000}, {0x100c, 1}}),
            Modifies("rvk_encoder"));
  // Pass-through keys and the get keys.
  S().calls.clear();
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, 0x1002, 5));
  // 1 << 40 does not fit in 32 bits, so a flow that read or passed this value as an int would lose
  // it.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, 0x1003, static_cast<int64_t>(1) << 40));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, 0x1005, static_cast<int64_t>(6)));
  // Keys of the flow and of the node are separate sets: the node has a 0x1004, but the flow offers
  // no MODIFY under that number, although it does offer a GET.
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(CIR_MOD_CTRL_MODIFY, 0x1004, 1));
  EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{0x1005, 5}, {0x100e, int64_t{1} << 40}, {0x1010, 6}}),
            Modifies("rvk_encoder"));
  int32_t got = 0;
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_GET, 0x1004, static_cast<void*>(&got)));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_GET, 0x1006, static_cast<void*>(&got)));
  EXPECT_EQ(CIR_ERROR_INCORRECT_TYPE, Ctrl(CIR_MOD_CTRL_GET, 0x1001, static_cast<void*>(&got)));
  // Calls 0 to 2 are the three modifies above. The refused 0x1004 reached no node and takes no
  // place, so the two gets stand at 3 and 4.
  EXPECT_EQ(0x100f, S().calls[3].args[0]);
  EXPECT_EQ(0x1011, S().calls[4].args[0]);
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_FEEDBACK, int64_t{1}, int64_t{2}, int64_t{3}));
  EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), S().calls.back().args);
}

// Drops 40 ms apart with a 33 ms input interval (threshold 100 ms) lower the
// class once per start, after the fiftieth interval; a gap over a second
// clears the statistics; another module's drops count for nothing.
TEST_F(VideoFlowsTest, DropWatcherLowersTheClassOncePerStart) {
  ASSERT_NE(nullptr, Make("video_encoder"));
  cir_media_attr_t a = VideoAttr(CIR_VIDEO_CODEC_TYPE_AVC, 1500, true, CIR_RESOLUTION_TYPE_HD);
  ASSERT_TRUE(OpenAttr(&a));
  ASSERT_EQ(CIR_OK, Options(1500, 15, CIR_RESOLUTION_TYPE_HD));
  ASSERT_TRUE(Start());
  cir_module_t* enc = S().made["rvk_encoder"];
  cir_module_t* other = S().made["rawimg_transcoder"];
  S().calls.clear();
  events_.clear();
  int64_t t = 1000000000;
  const int64_t step = 40000000;
  // Fifty drops make only 49 intervals, one short of a verdict.
  for (int i = 0; i < 50; ++i, t += step) Drop(enc, t, 33);
  for (int i = 0; i < 10; ++i) Drop(other, t + i, 33);
  EXPECT_TRUE(Modifies("rawimg_transcoder").empty());
  // 50 posted and 50 relayed, plus 10 from the other module that were posted but not relayed.
  EXPECT_EQ(110u, events_.size());  // 50 relayed, the other module's not
  for (size_t i = 0; i < 100; i += 2) EXPECT_EQ(static_cast<void*>(flow_), events_[i + 1].origin);
  Drop(enc, t, 33);  // the fiftieth interval
  t += step;
  EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{0x1001, CIR_RESOLUTION_TYPE_VGA}}),
            Modifies("rawimg_transcoder"));
  // The lowered class is kept as a ceiling that also binds later options.
  EXPECT_EQ(CIR_RESOLUTION_TYPE_VGA, V()->threshold_max_resolution_type);
  for (int i = 0; i < 120; ++i, t += step) Drop(enc, t, 33);
  // Another 120 quick drops would be enough for two more steps, but one start allows one.
  EXPECT_EQ(1u, Modifies("rawimg_transcoder").size());

  // Next start: a gap over a second clears what was gathered.
  On([&] {
    cir_module_stop(flow_);
    cir_module_start(flow_);
  });
  S().calls.clear();
  // These 29 intervals are what the gap must wipe out. If they were kept, the next thirty drops
  // would pass fifty intervals and lower the class too soon.
  for (int i = 0; i < 30; ++i, t += step) Drop(enc, t, 33);
  t += 1500000000;
  for (int i = 0; i < 30; ++i, t += step) Drop(enc, t, 33);
  EXPECT_TRUE(Modifies("rawimg_transcoder").empty());
  // With the thirty before, 51 drops since the gap give the fiftieth interval, and VGA goes down
  // to QVGA.
  for (int i = 0; i < 21; ++i, t += step) Drop(enc, t, 33);
  EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{0x1001, CIR_RESOLUTION_TYPE_QVGA}}),
            Modifies("rawimg_transcoder"));
  // Later options are held below the lowered threshold.
  S().calls.clear();
  EXPECT_EQ(CIR_OK, Options(1500, 15, CIR_RESOLUTION_TYPE_HD));
  // HD was asked for, but the ceiling left by the drops wins.
  EXPECT_EQ(CIR_RESOLUTION_TYPE_QVGA, V()->max_resolution_type);
}

// A frame the encoder node sends on its own runs the rest of the line and
// leaves the flow, which reports it to its own owner.
TEST_F(VideoFlowsTest, EncoderFramesOfItsOwnLeaveTheFlow) {
  for (const char* name : {"video_encoder", "presentation_encoder"}) {
    SCOPED_TRACE(name);
    S() = Seen{};
    ASSERT_NE(nullptr, Make(name));
    cir_media_attr_t a = VideoAttr(CIR_VIDEO_CODEC_TYPE_AVC, 500);
    ASSERT_TRUE(OpenAttr(&a));
    ASSERT_TRUE(Start());
    int reported = 0;
    // A lambda without captures turns into a plain function pointer, so the counter has to come in
    // through the user pointer.
    const cir_module_user_cbs_t cbs = {[](void* user, cir_module_t*) {
      ++*static_cast<int*>(user);
      return static_cast<int32_t>(CIR_OK);
    }};
    cir_module_t* enc = S().made["rvk_encoder"];
    cir_frame_t* f = Rtp(1, 0);
    On([&] {
      cir_module_set_user_cbs(flow_, &cbs, &reported);
      // Sent from the encoder node's own unit and not through the flow's input, as when an encoder
      // delivers a frame later than the call that fed it. An RTP frame will do, since its content
      // is not looked at.
      cir_unit_send_frame(&enc->unit, f);
      cir_module_uc_newframe_arrived(enc);
    });
    cir_frame_release(f, nullptr, "test");
    EXPECT_EQ(1u, out_.size());
    // The node's report goes to the flow, which must pass it on exactly once to the callbacks set
    // on itself.
    EXPECT_EQ(1, reported);
    Free();
    for (cir_frame_t* o : out_) cir_frame_release(o, nullptr, "test");
    out_.clear();
  }
}

TEST_F(VideoFlowsTest, SlowDropsKeepTheClass) {
  ASSERT_NE(nullptr, Make("video_encoder"));
  cir_media_attr_t a = VideoAttr(CIR_VIDEO_CODEC_TYPE_AVC, 1500, true, CIR_RESOLUTION_TYPE_HD);
  ASSERT_TRUE(OpenAttr(&a));
  ASSERT_TRUE(Start());
  cir_module_t* enc = S().made["rvk_encoder"];
  S().calls.clear();
  int64_t t = 1000000000;
  // Sixty drops give 59 intervals, past the fifty needed for a verdict, so it is their spacing
  // that keeps the class.
  for (int i = 0; i < 60; ++i, t += 150000000) Drop(enc, t, 33);  // 150 ms apart: above the threshold
  EXPECT_TRUE(Modifies("rawimg_transcoder").empty());
  // COUNT lies past the real classes and so stands for no ceiling.
  EXPECT_EQ(CIR_RESOLUTION_TYPE_COUNT, V()->threshold_max_resolution_type);
}

TEST_F(VideoFlowsTest, PresentationEncoderKeysAndDecoderRelay) {
  ASSERT_NE(nullptr, Make("presentation_encoder"));
  cir_media_attr_t a = VideoAttr(CIR_VIDEO_CODEC_TYPE_AVC, 500);
  ASSERT_TRUE(OpenAttr(&a));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, 0x1001, int64_t{900}, int64_t{3000}));
  // The same pair again, which must add no calls to the list checked below.
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, 0x1001, int64_t{900}, int64_t{3000}));
  EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, 0x1002, 4));
  // The presentation encoder has a smaller key set: 0x1003 works on the video encoder and is
  // refused here.
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(CIR_MOD_CTRL_MODIFY, 0x1003, int64_t{1}));
  EXPECT_EQ(CIR_ERROR, Ctrl(CIR_MOD_CTRL_GET, 0x1004, static_cast<void*>(nullptr)));
  // One key with two values is split into two node calls, 900 to 0x1003 and 3000 to 0x100d.
  EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{0x1003, 900}, {0x100d, 3000}, {0x1005, 4}}),
            Modifies("rvk_encoder"));
  Free();

  for (const char* name : {"video_decoder", "presentation_decoder"}) {
    SCOPED_TRACE(name);
    S() = Seen{};
    events_.clear();
    ASSERT_NE(nullptr, Make(name));
    cir_media_attr_t d = VideoAttr(CIR_VIDEO_CODEC_TYPE_AVC, 0);
    ASSERT_TRUE(OpenAttr(&d));
    ASSERT_TRUE(Start());
    // Takes the first node made, by name order, as the flow's decoder, so that the loop need not
    // name it for either flow.
    cir_module_t* dec = S().made.begin()->second;
    Post(CIR_EVENT_FBM_PEI, dec, 11);
    Post(CIR_EVENT_FBM_PEI, flow_, 12);
    // Two for the decoder's event and one for the event that already has the flow as origin, which
    // is not relayed again.
    ASSERT_EQ(3u, events_.size());
    EXPECT_EQ(static_cast<void*>(flow_), events_[1].origin);
    EXPECT_EQ(11u, events_[1].value);
    EXPECT_EQ(CIR_OK, Send(Rtp(1, 0)));
    EXPECT_EQ(1u, out_.size());
    Free();
    for (cir_frame_t* f : out_) cir_frame_release(f, nullptr, "test");
    out_.clear();
  }
}

}  // namespace
