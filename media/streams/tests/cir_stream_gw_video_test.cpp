// Video gateway streams over the real flows and nodes (the retransmission
// responder of the Q2W stream is a recording double): VP8 RTP of ffmpeg
// through the W2Q stream into the own flavour, rebuilt into a stream that
// ffmpeg decodes to the source's pictures; simulcast receive
// contexts chosen by RID, the layer bound and the simulcast control's
// refusals, the default context, refused statistics and FEC keys, and the
// Q2W retransmission controls with their RRR message read back by tshark.
#include "media/streams/cir_stream_gw_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/nodes/cir_node_retx_res.h"
#include "media/streams/cir_stream_gw_video_int.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_vid_depack.h"
#include "media/transport/tests/cir_ffmpeg_rtp.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using cirtest::RunOn;

constexpr uint32_t kTxSsrc = 0x0A0B0C0D;
constexpr uint8_t kRidId = 3;

// The responder double: records the feedback messages and settings it gets.
struct RetxCalls {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> rrr;
  std::vector<std::pair<int32_t, uint32_t>> modify;
};
RetxCalls g_retx;

int32_t RetxFeedback(cir_module_t*, uint32_t, va_list* args) {
  va_arg(*args, const cir_rtcp_fb_hdr_t*);
  const auto* msg = va_arg(*args, const uint8_t*);
  const size_t len = va_arg(*args, size_t);
  std::lock_guard<std::mutex> g(g_retx.mu);
  g_retx.rrr.emplace_back(msg, msg + len);
  return CIR_OK;
}
int32_t RetxModify(cir_module_t*, uint32_t, va_list* args) {
  const int32_t key = va_arg(*args, int32_t);
  const uint32_t v = va_arg(*args, uint32_t);
  std::lock_guard<std::mutex> g(g_retx.mu);
  g_retx.modify.emplace_back(key, v);
  return CIR_OK;
}
bool Ok(cir_module_t*) { return true; }
bool OkArg(cir_module_t*, void*) { return true; }
bool OkInit(cir_module_t*, const char*, void*) { return true; }
int32_t Pass(cir_module_t* m, const cir_origin_t*, cir_frame_t* f) { return cir_unit_send_frame(&m->unit, f); }

void RegisterRetxDouble() {
  static bool done = [] {
    static const cir_ctrl_map_entry_t kCtrls[] = {{CIR_MOD_CTRL_FEEDBACK, RetxFeedback, nullptr},
                                                  {CIR_MOD_CTRL_MODIFY, RetxModify, nullptr}};
    static const cir_module_def_t kDef = {
        "retx_res", "bmod", 90, CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO, 0, 0,
        {OkInit, OkArg, Ok, Ok, Ok, Ok, nullptr, nullptr, nullptr, nullptr, Pass}, kCtrls, 2};
    return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "retx_res", "bmod",
                                           static_cast<int32_t>(sizeof(cir_module_t)), &kDef);
  }();
  ASSERT_TRUE(done);
}

struct Done {
  std::mutex mu;
  std::vector<int32_t> results;
  static void On(void* user, uint32_t result, osm_ova_t*) {
    auto* d = static_cast<Done*>(user);
    std::lock_guard<std::mutex> g(d->mu);
    d->results.push_back(static_cast<int32_t>(result));
  }
};

class GwVideoStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    RegisterRetxDouble();
    q_ = cirtest::MakeQueue("gwv_q");
    zone_ = cir_frame_zone_create(nullptr, "gwv_in", 3, 0, 4);
    std::lock_guard<std::mutex> g(g_retx.mu);
    g_retx.rrr.clear();
    g_retx.modify.clear();
  }
  void TearDown() override {
    for (cir_stream_t* s : streams_) {
      cir_stream_stop(s, nullptr);
      cir_stream_close_with_completion(s);
      cir_stream_release(s);
    }
    osm_taskqueue_release(q_);
    osm_obj_release_default(zone_);
  }
  cir_stream_t* Make(bool w2q) {
    cir_stream_t* s = w2q ? cir_stream_w2q_video_create("gwv", nullptr, nullptr, q_, nullptr)
                          : cir_stream_q2w_video_create("gwv", nullptr, nullptr, q_, nullptr);
    if (s) streams_.push_back(s);
    return s;
  }
  static cir_media_attr_t Attr(uint32_t codec, uint32_t ssrc, bool rtp = true) {
    cir_media_attr_t a{};
    a.ssrc = ssrc;
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.u.video.codec_type = codec;
    a.rtp.enabled = rtp ? 1 : 0;
    a.rtp.pt = 108;
    a.rtp.clock_rate = 90000;
    return a;
  }
  bool Open(cir_stream_t* s, const cir_media_attr_t& src, const cir_media_attr_t& tgt) {
    return cir_stream_open(s, &src, &tgt) && cir_stream_start_with_completion(s);
  }
  int32_t Ctrl(cir_stream_t* s, uint32_t id, osm_ova_t* p) {
    Done d;
    cir_stream_ctrl_with_completion(s, id, p, &d, Done::On);
    RunOn(q_, [] {});
    osm_ova_release(p);
    std::lock_guard<std::mutex> g(d.mu);
    return d.results.empty() ? -1000 : d.results.back();
  }
  static osm_ova_t* Pack(std::initializer_list<uint64_t> values) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
    for (uint64_t v : values) osm_ova_put(p, v);
    return p;
  }
  // Simulcast of the layers (resolution class, RID).
  osm_ova_t* Simulcast(uint32_t rid_id, int32_t count, const std::vector<std::pair<uint32_t, const char*>>& layers) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "simulcast");
    osm_ova_put(p, rid_id);
    osm_ova_put(p, uint32_t{7});
    osm_ova_put(p, count);
    for (const auto& l : layers) {
      osm_ova_put(p, l.first);
      osm_ova_put(p, l.second);
    }
    return p;
  }
  // A VP8 RTP packet of the SSRC, with a one-byte RID element when given.
  void Put(cir_stream_t* s, uint32_t ssrc, const char* rid, uint16_t seq) {
    std::vector<uint8_t> ext;
    if (rid) {
      const size_t n = strlen(rid);
      ext = {0xBE, 0xDE, 0, 0, static_cast<uint8_t>(kRidId << 4 | (n - 1))};
      ext.insert(ext.end(), rid, rid + n);
      while (ext.size() % 4) ext.push_back(0);
      ext[3] = static_cast<uint8_t>((ext.size() - 4) / 4);
    }
    uint8_t pkt[200];
    const int h = cir_rtp_helper_make_hdr(pkt, sizeof pkt, 108, 1, seq, 3000u * seq, ssrc, 0, nullptr, rid ? 1 : 0,
                                          rid ? ext.data() : nullptr, static_cast<uint32_t>(ext.size()));
    ASSERT_GT(h, 0);
    const uint8_t vp8[] = {0x90, 0x80, 0x81, 0x02, 0x01, 0x02, 0x03};  // a P-frame piece with a 15-bit picture id
    memcpy(pkt + h, vp8, sizeof vp8);
    cir_frame_t* f = cir_frame_create(zone_, 0, 1500, "rx");
    memcpy(cir_frame_get_pkt(f), pkt, static_cast<size_t>(h) + sizeof vp8);
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(h + sizeof vp8));
    f->desc.media_time = 1000000LL * seq;
    cir_stream_put_frame(s, f);
    cir_frame_release(f, nullptr, "test");
    RunOn(q_, [] {});
  }
  std::vector<std::string> Contexts(cir_stream_t* s) {
    std::vector<std::string> names;
    RunOn(q_, [&] {
      auto* w = reinterpret_cast<cir_stream_w2q_video_t*>(s);
      if (w->dflt) names.emplace_back(w->dflt->name);
      if (w->ctx_map)
        osm_hashmap_foreach_obj(
            w->ctx_map,
            [](void* v, const void*, size_t, void* obj) {
              static_cast<std::vector<std::string>*>(v)->emplace_back(static_cast<cir_stream_gw_rstrm_ctx_t*>(obj)->name);
            },
            &names);
    });
    return names;
  }

  LogCapture log_;
  osm_taskqueue_t* q_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  std::vector<cir_stream_t*> streams_;
};

