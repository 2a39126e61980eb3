// TQA2: Opus frames made with libopus (SILK, hybrid and CELT, mono and
// stereo, DTX, no-data and silence-indication frames) packed at ptime 20 to
// 120 and depacked decode to exactly the PCM of the original frames; the
// payload layouts, the voice flag of every first byte against an
// independent model of the range decoder's first bit, the emission rules,
// and refused payloads.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/transport/cir_adio_tqa2.h"
#include "media/transport/cir_adio_tqa2_int.h"
#include "media/transport/cir_opus_rdec.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Packed {
  Bytes payload;
  int64_t xts;
  uint32_t frames;
  uint8_t sid;
  uint32_t sig;
};

class Tqa2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    zone_ = cir_frame_zone_create(nullptr, "tqa2_zone", 3, 0, 4);
    ASSERT_NE(nullptr, zone_);
  }
  void TearDown() override {
    cir_adio_packetizer_release(pk_);
    osm_obj_release_default(zone_);
  }
  static void OnPacked(void* user, cir_frame_t* packed, cir_frame_t**, uint32_t count) {
    auto* t = static_cast<Tqa2Test*>(user);
    const uint8_t* p = cir_frame_get_payload(packed);
    Packed r{Bytes(p, p + cir_frame_get_payload_len(packed)), packed->desc.rtp_desc.xts, count, 0, 0};
    cir_audio_frame_get_silence_indication(packed, &r.sid);
    cir_audio_frame_get_signal_type(packed, &r.sig);
    t->packed_.push_back(r);
  }
  void MakePacketizer(uint32_t ptime) {
    pk_ = cir_adio_packetizer_tqa2_create(zone_, 48000, ptime, &Tqa2Test::OnPacked, this);
    ASSERT_NE(nullptr, pk_);
  }
  // One encoded frame with its audio fields.
  cir_frame_t* Frame(const Bytes& opus, bool voiced, uint8_t sid = 0, uint8_t nodata = 0) {
    cir_frame_t* f = cir_audio_frame_create(zone_, 1600, 48000, 1, 960, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", __LINE__);
    if (!opus.empty()) memcpy(cir_frame_get_payload(f), opus.data(), opus.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(opus.size()));
    cir_audio_frame_set_signal_type(f, voiced ? CIR_AUDIO_SIGNAL_TYPE_VOICED : CIR_AUDIO_SIGNAL_TYPE_SILENCE);
    cir_audio_frame_set_silence_indication(f, sid);
    cir_audio_frame_set_chunk_id(f, 5);
    cir_audio_frame_set_no_data(f, nodata);
    cir_audio_frame_set_audio_processed_level(f, -30.0f);
    cir_audio_frame_set_high_prio(f, 0);
    return f;
  }
  bool Add(const Bytes& opus, bool voiced, uint8_t sid = 0, uint8_t nodata = 0) {
    cir_frame_t* f = Frame(opus, voiced, sid, nodata);
    const bool ok = cir_adio_packetizer_add_frame(pk_, f);
    cir_frame_release(f, nullptr, "test");
    return ok;
  }
  // Depacks a payload (marker as given); the frames' one-frame packets,
  // timestamps, voice flags and markers. False when refused.
  struct Out {
    std::vector<Bytes> pkts;
    std::vector<int64_t> xts;
    std::vector<uint32_t> sig;
    std::vector<uint8_t> marker;
  };
  bool Depack(const Bytes& payload, int64_t xts, Out* out, uint8_t marker = 0) {
    cir_adio_depacketizer_t* dpk = cir_adio_depacketizer_tqa2_create(zone_, 48000, nullptr);
    cir_frame_t* f = cir_audio_frame_create(zone_, 1600, 48000, 1, 960, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", __LINE__);
    if (!payload.empty()) memcpy(cir_frame_get_payload(f), payload.data(), payload.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(payload.size()));
    cir_audio_frame_set_silence_indication(f, 0);
    cir_audio_frame_set_chunk_id(f, 5);
    f->desc.rtp_desc.xts = xts;
    f->desc.rtp_desc.marker = marker;
    osm_array_t* arr = osm_array_create(nullptr);
    const bool ok = cir_adio_depacketizer_depack_frame(dpk, f, arr);
    for (uint64_t i = 0; i < osm_array_get_count(arr); ++i) {
      auto* o = static_cast<cir_frame_t*>(osm_array_obj_get(arr, static_cast<int32_t>(i)));
      const uint8_t* p = cir_frame_get_payload(o);
      out->pkts.emplace_back(p, p + cir_frame_get_payload_len(o));
      out->xts.push_back(o->desc.rtp_desc.xts);
      uint32_t s = 0;
      cir_audio_frame_get_signal_type(o, &s);
      out->sig.push_back(s);
      out->marker.push_back(o->desc.rtp_desc.marker);
    }
    osm_array_release(arr);
    cir_frame_release(f, nullptr, "test");
    cir_adio_depacketizer_release(dpk);
    return ok;
  }

  cir_frame_zone_t* zone_ = nullptr;
  cir_adio_packetizer_t* pk_ = nullptr;
  std::vector<Packed> packed_;
};

// ---- libopus round trip --------------------------------------------------------

struct OpusCase {
  const char* name;
  int application, bandwidth, bitrate, channels;
  bool dtx;
  int32_t mode;
};

// 20 ms of a voiced-like signal (two tones with noise), or digital silence.
std::vector<int16_t> Pcm(int idx, int channels, bool silent, std::mt19937* rng) {
  std::vector<int16_t> v(960 * channels);
  if (silent) return v;
  std::normal_distribution<double> noise(0, 300);
  for (int i = 0; i < 960; ++i) {
    const double t = (idx * 960 + i) / 48000.0;
    const double s = 6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1330 * t) + noise(*rng);
    for (int c = 0; c < channels; ++c) v[i * channels + c] = static_cast<int16_t>(s * (c ? 0.7 : 1.0));
  }
  return v;
}

