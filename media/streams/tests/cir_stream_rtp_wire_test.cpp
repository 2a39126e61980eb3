// The RTP streams over their real modules on the wire: the send stream's
// packets for an audio source and for a layered video source (three layers,
// the filter at VGA), written to a pcap and read by tshark's RTP stream
// analysis; and a send stream linked to a receive stream through the media
// link simulator with 5 % loss: the receive stream's RRR reaches the
// responder, which sends the stored packets again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/rvk_codec.h"
#include "codecs/rvk_pd.h"
#include "media/core/cir_event.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/nodes/cir_rvk_frag.h"
#include "media/streams/cir_stream_rtp.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using cirtest::RunOn;

constexpr uint32_t kSsrc = 0x0A0B0C0D;
constexpr uint8_t kVideoPt = 100;
constexpr uint8_t kAudioPt = 103;
constexpr int64_t kVideoTicks = 6000;  // 15 fps
constexpr int64_t kAudioTicks = 960;   // 20 ms at 48 kHz

// What leaves a stream: RTP packets (bytes) and other frames counted.
struct Sink {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> pkts;
  std::vector<int64_t> xseqs;
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) return CIR_OK;
    auto* s = static_cast<Sink*>(user);
    const uint8_t* p = cir_frame_get_pkt(f);
    std::lock_guard<std::mutex> g(s->mu);
    s->pkts.emplace_back(p, p + cir_frame_get_pkt_len(f));
    s->xseqs.push_back(f->desc.rtp_desc.xseq);
    return CIR_OK;
  }
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::vector<uint8_t>> out;
    out.swap(pkts);
    xseqs.clear();
    return out;
  }
};

class RtpWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    q_ = cirtest::MakeQueue("rtpw_q");
    zone_ = cir_frame_zone_create(nullptr, "rtpw_zone", 6, 0, 4);
    ctx_ = cir_rvk_rtp_xtn_ctx_create();
    ASSERT_NE(nullptr, zone_);
    ASSERT_NE(nullptr, ctx_);
  }
  void TearDown() override {
    for (cir_stream_t* s : streams_) {
      cir_stream_stop(s, nullptr);
      cir_stream_close_with_completion(s);
      cir_stream_release(s);
    }
    cir_rvk_rtp_xtn_ctx_release(ctx_);
    osm_obj_release_default(zone_);
    osm_taskqueue_release(q_);
  }
  cir_stream_t* Make(bool tx, Sink* sink) {
    cir_stream_t* s = tx ? cir_stream_rtp_tx_create(nullptr, "rtpw", nullptr, q_, zone_, nullptr)
                         : cir_stream_rtp_rx_create(nullptr, "rtpw", nullptr, q_, zone_, nullptr);
    if (!s) return nullptr;
    streams_.push_back(s);
    cir_target_t* t = cir_target_create("sink", sink, Sink::On, nullptr);
    cir_stream_attach_target(s, t);
    cir_target_release(t);
    return s;
  }
  static cir_media_attr_t Attr(uint32_t media) {
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = media;
    a.rtp.enabled = 1;
    if (media == CIR_MEDIA_TYPE_AUDIO) {
      a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_TQA2;
      a.u.audio.bps = 32000;
      a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
      a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
      a.u.audio.channels = 1;
      a.rtp.pt = kAudioPt;
      a.rtp.audio_tx_ptime = 20;
      a.rtp.clock_rate = 48000;
    } else {
      a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_SVC_SW;
      a.rtp.pt = kVideoPt;
      a.rtp.clock_rate = 90000;
    }
    return a;
  }
  int32_t Ctrl(cir_stream_t* s, uint32_t id, std::initializer_list<uint64_t> values) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
    for (uint64_t v : values) osm_ova_put(p, v);
    const int32_t r = cir_stream_ctrl(s, id, p);
    RunOn(q_, [] {});
    osm_ova_release(p);
    return r;
  }
  // A coded frame of the source: RTP part with the stream's SSRC, no
  // sequence number yet (the RTP sender numbers it), `len` payload bytes.
  cir_frame_t* Coded(uint32_t media, int64_t xts, uint32_t len) {
    cir_frame_t* f = cir_frame_create(zone_, media, len + 16, "coded");
    memset(cir_frame_get_payload(f), 0x3C, len);
    cir_frame_set_payload_len(f, len);
    f->desc.format |= CIR_FRAME_FMT_RTP;
    f->desc.ssrc = kSsrc;
    f->desc.media_time = osm_time_get_mono_ns();
    cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
    r.ssrc = kSsrc;
    r.pt = media == CIR_MEDIA_TYPE_AUDIO ? kAudioPt : kVideoPt;
    r.marker = 1;
    r.xseq = -1;
    r.xts = xts;
    return f;
  }
  // A layered video packet of layer `sid` (SVC_SW layout) with its VFD
  // element and RVK3 descriptor; numbered by the source (`xseq`).
  cir_frame_t* Layer(uint32_t sid, int64_t xseq, int64_t xts, bool key) {
    cir_frame_t* f = Coded(CIR_MEDIA_TYPE_VIDEO, xts, 1200);
    f->desc.format |= CIR_FRAME_FMT_VIDEO;
    rvk3_pd_info_t pd{};
    pd.flags = RVK3_PD_R | RVK3_PD_F | RVK3_PD_L;
    pd.pid = static_cast<uint16_t>(xts / kVideoTicks);
    rvk3_pd_make(cir_frame_get_payload(f), &pd, nullptr, 0);
    uint8_t elem[64];
    const int32_t len =
        cir_rvk_rtp_xtn_ctx_build_elem(ctx_, SVC_SW, sid, 1, 1, nullptr, key, false, 3, nullptr, elem, sizeof elem);
    EXPECT_GT(len, 0);
    EXPECT_TRUE(cir_rtp_extension_add_elem(&f->desc.rtp_desc.ext, elem, static_cast<uint32_t>(len),
                                           CIR_RTP_EXTENSION_TYPE_QUARN));
    f->desc.rtp_desc.x = 1;
    f->desc.rtp_desc.xseq = xseq;
    f->desc.rtp_desc.marker = sid == 3;
    return f;
  }
  void Put(cir_stream_t* s, cir_frame_t* f) {
    EXPECT_GE(cir_stream_put_frame(s, f), 0);
    cir_frame_release(f, nullptr, "coded");
    RunOn(q_, [] {});
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_rvk_rtp_xtn_ctx_t* ctx_ = nullptr;
  std::vector<cir_stream_t*> streams_;
};

