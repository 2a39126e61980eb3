// The RTP send and receive streams over the real flows and nodes: the line
// by media type, direction and FEC (with the modules that start disabled),
// open / close / open leaving one set of modules, the controls and their
// results, the parameter keys from eight threads at once while packets flow,
// feedback routing, a stream released without close, and the receive
// chain with SRTP on against forged and replayed packets of its own stream.
#include "media/streams/cir_stream_rtp.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_media_line_int.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_fec_sender_int.h"
#include "media/nodes/cir_node_retx_res_int.h"
#include "media/streams/cir_stream_rtp_int.h"
#include "media/transport/cir_fci.h"
#include "media/core/cir_event.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using cirtest::RunOn;

constexpr uint32_t kSsrc = 0x11223344;
// It takes the non-audio branch of Attr, so it carries a video codec and a 90 kHz clock while its
// media type matches neither of the typed lines.
constexpr uint32_t kMxtp = 4;  // a media type that is neither audio nor video
constexpr int64_t kMsNs = OSM_NS_PER_MS;

class RtpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    q_ = cirtest::MakeQueue("rtps_q");
    zone_ = cir_frame_zone_create(nullptr, "rtps_zone", 6, 0, 4);
    ASSERT_NE(nullptr, zone_);
  }
  // Streams go first, then the frame zone, then the queue: a stream may still hold frames of the
  // zone, and its stop and close run work on the queue.
  void TearDown() override {
    if (HasFailure())
      for (auto& l : log_.Lines())
        if (l.level <= 3) printf("log %s %s\n", l.tag.c_str(), l.text.c_str());
    for (cir_stream_t* s : streams_) {
      cir_stream_stop(s, nullptr);
      cir_stream_close_with_completion(s);
      cir_stream_release(s);
    }
    osm_obj_release_default(zone_);
    osm_taskqueue_release(q_);
  }
  cir_stream_t* Make(bool tx) {
    cir_stream_t* s = tx ? cir_stream_rtp_tx_create(nullptr, "rtps", nullptr, q_, zone_, nullptr)
                         : cir_stream_rtp_rx_create(nullptr, "rtps", nullptr, q_, zone_, nullptr);
    if (s) streams_.push_back(s);
    return s;
  }
  // The FEC payload type and matrix size are filled in even when FEC is off, so only the enabled
  // flag decides whether the line gets a FEC module.
  static cir_media_attr_t Attr(uint32_t media, bool fec) {
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = media;
    if (media == CIR_MEDIA_TYPE_AUDIO) {
      a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_TQA2;
      a.u.audio.bps = 32000;
      a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
      a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
      a.u.audio.channels = 1;
      a.rtp.audio_tx_ptime = 20;
      a.rtp.clock_rate = 48000;
    } else {
      a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_SVC_SW;
      a.rtp.clock_rate = 90000;
    }
    a.rtp.enabled = 1;
    a.rtp.pt = 100;
    a.fec.enabled = fec ? 1 : 0;
    a.fec.pt = 120;
    a.fec.width = 3;
    a.fec.height = 3;
    return a;
  }
  // One record serves as source and target, so the same settings apply whichever side a stream
  // reads for its direction.
  static bool Open(cir_stream_t* s, uint32_t media, bool fec) {
    const cir_media_attr_t a = Attr(media, fec);
    return cir_stream_open(s, &a, &a);
  }
  // "name" or "name(off)" for each module of the line, in order.
  std::string Line(cir_stream_t* s) {
    std::string out;
    RunOn(q_, [&] {
      for (osm_list_t* p = s->line->stops.next; p != &s->line->stops; p = p->next) {
        cir_media_stop_t* st = cir_media_line_stop_of(p);
        // A stop without a module has no name to show and is passed over.
        if (!st->module) continue;
        if (!out.empty()) out += " ";
        out += st->module->def.name;
        if (cir_media_line_get_module_enable(s->line, st->module) != 1) out += "(off)";
      }
    });
    return out;
  }
  int32_t Ctrl(cir_stream_t* s, uint32_t id, std::initializer_list<uint64_t> values) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
    for (uint64_t v : values) osm_ova_put(p, v);
    struct Done {
      std::atomic<int32_t> r{-1000};
      static void On(void* u, uint32_t result, osm_ova_t*) {
        static_cast<Done*>(u)->r = static_cast<int32_t>(result);
      }
    } d;
    cir_stream_ctrl_with_completion(s, id, p, &d, Done::On);
    // Done lives on this stack frame. The empty block waits until the control queued before it has
    // reported, so the result is set before it is read.
    RunOn(q_, [] {});
    osm_ova_release(p);
    return d.r;
  }
  // The feedback entry of the stream run on its queue with an RTPFB message.
  int32_t Feedback(cir_stream_t* s, uint8_t fmt) {
    uint8_t msg[64];
    const uint16_t seqs[] = {7, 8};
    const int len = fmt == CIR_RTPFB_FMT_RRR ? cir_fci_make_rrr(msg, sizeof msg, 1, kSsrc, seqs, 2)
                                             : cir_fci_make_pretxr(msg, sizeof msg, 1, kSsrc, 100, 2);
    EXPECT_GT(len, 0);
    cir_stat_t* scp = cir_stat_create_with_data(nullptr, "scp", msg, static_cast<uint32_t>(len));
    int32_t r = 0;
    RunOn(q_, [&] { r = s->ops.on_scp(s, nullptr, scp); });
    cir_stat_release(scp);
    return r;
  }
  // The braced value lists take unsigned 64-bit items and refuse a silent conversion. The cast
  // keeps the bits, so -3 travels as 2 to the power of 64 minus 3 and reads as -3 again on the
  // signed side.
  static uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }
  // A copy of the send stream's FEC sender record, read on its queue.
  cir_flow_fec_sender_t Fec(cir_stream_t* s) {
    cir_flow_fec_sender_t copy{};
    RunOn(q_, [&] {
      memcpy(static_cast<void*>(&copy), reinterpret_cast<cir_stream_rtp_tx_t*>(s)->fec_sender, sizeof copy);
    });
    return copy;
  }

  LogCapture log_;
  osm_taskqueue_t* q_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  std::vector<cir_stream_t*> streams_;
};