TEST_F(Tqa2Test, LibopusFramesSurvivePackingAtEveryPtime) {
  const OpusCase cases[] = {
      {"silk_mono", OPUS_APPLICATION_VOIP, OPUS_BANDWIDTH_WIDEBAND, 16000, 1, false, CIR_OPUS_MODE_SILK_ONLY},
      {"silk_stereo_dtx", OPUS_APPLICATION_VOIP, OPUS_BANDWIDTH_WIDEBAND, 24000, 2, true, CIR_OPUS_MODE_SILK_ONLY},
      {"hybrid_mono", OPUS_APPLICATION_VOIP, OPUS_BANDWIDTH_FULLBAND, 32000, 1, false, CIR_OPUS_MODE_HYBRID},
      {"hybrid_stereo", OPUS_APPLICATION_VOIP, OPUS_BANDWIDTH_SUPERWIDEBAND, 40000, 2, false, CIR_OPUS_MODE_HYBRID},
      {"celt_mono", OPUS_APPLICATION_RESTRICTED_LOWDELAY, OPUS_BANDWIDTH_FULLBAND, 64000, 1, false,
       CIR_OPUS_MODE_CELT_ONLY},
      {"celt_stereo_dtx", OPUS_APPLICATION_RESTRICTED_LOWDELAY, OPUS_BANDWIDTH_FULLBAND, 96000, 2, true,
       CIR_OPUS_MODE_CELT_ONLY},
  };
  for (const OpusCase& oc : cases) {
    for (uint32_t ptime = 20; ptime <= 120; ptime += 20) {
      SCOPED_TRACE(std::string(oc.name) + " ptime " + std::to_string(ptime));
      std::mt19937 rng(ptime);
      int err = 0;
      OpusEncoder* enc = opus_encoder_create(48000, oc.channels, oc.application, &err);
      ASSERT_EQ(OPUS_OK, err);
      opus_encoder_ctl(enc, OPUS_SET_BITRATE(oc.bitrate));
      opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(oc.bandwidth));
      opus_encoder_ctl(enc, OPUS_SET_DTX(oc.dtx ? 1 : 0));
      packed_.clear();
      cir_adio_packetizer_release(pk_);
      MakePacketizer(ptime);
      std::vector<Bytes> sent;
      std::vector<bool> voiced;
      int mode_hits = 0;
      for (int i = 0; i < 40; ++i) {
        // A pause in the middle; a no-data frame at 17 and a silence
        // indication at 29 each close the packet early.
        const bool silent = i >= 20 && i < 30;
        if (i == 17) {
          ASSERT_TRUE(Add({}, false, 0, 1));
        }
        const std::vector<int16_t> pcm = Pcm(i, oc.channels, silent, &rng);
        uint8_t buf[1500];
        const int n = opus_encode(enc, pcm.data(), 960, buf, sizeof(buf));
        ASSERT_GT(n, 0);
        mode_hits += cir_opus_toc_mode(buf[0] & 0xF8) == oc.mode;
        sent.emplace_back(buf, buf + n);
        voiced.push_back(!silent);
        ASSERT_TRUE(Add(sent.back(), !silent, i == 29 ? 1 : 0));
      }
      ASSERT_TRUE(Add({}, false, 0, 1));  // flushes the rest
      EXPECT_GE(mode_hits, 20) << "encoder did not give the wanted mode";
      opus_encoder_destroy(enc);

      // Depack everything, then decode both streams.
      std::vector<Bytes> got;
      std::vector<int64_t> xts;
      size_t pos = 0;
      for (const Packed& p : packed_) {
        EXPECT_LE(p.frames, ptime / 20);
        Out o;
        ASSERT_TRUE(Depack(p.payload, p.xts, &o));
        ASSERT_EQ(p.frames, o.pkts.size());
        for (size_t k = 0; k < o.pkts.size(); ++k, ++pos) {
          got.push_back(o.pkts[k]);
          xts.push_back(o.xts[k]);
          // The voice flag is carried for CELT frames, read from the
          // frame itself otherwise; SILK/hybrid frames of the tone are voiced.
          if (oc.mode == CIR_OPUS_MODE_CELT_ONLY || p.frames == 1) {
            EXPECT_EQ(voiced[pos] ? CIR_AUDIO_SIGNAL_TYPE_VOICED : CIR_AUDIO_SIGNAL_TYPE_SILENCE, o.sig[k]) << pos;
          }
        }
      }
      ASSERT_EQ(sent.size(), got.size());
      for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], got[i]) << "frame " << i;
      // Timestamps step by 960; the no-data frame at 17 left a gap of one.
      for (size_t i = 1; i < xts.size(); ++i) EXPECT_EQ(i == 17 ? 1920 : 960, xts[i] - xts[i - 1]) << i;

      OpusDecoder* da = opus_decoder_create(48000, oc.channels, &err);
      OpusDecoder* db = opus_decoder_create(48000, oc.channels, &err);
      std::vector<int16_t> a(5760 * oc.channels), b(5760 * oc.channels);
      for (size_t i = 0; i < sent.size(); ++i) {
        const int na = opus_decode(da, sent[i].data(), static_cast<opus_int32>(sent[i].size()), a.data(), 5760, 0);
        const int nb = opus_decode(db, got[i].data(), static_cast<opus_int32>(got[i].size()), b.data(), 5760, 0);
        ASSERT_EQ(960, na);
        ASSERT_EQ(na, nb);
        ASSERT_EQ(0, memcmp(a.data(), b.data(), na * oc.channels * sizeof(int16_t))) << "frame " << i;
      }
      opus_decoder_destroy(da);
      opus_decoder_destroy(db);
    }
  }
}