TEST_F(GwVideoStreamTest, SimulcastContextsByRid) {
  cir_stream_t* s = Make(true);
  ASSERT_NE(nullptr, s);
  const cir_media_attr_t src = Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0);
  ASSERT_TRUE(Open(s, src, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
  // Without simulcast every SSRC goes to the one default context.
  Put(s, 0x1111, nullptr, 1);
  Put(s, 0x2222, "h", 2);
  EXPECT_EQ(std::vector<std::string>{"single"}, Contexts(s));

  // The bridge answers the simulcast control with ERROR_NOT_SUPPORTED, passed through.
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED,
            Ctrl(s, CIR_STREAM_W2QV_CTRL_SIMULCAST, Simulcast(kRidId, 2, {{1, "h"}, {2, "LOW"}})));
  auto* w = reinterpret_cast<cir_stream_w2q_video_t*>(s);
  EXPECT_EQ(2, w->layer_count);
  // Five layers: refused, the previous count stays.
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(s, CIR_STREAM_W2QV_CTRL_SIMULCAST, Simulcast(kRidId, 5, {})));
  EXPECT_TRUE(log_.HasPart("Invalid layer count 5"));
  EXPECT_EQ(2, w->layer_count);
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(s, CIR_STREAM_W2QV_CTRL_SIMULCAST, Simulcast(256, 1, {{1, "x"}})));

  Put(s, 0xA001, "H", 3);    // "h" registered: matched without regard to case
  Put(s, 0xA002, "nope", 4);  // no such RID: refused
  EXPECT_TRUE(log_.HasPart("Failed to find rid nope"));
  Put(s, 0xA003, nullptr, 5);  // no RID: the default context
  EXPECT_TRUE(log_.HasPart("failed to get rid for ssrc=40963"));
  Put(s, 0xA004, "low", 6);
  Put(s, 0xA005, "h", 7);  // a third new SSRC: over the layer count
  EXPECT_TRUE(log_.HasPart("The count of rstrm is over (max=2)"));
  std::vector<std::string> names = Contexts(s);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"H", "low", "single"}), names);

  // After a new open there is no default context: a packet without RID is refused.
  cir_stream_stop(s, nullptr);
  cir_stream_close_with_completion(s);
  ASSERT_TRUE(Open(s, src, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
  EXPECT_TRUE(Contexts(s).empty());
  Put(s, 0xB001, nullptr, 8);
  EXPECT_TRUE(Contexts(s).empty());

  // RTP disabled in the target: -97 before any other check.
  cir_stream_t* n = Make(true);
  ASSERT_TRUE(Open(n, src, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc, false)));
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Ctrl(n, CIR_STREAM_W2QV_CTRL_SIMULCAST, Simulcast(256, 9, {})));
  EXPECT_TRUE(log_.HasPart("Failed to enable simulcast (not activated rtp sender)"));
}

TEST_F(GwVideoStreamTest, StatisticsAndParameterControls) {
  cir_stream_t* w = Make(true);
  cir_stream_t* q = Make(false);
  ASSERT_NE(nullptr, w);
  ASSERT_NE(nullptr, q);
  ASSERT_TRUE(Open(w, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
  ASSERT_TRUE(Open(q, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, 0, false), Attr(CIR_VIDEO_CODEC_TYPE_VP8, kTxSsrc)));
  for (cir_stream_t* s : {w, q}) EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(s, CIR_STREAM_CTRL_REPORT_STAT, nullptr));
  EXPECT_EQ(CIR_ERROR, Ctrl(q, CIR_STREAM_CTRL_MODIFY_PARAM, Pack({CIR_STREAM_GW_FEC_LOSS_RT})));
  // Without FEC sender every key passes; a key beyond the range is refused.
  for (uint32_t key = CIR_STREAM_GW_FEC_LOSS_RT; key <= CIR_STREAM_GW_FEC_SOURCE_BPS; ++key)
    EXPECT_EQ(CIR_PASS, Ctrl(w, CIR_STREAM_CTRL_MODIFY_PARAM, Pack({key, 1}))) << key;
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(w, CIR_STREAM_CTRL_MODIFY_PARAM, Pack({0x1000B, 1})));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(w, CIR_STREAM_W2QV_CTRL_CVO, Pack({0})));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(w, CIR_STREAM_W2QV_CTRL_CVO, Pack({256})));
  EXPECT_EQ(CIR_OK, Ctrl(w, CIR_STREAM_W2QV_CTRL_CVO, Pack({4})));
  EXPECT_EQ(CIR_OK, Ctrl(q, CIR_STREAM_Q2WV_CTRL_CVO, Pack({4})));
}