struct LineCase {
  bool tx;
  uint32_t media;
  bool fec;
  const char* line;
};

// The FEC sender stands last so that it sees packets already made by the RTP sender. The FEC
// receiver stands ahead of the RTP receiver, so restored packets can pass through it like received
// ones. The untyped media gets neither filters nor a retransmission responder on the send side.
const LineCase kLines[] = {
    {true, CIR_MEDIA_TYPE_VIDEO, false, "vid_fltr(off) rtp_sender retx_res"},
    {true, CIR_MEDIA_TYPE_VIDEO, true, "vid_fltr(off) rtp_sender retx_res fec_sender"},
    {true, CIR_MEDIA_TYPE_AUDIO, false, "fdtx(off) pack(off) rtp_sender retx_res(off)"},
    {true, CIR_MEDIA_TYPE_AUDIO, true, "fdtx(off) pack(off) rtp_sender retx_res(off) fec_sender"},
    {true, kMxtp, false, "rtp_sender"},
    {true, kMxtp, true, "rtp_sender fec_sender"},
    {false, CIR_MEDIA_TYPE_AUDIO, false, "net_analyzer_rx rtp_receiver retx_req depack(off)"},
    {false, CIR_MEDIA_TYPE_AUDIO, true, "net_analyzer_rx fec_receiver rtp_receiver retx_req depack(off)"},
    {false, CIR_MEDIA_TYPE_VIDEO, false, "net_analyzer_rx rtp_receiver retx_req"},
    {false, CIR_MEDIA_TYPE_VIDEO, true, "net_analyzer_rx fec_receiver rtp_receiver retx_req"},
    {false, kMxtp, true, "net_analyzer_rx fec_receiver rtp_receiver retx_req"},
};

TEST_F(RtpStreamTest, LineByMediaTypeDirectionAndFecSurvivesReopen) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(std::string(c.tx ? "tx " : "rx ") + std::to_string(c.media) + (c.fec ? " fec" : ""));
    cir_stream_t* s = Make(c.tx);
    ASSERT_NE(nullptr, s);
    // Before open, only the modules common to all media types are in the line. The rest are added
    // once the attributes are known.
    EXPECT_EQ(c.tx ? "rtp_sender" : "net_analyzer_rx rtp_receiver", Line(s));
    ASSERT_TRUE(Open(s, c.media, c.fec));
    EXPECT_EQ(c.line, Line(s));
    // Unlike Line, this keeps the raw module pointers of all stops in order. Equal names after a
    // reopen could still come from new modules; equal pointers could not.
    std::vector<cir_module_t*> first;
    RunOn(q_, [&] {
      for (osm_list_t* p = s->line->stops.next; p != &s->line->stops; p = p->next)
        first.push_back(cir_media_line_stop_of(p)->module);
    });
    // The stream goes through a full start and stop before the close, so the reopen is tested on a
    // line that has been running.
    ASSERT_TRUE(cir_stream_start_with_completion(s));
    ASSERT_TRUE(cir_stream_stop(s, nullptr));
    ASSERT_TRUE(cir_stream_close_with_completion(s));
    ASSERT_TRUE(Open(s, c.media, c.fec));
    EXPECT_EQ(c.line, Line(s)) << "after re-open";
    std::vector<cir_module_t*> again;
    RunOn(q_, [&] {
      for (osm_list_t* p = s->line->stops.next; p != &s->line->stops; p = p->next)
        again.push_back(cir_media_line_stop_of(p)->module);
    });
    EXPECT_EQ(first, again) << "the same modules are reused";
  }
}

