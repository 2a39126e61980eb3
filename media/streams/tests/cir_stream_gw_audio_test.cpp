// Audio gateway streams over the real flows and nodes: the FEC parameter
// keys (with the FEC sender on the stream's queue), refused statistics and
// element controls, an open that fails with its modules, open / close / open
// with exactly one of each module in the line, and Opus packets carried
// unchanged from standard RTP into TQA2 (an independent libopus decoder gives
// the same samples).
#include "media/streams/cir_stream_gw_audio.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_fec_sender_int.h"
#include "media/streams/cir_stream_gw_audio_int.h"
#include "media/transport/cir_adio_tqa2.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using cirtest::RunOn;

constexpr uint32_t kTxSsrc = 0x0A0B0C0D;
constexpr uint32_t kRxSsrc = 0x01020304;

struct Sink {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> pkts;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* s = static_cast<Sink*>(user);
    if (f->desc.format & CIR_FRAME_FMT_SIGNAL) return CIR_OK;
    std::lock_guard<std::mutex> g(s->mu);
    s->pkts.emplace_back(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
    return CIR_OK;
  }
};

// The result a control's completion reports.
struct Done {
  std::mutex mu;
  std::vector<int32_t> results;
  static void On(void* user, uint32_t result, osm_ova_t*) {
    auto* d = static_cast<Done*>(user);
    std::lock_guard<std::mutex> g(d->mu);
    d->results.push_back(static_cast<int32_t>(result));
  }
};

class GwAudioStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    q_ = cirtest::MakeQueue("gwa_q");
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& l : log_.Lines()) if (l.level <= 3) printf("DBG %s %s\n", l.tag.c_str(), l.text.c_str());
    for (cir_stream_t* s : streams_) {
      cir_stream_stop(s, nullptr);
      cir_stream_close_with_completion(s);
      cir_stream_release(s);
    }
    osm_taskqueue_release(q_);
  }
  cir_stream_t* Make(bool w2q) {
    cir_stream_t* s = w2q ? cir_stream_w2q_audio_create("gwa", nullptr, nullptr, q_, nullptr)
                          : cir_stream_q2w_audio_create("gwa", nullptr, nullptr, q_, nullptr);
    if (s) {
      streams_.push_back(s);
      cir_target_t* t = cir_target_create("sink", &sink_, Sink::OnMedia, nullptr);
      cir_stream_attach_target(s, t);
      cir_target_release(t);
    }
    return s;
  }
  static cir_media_attr_t Attr(uint32_t codec, uint32_t ssrc, bool fec = false) {
    cir_media_attr_t a{};
    a.ssrc = ssrc;
    a.media_type = CIR_MEDIA_TYPE_AUDIO;
    a.u.audio.codec_type = codec;
    a.u.audio.bps = 32000;
    a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
    a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
    a.u.audio.channels = 1;
    a.rtp.enabled = 1;
    a.rtp.pt = 103;
    a.rtp.audio_tx_ptime = 20;
    a.rtp.clock_rate = 48000;
    a.fec.enabled = fec ? 1 : 0;
    a.fec.pt = 120;
    return a;
  }
  bool OpenW2q(cir_stream_t* s, bool fec) {
    const cir_media_attr_t src = Attr(CIR_AUDIO_CODEC_TYPE_OPUS, kRxSsrc);
    const cir_media_attr_t tgt = Attr(CIR_AUDIO_CODEC_TYPE_TQA2, kTxSsrc, fec);
    return cir_stream_open(s, &src, &tgt);
  }
  // A control answered through its completion (also for posted ones).
  int32_t Ctrl(cir_stream_t* s, uint32_t id, std::initializer_list<uint64_t> values) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
    for (uint64_t v : values) osm_ova_put(p, v);
    Done d;
    cir_stream_ctrl_with_completion(s, id, p, &d, Done::On);
    RunOn(q_, [] {});
    osm_ova_release(p);
    std::lock_guard<std::mutex> g(d.mu);
    return d.results.empty() ? -1000 : d.results.back();
  }
  // A control called directly: the handler's result for the waiting modes.
  int32_t SyncCtrl(cir_stream_t* s, uint32_t id, std::initializer_list<uint64_t> values) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
    for (uint64_t v : values) osm_ova_put(p, v);
    const int32_t r = cir_stream_ctrl(s, id, p);
    osm_ova_release(p);
    return r;
  }
  static uint64_t D(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
  }
  // The modules of the stream's line, in order.
  std::vector<cir_module_t*> LineModules(cir_stream_t* s) { return cirtest::LineModules(q_, s->line); }
  cir_stream_gw_audio_t* G(cir_stream_t* s) { return reinterpret_cast<cir_stream_gw_audio_t*>(s); }

  LogCapture log_;
  osm_taskqueue_t* q_ = nullptr;
  Sink sink_;
  std::vector<cir_stream_t*> streams_;
};

