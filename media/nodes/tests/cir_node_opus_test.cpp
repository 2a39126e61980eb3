// Opus and PCM codec nodes: a speech round trip (correlation, bitrate, and a
// second libopus decoder fed the node's packets), the encoder's settings and
// controls, the DTX and SID marking, the decoder's silence state and
// bandwidth events, the decoder's soft clip of overshooting output, the
// packet classifier on a table of inputs, and the PCM nodes.
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/nodes/cir_node_opus.h"
#include "media/nodes/cir_node_opus_int.h"
#include "media/nodes/cir_node_pcm.h"
#include "media/nodes/cir_opus_ext.h"
#include "media/nodes/tests/cir_node_test_util.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodetest::NodeEnv;

// One frame as it left a node.
struct Out {
  std::vector<uint8_t> payload;
  uint32_t sig = 0xFFFF;  // 0xFFFF: not set
  bool no_data = false;
  bool flags_written = false;  // no-data and SID both present, as the pack node needs
  bool sid = false;
  cir_audio_format_t format{};
  int64_t ntime = 0;
};

struct BwEvents {
  std::vector<uint32_t> got;
  static void Listener(osm_evtq_event_t* ev) {
    static_cast<BwEvents*>(ev->user_data)->got.push_back(cir_event_from_evtq(ev)->param.u32);
  }
};

class OpusTest : public NodeEnv {
 protected:
  void SetUp() override {
    NodeEnv::SetUp();
    attach_sink_ = false;
    capture_ = cir_target_create("capture", this, &OpusTest::Take, nullptr);
    ASSERT_NE(nullptr, capture_);
  }
  void TearDown() override {
    NodeEnv::TearDown();
    cir_target_release(capture_);
  }
  static int32_t Take(void* user, const cir_origin_t*, cir_frame_t* f) {
    Out o;
    const uint8_t* p = cir_frame_get_payload(f);
    o.payload.assign(p, p + cir_frame_get_payload_len(f));
    uint32_t sig = 0;
    if (cir_audio_frame_get_signal_type(f, &sig) == CIR_OK) o.sig = sig;
    uint8_t v = 0;
    o.no_data = cir_audio_frame_get_no_data(f, &v) == CIR_OK && v;
    o.flags_written = cir_audio_frame_get_no_data(f, &v) == CIR_OK;
    o.sid = cir_audio_frame_get_silence_indication(f, &v) == CIR_OK && v;
    o.flags_written = o.flags_written && cir_audio_frame_get_silence_indication(f, &v) == CIR_OK;
    o.format = cir_frame_get_desc(f)->u.audio.format;
    o.ntime = cir_frame_get_desc(f)->media_time;
    static_cast<OpusTest*>(user)->out_.push_back(o);
    return CIR_OK;
  }
  cir_module_t* Make(const char* name) {
    cir_module_t* m = Node(name);
    if (m) cir_unit_attach_target(&m->unit, capture_);
    return m;
  }
  static cir_media_attr_t OpusAttr(uint32_t bw, uint32_t ch, uint32_t bps = 32000) {
    cir_media_attr_t a = nodetest::Attr(bw, ch);
    a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_OPUS;
    a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
    a.u.audio.bps = bps;
    return a;
  }
  bool Open(cir_module_t* m, cir_media_attr_t a, bool start = true) {
    bool ok = false;
    On([&] { ok = cir_module_open(m, &a) && (!start || cir_module_start(m)); });
    return ok;
  }
  // A FLOAT frame of the samples (interleaved), or a payload of raw bytes.
  cir_frame_t* PcmFrame(const std::vector<float>& s, uint32_t rate, uint32_t ch) {
    const uint32_t bytes = static_cast<uint32_t>(s.size() * 4);
    cir_frame_t* f = cir_audio_frame_create(zone_, std::max(bytes, 4u), rate, ch,
                                            static_cast<uint32_t>(s.size()) / ch, CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--",
                                            __LINE__);
    if (!f) return nullptr;
    if (bytes) memcpy(cir_frame_get_payload(f), s.data(), bytes);
    cir_frame_set_payload_len(f, bytes);
    return f;
  }
  cir_frame_t* PacketFrame(const std::vector<uint8_t>& pkt, int sid = -1) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 1500, "test");
    if (!f) return nullptr;
    if (!pkt.empty()) memcpy(cir_frame_get_payload(f), pkt.data(), pkt.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(pkt.size()));
    if (sid >= 0) cir_audio_frame_set_silence_indication(f, static_cast<uint8_t>(sid));
    return f;
  }
  int32_t Feed(cir_module_t* m, cir_frame_t* f) {
    if (!f) return -1000;
    const int32_t r = Run(m, f);
    nodetest::Release(f);
    return r;
  }
  // Encodes `pcm` (mono or interleaved) in 20 ms frames; the outputs are in out_.
  void Encode(cir_module_t* enc, const std::vector<float>& pcm, uint32_t rate, uint32_t ch) {
    const size_t step = rate / 50 * ch;
    for (size_t i = 0; i + step <= pcm.size(); i += step)
      ASSERT_EQ(CIR_OK, Feed(enc, PcmFrame(std::vector<float>(pcm.begin() + i, pcm.begin() + i + step), rate, ch)));
  }
  // Share of the outputs from `from` on whose signal type is `sig`.
  double Share(size_t from, uint32_t sig) const {
    size_t n = 0, hit = 0;
    for (size_t i = from; i < out_.size(); ++i, ++n) hit += out_[i].sig == sig;
    return n ? static_cast<double>(hit) / static_cast<double>(n) : 0.0;
  }

  // Feeds 48 kHz mono 20 ms packets (empty: lost) to the decoder node and
  // to a second libopus decoder; their outputs, concatenated.
  void DecodeBesideLibopus(cir_module_t* dec, const std::vector<Out>& packets, std::vector<float>* decoded,
                           std::vector<float>* reference) {
    int err = 0;
    OpusDecoder* ref = opus_decoder_create(48000, 1, &err);
    ASSERT_NE(nullptr, ref);
    for (const Out& p : packets) {
      ASSERT_EQ(CIR_OK, Feed(dec, PacketFrame(p.payload)));
      const auto* s = reinterpret_cast<const float*>(out_.back().payload.data());
      decoded->insert(decoded->end(), s, s + out_.back().payload.size() / 4);
      EXPECT_EQ(960u, out_.back().format.samples_per_ch);
      float buf[960];
      const int n = opus_decode_float(ref, p.payload.empty() ? nullptr : p.payload.data(),
                                      static_cast<opus_int32>(p.payload.size()), buf, 960, 0);
      ASSERT_EQ(960, n);
      reference->insert(reference->end(), buf, buf + n);
    }
    opus_decoder_destroy(ref);
  }

  cir_target_t* capture_ = nullptr;
  std::vector<Out> out_;
};