// ---- the first VAD bit ------------------------------------------------------------

// Independent model of the first bit: after initialisation and normalisation
// (RFC 6716 4.1.1) the decoder holds rng = 2^31 and val = 2^31 - 1 - X, X
// the first 31 bits of the frame; a bit of log-probability 1 is 1 exactly
// when val < rng / 2.
int ModelFirstBit(const Bytes& b) {
  uint64_t x = 0;
  for (int i = 0; i < 4; ++i) x = (x << 8) | (i < static_cast<int>(b.size()) ? b[i] : 0);
  x >>= 1;  // the first 31 bits
  const uint64_t val = (1ull << 31) - 1 - x;
  return val < (1ull << 30) ? 1 : 0;
}

TEST_F(Tqa2Test, VoiceFlagOfEveryFirstByteMatchesTheRangeDecoderModel) {
  const uint8_t silk = 0x08, hybrid = 0x68, celt = 0xF8;
  for (int v = 0; v < 256; ++v) {
    const Bytes frame = {static_cast<uint8_t>(v), 0x5A, 0xC3, 0x11};
    // A multi-frame payload: SILK, hybrid, CELT (voice flag 0) with this frame's bytes.
    const cir_adio_tqa2_frame_t recs[3] = {{silk, 0, frame.data(), 1, 4},
                                           {hybrid, 1, frame.data(), 1, 4},
                                           {celt, 0, frame.data(), 0, 4}};
    uint8_t out[64];
    const int n = _cir_adio_tqa2_encode(recs, 3, out, sizeof(out));
    ASSERT_GT(n, 0);
    cir_adio_tqa2_frame_t got[CIR_TQA2_MAX_FRAMES];
    ASSERT_EQ(3, _cir_adio_tqa2_parse(out, static_cast<uint32_t>(n), got));
    EXPECT_EQ(ModelFirstBit(frame), got[0].voice) << v;
    EXPECT_EQ(ModelFirstBit(frame), got[1].voice) << v;
    EXPECT_EQ(0, got[2].voice);
  }
  uint8_t vad = 9;
  const uint8_t one = 0x80;
  EXPECT_FALSE(cir_opus_toc_first_vad(0xF8, &one, 1, &vad));  // CELT-only
  EXPECT_FALSE(cir_opus_toc_first_vad(0x09, &one, 1, &vad));  // a low bit set
  EXPECT_FALSE(cir_opus_toc_first_vad(0x08, &one, 0, &vad));
  EXPECT_EQ(-1, cir_opus_toc_mode(0x0A));
}