TEST_F(RtpStreamTest, WithoutFrameZoneThereIsNoStream) {
  for (bool tx : {true, false}) {
    // The log is cleared for each direction, so the assertion found below was written by this
    // creation and not by the previous one.
    log_.Clear();
    cir_stream_t* s = tx ? cir_stream_rtp_tx_create(nullptr, "rtps", nullptr, q_, nullptr, nullptr)
                         : cir_stream_rtp_rx_create(nullptr, "rtps", nullptr, q_, nullptr, nullptr);
    EXPECT_EQ(nullptr, s);
    EXPECT_TRUE(HasAssert(log_, "init_base", "This stream should be set frame_zone by user"));
  }
}

// Controls depend on both the media type and FEC, so there is one stream for each of the four
// combinations. All are opened but not started, as the controls need the modules and not running
// media.
TEST_F(RtpStreamTest, SendControls) {
  cir_stream_t* audio = Make(true);
  cir_stream_t* audio_fec = Make(true);
  cir_stream_t* video = Make(true);
  cir_stream_t* video_fec = Make(true);
  ASSERT_TRUE(Open(audio, CIR_MEDIA_TYPE_AUDIO, false));
  ASSERT_TRUE(Open(audio_fec, CIR_MEDIA_TYPE_AUDIO, true));
  ASSERT_TRUE(Open(video, CIR_MEDIA_TYPE_VIDEO, false));
  ASSERT_TRUE(Open(video_fec, CIR_MEDIA_TYPE_VIDEO, true));
  struct Case {
    cir_stream_t* s;
    uint32_t id;
    std::vector<uint64_t> values;
    int32_t result;
    const char* log;  // a line the control writes, or null
  };
  // The rows run in order on shared streams, so state carries over from row to row, as with forced
  // DTX being enabled and then disabled. Key 0x1000B shows the three outcomes of one key: an error
  // on video, a pass on audio without FEC, and success on audio with FEC.
  const Case cases[] = {
      // The filter controls on an audio stream.
      {audio, 0x10001, {2}, 1, "Failed to configure target resolution. result: -100, target_resolution: 2"},
      {audio, 0x10002, {}, CIR_ERROR_NOT_SUPPORTED, "Disable vid filter"},
      {audio, 0x10003, {1}, 1, nullptr},
      {audio, 0x10004, {1}, 1, "Failed to configure vid-fltr mode. result: -100, vid_fltr_mode: 1"},
      // ... on a video stream.
      {video, 0x10001, {2}, CIR_OK, "Enable vid filter target resolution = VGA"},
      {video, 0x10003, {5}, 1, nullptr},
      {video, 0x10002, {}, CIR_ERROR_NOT_SUPPORTED, nullptr},
      // Forced DTX and pack: audio only.
      {video, 0x10005, {}, CIR_ERROR_NOT_SUPPORTED, nullptr},
      {video, 0x10007, {}, CIR_ERROR_NOT_SUPPORTED, nullptr},
      {video, 0x10009, {40}, CIR_ERROR_NOT_SUPPORTED, nullptr},
      {audio, 0x10005, {}, CIR_OK, "Enable aud fdtx"},
      {audio, 0x10006, {}, CIR_OK, "Disable aud fdtx"},
      {audio, 0x10007, {}, CIR_OK, "Enable aud pack"},
      {audio, 0x10009, {40}, CIR_OK, nullptr},
      {audio, 0x1000A, {}, CIR_OK, "Enable retx_res"},
      // Parameter keys.
      {audio, 0x1003, {0x10013}, CIR_ERROR_NOT_SUPPORTED, "Not implemented for the stream control key(65555)"},
      {video, 0x1003, {0x1000B}, CIR_ERROR, "Ignored control key 65547 because stream is not audio"},
      {video_fec, 0x1003, {0x1000B}, CIR_ERROR, "Ignored control key 65547 because stream is not audio"},
      {audio, 0x1003, {0x1000B}, CIR_PASS, "Ignored control key 65547 because of related mod is disabled"},
      {audio_fec, 0x1003, {0x1000B}, CIR_OK, nullptr},
      {audio_fec, 0x1003, {0x10006, 100000}, CIR_OK, nullptr},
      {audio_fec, 0x1003, {0x10007}, CIR_OK, nullptr},
      {audio_fec, 0x1003, {0x10008, 900}, CIR_OK, nullptr},
      {audio_fec, 0x1003, {0x10009, 10}, CIR_OK, nullptr},
      {audio_fec, 0x1003, {0x1000A, 200000}, CIR_OK, nullptr},
      {audio_fec, 0x1001, {0x10005, 1}, CIR_ERROR, nullptr},  // the FEC sender takes no 0x102
      {audio_fec, 0x1001, {0x10015, 500}, CIR_ERROR, nullptr},  // nor does the responder
      {audio_fec, 0x1003, {0x10015, 500}, CIR_OK, nullptr},
      {audio_fec, 0x1003, {0x10016, 100}, CIR_OK, nullptr},
      // Periodic retransmission.
      {video, 0x1000C, {100, 2}, CIR_OK, nullptr},
      {video, 0x1000D, {}, CIR_OK, nullptr},
  };
  // Taken after open but before the first control, so the comparison after the table covers the
  // effect of every row on the FEC sender.
  const cir_flow_fec_sender_t fec_before = Fec(audio_fec);
  for (const Case& c : cases) {
    log_.Clear();
    osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
    for (uint64_t v : c.values) osm_ova_put(p, v);
    struct Done {
      std::atomic<int32_t> r{-1000};
      static void On(void* u, uint32_t result, osm_ova_t*) { static_cast<Done*>(u)->r = static_cast<int32_t>(result); }
    } d;
    cir_stream_ctrl_with_completion(c.s, c.id, p, &d, Done::On);
    RunOn(q_, [] {});
    osm_ova_release(p);
    EXPECT_EQ(c.result, d.r) << std::hex << c.id << " key " << (c.values.empty() ? 0 : c.values[0]);
    if (c.log) {
      EXPECT_TRUE(log_.Has("S.RTP", c.log)) << c.log;
    }
  }
  // Keys 0x10006-0x1000A of an audio stream reached no module: the FEC
  // sender's video-only settings are as it opened with them.
  const cir_flow_fec_sender_t after = Fec(audio_fec);
  EXPECT_EQ(fec_before.sb_latency_hi, after.sb_latency_hi);
  EXPECT_EQ(fec_before.sb_latency_lo, after.sb_latency_lo);
  EXPECT_EQ(fec_before.source_bps, after.source_bps);
  // retrans_direct: 0 or less resends directly.
  auto* res = reinterpret_cast<cir_node_retx_res_t*>(reinterpret_cast<cir_stream_rtp_tx_t*>(video)->retx_res);
  // The values alternate on purpose. 0 turns direct resending on, 5 turns it off, and -3 must turn
  // it on again, so a control that did nothing could not pass all three checks.
  for (int64_t v : {0, 5, -3}) {
    ASSERT_EQ(CIR_OK, Ctrl(video, 0x1003, {0x10014, U(v)}));
    bool direct = false;
    RunOn(q_, [&] { direct = res->retrans_direct; });
    EXPECT_EQ(v <= 0, direct) << v;
  }
}