std::vector<float> SpeechFloat(int rate, double seconds) {
  const std::vector<int16_t>& s = vqe_test::Speech(rate, seconds);
  std::vector<float> f(s.size());
  for (size_t i = 0; i < s.size(); ++i) f[i] = static_cast<float>(s[i]) / 32768.f;
  return f;
}

double Correlation(const float* x, const float* y, size_t n) {
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = 0; i < n; ++i) {
    xy += static_cast<double>(x[i]) * y[i];
    xx += static_cast<double>(x[i]) * x[i];
    yy += static_cast<double>(y[i]) * y[i];
  }
  return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// Normalised correlation of y against x after alignment: the codec delay
// (0..max_lag samples, y late) is found on one second from `probe` on, then
// the whole overlap is compared.
double AlignedCorrelation(const std::vector<float>& x, const std::vector<float>& y, size_t max_lag, size_t probe) {
  size_t best_lag = 0;
  double best = -2;
  for (size_t lag = 0; lag <= max_lag; ++lag) {
    const double c = Correlation(&x[probe], &y[probe + lag], 48000);
    if (c > best) best = c, best_lag = lag;
  }
  return Correlation(x.data(), y.data() + best_lag, std::min(x.size(), y.size() - best_lag));
}

TEST_F(OpusTest, SpeechRoundTripMatchesInputAndAnIndependentDecoder) {
  const std::vector<float> speech = SpeechFloat(48000, 10.0);
  ASSERT_GE(speech.size(), 480000u) << "espeak-ng speech";
  cir_module_t* enc = Make("opus_encoder");
  cir_module_t* dec = Make("opus_decoder");
  ASSERT_NE(nullptr, enc);
  ASSERT_NE(nullptr, dec);
  ASSERT_TRUE(Open(enc, OpusAttr(CIR_AUDIO_BW_TYPE_FB, 1)));
  ASSERT_TRUE(Open(dec, OpusAttr(CIR_AUDIO_BW_TYPE_FB, 1)));
  Encode(enc, std::vector<float>(speech.begin(), speech.begin() + 480000), 48000, 1);
  ASSERT_EQ(500u, out_.size());
  const std::vector<Out> packets = out_;
  out_.clear();

  size_t bytes = 0;
  for (const Out& p : packets) bytes += p.payload.size();
  const double kbps = static_cast<double>(bytes) * 8 / 10.0 / 1000.0;
  EXPECT_NEAR(32.0, kbps, 32.0 * 0.15) << "average bitrate";

  std::vector<float> decoded, reference;
  DecodeBesideLibopus(dec, packets, &decoded, &reference);
  if (HasFatalFailure()) return;
  ASSERT_EQ(reference.size(), decoded.size());
  // Sample-identical to a second libopus decoder, but for the frames the
  // soft clip bends (one passing the ceiling, and the next, where a bend
  // may run on).
  auto peak_of = [&](size_t f) {
    return std::fabs(*std::max_element(reference.begin() + f * 960, reference.begin() + (f + 1) * 960,
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
  };
  size_t bent = 0, differ = 0;
  for (size_t f = 0; f < reference.size() / 960; ++f) {
    if (peak_of(f) > kCirOpusExtClipCeiling || (f > 0 && peak_of(f - 1) > kCirOpusExtClipCeiling)) {
      ++bent;
      continue;
    }
    differ += !std::equal(reference.begin() + f * 960, reference.begin() + (f + 1) * 960, decoded.begin() + f * 960);
  }
  EXPECT_EQ(0u, differ) << "frames inside the ceiling differ from libopus";
  EXPECT_LT(bent, 25u) << "of 500 frames";
  EXPECT_GT(AlignedCorrelation(std::vector<float>(speech.begin(), speech.begin() + 470000), decoded, 1000, 96000), 0.9);
}

TEST_F(OpusTest, ControlsCheckValuesAndApplyOnlyWhenAsked) {
  LogCapture cap;
  cir_module_t* enc = Make("opus_encoder");
  ASSERT_NE(nullptr, enc);
  // Apply all before open is refused.
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Ctrl(enc, CIR_NODE_OPUS_CTRL_APPLY_ALL));
  EXPECT_TRUE(cap.Has("N.OPUS", "Invalid status INITED"));

  struct Case {
    uint32_t key;
    int32_t value;
    int32_t result;
  } cases[] = {
      {CIR_NODE_OPUS_KEY_BITRATE, 5999, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_OPUS_KEY_BITRATE, 128001, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_OPUS_KEY_BITRATE, 6000, CIR_OK},
      {CIR_NODE_OPUS_KEY_BITRATE, 128000, CIR_OK},
      {CIR_NODE_OPUS_KEY_USE_DTX, 2, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_OPUS_KEY_COMPLEXITY, 11, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_OPUS_KEY_COMPLEXITY, 10, CIR_OK},
      {CIR_NODE_OPUS_KEY_MAX_BANDWIDTH, -1, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_OPUS_KEY_MAX_BANDWIDTH, 3, CIR_OK},
      {0x4006, 1, CIR_ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + "=" + std::to_string(c.value));
    EXPECT_EQ(c.result, Ctrl(enc, CIR_NODE_OPUS_CTRL_SET, c.key, c.value));
  }
  EXPECT_TRUE(cap.Has("N.OPUS", "Invalid value, ctrl_key=16384, value=5999(5999.000000), should be "
                                "6000(6000.000000) ~ 128000(128000.000000)"));
  EXPECT_TRUE(cap.Has("N.OPUS", "Failed to control. The control key(16390) does not supported"));
  int32_t v = 0;
  EXPECT_EQ(CIR_OK, Ctrl(enc, CIR_NODE_OPUS_CTRL_GET, static_cast<uint32_t>(CIR_NODE_OPUS_KEY_BITRATE), &v));
  EXPECT_EQ(32000, v) << "set reaches only the pending record";

  // Open: the attributes' bitrate goes to the pending record; the encoder
  // runs at the current one.
  ASSERT_TRUE(Open(enc, OpusAttr(CIR_AUDIO_BW_TYPE_FB, 1, 24000)));
  EXPECT_EQ(CIR_OK, Ctrl(enc, CIR_NODE_OPUS_CTRL_GET, static_cast<uint32_t>(CIR_NODE_OPUS_KEY_BITRATE), &v));
  EXPECT_EQ(32000, v);
  opus_int32 got = 0;
  opus_encoder_ctl(reinterpret_cast<cir_node_opus_encoder_t*>(enc)->enc, OPUS_GET_BITRATE(&got));
  EXPECT_EQ(32000, got);
  EXPECT_EQ(CIR_OK, Ctrl(enc, CIR_NODE_OPUS_CTRL_APPLY_ALL));
  EXPECT_EQ(CIR_OK, Ctrl(enc, CIR_NODE_OPUS_CTRL_GET, static_cast<uint32_t>(CIR_NODE_OPUS_KEY_BITRATE), &v));
  EXPECT_EQ(24000, v);
  EXPECT_EQ(CIR_OK, Ctrl(enc, CIR_NODE_OPUS_CTRL_GET, static_cast<uint32_t>(CIR_NODE_OPUS_KEY_COMPLEXITY), &v));
  EXPECT_EQ(10, v);
  opus_encoder_ctl(reinterpret_cast<cir_node_opus_encoder_t*>(enc)->enc, OPUS_GET_BITRATE(&got));
  EXPECT_EQ(24000, got);
  EXPECT_TRUE(cap.HasPart("On apply all"));

  // Modify is visible at once and reaches the encoder with the converted value.
  EXPECT_EQ(CIR_OK, Ctrl(enc, CIR_NODE_OPUS_CTRL_MODIFY, static_cast<uint32_t>(CIR_NODE_OPUS_KEY_AUDIO_MODE), 1));
  EXPECT_TRUE(cap.Has("N.OPUS", "encoder control succeed. cmd(OPUS_SET_SIGNAL) param(3002)"));
  EXPECT_EQ(CIR_OK, Ctrl(enc, CIR_NODE_OPUS_CTRL_GET, static_cast<uint32_t>(CIR_NODE_OPUS_KEY_AUDIO_MODE), &v));
  EXPECT_EQ(1, v);
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE,
            Ctrl(enc, CIR_NODE_OPUS_CTRL_MODIFY, static_cast<uint32_t>(CIR_NODE_OPUS_KEY_AUDIO_MODE), 2));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(enc, CIR_NODE_OPUS_CTRL_MODIFY, 0x4010u, 1));
  EXPECT_TRUE(cap.Has("N.OPUS", "Failed to control. The control key(16400) does not supported"));

  cir_node_aud_tx_stat_t st{};
  bool ok = false;
  On([&] { ok = enc->def.ops.getstat(enc, &st); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(CIR_NODE_STAT_KIND_AUD_TX, st.kind);
  EXPECT_EQ(24000, st.rec.target_bitrate);
  EXPECT_EQ(1, st.rec.dtx);
}

TEST_F(OpusTest, FullBandLimitFollowsTheStreamRate) {
  struct Case {
    uint32_t bw;
    int32_t max_bandwidth;
    bool logged;
  } cases[] = {{CIR_AUDIO_BW_TYPE_WB, 2, true}, {CIR_AUDIO_BW_TYPE_FB, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bw);
    LogCapture cap;
    cir_module_t* enc = Make("opus_encoder");
    ASSERT_NE(nullptr, enc);
    ASSERT_TRUE(Open(enc, OpusAttr(c.bw, 1)));
    int32_t v = -1;
    EXPECT_EQ(CIR_OK, Ctrl(enc, CIR_NODE_OPUS_CTRL_GET, static_cast<uint32_t>(CIR_NODE_OPUS_KEY_MAX_BANDWIDTH), &v));
    EXPECT_EQ(c.max_bandwidth, v);
    EXPECT_EQ(c.logged, cap.Has("N.OPUS", "opus_encoder_open FB is not supported in sampling_rate(16000)"));
    EXPECT_EQ(c.logged,
              cap.Has("N.OPUS", "max_bandwidth(0=NB, 1=MB, 2=WB, 3=SWB, 4=FB) has been changed(4 -> 2)"));
    EXPECT_FALSE(cap.HasPart("is different")) << "the encoder took every setting";
  }
}

TEST_F(OpusTest, EncoderRefusesShortPayloadsAndMarksDtx) {
  cir_module_t* enc = Make("opus_encoder");
  ASSERT_NE(nullptr, enc);
  ASSERT_TRUE(Open(enc, OpusAttr(CIR_AUDIO_BW_TYPE_FB, 2)));
  // 20 ms of mono for a stereo stream is too short (mend: never read past it).
  cir_frame_t* shortf = PcmFrame(std::vector<float>(960, 0.1f), 48000, 1);
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Feed(enc, shortf));
  EXPECT_TRUE(out_.empty());

  // Two seconds of digital silence: every frame SILENCE; once in DTX the
  // 1-byte packets are no-data and not SID, longer ones SID and counted.
  Encode(enc, std::vector<float>(2 * 96000, 0.f), 48000, 2);
  ASSERT_EQ(100u, out_.size());
  uint32_t sids = 0, no_data = 0;
  for (const Out& o : out_) {
    EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SIGNAL_TYPE_SILENCE), o.sig);
    EXPECT_TRUE(o.flags_written);
    if (o.payload.size() <= 1) {
      EXPECT_TRUE(o.no_data);
      EXPECT_FALSE(o.sid);
      ++no_data;
    }
    sids += o.sid;
    if (o.sid) {
      EXPECT_GT(o.payload.size(), 1u);
    }
  }
  EXPECT_GT(no_data, 50u);
  EXPECT_GT(sids, 0u);
  cir_node_aud_tx_stat_t st{};
  On([&] { enc->def.ops.getstat(enc, &st); });
  EXPECT_EQ(static_cast<int32_t>(sids), st.rec.sid_count);
}