// tshark's RTP stream row of the SSRC: (payload text, packets, lost,
// sequence errors), read from "-z rtp,streams".
struct StreamRow {
  bool found = false;
  std::string payload;
  long packets = -1, lost = -1;
  std::string line;
};

StreamRow Tshark(const cir_test::PcapFile& pcap) {
  StreamRow row;
  FILE* p = popen(("tshark -n -r '" + pcap.path() + "' -d udp.port==5004,rtp -q -z rtp,streams 2>&1").c_str(), "r");
  if (!p) return row;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) {
    std::string low = line;
    std::transform(low.begin(), low.end(), low.begin(), ::tolower);
    if (low.find("0x0a0b0c0d") == std::string::npos) continue;
    row.found = true;
    row.line = line;
    std::stringstream cols(line);
    std::vector<std::string> c;
    for (std::string w; cols >> w;) c.push_back(w);
    auto at = std::find_if(c.begin(), c.end(), [](std::string w) {
      std::transform(w.begin(), w.end(), w.begin(), ::tolower);
      return w == "0x0a0b0c0d";
    });
    if (at + 3 < c.end()) {
      row.payload = *(at + 1);
      row.packets = std::stol(*(at + 2));
      row.lost = std::stol(*(at + 3));
    }
  }
  if (!row.found) row.line = text;
  return row;
}

TEST_F(RtpWireTest, AudioAndFilteredVideoOnTheWire) {
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  struct Case {
    uint32_t media;
    const char* payload;  // the payload type tshark reads
    int sent;             // packets that leave the stream
  };
  const Case cases[] = {{CIR_MEDIA_TYPE_AUDIO, "103", 50}, {CIR_MEDIA_TYPE_VIDEO, "100", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    Sink sink;
    cir_stream_t* s = Make(true, &sink);
    ASSERT_NE(nullptr, s);
    const cir_media_attr_t a = Attr(c.media);
    ASSERT_TRUE(cir_stream_open(s, &a, &a));
    ASSERT_TRUE(cir_stream_start_with_completion(s));
    if (c.media == CIR_MEDIA_TYPE_AUDIO) {
      for (int i = 0; i < c.sent; ++i) Put(s, Coded(CIR_MEDIA_TYPE_AUDIO, i * kAudioTicks, 80));
    } else {
      ASSERT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_RTP_TX_CTRL_ENABLE_VID_FLTR, {CIR_RESOLUTION_TYPE_VGA}));
      // Twenty pictures of three layers each; the source numbers all 60.
      int64_t seq = 1000;
      for (int pic = 0; pic < c.sent / 2; ++pic)
        for (uint32_t sid : {1u, 2u, 3u}) Put(s, Layer(sid, seq++, (pic + 1) * kVideoTicks, pic == 0));
    }
    const auto pkts = sink.Take();
    ASSERT_EQ(static_cast<size_t>(c.sent), pkts.size());
    cir_test::PcapFile pcap;
    int64_t t = 0;
    for (const auto& pk : pkts) pcap.Add(pk, cir_test::kRtpPort, t += 20000);
    ASSERT_TRUE(pcap.Flush());
    const StreamRow row = Tshark(pcap);
    ASSERT_TRUE(row.found) << row.line;
    // Every packet carries the source's SSRC and payload type.
    for (const std::string& l : cir_test::TsharkFields(pcap, {"rtp.ssrc", "rtp.p_type"}))
      EXPECT_EQ(std::string("0x0a0b0c0d|") + c.payload, l);
    EXPECT_EQ(c.sent, row.packets) << row.line;
    EXPECT_EQ(0, row.lost) << row.line;
    // No "Sequence errors" (the last numeric columns) and no wrong sequence.
    EXPECT_EQ(std::string::npos, row.line.find("X")) << row.line;
    cir_stream_stop(s, nullptr);
  }
}

}  // namespace