TEST_F(RtpStreamTest, FeedbackRouting) {
  cir_stream_t* other = Make(true);
  cir_stream_t* video = Make(true);
  cir_stream_t* rx = Make(false);
  // The untyped line holds only the RTP sender, which gives a stream without a retransmission
  // responder.
  ASSERT_TRUE(Open(other, kMxtp, false));
  ASSERT_TRUE(Open(video, CIR_MEDIA_TYPE_VIDEO, false));
  ASSERT_TRUE(cir_stream_start_with_completion(video));
  // An RRR without a responder: the module control fails.
  EXPECT_EQ(CIR_ERROR, Feedback(other, CIR_RTPFB_FMT_RRR));
  EXPECT_EQ(CIR_OK, Feedback(video, CIR_RTPFB_FMT_RRR));
  // The two directions mirror each other. A send stream acts on RRR and passes PRETXR by; the
  // receive stream further down takes PRETXR to its requester and passes RRR by.
  EXPECT_EQ(CIR_PASS, Feedback(video, CIR_RTPFB_FMT_PRETXR));
  // The receive stream: the requester has no feedback control (-100), and
  // before open there is no requester to enable.
  log_.Clear();
  // The requester joins the line at open, so this control has to come before the open below to
  // meet the missing module.
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Ctrl(rx, 0x10003, {}));
  EXPECT_TRUE(log_.Has("S.RTP", "Failed to enable retransmission request (Node retransmission request is null)"));
  ASSERT_TRUE(Open(rx, CIR_MEDIA_TYPE_VIDEO, false));
  EXPECT_EQ(CIR_ERROR, Feedback(rx, CIR_RTPFB_FMT_PRETXR));
  EXPECT_EQ(CIR_PASS, Feedback(rx, CIR_RTPFB_FMT_RRR));
  EXPECT_EQ(CIR_OK, Ctrl(rx, 0x10004, {}));
  EXPECT_EQ(CIR_OK, Ctrl(rx, 0x10003, {}));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(rx, 0x10001, {}));  // no depack on video
  EXPECT_EQ(CIR_ERROR, cir_stream_ctrl(rx, 0x1001, nullptr));
}