TEST_F(OpusTest, ClassifiesCodedFrames) {
  const uint32_t rate = 48000;
  // 0.7 s each: libopus's voice detector takes a stationary signal for
  // background after about 0.8 s.
  std::vector<float> saw(rate * 7 / 10), noise(rate * 7 / 10);
  for (size_t i = 0; i < saw.size(); ++i)
    saw[i] = 0.3f * static_cast<float>(2.0 * std::fmod(200.0 * static_cast<double>(i) / rate, 1.0) - 1.0);
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  const float amp = 0.1f * std::sqrt(3.f);  // RMS -20 dBFS
  for (float& v : noise) v = amp * u(gen);
  std::vector<float> saw_stereo(saw.size() * 2);
  for (size_t i = 0; i < saw.size(); ++i) saw_stereo[2 * i] = saw_stereo[2 * i + 1] = saw[i];

  struct Case {
    const char* what;
    const std::vector<float>* pcm;
    uint32_t ch;
    uint32_t sig;
  } cases[] = {
      {"200 Hz sawtooth", &saw, 1, CIR_AUDIO_SIGNAL_TYPE_VOICED},
      {"200 Hz sawtooth, stereo", &saw_stereo, 2, CIR_AUDIO_SIGNAL_TYPE_VOICED},
      {"white noise at -20 dBFS", &noise, 1, CIR_AUDIO_SIGNAL_TYPE_UNVOICED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out_.clear();
    cir_module_t* enc = Make("opus_encoder");
    ASSERT_NE(nullptr, enc);
    ASSERT_TRUE(Open(enc, OpusAttr(CIR_AUDIO_BW_TYPE_FB, c.ch)));
    Encode(enc, *c.pcm, rate, c.ch);
    ASSERT_EQ(35u, out_.size());
    EXPECT_GE(Share(5, c.sig), 0.8) << "after the first 100 ms";
  }
}

TEST(OpusExtClassify, PacketTable) {
  // A CELT-only packet from a restricted low-delay encoder.
  int err = 0;
  OpusEncoder* celt = opus_encoder_create(48000, 1, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
  ASSERT_NE(nullptr, celt);
  std::vector<float> tone(960);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000);
  uint8_t pkt[1276];
  const int n = opus_encode_float(celt, tone.data(), 960, pkt, sizeof(pkt));
  opus_encoder_destroy(celt);
  ASSERT_GT(n, 1);
  ASSERT_GE(pkt[0] >> 3, 16) << "CELT-only configuration";

  const uint8_t one[] = {0x08};
  const uint8_t empty_frame[] = {0x0A, 0x00, 0x12, 0x34};  // code 2, first frame empty
  const uint8_t bad_code3[] = {0x0B, 0x00};  // frame count 0 is invalid
  const uint8_t code1_odd[] = {0x09, 0x11};  // two equal frames need an even length
  struct Case {
    const char* what;
    const uint8_t* p;
    size_t len;
    int32_t cls;
  } cases[] = {
      {"null", nullptr, 0, CIR_OPUS_FRAME_CLASS_SILENCE},
      {"one byte", one, 1, CIR_OPUS_FRAME_CLASS_SILENCE},
      {"empty first frame", empty_frame, sizeof(empty_frame), CIR_OPUS_FRAME_CLASS_SILENCE},
      {"CELT-only", pkt, static_cast<size_t>(n), CIR_OPUS_FRAME_CLASS_VOICED_CELT},
      {"code 3 without frames", bad_code3, sizeof(bad_code3), CIR_OPUS_FRAME_CLASS_INVALID},
      {"code 1 of odd length", code1_odd, sizeof(code1_odd), CIR_OPUS_FRAME_CLASS_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.cls, cir_opus_ext_classify_packet(c.p, c.len));
  }
}

TEST_F(OpusTest, DecoderSilenceStateAndBandwidthEvents) {
  LogCapture cap;
  BwEvents events;
  osm_evtq_regist_int(evtq_, nullptr, CIR_EVENT_AUDIO_BW_CHANGED, BwEvents::Listener, &events, nullptr);
  cir_module_t* dec = Make("opus_decoder");
  ASSERT_NE(nullptr, dec);
  ASSERT_TRUE(Open(dec, OpusAttr(CIR_AUDIO_BW_TYPE_WB, 1)));
  auto* n = reinterpret_cast<cir_node_opus_decoder_t*>(dec);

  // A narrowband TOC (SILK NB 20 ms, empty frame) reports WB, first packet raises the event.
  EXPECT_EQ(CIR_OK, Feed(dec, PacketFrame({0x08}, 1)));
  ASSERT_EQ(1u, events.got.size());
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_BW_TYPE_WB), events.got[0]);
  EXPECT_TRUE(cap.Has("N.OPUS", std::string("Decoder's bandwidth has been changed(") +
                                    cir_audio_bw_type_to_str(CIR_AUDIO_BW_TYPE_NONE) + " -> " +
                                    cir_audio_bw_type_to_str(CIR_AUDIO_BW_TYPE_WB) + ")"));
  EXPECT_TRUE(n->silence) << "received SID";
  EXPECT_EQ(320u, out_.back().format.samples_per_ch);
  // Empty payloads conceal one block and leave the state.
  EXPECT_EQ(CIR_OK, Feed(dec, PacketFrame({})));
  EXPECT_TRUE(n->silence);
  EXPECT_EQ(320u * 4, out_.back().payload.size());
  EXPECT_EQ(1u, events.got.size()) << "empty packets report nothing";
  // The next non-empty frame without indication clears it; same band, no event.
  EXPECT_EQ(CIR_OK, Feed(dec, PacketFrame({0x48})));  // WB SILK, empty frame
  EXPECT_FALSE(n->silence);
  EXPECT_EQ(1u, events.got.size());
  // A full-band CELT TOC changes the band.
  EXPECT_EQ(CIR_OK, Feed(dec, PacketFrame({0xF8})));
  ASSERT_EQ(2u, events.got.size());
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_BW_TYPE_FB), events.got[1]);
  // A broken packet is a decode error; nothing passed on.
  const size_t before = out_.size();
  EXPECT_EQ(CIR_ERROR, Feed(dec, PacketFrame({0x0B, 0x00})));
  EXPECT_EQ(before, out_.size());
  EXPECT_TRUE(cap.Has("N.OPUS", "failed to decode frame len[2/2]"));
  // Reset clears the silence state and keeps the band.
  EXPECT_EQ(CIR_OK, Feed(dec, PacketFrame({0x08}, 1)));
  bool ok = false;
  On([&] { ok = dec->def.ops.reset(dec, false); });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(n->silence);
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_BW_TYPE_WB), n->rx_bw);
  osm_evtq_unregist_int(evtq_, nullptr, CIR_EVENT_AUDIO_BW_CHANGED, BwEvents::Listener);
}