// The range decoder's symbol paths against hand-worked values: a uniform
// 1/2 table gives the same bit as bit_logp(1), and decode/update over ft = 2
// agrees with both.
TEST_F(Tqa2Test, RangeDecoderPathsAgree) {
  static const uint8_t kHalf[2] = {128, 0};
  std::mt19937 rng(7);
  for (int t = 0; t < 200; ++t) {
    uint8_t buf[8];
    for (uint8_t& b : buf) b = static_cast<uint8_t>(rng());
    cir_opus_rdec_t a, b, c;
    cir_opus_rdec_init(&a, buf, sizeof(buf));
    cir_opus_rdec_init(&b, buf, sizeof(buf));
    cir_opus_rdec_init(&c, buf, sizeof(buf));
    for (int k = 0; k < 20; ++k) {
      const int x = cir_opus_rdec_bit_logp(&a, 1);
      const int y = cir_opus_rdec_icdf(&b, kHalf, 8);  // symbol 1 has probability 1/2, like bit 1
      const uint32_t fs = cir_opus_rdec_decode(&c, 2);
      cir_opus_rdec_update(&c, fs, fs + 1, 2);
      ASSERT_EQ(x, y);
      ASSERT_EQ(a.val, b.val);
      ASSERT_EQ(a.rng, b.rng);
      // Both give the value's lower part of the range to the symbol 1.
      ASSERT_EQ(x, static_cast<int>(fs));
      ASSERT_EQ(a.val, c.val);
      ASSERT_EQ(a.rng, c.rng);
    }
  }
}

// ---- layouts and refusals --------------------------------------------------------