// A frame of RTP payload for the send stream.
cir_frame_t* Packet(cir_frame_zone_t* zone, int64_t n) {
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_VIDEO, 1200, "pkt");
  memset(cir_frame_get_payload(f), static_cast<int>(n), 1200);
  cir_frame_set_payload_len(f, 1200);
  f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_VIDEO;
  f->desc.ssrc = kSsrc;
  f->desc.rtp_desc.ssrc = kSsrc;
  f->desc.rtp_desc.pt = 100;
  f->desc.rtp_desc.xseq = -1;
  // A step of 3000 ticks on the 90 kHz clock is one thirtieth of a second, so packet 2 carries
  // 6000. The marker set on each packet makes each one a complete picture.
  f->desc.rtp_desc.xts = n * 3000;
  f->desc.rtp_desc.marker = 1;
  return f;
}

TEST_F(RtpStreamTest, ParameterKeysFromEightThreadsWhilePacketsFlow) {
  cir_stream_t* s = Make(true);
  ASSERT_TRUE(Open(s, CIR_MEDIA_TYPE_VIDEO, true));
  ASSERT_TRUE(cir_stream_start_with_completion(s));
  // Key 0x10004 is a query that gets the addresses of two locals for its answer; the other keys
  // get the value 1. Those addresses are valid only while this function runs, so it uses the
  // direct control call and not the one with a completion.
  auto call = [&](uint32_t id, uint32_t key) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
    osm_ova_put(p, static_cast<uint64_t>(key));
    int32_t protecting = 0;
    float rate = 0.f;
    if (key == 0x10004) {
      osm_ova_put(p, &protecting);
      osm_ova_put(p, &rate);
    } else {
      osm_ova_put(p, static_cast<uint64_t>(1));
    }
    const int32_t r = cir_stream_ctrl(s, id, p);
    osm_ova_release(p);
    return r;
  };
  struct Call {
    uint32_t id, key;
  };
  const Call calls[] = {{0x1001, 0x10005}, {0x1002, 0x10004}, {0x1001, 0x10015}, {0x1002, 0x10016}};
  // The results of quiet calls, made before any other thread exists, are the reference. The test
  // checks that load does not change them, not what they are.
  std::vector<int32_t> alone;
  for (const Call& c : calls) alone.push_back(call(c.id, c.key));
  std::atomic<bool> stop{false};
  // The count bounds the packets fed if the callers are slow. The feeder drops its own reference
  // after each put.
  std::thread feeder([&] {
    for (int64_t n = 0; !stop && n < 100000; ++n) {
      cir_frame_t* f = Packet(zone_, n);
      cir_stream_put_frame(s, f);
      cir_frame_release(f, nullptr, "pkt");
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  // Eight threads with 50 rounds of four calls make 1600 calls. Mismatches are counted in an
  // atomic and checked once on the test thread.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round)
        for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i)
          if (call(calls[i].id, calls[i].key) != alone[i]) ++mismatches;
    });
  for (auto& t : threads) t.join();
  // The feeder is stopped only after the callers have been joined, so that packets and controls
  // overlap.
  stop = true;
  feeder.join();
  EXPECT_EQ(0, mismatches.load());
}