TEST_F(OpusTest, DecoderNeedsFloatAndPcmNodesPassSamples) {
  LogCapture cap;
  cir_module_t* dec = Make("opus_decoder");
  ASSERT_NE(nullptr, dec);
  cir_media_attr_t a = OpusAttr(CIR_AUDIO_BW_TYPE_FB, 1);
  a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_SHORT;
  EXPECT_FALSE(Open(dec, a, false));
  EXPECT_TRUE(cap.HasPart("Not implemented"));

  cir_module_t* pcm_enc = Make("pcm_encoder");
  cir_module_t* pcm_dec = Make("pcm_decoder");
  ASSERT_NE(nullptr, pcm_enc);
  ASSERT_NE(nullptr, pcm_dec);
  auto marked = [&] {
    cir_frame_t* f = PcmFrame(std::vector<float>(320, 0.25f), 16000, 1);
    cir_audio_frame_set_no_data(f, 1);
    cir_audio_frame_set_silence_indication(f, 1);
    return f;
  };
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Feed(pcm_enc, marked())) << "not started";
  ASSERT_TRUE(Open(pcm_enc, nodetest::Attr(CIR_AUDIO_BW_TYPE_WB, 1)));
  EXPECT_EQ(CIR_OK, Feed(pcm_enc, marked()));
  ASSERT_EQ(1u, out_.size());
  EXPECT_FALSE(out_[0].no_data);
  EXPECT_FALSE(out_[0].sid);
  On([&] { pcm_enc->status = CIR_MOD_STATUS_PAUSED; });
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Feed(pcm_enc, marked())) << "paused";
  On([&] { pcm_enc->status = CIR_MOD_STATUS_STARTED; });
  EXPECT_EQ(CIR_OK, Feed(pcm_dec, marked()));
  ASSERT_GE(out_.size(), 2u);
  EXPECT_TRUE(out_.back().no_data) << "the decoder passes frames unchanged";
  EXPECT_EQ(320u * 4, out_.back().payload.size());
}