TEST_F(Tqa2Test, LayoutsOfThePayload) {
  const Bytes d = {1, 2, 3, 4, 5};
  const uint8_t A = 0x08, B = 0x10, C = 0xF8;
  struct Case {
    const char* name;
    std::vector<cir_adio_tqa2_frame_t> frames;
    Bytes head;  // expected bytes in front of the frame data
  } cases[] = {
      {"equal", {{A, 0, d.data(), 1, 3}, {A, 0, d.data(), 1, 3}, {A, 0, d.data(), 1, 3}}, {0x0B, 0x03}},
      {"AAB", {{A, 0, d.data(), 1, 3}, {A, 0, d.data(), 1, 3}, {B, 0, d.data(), 1, 3}}, {0x0A, 0x0A, 0x13, 0x03}},
      {"stereo differs", {{A, 1, d.data(), 1, 3}, {A, 0, d.data(), 1, 3}}, {0x0E, 0x0B, 0x02}},
      {"celt bitmap", {{A, 0, d.data(), 1, 3}, {C, 0, d.data(), 1, 3}, {C, 0, d.data(), 0, 3}}, {0x0A, 0xFB, 0x03, 0x80}},
      {"variable", {{A, 0, d.data(), 1, 2}, {A, 0, d.data(), 1, 5}, {A, 0, d.data(), 1, 1}}, {0x0B, 0x83, 2, 5}},
  };
  for (const Case& c : cases) {
    uint8_t out[64];
    const int n = _cir_adio_tqa2_encode(c.frames.data(), static_cast<uint32_t>(c.frames.size()), out, sizeof(out));
    ASSERT_GT(n, 0) << c.name;
    EXPECT_EQ(c.head, Bytes(out, out + c.head.size())) << c.name;
    cir_adio_tqa2_frame_t got[CIR_TQA2_MAX_FRAMES];
    ASSERT_EQ(static_cast<int>(c.frames.size()), _cir_adio_tqa2_parse(out, static_cast<uint32_t>(n), got)) << c.name;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(c.frames[i].cfg, got[i].cfg);
      EXPECT_EQ(c.frames[i].stereo, got[i].stereo);
      EXPECT_EQ(c.frames[i].len, got[i].len);
      EXPECT_EQ(0, memcmp(c.frames[i].data, got[i].data, got[i].len));
      if (c.frames[i].cfg == C) {
        EXPECT_EQ(c.frames[i].voice, got[i].voice);
      }
    }
  }
  // Opus frame-length coding of long frames: 300 = 252 + 0, then (300 - 252) / 4.
  Bytes big(1300, 0x33);
  const cir_adio_tqa2_frame_t two[2] = {{A, 0, big.data(), 1, 300}, {A, 0, big.data(), 1, 1275}};
  std::vector<uint8_t> out(2000);
  const int n = _cir_adio_tqa2_encode(two, 2, out.data(), static_cast<uint32_t>(out.size()));
  ASSERT_EQ(1 + 1 + 2 + 300 + 1275, n);
  EXPECT_EQ(252, out[2]);
  EXPECT_EQ(12, out[3]);
  cir_adio_tqa2_frame_t got[CIR_TQA2_MAX_FRAMES];
  ASSERT_EQ(2, _cir_adio_tqa2_parse(out.data(), static_cast<uint32_t>(n), got));
  EXPECT_EQ(300, got[0].len);
  EXPECT_EQ(1275, got[1].len);
  const cir_adio_tqa2_frame_t too_long[2] = {{A, 0, big.data(), 1, 1276}, {A, 0, big.data(), 1, 3}};
  EXPECT_EQ(-1, _cir_adio_tqa2_encode(too_long, 2, out.data(), static_cast<uint32_t>(out.size())));
  EXPECT_EQ(-1, _cir_adio_tqa2_encode(two, 2, out.data(), 100)) << "buffer too small";
}

TEST_F(Tqa2Test, BadPayloadsAreRefusedWithinTheirBytes) {
  LogCapture log(7);
  Bytes code2_run(60, 0x0A);  // code-2 TOC bytes without an end
  Bytes long_list(10, 0x0A);
  long_list.push_back(0x0B);
  long_list.push_back(0x03);  // 11 TOC entries, 3 frames
  long_list.resize(40, 0x55);
  struct Case {
    const char* name;
    Bytes payload;
    const char* log;
  } cases[] = {
      {"count 0", {0x0B, 0x00, 1, 2, 3}, nullptr},
      {"header past payload", {0x0B}, nullptr},
      {"toc run unterminated", code2_run, nullptr},
      {"more tocs than frames", long_list, nullptr},
      {"count above 48", {0x0B, 49, 1, 2}, "frame count(49) exceed maximum(48)"},
      {"reserved bit", {0x0B, 0x42, 1, 2}, "Reserved bit of frame count code is not supported(66)"},
      {"bitmap missing", {0xFB, 0x02}, nullptr},
      {"variable length past payload", {0x0B, 0x82, 9, 1, 2, 3}, "remain len(3) is not enough"},
      {"length coding cut short", {0x0B, 0x82, 253}, "len(1) is too short"},
      {"equal length too long", Bytes(2 + 1276, 0), nullptr},
      {"single too long", Bytes(1277, 0), nullptr},
      {"empty", {}, nullptr},
  };
  cases[9].payload[0] = 0x0B;
  cases[9].payload[1] = 0x01;
  for (const Case& c : cases) {
    // Each payload alone in a heap block of its exact size, for ASan.
    std::unique_ptr<uint8_t[]> p(new uint8_t[c.payload.size() + 1]);
    if (!c.payload.empty()) memcpy(p.get(), c.payload.data(), c.payload.size());
    cir_adio_tqa2_frame_t got[CIR_TQA2_MAX_FRAMES];
    EXPECT_EQ(-1, _cir_adio_tqa2_parse(c.payload.empty() ? nullptr : p.get(), static_cast<uint32_t>(c.payload.size()),
                                       got))
        << c.name;
    if (c.log) {
      EXPECT_TRUE(log.HasPart(c.log)) << c.name;
    }
    Out o;
    EXPECT_FALSE(Depack(c.payload, 0, &o)) << c.name;
    EXPECT_TRUE(o.pkts.empty());
  }
}