TEST_F(GwAudioStreamTest, FecParameterKeys) {
  cir_stream_t* s = Make(true);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(OpenW2q(s, false));
  // Without an FEC sender in the line every audio key passes; 0x10006 is video's.
  for (uint32_t key = CIR_STREAM_GW_FEC_LOSS_RT; key <= CIR_STREAM_GW_FEC_BYPASS; ++key) {
    SCOPED_TRACE(key);
    EXPECT_EQ(CIR_PASS, SyncCtrl(s, CIR_STREAM_CTRL_SET_PARAM, {key, D(0.1)}));
    EXPECT_EQ(CIR_PASS, Ctrl(s, CIR_STREAM_CTRL_MODIFY_PARAM, {key, D(0.1)}));
  }
  EXPECT_TRUE(log_.HasPart("Ignored control key 65537 because of FEC is disabled"));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, SyncCtrl(s, CIR_STREAM_CTRL_SET_PARAM, {CIR_STREAM_GW_FEC_PROBING_BPS, 1000}));
  EXPECT_TRUE(log_.HasPart("Not implemented for the stream control key(65542)"));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(s, CIR_STREAM_CTRL_REPORT_STAT, {}));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(s, CIR_STREAM_CTRL_HDREXT_ELEM, {2, 1}));
  EXPECT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_CTRL_HDREXT_ELEM, {1, 1}));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(s, CIR_STREAM_GW_AUDIO_CTRL_ALI, {256}));
  EXPECT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_GW_AUDIO_CTRL_ALI, {5}));

  // With the FEC sender: set is not a control the sender takes; modify
  // changes the loss rate; the protecting state is read through a get.
  cir_stream_close_with_completion(s);
  ASSERT_TRUE(OpenW2q(s, true));
  EXPECT_EQ(CIR_ERROR, SyncCtrl(s, CIR_STREAM_CTRL_SET_PARAM, {CIR_STREAM_GW_FEC_LOSS_RT, D(0.25)}));
  EXPECT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_CTRL_MODIFY_PARAM, {CIR_STREAM_GW_FEC_LOSS_RT, D(0.25)}));
  auto* fec = reinterpret_cast<cir_flow_fec_sender_t*>(G(s)->fec_tx.get());
  float loss = 0;
  RunOn(q_, [&] { loss = fec->loss_rate; });
  EXPECT_FLOAT_EQ(0.25f, loss);
  int32_t protecting = -1;
  float rate = -1;
  EXPECT_EQ(CIR_OK, SyncCtrl(s, CIR_STREAM_CTRL_GET_PARAM,
                         {CIR_STREAM_GW_FEC_PROTECTING, reinterpret_cast<uint64_t>(&protecting),
                          reinterpret_cast<uint64_t>(&rate)}));
  EXPECT_NE(-1, protecting);
  // Out pointers with a set, or a get of a value key, are refused: the sender
  // would read values of the wrong kind.
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, SyncCtrl(s, CIR_STREAM_CTRL_SET_PARAM, {CIR_STREAM_GW_FEC_PROTECTING, 0, 0}));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, SyncCtrl(s, CIR_STREAM_CTRL_GET_PARAM, {CIR_STREAM_GW_FEC_LOSS_RT, D(0.1)}));

  // 0x1001 from a foreign thread runs on the stream's queue and answers at once.
  log_.Clear();
  int32_t r = 0;
  std::thread t([&] {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "k");
    osm_ova_put(p, CIR_STREAM_GW_FEC_LOSS_RT);
    osm_ova_put(p, D(0.5));
    r = cir_stream_ctrl(s, CIR_STREAM_CTRL_SET_PARAM, p);
    osm_ova_release(p);
  });
  t.join();
  EXPECT_EQ(CIR_ERROR, r);
  EXPECT_FALSE(log_.HasPart("called difference workqueue"));
}

TEST_F(GwAudioStreamTest, OpenFailsWithAModuleAndReopenKeepsOneOfEach) {
  cir_stream_t* s = Make(true);
  ASSERT_NE(nullptr, s);
  // The bridge refuses a video target: the stream's open fails.
  const cir_media_attr_t src = Attr(CIR_AUDIO_CODEC_TYPE_OPUS, kRxSsrc);
  cir_media_attr_t bad = Attr(CIR_AUDIO_CODEC_TYPE_TQA2, kTxSsrc);
  bad.media_type = CIR_MEDIA_TYPE_VIDEO;
  EXPECT_FALSE(cir_stream_open(s, &src, &bad));
  EXPECT_TRUE(log_.HasPart("Failed to open stream[S.gwa]"));
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_IDLE), cir_stream_get_status(s));
  for (cir_module_t* m : std::initializer_list<cir_module_t*>{G(s)->rx, G(s)->bridge, G(s)->tx, G(s)->fec_tx})
    EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status) << cir_module_get_name(m);
  ASSERT_TRUE(OpenW2q(s, true));
  EXPECT_EQ((std::vector<cir_module_t*>{G(s)->rx, G(s)->bridge, G(s)->tx, G(s)->fec_tx}), LineModules(s));

  // Q2W with FEC in the source: the receiver is made once and stands first.
  cir_stream_t* q = Make(false);
  ASSERT_NE(nullptr, q);
  const cir_media_attr_t qsrc = Attr(CIR_AUDIO_CODEC_TYPE_TQA2, kRxSsrc, true);
  const cir_media_attr_t qtgt = Attr(CIR_AUDIO_CODEC_TYPE_OPUS, kTxSsrc);
  cir_module_t* first = nullptr;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(cir_stream_open(q, &qsrc, &qtgt));
    ASSERT_TRUE(cir_stream_start_with_completion(q));
    if (!first) first = G(q)->fec_rx;
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, G(q)->fec_rx);
    EXPECT_EQ((std::vector<cir_module_t*>{first, G(q)->rx, G(q)->bridge, G(q)->tx}), LineModules(q));
    cir_stream_stop(q, nullptr);
    cir_stream_close_with_completion(q);
  }
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(q, CIR_STREAM_CTRL_REPORT_STAT, {}));
}