TEST_F(RtpStreamTest, ReleasedWithoutCloseIsFreed) {
  // LeakSanitizer reports the stream, its modules and its subscriptions if
  // the event queue kept the stream alive.
  for (bool tx : {true, false}) {
    // Created directly and not through Make, because the fixture would close the stream in
    // TearDown and so hide what this test is about.
    cir_stream_t* s = tx ? cir_stream_rtp_tx_create(nullptr, "rtps", nullptr, q_, zone_, nullptr)
                         : cir_stream_rtp_rx_create(nullptr, "rtps", nullptr, q_, zone_, nullptr);
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(Open(s, CIR_MEDIA_TYPE_AUDIO, true));
    cir_stream_release(s);
  }
  // Waits for work the released streams left on the queue, so that they are gone before the
  // fixture releases the zone and the queue.
  RunOn(q_, [] {});
}


// ---- the receive chain against forged packets --------------------------------

using Wire = std::vector<uint8_t>;

// Collects packets delivered on the stream's queue. The bytes are copied because the frame belongs
// to the caller, and the lock lets the test thread read the list.
struct WireSink {
  std::mutex mu;
  std::vector<Wire> pkts;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* frame) {
    auto* w = static_cast<WireSink*>(user);
    const uint8_t* p = cir_frame_get_pkt(frame);
    std::lock_guard<std::mutex> g(w->mu);
    if (p) w->pkts.emplace_back(p, p + cir_frame_get_pkt_len(frame));
    return CIR_OK;
  }
};

void SetKey(cir_media_attr_t* a) {
  a->rtp.crypto_type = CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80;
  // 30 bytes are the 16-byte AES-128 master key followed by the 14-byte salt that SRTP uses with
  // it. Sender and receivers get the same attribute, so their keys match.
  a->rtp.key_len = 30;
  for (int i = 0; i < 30; ++i) a->rtp.key[i] = static_cast<uint8_t>(7 * i + 1);
  a->rtp.srtp_wnd_size = 1024;
}

// SRTP leaves the RTP header in the clear, so number and timestamp can be read from protected
// packets. Bytes 2 and 3 hold the number in network order: 0x01 0x2C is 300.
uint16_t SeqOf(const Wire& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }
uint32_t TsOf(const Wire& p) { return osm_be_read32(p.data(), 4); }

// What the receive chain made of a run: its statistics, the analyzer's,
// the retransmission requests it asked to send and the packets it handed on.
struct RxOutcome {
  cir_stream_rtp_rx_stat_t rec{};
  cir_node_net_rx_stat_t net{};
  int requests = 0;
  std::vector<uint16_t> out_seqs;
};