// What the soft clip must keep: the frame inside the ceiling bit for bit,
// every bent sample's sign and order, and no step where a bend runs over a
// frame boundary.
TEST(OpusExtSoftClip, BendsOnlyWhatPassesTheCeiling) {
  const float c = kCirOpusExtClipCeiling;
  float mem[kCirOpusExtClipChannels] = {};
  std::vector<float> inside = {0.f, 0.5f, -0.99f, c, -c, 0.25f};
  const std::vector<float> kept = inside;
  cir_opus_ext_soft_clip(inside.data(), static_cast<int>(inside.size()), 1, mem);
  EXPECT_TRUE(inside == kept) << "inside the ceiling: untouched";
  EXPECT_EQ(0.f, mem[0]);

  // One half-sine hump of peak 1.5 over two frames of 48 samples.
  std::vector<float> hump(96);
  for (size_t i = 0; i < hump.size(); ++i) hump[i] = 1.5f * static_cast<float>(std::sin(M_PI * (i + 0.5) / 96.0));
  std::vector<float> bent = hump;
  cir_opus_ext_soft_clip(bent.data(), 48, 1, mem);
  EXPECT_NE(0.f, mem[0]) << "the bend carries into the next frame";
  cir_opus_ext_soft_clip(bent.data() + 48, 48, 1, mem);
  float step_in = 0, step_out = 0;
  for (size_t i = 0; i < bent.size(); ++i) {
    EXPECT_GT(bent[i], 0.f) << i;
    EXPECT_LE(bent[i], c) << i;
    if (i > 0) {
      EXPECT_EQ(hump[i] > hump[i - 1], bent[i] > bent[i - 1]) << "order kept at " << i;
      step_in = std::max(step_in, std::fabs(hump[i] - hump[i - 1]));
      step_out = std::max(step_out, std::fabs(bent[i] - bent[i - 1]));
    }
  }
  EXPECT_LE(std::fabs(bent[48] - bent[47]), step_in) << "no step at the frame boundary";
  EXPECT_LE(step_out, step_in);

  // Stereo: each channel bends on its own.
  float mem2[kCirOpusExtClipChannels] = {};
  std::vector<float> lr = {1.8f, 0.1f, -1.2f, 0.2f, 0.3f, 0.3f};
  const float right[] = {0.1f, 0.2f, 0.3f};
  cir_opus_ext_soft_clip(lr.data(), 3, 2, mem2);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_LE(std::fabs(lr[2 * i]), c);
    EXPECT_NEAR(right[i], lr[2 * i + 1], 1e-6f) << "right channel";
  }
  EXPECT_LT(lr[2], 0.f) << "sign kept";
  // Bad arguments change nothing.
  std::vector<float> loud = {1.5f, -1.5f};
  float mem3[kCirOpusExtClipChannels] = {};
  cir_opus_ext_soft_clip(loud.data(), 1, 3, mem3);
  cir_opus_ext_soft_clip(loud.data(), 0, 1, mem3);
  cir_opus_ext_soft_clip(loud.data(), 2, 1, nullptr);
  EXPECT_EQ(1.5f, loud[0]);
  EXPECT_EQ(-1.5f, loud[1]);
}