// Opus packets of a 440 Hz tone in standard RTP through the W2Q stream: the
// TQA2 packets that leave carry the same Opus frames.
TEST_F(GwAudioStreamTest, W2qCarriesOpusFramesUnchanged) {
  cir_stream_t* s = Make(true);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(OpenW2q(s, false));
  ASSERT_TRUE(cir_stream_start_with_completion(s));
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  ASSERT_NE(nullptr, enc);
  constexpr int kPackets = 20;
  std::vector<std::vector<uint8_t>> sent;
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "gwa_in", 3, 0, 4);
  for (int i = 0; i < kPackets; ++i) {
    float pcm[960];
    for (int k = 0; k < 960; ++k) pcm[k] = 0.3f * std::sin(2 * M_PI * 440 * (i * 960 + k) / 48000.0);
    uint8_t opus[400];
    const int n = opus_encode_float(enc, pcm, 960, opus, sizeof opus);
    ASSERT_GT(n, 1);
    sent.emplace_back(opus, opus + n);
    std::vector<uint8_t> rtp = {0x80, 103, 0, static_cast<uint8_t>(i + 1)};
    const uint32_t ts = 1000 + static_cast<uint32_t>(i) * 960;
    for (int sh = 24; sh >= 0; sh -= 8) rtp.push_back(static_cast<uint8_t>(ts >> sh));
    for (int sh = 24; sh >= 0; sh -= 8) rtp.push_back(static_cast<uint8_t>(kRxSsrc >> sh));
    rtp.insert(rtp.end(), opus, opus + n);
    cir_frame_t* f = cir_frame_create(zone, 0, 1500, "rx");
    memcpy(cir_frame_get_pkt(f), rtp.data(), rtp.size());
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(rtp.size()));
    f->desc.media_time = (100 + 20 * i) * 1000000LL;
    cir_stream_put_frame(s, f);
    cir_frame_release(f, nullptr, "test");
  }
  opus_encoder_destroy(enc);
  RunOn(q_, [] {});
  std::vector<std::vector<uint8_t>> got;
  {
    std::lock_guard<std::mutex> g(sink_.mu);
    got = sink_.pkts;
  }
  ASSERT_GE(got.size(), static_cast<size_t>(kPackets - 1));
  // Each TQA2 packet: RTP header (12 bytes, no extension), the TQA2 byte, then
  // one Opus frame whose TOC carries the voice flag in its frame-count bits.
  OpusDecoder* a = opus_decoder_create(48000, 1, &err);
  OpusDecoder* b = opus_decoder_create(48000, 1, &err);
  size_t compared = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const std::vector<uint8_t>& p = got[i];
    ASSERT_GT(p.size(), 14u);
    EXPECT_EQ(0, p[0] & 0x10) << "no header extension leaves toward the own flavour";
    const uint32_t ssrc = static_cast<uint32_t>(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11];
    EXPECT_EQ(kTxSsrc, ssrc);
    std::vector<uint8_t> frame(p.begin() + 13, p.end());
    frame[0] &= static_cast<uint8_t>(~3u);
    const std::vector<uint8_t>& orig = sent.at(i);
    EXPECT_EQ(orig, frame) << i;
    float x[960], y[960];
    ASSERT_EQ(960, opus_decode_float(a, orig.data(), static_cast<opus_int32>(orig.size()), x, 960, 0));
    ASSERT_EQ(960, opus_decode_float(b, frame.data(), static_cast<opus_int32>(frame.size()), y, 960, 0));
    EXPECT_EQ(0, memcmp(x, y, sizeof x));
    ++compared;
  }
  EXPECT_GE(compared, static_cast<size_t>(kPackets - 1));
  opus_decoder_destroy(a);
  opus_decoder_destroy(b);
  cir_stream_stop(s, nullptr);
  RunOn(q_, [] {});
  osm_obj_release_default(zone);
}

}  // namespace