// Both runs on the dispatch layer's manual clock, so that the clean and the
// forged run see the genuine packets, and the requester's timer, at the same
// times.
TEST_F(RtpStreamTest, ForgedAndReplayedPacketsLeaveTheReceiveChainAsWithoutThem) {
  // The manual clock is switched on before any stream exists, so nothing in this test starts out
  // on real time.
  ASSERT_EQ(0, kdispatch_testclock_enable());
  struct ClockOff {
    // Turned off in a destructor so that a failed assertion, which returns early, does not leave
    // the manual clock on for later tests. TearDown runs after this, on the normal clock again.
    ~ClockOff() { kdispatch_testclock_disable(); }
  } clock_off;
  // The sender's packets: SRTP on, FEC parity at a 10 % loss rate.
  cir_media_attr_t attr = Attr(CIR_MEDIA_TYPE_VIDEO, true);
  SetKey(&attr);
  cir_stream_t* tx = Make(true);
  WireSink wire;
  cir_target_t* wire_t = cir_target_create("wire", &wire, WireSink::OnMedia, nullptr);
  // The sink is attached before the stream starts, so the first packet is captured too.
  cir_stream_attach_target(tx, wire_t);
  ASSERT_TRUE(cir_stream_open(tx, &attr, &attr));
  ASSERT_TRUE(cir_stream_start_with_completion(tx));
  // The FEC sender exists only once the stream is open with FEC enabled, so the pointer is read
  // here and not earlier.
  cir_module_t* fec = reinterpret_cast<cir_stream_rtp_tx_t*>(tx)->fec_sender;
  RunOn(q_, [&] {
    // The control takes variable arguments, so the types passed must be those the module reads:
    // the cast fixes the key at 32 bits and 0.1 goes as a double.
    cir_module_ctrl(fec, CIR_MOD_CTRL_MODIFY, static_cast<uint32_t>(CIR_FEC_CTRL_KEY_STREAM_LOSS_RT), 0.1);
  });
  constexpr int kFrames = 120;
  for (int64_t n = 1; n <= kFrames; ++n) {
    cir_frame_t* f = Packet(zone_, n);
    cir_stream_put_frame(tx, f);
    cir_frame_release(f, nullptr, "pkt");
  }
  RunOn(q_, [] {});
  std::vector<Wire> pkts;
  {
    std::lock_guard<std::mutex> g(wire.mu);
    pkts = wire.pkts;
  }
  size_t media = 0;
  // The top bit of the second byte is the marker. With payload type 100 and the marker set the
  // byte is 0xE4, and masking with 0x7F gives 100 back. What does not match is parity.
  for (const Wire& p : pkts) media += (p[1] & 0x7F) == attr.rtp.pt;
  ASSERT_EQ(static_cast<size_t>(kFrames), media);
  ASSERT_GT(pkts.size(), media) << "no parity";
  // One media packet is lost on the way, for the parity to bring back.
  size_t lost = 0;
  for (size_t i = 0, m = 0; i < pkts.size(); ++i)
    if ((pkts[i][1] & 0x7F) == attr.rtp.pt && ++m == 40) lost = i;

  // Each run builds its own receive stream, sink and event queue and replays the same captured
  // packets, so nothing learnt in one run reaches the other.
  auto run = [&](bool forge) {
    RxOutcome o;
    osm_evtq_t* deleg = osm_evtq_create(nullptr, "rtps_deleg");
    // The handler has no captures and reaches its counter through the user data, so the same
    // function can be named again when it is unregistered.
    auto on_request = [](osm_evtq_event_t* e) { ++*static_cast<int*>(e->user_data); };
    osm_evtq_regist_int(deleg, nullptr, CIR_EVENT_STREAM_REQUEST_SEND_SCP, on_request, &o.requests, nullptr);
    cir_stream_t* rx = Make(false);
    cir_stream_set_delegate_evtqueue_with_completion(rx, deleg);
    WireSink out;
    cir_target_t* out_t = cir_target_create("out", &out, WireSink::OnMedia, nullptr);
    cir_stream_attach_target(rx, out_t);
    // This lambda returns a value, so the fatal assertions of the test framework cannot be used
    // here. The inner put returns nothing and can use one.
    EXPECT_TRUE(cir_stream_open(rx, &attr, &attr));
    EXPECT_EQ(CIR_OK, Ctrl(rx, 0x10003, {}));
    EXPECT_TRUE(cir_stream_start_with_completion(rx));
    auto put = [&](const Wire& p) {
      // The frame is built on a copy, so whatever the chain does to the bytes while unprotecting
      // them leaves the captured packets intact for the replay and the second run.
      Wire copy = p;
      cir_frame_t* f = cir_rtp_frame_create(zone_, copy.data(), static_cast<uint32_t>(copy.size()), 0);
      ASSERT_NE(nullptr, f);
      f->desc.media_time = osm_time_get_mono_ns();
      cir_stream_put_frame(rx, f);
      cir_frame_release(f, nullptr, "rx");
      // The packet is worked through before the clock moves again, which ties its processing to
      // one fixed time.
      RunOn(q_, [] {});
    };
    for (size_t i = 0; i < pkts.size(); ++i) {
      // Media at their pace with a few ms of jitter, the parity between.
      const bool is_media = (pkts[i][1] & 0x7F) == attr.rtp.pt;
      // A media step is 30 to 34 ms: index 1 gives 7 % 5 = 2 and so 32 ms, index 2 gives 34. The
      // clock also moves for the lost packet, so its gap in time is real.
      kdispatch_testclock_advance((is_media ? 30 + static_cast<int64_t>(i * 7 % 5) : 1) * kMsNs);
      if (i != lost) put(pkts[i]);
      if (!is_media) continue;
      // This millisecond passes in both runs, before the choice to forge, so extra packets never
      // shift the times of the genuine ones.
      kdispatch_testclock_advance(kMsNs);
      // Nothing is derived from the lost packet. Its replay would be its first arrival and would
      // deliver it, making the forged run differ for a valid reason.
      if (!forge || i == lost) continue;
      // With the stream's SSRC: the next numbers, numbers 30,000 ahead (with
      // a timestamp as far ahead) and a replay of the packet itself.
      for (const uint32_t ahead : {1u, 30000u, 0u}) {
        Wire f = pkts[i];
        // The cast wraps as RTP numbers do: 60000 plus 30000 becomes 24464. Only the header is
        // rewritten and the authentication tag stays, so for a nonzero step the tag no longer
        // fits. A step of 0 gives an exact replay, which the tag alone cannot reveal.
        const auto seq = static_cast<uint16_t>(SeqOf(f) + ahead);
        osm_be_write16(f.data(), 2, seq);
        // The far step adds 30000 times 3000, or 90,000,000 ticks, which is 1000 seconds at 90
        // kHz. Accepting it would badly disturb the jitter and loss figures.
        osm_be_write32(f.data(), 4, TsOf(f) + ahead * 3000u);
        put(f);
      }
    }
    // Half a second more gives the requester's timers time to fire, so a request caused by a
    // forged packet would still be counted.
    kdispatch_testclock_advance(500 * kMsNs);
    RunOn(q_, [] {});
    // Statistics are read on the queue that updates them, and before the stop and close below.
    RunOn(q_, [&] {
      cir_stat_t* st = cir_stat_create(nullptr, "stat", sizeof(cir_stream_rtp_rx_stat_t));
      EXPECT_TRUE(rx->ops.getstat(rx, st));
      memcpy(&o.rec, st->data, sizeof o.rec);
      cir_stat_release(st);
      cir_module_t* net = reinterpret_cast<cir_stream_rtp_rx_t*>(rx)->net_rx;
      EXPECT_TRUE(net->def.ops.getstat(net, &o.net));
    });
    {
      std::lock_guard<std::mutex> g(out.mu);
      for (const Wire& p : out.pkts) o.out_seqs.push_back(SeqOf(p));
    }
    // The sink, its target and the event queue end with this lambda, so the stream is stopped,
    // closed and detached before they go. The stream itself stays in the fixture's list until
    // TearDown.
    cir_stream_stop(rx, nullptr);
    cir_stream_close_with_completion(rx);
    cir_stream_detach_target_with_completion(rx);
    cir_target_release(out_t);
    osm_evtq_unregist_int(deleg, nullptr, CIR_EVENT_STREAM_REQUEST_SEND_SCP, on_request);
    osm_evtq_release(deleg);
    return o;
  };
  const RxOutcome clean = run(false);
  const RxOutcome forged = run(true);

  // Every genuine packet decoded, the lost one restored; one request, for
  // the lost packet before its parity came, and none for a forged one.
  EXPECT_EQ(static_cast<size_t>(kFrames), clean.out_seqs.size());
  EXPECT_EQ(1u, clean.rec.fec.restored);
  EXPECT_EQ(1, clean.requests);
  // Comparing the whole lists checks order as well as content: a forged number, a repeat or a
  // missing packet would each make them differ.
  EXPECT_EQ(clean.out_seqs, forged.out_seqs);
  EXPECT_EQ(clean.requests, forged.requests);
  // The statistics as without the forged packets.
  const cir_stat_rtp_rx_t& a = clean.rec.rtp;
  const cir_stat_rtp_rx_t& b = forged.rec.rtp;
  EXPECT_EQ(a.packets, b.packets);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.loss_total, b.loss_total);
  EXPECT_EQ(a.loss_max, b.loss_max);
  EXPECT_EQ(a.duplicated, b.duplicated);
  EXPECT_EQ(a.misordered, b.misordered);
  // Even the mean can be compared exactly, because the manual clock gives both runs identical
  // arrival times.
  for (const auto& [x, y] : {std::pair{clean.rec.rtp.xod, forged.rec.rtp.xod},
                             std::pair{clean.net.rec.xod_entire, forged.net.rec.xod_entire},
                             std::pair{clean.net.rec.xod_short, forged.net.rec.xod_short},
                             std::pair{clean.rec.common.rtt, forged.rec.common.rtt}}) {
    EXPECT_EQ(x.count, y.count);
    EXPECT_EQ(x.min, y.min);
    EXPECT_EQ(x.max, y.max);
    EXPECT_EQ(x.mean, y.mean);
  }
  EXPECT_EQ(clean.rec.fec.rtp_packets, forged.rec.fec.rtp_packets);
  EXPECT_EQ(clean.rec.fec.fec_packets, forged.rec.fec.fec_packets);
  EXPECT_EQ(clean.rec.fec.restored, forged.rec.fec.restored);
  // Equal figures would prove little if nothing had been measured, so the clean run must have
  // samples.
  EXPECT_GT(clean.net.rec.xod_entire.count, 0u);

  // The send stream lives on until TearDown, while the sink is a local of this test. Detaching
  // first keeps a late packet from reaching it.
  cir_stream_detach_target_with_completion(tx);
  cir_target_release(wire_t);
}

}  // namespace