// Speech at full scale through the node's encoder, one packet in six lost:
// libopus's float decode of the same packets passes full scale (the clamp
// downstream would cut it), the node's output stays under the ceiling and
// keeps the waveform.
TEST_F(OpusTest, DecoderKeepsOvershootUnderFullScale) {
  std::vector<float> speech = SpeechFloat(48000, 6.0);
  ASSERT_GE(speech.size(), 288000u) << "espeak-ng speech";
  speech.resize(288000);
  float peak = 0;
  for (float v : speech) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.f);
  for (float& v : speech) v /= peak;
  cir_module_t* enc = Make("opus_encoder");
  cir_module_t* dec = Make("opus_decoder");
  ASSERT_NE(nullptr, enc);
  ASSERT_NE(nullptr, dec);
  ASSERT_TRUE(Open(enc, OpusAttr(CIR_AUDIO_BW_TYPE_FB, 1)));
  ASSERT_TRUE(Open(dec, OpusAttr(CIR_AUDIO_BW_TYPE_FB, 1)));
  Encode(enc, speech, 48000, 1);
  ASSERT_EQ(300u, out_.size());
  std::vector<Out> packets = out_;
  out_.clear();
  for (size_t i = 5; i < packets.size(); i += 6) packets[i].payload.clear();

  std::vector<float> decoded, reference;
  DecodeBesideLibopus(dec, packets, &decoded, &reference);
  if (HasFatalFailure()) return;
  ASSERT_EQ(reference.size(), decoded.size());
  size_t over = 0;
  float out_peak = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    over += std::fabs(reference[i]) > 1.f;
    out_peak = std::max(out_peak, std::fabs(decoded[i]));
  }
  ASSERT_GT(over, 0u) << "the fixture makes libopus overshoot";
  EXPECT_LE(out_peak, kCirOpusExtClipCeiling);
  EXPECT_GT(Correlation(reference.data(), decoded.data(), reference.size()), 0.999);
}

}  // namespace