TEST_F(GwVideoStreamTest, Q2wRetransmission) {
  ASSERT_TRUE(cir_test::HaveTshark());
  cir_stream_t* q = Make(false);
  ASSERT_NE(nullptr, q);
  ASSERT_TRUE(Open(q, Attr(CIR_VIDEO_CODEC_TYPE_RVK3, 0, false), Attr(CIR_VIDEO_CODEC_TYPE_VP8, kTxSsrc)));
  auto* qq = reinterpret_cast<cir_stream_q2w_video_t*>(q);
  int32_t enabled = -1;
  RunOn(q_, [&] { enabled = cir_media_line_get_module_enable(q->line, qq->retx); });
  EXPECT_EQ(0, enabled) << "disabled by open";
  {
    std::lock_guard<std::mutex> g(g_retx.mu);
    ASSERT_FALSE(g_retx.modify.empty());
    EXPECT_EQ(std::make_pair(static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_RETRANS_DIRECT), 1u), g_retx.modify.back());
  }
  EXPECT_EQ(CIR_OK, Ctrl(q, CIR_STREAM_Q2WV_CTRL_ENABLE_RETX, Pack({500})));
  RunOn(q_, [&] { enabled = cir_media_line_get_module_enable(q->line, qq->retx); });
  EXPECT_EQ(1, enabled);
  EXPECT_EQ(CIR_OK, Ctrl(q, CIR_STREAM_Q2WV_CTRL_ENABLE_RETX, Pack({0})));
  RunOn(q_, [&] { enabled = cir_media_line_get_module_enable(q->line, qq->retx); });
  EXPECT_EQ(0, enabled);
  {
    std::lock_guard<std::mutex> g(g_retx.mu);
    EXPECT_EQ(std::make_pair(static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_KEEP_DUR_MS), 0u), g_retx.modify.back());
  }
  std::initializer_list<uint64_t> sixteen = {16, 100, 101, 102, 103, 104, 105, 106, 107,
                                             108, 109, 110, 111, 112, 113, 114, 65535};
  EXPECT_EQ(CIR_OK, Ctrl(q, CIR_STREAM_Q2WV_CTRL_REQ_RETX, Pack(sixteen)));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(q, CIR_STREAM_Q2WV_CTRL_REQ_RETX, Pack({17})));
  EXPECT_TRUE(log_.HasPart("Too many seq_no (17/max=16)"));
  EXPECT_EQ(CIR_ERROR, Ctrl(q, CIR_STREAM_Q2WV_CTRL_REQ_RETX, Pack({0})));
  EXPECT_TRUE(log_.HasPart("Failed to make rrr"));
  std::vector<uint8_t> rrr;
  {
    std::lock_guard<std::mutex> g(g_retx.mu);
    ASSERT_EQ(1u, g_retx.rrr.size());
    rrr = g_retx.rrr[0];
  }
  cir_test::PcapFile pcap;
  pcap.Add(rrr, cir_test::kRtcpPort);
  ASSERT_TRUE(pcap.Flush());
  const auto lines = cir_test::TsharkFields(pcap, {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.mediassrc"});
  ASSERT_EQ(1u, lines.size());
  unsigned pt = 0, fmt = 0;
  unsigned long ssrc = 0;
  ASSERT_EQ(3, sscanf(lines[0].c_str(), "%u|%u|%lx", &pt, &fmt, &ssrc)) << lines[0];
  EXPECT_EQ(205u, pt);
  EXPECT_EQ(5u, fmt);
  EXPECT_EQ(kTxSsrc, ssrc);
  // The message: count 16, then the numbers.
  ASSERT_GE(rrr.size(), 12u + 2 + 32);
  EXPECT_EQ(16, rrr[12] << 8 | rrr[13]);
  EXPECT_EQ(100, rrr[14] << 8 | rrr[15]);
  EXPECT_EQ(65535, rrr[44] << 8 | rrr[45]);
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct OutPkts {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> pkts;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* o = static_cast<OutPkts*>(user);
    if (f->desc.format & CIR_FRAME_FMT_SIGNAL) return CIR_OK;
    std::lock_guard<std::mutex> g(o->mu);
    o->pkts.emplace_back(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
    return CIR_OK;
  }
};

void Le(std::vector<uint8_t>* v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

TEST_F(GwVideoStreamTest, W2qVp8FromFfmpegDecodesToTheSamePictures) {
  const std::string ff = CIR_TEST_FFMPEG;
  const std::string dir = ::testing::TempDir() + "/gwv_" + std::to_string(getpid());
  const std::string src = dir + "_src.ivf", out = dir + "_out.ivf";
  ASSERT_EQ(0, system((ff + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 10 -c:v libvpx "
                            "-b:v 200k -g 5 -f ivf '" + src + "'").c_str()));
  const auto in = cir_test::CaptureFfmpegRtp(ff, "-i '" + src + "'", "-c:v copy -payload_type 96");
  ASSERT_GT(in.size(), 10u);
  cir_stream_t* s = Make(true);
  ASSERT_NE(nullptr, s);
  OutPkts out_pkts;
  cir_target_t* t = cir_target_create("sink", &out_pkts, OutPkts::OnMedia, nullptr);
  cir_stream_attach_target(s, t);
  cir_target_release(t);
  ASSERT_TRUE(Open(s, Attr(CIR_VIDEO_CODEC_TYPE_VP8, 0), Attr(CIR_VIDEO_CODEC_TYPE_RVK3, kTxSsrc)));
  int64_t now = 1000;
  for (const auto& p : in) {
    cir_frame_t* f = cir_frame_create(zone_, 0, 1500, "rx");
    memcpy(cir_frame_get_pkt(f), p.data(), p.size());
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(p.size()));
    f->desc.media_time = now * 1000000;
    cir_stream_put_frame(s, f);
    cir_frame_release(f, nullptr, "test");
    if (p[1] & 0x80) {
      // One picture every 20 ms: the bridge's scheduler sends it on.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now += 66;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cir_stream_stop(s, nullptr);
  std::vector<std::vector<uint8_t>> got;
  {
    std::lock_guard<std::mutex> g(out_pkts.mu);
    got = out_pkts.pkts;
  }
  ASSERT_FALSE(got.empty());
  // Own-flavour packets: RVK3 descriptors stripped by the own depacketizer.
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> cur;
  for (const auto& p : got) {
    cir_rtp_pkt_info_t info{};
    ASSERT_GT(cir_rtp_parse_pkt(p.data(), p.size(), &info), 0);
    EXPECT_EQ(kTxSsrc, info.hdr.rtp.ssrc);
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 1500, "out");
    memcpy(cir_frame_get_payload(f), info.payload, static_cast<size_t>(info.payload_len));
    cir_frame_set_payload_len(f, static_cast<uint32_t>(info.payload_len));
    f->desc.rtp_desc.ssrc = info.hdr.rtp.ssrc;
    const int n = cir_vid_depack_on_rvk3(f, CIR_VIDEO_CODEC_TYPE_RVK3, info.hdr.rtp.marker, false, false);
    cir_frame_release(f, nullptr, "out");
    ASSERT_GE(n, 0);
    cur.insert(cur.end(), info.payload + n, info.payload + info.payload_len);
    if (info.hdr.rtp.marker) {
      pictures.push_back(cur);
      cur.clear();
    }
  }
  // The bridge holds the newest picture until the next one shows it complete.
  ASSERT_GE(pictures.size(), 9u);
  std::vector<uint8_t> ivf = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0'};
  Le(&ivf, 176, 2), Le(&ivf, 144, 2), Le(&ivf, 15, 4), Le(&ivf, 1, 4);
  Le(&ivf, static_cast<uint32_t>(pictures.size()), 4), Le(&ivf, 0, 4);
  for (size_t i = 0; i < pictures.size(); ++i) {
    Le(&ivf, static_cast<uint32_t>(pictures[i].size()), 4), Le(&ivf, static_cast<uint32_t>(i), 4), Le(&ivf, 0, 4);
    ivf.insert(ivf.end(), pictures[i].begin(), pictures[i].end());
  }
  FILE* f = fopen(out.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(ivf.data(), 1, ivf.size(), f);
  fclose(f);
  const std::string a = Shell(ff + " -v error -i '" + src + "' -frames:v " + std::to_string(pictures.size()) +
                              " -f framemd5 - 2>/dev/null | grep -v '^#'");
  const std::string b = Shell(ff + " -v error -i '" + out + "' -f framemd5 - 2>/dev/null | grep -v '^#'");
  unlink(src.c_str());
  unlink(out.c_str());
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

}  // namespace