// ---- emission rules --------------------------------------------------------------

TEST_F(Tqa2Test, Ptime60EmissionAndMarkers) {
  MakePacketizer(60);
  const Bytes f = {0x08, 0x80, 0x11};  // SILK WB, first VAD bit 1
  ASSERT_TRUE(Add(f, true));
  ASSERT_TRUE(Add(f, true));
  EXPECT_TRUE(packed_.empty());
  ASSERT_TRUE(Add(f, true));
  ASSERT_EQ(1u, packed_.size()) << "the third frame emits";
  EXPECT_EQ(3u, packed_[0].frames);
  EXPECT_EQ(960, packed_[0].xts);
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SIGNAL_TYPE_VOICED), packed_[0].sig);

  ASSERT_TRUE(Add(f, true, 1));
  ASSERT_EQ(2u, packed_.size()) << "a silence indication emits at once";
  EXPECT_EQ(1u, packed_[1].frames);
  EXPECT_EQ(1, packed_[1].sid);
  EXPECT_EQ(4 * 960, packed_[1].xts);

  ASSERT_TRUE(Add(f, true));
  ASSERT_TRUE(Add({}, false, 0, 1));
  ASSERT_EQ(3u, packed_.size()) << "a no-data frame flushes";
  EXPECT_EQ(1u, packed_[2].frames);
  ASSERT_TRUE(Add({}, false, 0, 1));
  EXPECT_EQ(3u, packed_.size()) << "a no-data frame alone is never sent";
  ASSERT_TRUE(Add({}, false, 1, 1));
  ASSERT_EQ(4u, packed_.size());
  EXPECT_EQ(Bytes{0x00}, packed_[3].payload) << "a lone silence indication";

  // Marker on the first voiced frame of a marked packet only.
  const Bytes silent = {0x08, 0x00, 0x00};  // first VAD bit 0
  const cir_adio_tqa2_frame_t recs[3] = {
      {0x08, 0, silent.data() + 1, 0, 2}, {0x08, 0, f.data() + 1, 1, 2}, {0x08, 0, f.data() + 1, 1, 2}};
  uint8_t out[32];
  const int n = _cir_adio_tqa2_encode(recs, 3, out, sizeof(out));
  for (uint8_t marker : {0, 1}) {
    Out o;
    ASSERT_TRUE(Depack(Bytes(out, out + n), 96000, &o, marker));
    ASSERT_EQ(3u, o.pkts.size());
    EXPECT_EQ((std::vector<uint8_t>{0, marker, 0}), o.marker);
    EXPECT_EQ((std::vector<int64_t>{96000, 96960, 97920}), o.xts);
  }

  EXPECT_TRUE(cir_adio_packetizer_change_ptime(pk_, 120));
  EXPECT_FALSE(cir_adio_packetizer_change_ptime(pk_, 130));
  EXPECT_FALSE(cir_adio_packetizer_change_ptime(pk_, 0));
  EXPECT_FALSE(cir_adio_packetizer_add_frame(pk_, nullptr));
  EXPECT_EQ(nullptr, cir_adio_packetizer_tqa2_create(zone_, 48000, 980, nullptr, nullptr));
  EXPECT_EQ(nullptr, cir_adio_packetizer_tqa2_create(zone_, 16000, 20, nullptr, nullptr));
  // A frame without its audio fields is refused.
  cir_frame_t* bare = cir_audio_frame_create(zone_, 100, 48000, 1, 960, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", __LINE__);
  cir_frame_set_payload_len(bare, 3);
  EXPECT_FALSE(cir_adio_packetizer_add_frame(pk_, bare));
  cir_frame_release(bare, nullptr, "test");
}

TEST_F(Tqa2Test, PayloadHeaderByte) {
  uint8_t b = 0;
  EXPECT_EQ(1, cir_adio_tqa2_make_hdr(0x1A, 1, &b));
  EXPECT_EQ(0xA8, b);
  uint32_t cid = 0;
  uint8_t sid = 0;
  EXPECT_EQ(1, cir_adio_tqa2_parse_hdr(b, &cid, &sid));
  EXPECT_EQ(0xAu, cid);
  EXPECT_EQ(1, sid);
  EXPECT_EQ(1, cir_adio_tqa2_parse_hdr(0x70, nullptr, nullptr));
}

}  // namespace
