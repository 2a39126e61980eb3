// Gateway nodes: the audio packetizer's RFC 6464 element read back by tshark
// (through the real RTP encoder), the audio depacketizer's TOC check, level
// element and classification of real libopus packets, the video packetizer's
// VP8 and H.264 packets read by tshark's dissectors and rebuilt into streams
// that ffmpeg decodes picture for picture, the orientation element, and the
// own flavour over MXTP through the packetizer and back through the
// depacketizer.
#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codecs/rvk_pd.h"
#include "media/nodes/cir_node_q2w_aud_pack_int.h"
#include "media/nodes/cir_node_vid_pack_int.h"
#include "media/nodes/tests/cir_node_test_util.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/transport/cir_vid_depack.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodetest::NodeEnv;

constexpr uint32_t kSsrc = 0x1A2B3C4D;

struct Out {
  std::vector<uint8_t> pkt;
  std::vector<uint8_t> payload;
  cir_frame_desc_t desc{};
};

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

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> v;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    v.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return v;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> v;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return v;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  fclose(f);
  return v;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& v) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(v.data(), 1, v.size(), f) == v.size();
  return fclose(f) == 0 && ok;
}

class GwNodeTest : public NodeEnv {
 protected:
  void SetUp() override {
    NodeEnv::SetUp();
    attach_sink_ = false;
    capture_ = cir_target_create("capture", this, &GwNodeTest::Take, nullptr);
    ASSERT_NE(nullptr, capture_);
  }
  void TearDown() override {
    NodeEnv::TearDown();
    cir_target_release(capture_);
    for (const std::string& p : files_) unlink(p.c_str());
  }
  static int32_t Take(void* user, const cir_origin_t*, cir_frame_t* f) {
    Out o;
    o.pkt.assign(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
    o.payload.assign(cir_frame_get_payload(f), cir_frame_get_payload(f) + cir_frame_get_payload_len(f));
    o.desc = *cir_frame_get_desc(f);
    o.desc.signal_pack = nullptr;
    static_cast<GwNodeTest*>(user)->out_.push_back(o);
    return CIR_OK;
  }
  std::string Temp(const std::string& name) {
    files_.push_back(::testing::TempDir() + "/gw_" + std::to_string(getpid()) + "_" + name);
    return files_.back();
  }
  // A node (with its output captured, or chained into `next`).
  cir_module_t* Make(const char* name, void* arg = nullptr, cir_module_t* next = nullptr) {
    cir_module_t* m = Node(name, arg);
    if (!m) return nullptr;
    if (next)
      cir_unit_attach_target(&m->unit, &next->unit.iface);
    else
      cir_unit_attach_target(&m->unit, capture_);
    return m;
  }
  bool Open(cir_module_t* m, cir_media_attr_t a) {
    bool ok = false;
    On([&] { ok = cir_module_open(m, &a) && cir_module_start(m); });
    return ok;
  }
  static cir_media_attr_t AudioAttr() {
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = CIR_MEDIA_TYPE_AUDIO;
    a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_OPUS;
    a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
    a.u.audio.channels = 1;
    a.rtp.enabled = 1;
    a.rtp.pt = 111;
    a.rtp.clock_rate = 48000;
    return a;
  }
  static cir_media_attr_t VideoAttr(uint32_t codec, uint32_t media_type = CIR_MEDIA_TYPE_VIDEO) {
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = media_type;
    a.u.video.codec_type = codec;
    a.rtp.enabled = 1;
    a.rtp.pt = 100;
    a.rtp.clock_rate = 90000;
    return a;
  }
  cir_frame_t* Bytes(uint32_t media_type, const std::vector<uint8_t>& b) {
    cir_frame_t* f = cir_frame_create(zone_, media_type, 1500, "test");
    if (!b.empty()) memcpy(cir_frame_get_payload(f), b.data(), b.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(b.size()));
    f->desc.ssrc = kSsrc;
    return f;
  }
  int32_t Feed(cir_module_t* m, cir_frame_t* f) {
    const int32_t r = Run(m, f);
    cir_frame_release(f, nullptr, "test");
    return r;
  }
  osm_ova_t* IntPack(std::initializer_list<int32_t> v) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "init");
    for (int32_t x : v) osm_ova_put(p, x);
    after_.push_back([p] { osm_ova_release(p); });
    return p;
  }
  std::vector<std::string> Tshark(const cir_test::PcapFile& pcap, const std::string& extra,
                                  const std::vector<std::string>& fields) {
    std::string cmd = "tshark -n -r '" + pcap.path() + "' -d udp.port==5004,rtp " + extra +
                      " -T fields -E separator='|' -E occurrence=a -E aggregator=,";
    for (const auto& f : fields) cmd += " -e " + f;
    return SplitLines(Shell(cmd + " 2>/dev/null"));
  }

  cir_target_t* capture_ = nullptr;
  std::vector<Out> out_;
  std::vector<std::string> files_;
};

// ---- gateway audio -----------------------------------------------------------------

TEST_F(GwNodeTest, AudioLevelElementReadByTshark) {
  ASSERT_TRUE(cir_test::HaveTshark());
  cir_module_t* enc = Make("rtp_encoder");
  cir_module_t* pack = Make("q2w_aud_pack", nullptr, enc);
  ASSERT_NE(nullptr, pack);
  ASSERT_TRUE(Open(enc, AudioAttr()));
  ASSERT_TRUE(Open(pack, AudioAttr()));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(pack, CIR_NODE_GW_AUD_CTRL_ENABLE_ALI, 0u));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(pack, CIR_NODE_GW_AUD_CTRL_ENABLE_ALI, 256u));
  ASSERT_EQ(CIR_OK, Ctrl(pack, CIR_NODE_GW_AUD_CTRL_ENABLE_ALI, 9u));
  struct Case {
    bool has_level;
    float level;
    uint32_t signal;  // 99: not set
    uint8_t byte;
  } cases[] = {
      {true, -30.4f, CIR_AUDIO_SIGNAL_TYPE_VOICED, 0x9E},
      {true, -30.6f, CIR_AUDIO_SIGNAL_TYPE_VOICED, 0x9F},
      {false, 0, CIR_AUDIO_SIGNAL_TYPE_UNVOICED, 0xFF},
      {false, 0, 99, 0x7F},
      {true, 2.f, CIR_AUDIO_SIGNAL_TYPE_VOICED, 0x80},  // above 0 dB: 0, not a wrapped 127
      {true, -200.f, CIR_AUDIO_SIGNAL_TYPE_SILENCE, 0x7F},
  };
  for (const Case& c : cases) {
    cir_frame_t* f = Bytes(CIR_MEDIA_TYPE_AUDIO, {0xF8, 1, 2, 3});
    f->desc.format |= CIR_FRAME_FMT_AUDIO;
    if (c.has_level) cir_audio_frame_set_audio_processed_level(f, c.level);
    if (c.signal != 99) cir_audio_frame_set_signal_type(f, c.signal);
    f->desc.rtp_desc.xseq = 1234;
    ASSERT_EQ(CIR_OK, Feed(pack, f));
  }
  ASSERT_EQ(std::size(cases), out_.size());
  cir_test::PcapFile pcap;
  for (const Out& o : out_) pcap.Add(o.pkt, cir_test::kRtpPort);
  ASSERT_TRUE(pcap.Flush());
  const auto lines =
      Tshark(pcap, "", {"rtp.ext.profile", "rtp.ext.rfc5285.id", "rtp.ext.rfc5285.len", "rtp.ext.rfc5285.data"});
  ASSERT_EQ(std::size(cases), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    unsigned profile = 0, id = 0, len = 0, data = 0;
    ASSERT_EQ(4, sscanf(lines[i].c_str(), "%x|%u|%u|%x", &profile, &id, &len, &data));
    EXPECT_EQ(0x1000u, profile) << "two-byte header";
    EXPECT_EQ(9u, id);
    EXPECT_EQ(1u, len);
    EXPECT_EQ(cases[i].byte, data);
  }
}

TEST_F(GwNodeTest, AudioPackerRefusesOtherBlocksAndWithoutIdOnlyResetsTheNumber) {
  LogCapture log;
  cir_module_t* pack = Make("q2w_aud_pack");
  ASSERT_TRUE(Open(pack, AudioAttr()));
  // Without an element id the block stays as it is.
  cir_frame_t* f = Bytes(CIR_MEDIA_TYPE_AUDIO, {0xF8, 1});
  f->desc.rtp_desc.xseq = 77;
  ASSERT_EQ(CIR_OK, Feed(pack, f));
  ASSERT_EQ(1u, out_.size());
  EXPECT_EQ(-1, out_[0].desc.rtp_desc.xseq);
  EXPECT_EQ(0, out_[0].desc.rtp_desc.x);
  EXPECT_EQ(CIR_RTP_EXTENSION_TYPE_UNKNOWN, out_[0].desc.rtp_desc.ext.type);
  ASSERT_EQ(CIR_OK, Ctrl(pack, CIR_NODE_GW_AUD_CTRL_ENABLE_ALI, 3u));
  for (int kind : {CIR_RTP_EXTENSION_TYPE_QUARN, CIR_RTP_EXTENSION_TYPE_1BYTE}) {
    cir_frame_t* g = Bytes(CIR_MEDIA_TYPE_AUDIO, {0xF8, 1});
    cir_rtp_extension_init(&g->desc.rtp_desc.ext, kind);
    EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Feed(pack, g));
  }
  EXPECT_EQ(1u, out_.size());
  EXPECT_TRUE(log.HasPart("Extension Type is not 2byte header"));
  // Opening again resets the id.
  On([&] {
    cir_module_stop(pack);
    cir_module_close(pack);
  });
  ASSERT_TRUE(Open(pack, AudioAttr()));
  EXPECT_EQ(0u, reinterpret_cast<cir_node_q2w_aud_pack_t*>(pack)->ali_id);
}

// Opus packets made by libopus.
class OpusPackets {
 public:
  OpusPackets(int application, int bandwidth, int bitrate) {
    int err = 0;
    enc_ = opus_encoder_create(48000, 1, application, &err);
    opus_encoder_ctl(enc_, OPUS_SET_BANDWIDTH(bandwidth));
    opus_encoder_ctl(enc_, OPUS_SET_BITRATE(bitrate));
  }
  ~OpusPackets() { opus_encoder_destroy(enc_); }
  OpusPackets(const OpusPackets&) = delete;
  OpusPackets& operator=(const OpusPackets&) = delete;
  // One 20 ms packet of the samples from `start` of the signal.
  std::vector<uint8_t> Next(const std::vector<float>& signal, size_t start) {
    uint8_t buf[1500];
    const int n = opus_encode_float(enc_, signal.data() + start, 960, buf, sizeof buf);
    return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
  }

 private:
  OpusEncoder* enc_ = nullptr;
};

std::vector<float> Sawtooth(double hz, size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    const double phase = std::fmod(hz * static_cast<double>(i) / 48000.0, 1.0);
    v[i] = static_cast<float>(0.5 * (2 * phase - 1));
  }
  return v;
}

uint32_t SignalOf(const Out& o) {
  cir_frame_desc_t d = o.desc;
  return d.u.audio.signal_type;
}

TEST_F(GwNodeTest, AudioDepackerChecksTheTocAndClassifiesRealPackets) {
  LogCapture log;
  cir_module_t* dep = Make("w2q_aud_depack");
  ASSERT_NE(nullptr, dep);
  ASSERT_TRUE(Open(dep, AudioAttr()));
  // 40 ms (configuration 2): refused.
  EXPECT_EQ(CIR_ERROR_INCORRECT_TYPE, Feed(dep, Bytes(CIR_MEDIA_TYPE_AUDIO, {2 << 3, 0xFF, 0xFE})));
  EXPECT_TRUE(log.HasPart("Invalid toc(config:2,s:0,c:0) value "));
  EXPECT_EQ(CIR_ERROR_INCORRECT_TYPE, Feed(dep, Bytes(CIR_MEDIA_TYPE_AUDIO, {})));
  EXPECT_TRUE(out_.empty());

  // A CELT-only packet (restricted low delay, narrow band: configuration 19).
  std::vector<float> saw = Sawtooth(200, 48000);
  OpusPackets celt(OPUS_APPLICATION_RESTRICTED_LOWDELAY, OPUS_BANDWIDTH_NARROWBAND, 24000);
  const std::vector<uint8_t> c = celt.Next(saw, 0);
  ASSERT_EQ(19, c.at(0) >> 3);
  ASSERT_EQ(CIR_OK, Feed(dep, Bytes(CIR_MEDIA_TYPE_AUDIO, c)));
  ASSERT_EQ(1u, out_.size());
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SIGNAL_TYPE_VOICED), SignalOf(out_[0]));

  // SILK packets: a 200 Hz sawtooth settles on VOICED, digital silence is SILENCE.
  OpusPackets silk(OPUS_APPLICATION_VOIP, OPUS_BANDWIDTH_WIDEBAND, 16000);
  out_.clear();
  for (size_t i = 0; i < 25; ++i) {
    const std::vector<uint8_t> p = silk.Next(saw, i * 960);
    ASSERT_LT(p.at(0) >> 3, 12) << "SILK only";
    ASSERT_EQ(CIR_OK, Feed(dep, Bytes(CIR_MEDIA_TYPE_AUDIO, p)));
  }
  ASSERT_EQ(25u, out_.size());
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SIGNAL_TYPE_VOICED), SignalOf(out_.back()));
  std::vector<float> zeros(48000, 0.f);
  out_.clear();
  for (size_t i = 0; i < 10; ++i) ASSERT_EQ(CIR_OK, Feed(dep, Bytes(CIR_MEDIA_TYPE_AUDIO, silk.Next(zeros, i * 960))));
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SIGNAL_TYPE_SILENCE), SignalOf(out_.back()));
  // Several 20 ms frames in one packet (frame-count codes 1, 2 and 3, made
  // by libopus's own repacketizer from single frames) leave one frame per
  // packet, 20 ms apart, each byte for byte the frame that went in.
  std::vector<std::vector<uint8_t>> singles;
  for (size_t i = 0; i < 3; ++i) singles.push_back(celt.Next(saw, (25 + i) * 960));
  struct Case {
    const char* name;
    size_t frames;
    bool vbr;  // different sizes: code 2 for two frames, code 3 for three
  } cases[] = {{"code 1", 2, false}, {"code 2", 2, true}, {"code 3", 3, true}, {"code 3 of equal frames", 3, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::vector<uint8_t>> parts(singles.begin(), singles.begin() + static_cast<long>(k.frames));
    if (!k.vbr)
      for (auto& p : parts) p = singles[0];
    else if (parts[0].size() == parts[1].size())
      parts[1] = celt.Next(zeros, 0);
    OpusRepacketizer* rp = opus_repacketizer_create();
    for (const auto& p : parts) ASSERT_EQ(OPUS_OK, opus_repacketizer_cat(rp, p.data(), static_cast<opus_int32>(p.size())));
    std::vector<uint8_t> multi(1500);
    const int n = opus_repacketizer_out(rp, multi.data(), static_cast<opus_int32>(multi.size()));
    opus_repacketizer_destroy(rp);
    ASSERT_GT(n, 0);
    multi.resize(static_cast<size_t>(n));
    ASSERT_NE(0, multi[0] & 3);
    out_.clear();
    cir_frame_t* f = Bytes(CIR_MEDIA_TYPE_AUDIO, multi);
    f->desc.rtp_desc.xts = 48000;
    f->desc.rtp_desc.xseq = 7;
    EXPECT_EQ(CIR_OK, Feed(dep, f));
    ASSERT_EQ(k.frames, out_.size());
    for (size_t i = 0; i < k.frames; ++i) {
      EXPECT_EQ(parts[i], out_[i].payload) << i;
      EXPECT_EQ(48000 + 960 * static_cast<int64_t>(i), out_[i].desc.rtp_desc.xts) << i;
      EXPECT_EQ(7, out_[i].desc.rtp_desc.xseq) << i;
    }
  }
  // A code-3 packet of no frames is refused.
  out_.clear();
  EXPECT_EQ(CIR_ERROR_INCORRECT_TYPE, Feed(dep, Bytes(CIR_MEDIA_TYPE_AUDIO, {static_cast<uint8_t>(c[0] | 3), 0x00})));
  EXPECT_TRUE(out_.empty());
}

TEST_F(GwNodeTest, AudioDepackerReadsTheLevelElement) {
  cir_module_t* dep = Make("w2q_aud_depack");
  ASSERT_TRUE(Open(dep, AudioAttr()));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(dep, CIR_NODE_GW_AUD_CTRL_ENABLE_ALI, 256u));
  ASSERT_EQ(CIR_OK, Ctrl(dep, CIR_NODE_GW_AUD_CTRL_ENABLE_ALI, 5u));
  struct Case {
    int kind;  // 0: no extension
    uint8_t id, level;
    float db;
  } cases[] = {
      {CIR_RTP_EXTENSION_TYPE_1BYTE, 5, 30, -30.f}, {CIR_RTP_EXTENSION_TYPE_2BYTE, 5, 0, 0.f},
      {CIR_RTP_EXTENSION_TYPE_1BYTE, 6, 30, -127.f}, {0, 5, 30, -127.f},
      {CIR_RTP_EXTENSION_TYPE_QUARN, 5, 30, -127.f},
  };
  for (const Case& c : cases) {
    cir_frame_t* f = Bytes(CIR_MEDIA_TYPE_AUDIO, {0xF8, 0x01, 0x02});
    f->desc.format |= CIR_FRAME_FMT_RTP;
    if (c.kind) {
      cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
      cir_rtp_extension_init(&r.ext, c.kind);
      if (c.kind == CIR_RTP_EXTENSION_TYPE_2BYTE) {
        uint8_t elem[8];
        const int n = cir_rtp_xtn_elem_ali_encode(1, c.level, c.id, elem, sizeof elem);
        ASSERT_TRUE(cir_rtp_extension_add_elem(&r.ext, elem, static_cast<uint32_t>(n), c.kind));
      } else if (c.kind == CIR_RTP_EXTENSION_TYPE_1BYTE) {
        // The one-byte form: id and length - 1, then V and the level.
        const uint8_t one[] = {static_cast<uint8_t>(c.id << 4), static_cast<uint8_t>(0x80 | c.level)};
        ASSERT_TRUE(cir_rtp_extension_add_elem(&r.ext, one, sizeof one, c.kind));
      }
      r.x = 1;
    }
    ASSERT_EQ(CIR_OK, Feed(dep, f));
    float level = 1;
    cir_frame_desc_t d = out_.back().desc;
    level = d.u.audio.audio_processed_level;
    EXPECT_FLOAT_EQ(c.db, level) << c.kind << "/" << int(c.id);
  }
}

// ---- video: VP8 ---------------------------------------------------------------------

// IVF frames of a file.
std::vector<std::vector<uint8_t>> IvfFrames(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> v;
  if (file.size() < 32) return v;
  size_t pos = 32;
  while (pos + 12 <= file.size()) {
    const uint32_t n = file[pos] | file[pos + 1] << 8 | file[pos + 2] << 16 | static_cast<uint32_t>(file[pos + 3]) << 24;
    pos += 12;
    if (pos + n > file.size()) break;
    v.emplace_back(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  return v;
}

std::vector<uint8_t> Ivf(const std::vector<std::vector<uint8_t>>& frames, uint16_t w, uint16_t h) {
  std::vector<uint8_t> v = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0'};
  auto le16 = [&](uint32_t x) { v.push_back(static_cast<uint8_t>(x)), v.push_back(static_cast<uint8_t>(x >> 8)); };
  auto le32 = [&](uint32_t x) { le16(x & 0xFFFF), le16(x >> 16); };
  le16(w), le16(h), le32(15), le32(1), le32(static_cast<uint32_t>(frames.size())), le32(0);
  for (size_t i = 0; i < frames.size(); ++i) {
    le32(static_cast<uint32_t>(frames[i].size()));
    le32(static_cast<uint32_t>(i)), le32(0);
    v.insert(v.end(), frames[i].begin(), frames[i].end());
  }
  return v;
}

constexpr uint32_t kFrag = 400;

TEST_F(GwNodeTest, Vp8PacketsReadByTsharkAndDecodedByFfmpeg) {
  ASSERT_TRUE(cir_test::HaveTshark());
  const std::string src = Temp("src.ivf");
  ASSERT_EQ(0, system((std::string(CIR_TEST_FFMPEG) +
                      " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 8 -c:v libvpx -b:v 200k "
                      "-g 4 -f ivf '" + src + "'")
                         .c_str()));
  const auto frames = IvfFrames(ReadFile(src));
  ASSERT_EQ(8u, frames.size());
  cir_module_t* enc = Make("rtp_encoder");
  cir_module_t* pack = Make("vid_pack", IntPack({0}), enc);
  ASSERT_NE(nullptr, pack);
  ASSERT_TRUE(Open(enc, VideoAttr(CIR_VIDEO_CODEC_TYPE_VP8)));
  ASSERT_TRUE(Open(pack, VideoAttr(CIR_VIDEO_CODEC_TYPE_VP8)));
  ASSERT_EQ(CIR_OK, Ctrl(pack, CIR_NODE_VID_CTRL_ENABLE_CVO, 4u));
  std::vector<size_t> firsts;  // index of each picture's first packet
  int64_t xseq = 100;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& fr = frames[i];
    firsts.push_back(out_.size());
    for (size_t off = 0; off < fr.size(); off += kFrag) {
      const size_t n = std::min<size_t>(kFrag, fr.size() - off);
      cir_frame_t* f = Bytes(CIR_MEDIA_TYPE_VIDEO, std::vector<uint8_t>(fr.begin() + long(off), fr.begin() + long(off + n)));
      cir_frame_video_desc_t& v = f->desc.u.video;
      const bool last = off + n == fr.size();
      v.flags = CIR_VID_DESC_FRAG_INFO | CIR_VID_DESC_ENTERED;
      v.codec = CIR_VIDEO_CODEC_TYPE_VP8;
      v.frag_flags = (off == 0 ? CIR_VID_FRAG_START : 0) | (last ? CIR_VID_FRAG_END : 0);
      v.pic_id = static_cast<uint32_t>(0x7F00 + i);  // crosses into the 15-bit range
      v.end_of_pic = last;
      v.pic_ts = static_cast<int64_t>(i) * 6000;
      f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_VIDEO;
      f->desc.rtp_desc.xts = v.pic_ts;
      f->desc.rtp_desc.xseq = xseq++;
      f->desc.rtp_desc.marker = last;
      ASSERT_EQ(CIR_OK, Feed(pack, f));
    }
  }
  ASSERT_EQ(static_cast<size_t>(xseq - 100), out_.size());
  cir_test::PcapFile pcap;
  for (const Out& o : out_) pcap.Add(o.pkt, cir_test::kRtpPort);
  ASSERT_TRUE(pcap.Flush());
  const auto lines = Tshark(pcap, "-d rtp.pt==100,vp8",
                            {"rtp.marker", "vp8.pld.x", "vp8.pld.s", "vp8.pld.i", "vp8.pld.pictureid", "rtp.ext"});
  ASSERT_EQ(out_.size(), lines.size());
  std::vector<std::vector<uint8_t>> rebuilt;
  size_t pic = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(lines[k]);
    int marker = 0, x = 0, s = 0, i = 0, ext = 0;
    unsigned pid = 0;
    ASSERT_EQ(6, sscanf(lines[k].c_str(), "%d|%d|%d|%d|%u|%d", &marker, &x, &s, &i, &pid, &ext));
    if (pic + 1 < firsts.size() && k == firsts[pic + 1]) ++pic;
    EXPECT_EQ(1, x);
    EXPECT_EQ(k == firsts[pic] ? 1 : 0, s);
    EXPECT_EQ(1, i);
    EXPECT_EQ(0x7F00 + pic, pid);
    EXPECT_EQ(marker, ext) << "the orientation element rides on the marked packet only";
    const std::vector<uint8_t>& p = out_[k].payload;
    EXPECT_EQ(0x80, p.at(2) & 0x80) << "M: 15-bit picture id";
    if (k == firsts[pic]) rebuilt.emplace_back();
    rebuilt.back().insert(rebuilt.back().end(), p.begin() + 4, p.end());
  }
  const std::string out = Temp("out.ivf");
  ASSERT_TRUE(WriteFile(out, Ivf(rebuilt, 176, 144)));
  const std::string ff = CIR_TEST_FFMPEG;
  EXPECT_EQ(0, system((ff + " -v error -i '" + out + "' -f null - 2>&1").c_str()));
  const std::string a = Shell(ff + " -v error -i '" + src + "' -f framemd5 - 2>/dev/null | grep -v '^#'");
  const std::string b = Shell(ff + " -v error -i '" + out + "' -f framemd5 - 2>/dev/null | grep -v '^#'");
  EXPECT_EQ(8u, SplitLines(a).size());
  EXPECT_EQ(a, b);
}

// ---- video: H.264 ---------------------------------------------------------------------

// NAL units of an Annex B stream, grouped into access units at each
// access-unit delimiter.
std::vector<std::vector<std::vector<uint8_t>>> AccessUnits(const std::vector<uint8_t>& s) {
  std::vector<std::vector<std::vector<uint8_t>>> aus;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;  // a four-byte start code's leading zero
    if (end <= starts[k]) continue;
    if ((s[starts[k]] & 0x1F) == 9 || aus.empty()) aus.emplace_back();
    aus.back().emplace_back(s.begin() + long(starts[k]), s.begin() + long(end));
  }
  return aus;
}

TEST_F(GwNodeTest, H264PacketsReadByTsharkAndDecodedByFfmpeg) {
  ASSERT_TRUE(cir_test::HaveTshark());
  const std::string src = Temp("src.h264");
  ASSERT_EQ(0, system((std::string(CIR_TEST_FFMPEG) +
                      " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 8 -c:v libx264 "
                      "-x264-params aud=1:keyint=4 -bsf:v h264_mp4toannexb -f h264 '" + src + "'")
                         .c_str()));
  const auto aus = AccessUnits(ReadFile(src));
  ASSERT_EQ(8u, aus.size());
  cir_module_t* enc = Make("rtp_encoder");
  cir_module_t* pack = Make("vid_pack", IntPack({0}), enc);
  ASSERT_TRUE(Open(enc, VideoAttr(CIR_VIDEO_CODEC_TYPE_AVC)));
  ASSERT_TRUE(Open(pack, VideoAttr(CIR_VIDEO_CODEC_TYPE_AVC)));
  // Each access unit: its leading units and the first half (at most 300
  // bytes) of its last unit, the slice, which runs on, in one aggregated
  // fragment; then the rest of the slice in pieces of kFrag bytes.
  int64_t xseq = 1000;
  size_t fragments = 0;
  auto send = [&](const std::vector<uint8_t>& bytes, uint32_t flags, bool last_of_pic, int64_t ts) {
    cir_frame_t* f = Bytes(CIR_MEDIA_TYPE_VIDEO, bytes);
    cir_frame_video_desc_t& v = f->desc.u.video;
    v.flags = CIR_VID_DESC_FRAG_INFO | CIR_VID_DESC_ENTERED;
    v.codec = CIR_VIDEO_CODEC_TYPE_AVC;
    v.frag_flags = flags;
    v.end_of_pic = last_of_pic;
    v.pic_ts = ts;
    f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_VIDEO;
    f->desc.rtp_desc.xts = ts;
    f->desc.rtp_desc.xseq = xseq++;
    f->desc.rtp_desc.marker = last_of_pic;
    ++fragments;
    return Feed(pack, f);
  };
  for (size_t a = 0; a < aus.size(); ++a) {
    const int64_t ts = static_cast<int64_t>(a) * 6000;
    std::vector<uint8_t> agg;
    auto put_len = [&](size_t n) {
      for (int sh = 24; sh >= 0; sh -= 8) agg.push_back(static_cast<uint8_t>(n >> sh));
    };
    const size_t last = aus[a].size() - 1;
    for (size_t k = 0; k < last; ++k) {
      put_len(aus[a][k].size());
      agg.insert(agg.end(), aus[a][k].begin(), aus[a][k].end());
    }
    const std::vector<uint8_t>& big = aus[a][last];
    ASSERT_GE(big.size(), 4u);
    const size_t head = std::min<size_t>(300, big.size() / 2);
    put_len(big.size());
    agg.insert(agg.end(), big.begin(), big.begin() + long(head));
    ASSERT_EQ(CIR_OK, send(agg, CIR_VID_FRAG_START | CIR_VID_FRAG_MULTI_UNIT, false, ts));
    for (size_t off = head; off < big.size(); off += kFrag) {
      const size_t n = std::min<size_t>(kFrag, big.size() - off);
      const bool end = off + n == big.size();
      ASSERT_EQ(CIR_OK, send(std::vector<uint8_t>(big.begin() + long(off), big.begin() + long(off + n)),
                             end ? CIR_VID_FRAG_END : 0, end, ts));
    }
  }
  // One extra packet (the FU-A start) per access unit.
  ASSERT_EQ(fragments + aus.size(), out_.size());
  cir_test::PcapFile pcap;
  for (const Out& o : out_) pcap.Add(o.pkt, cir_test::kRtpPort);
  ASSERT_TRUE(pcap.Flush());
  const auto lines =
      Tshark(pcap, "-d rtp.pt==100,h264", {"rtp.seq", "h264.nal_unit_hdr", "h264.start.bit", "h264.end.bit"});
  ASSERT_EQ(out_.size(), lines.size());
  int stap = 0, fu_start = 0, fu_end = 0;
  long first_seq = -1;
  std::vector<uint8_t> annexb;
  std::vector<uint8_t> fu;
  const uint8_t sc[] = {0, 0, 0, 1};
  for (size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(lines[k]);
    long seq = 0;
    ASSERT_EQ(1, sscanf(lines[k].c_str(), "%ld|", &seq));
    if (k == 0) first_seq = seq;
    EXPECT_EQ(first_seq + static_cast<long>(k), seq) << "the extra packets move the later numbers up";
    const std::vector<uint8_t>& p = out_[k].payload;
    const int type = p.at(0) & 0x1F;
    const std::string fields = lines[k].substr(lines[k].find('|') + 1);
    EXPECT_EQ(std::to_string(type), fields.substr(0, fields.find_first_of("|,")));
    if (type == 24) {
      ++stap;
      for (size_t pos = 1; pos + 2 <= p.size();) {
        const size_t n = static_cast<size_t>(p[pos] << 8 | p[pos + 1]);
        annexb.insert(annexb.end(), sc, sc + 4);
        annexb.insert(annexb.end(), p.begin() + long(pos + 2), p.begin() + long(pos + 2 + n));
        pos += 2 + n;
      }
    } else if (type == 28) {
      const bool s = p[1] & 0x80, e = p[1] & 0x40;
      int ts_s = -1, ts_e = -1;
      ASSERT_EQ(2, sscanf(fields.substr(fields.find('|') + 1).c_str(), "%d|%d", &ts_s, &ts_e));
      EXPECT_EQ(s ? 1 : 0, ts_s);
      EXPECT_EQ(e ? 1 : 0, ts_e);
      if (s) {
        ++fu_start;
        fu.assign(1, static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F)));
      }
      fu.insert(fu.end(), p.begin() + 2, p.end());
      if (e) {
        ++fu_end;
        annexb.insert(annexb.end(), sc, sc + 4);
        annexb.insert(annexb.end(), fu.begin(), fu.end());
      }
    } else {
      annexb.insert(annexb.end(), sc, sc + 4);
      annexb.insert(annexb.end(), p.begin(), p.end());
    }
  }
  EXPECT_EQ(8, stap);
  EXPECT_GE(fu_start, 8);
  EXPECT_EQ(fu_start, fu_end);
  const std::string out = Temp("out.h264");
  ASSERT_TRUE(WriteFile(out, annexb));
  const std::string ff = CIR_TEST_FFMPEG;
  EXPECT_EQ("", Shell(ff + " -v error -f h264 -i '" + out + "' -f null - 2>&1"));
  const std::string a = Shell(ff + " -v error -f h264 -i '" + src + "' -f framemd5 - 2>/dev/null | grep -v '^#'");
  const std::string b = Shell(ff + " -v error -f h264 -i '" + out + "' -f framemd5 - 2>/dev/null | grep -v '^#'");
  EXPECT_EQ(8u, SplitLines(a).size());
  EXPECT_EQ(a, b);
}

// ---- own flavour, MXTP, orientation ---------------------------------------------

TEST_F(GwNodeTest, OwnFlavourOverMxtpThroughPackAndDepack) {
  cir_module_t* pack = Make("vid_pack", IntPack({1}));
  ASSERT_TRUE(Open(pack, VideoAttr(CIR_VIDEO_CODEC_TYPE_RVK3, CIR_MEDIA_TYPE_MXTP)));
  const std::vector<uint8_t> body = {0x10, 0x20, 0x30, 0x40, 0x50};
  cir_frame_t* f = Bytes(CIR_MEDIA_TYPE_VIDEO, body);
  cir_frame_video_desc_t& v = f->desc.u.video;
  v.flags = CIR_VID_DESC_FRAG_INFO | CIR_VID_DESC_ENTERED;
  v.codec = CIR_VIDEO_CODEC_TYPE_RVK3;
  v.frag_flags = CIR_VID_FRAG_START | CIR_VID_FRAG_END;
  v.pic_id = 321;
  v.pic_size = static_cast<int32_t>(body.size());
  v.key_frame = 0;
  f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_VIDEO;
  f->desc.rtp_desc.xts = 135000;
  ASSERT_EQ(CIR_OK, Feed(pack, f));
  ASSERT_EQ(1u, out_.size());
  const Out mx = out_[0];
  EXPECT_TRUE(mx.desc.format & CIR_FRAME_FMT_DATA);
  EXPECT_FALSE(mx.desc.format & CIR_FRAME_FMT_VIDEO);
  EXPECT_EQ(1500LL * 1000000, mx.desc.u.data.media_time);
  rvk3_pd_info_t pd{};
  const uint32_t pd_len = rvk3_pd_parse(mx.payload.data(), static_cast<uint32_t>(mx.payload.size()), &pd);
  ASSERT_GT(pd_len, 0u);
  // No three length bytes over MXTP: the body follows the descriptor.
  EXPECT_EQ(body, std::vector<uint8_t>(mx.payload.begin() + pd_len, mx.payload.end()));
  EXPECT_EQ(321, pd.pid);

  cir_module_t* dep = Make("vid_depack");
  ASSERT_TRUE(Open(dep, VideoAttr(CIR_VIDEO_CODEC_TYPE_RVK3)));
  ASSERT_EQ(CIR_OK, Ctrl(dep, CIR_NODE_VID_CTRL_MXTP_IN));
  ASSERT_EQ(CIR_OK, Ctrl(dep, CIR_NODE_VID_CTRL_RTP_BPS, 800u * 1024));
  cir_frame_t* g = Bytes(CIR_MEDIA_TYPE_MXTP, mx.payload);
  g->desc.format = CIR_FRAME_FMT_DATA;
  g->desc.u.data.media_time = 1500LL * 1000000;
  out_.clear();
  ASSERT_EQ(CIR_OK, Feed(dep, g));
  ASSERT_EQ(1u, out_.size());
  const cir_frame_desc_t& d = out_[0].desc;
  EXPECT_EQ(135000, d.u.video.pic_ts);
  EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_VIDEO), d.media_type);
  EXPECT_FALSE(d.format & CIR_FRAME_FMT_DATA);
  EXPECT_TRUE(d.u.video.frag_flags & CIR_VID_FRAG_DESCRIBED);
  EXPECT_EQ(800u, d.u.video.rx_bitrate_kbps);
  EXPECT_EQ(321u, d.u.video.pic_id);
  EXPECT_EQ(body, out_[0].payload);
}

TEST_F(GwNodeTest, PackRefusalsAndOrientation) {
  LogCapture log;
  cir_module_t* pack = Make("vid_pack", IntPack({0}));
  ASSERT_TRUE(Open(pack, VideoAttr(CIR_VIDEO_CODEC_TYPE_VP8)));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(pack, CIR_NODE_VID_CTRL_ENABLE_CVO, 0u));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(pack, CIR_NODE_VID_CTRL_ENABLE_CVO, 256u));
  ASSERT_EQ(CIR_OK, Ctrl(pack, CIR_NODE_VID_CTRL_ENABLE_CVO, 2u));
  auto frag = [&](int64_t xts, bool marker, bool assigned) {
    cir_frame_t* f = Bytes(CIR_MEDIA_TYPE_VIDEO, {0x01, 0x02, 0x03});
    cir_frame_video_desc_t& v = f->desc.u.video;
    v.flags = CIR_VID_DESC_FRAG_INFO | (assigned ? CIR_VID_DESC_ENTERED : 0);
    v.frag_flags = CIR_VID_FRAG_LAYER;
    v.rotation = CIR_VIDEO_ROTATION_270;
    f->desc.format |= CIR_FRAME_FMT_RTP;
    f->desc.rtp_desc.xts = xts;
    f->desc.rtp_desc.marker = marker;
    return f;
  };
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Feed(pack, frag(100, true, false)));
  EXPECT_TRUE(log.HasPart("Not assigned codec type in video description"));
  ASSERT_EQ(CIR_OK, Feed(pack, frag(200, false, true)));
  ASSERT_EQ(CIR_OK, Feed(pack, frag(200, true, true)));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Feed(pack, frag(199, true, true)));
  EXPECT_TRUE(log.HasPart("Order is broken(Old frame (199/200) has received)"));
  EXPECT_EQ(200, reinterpret_cast<cir_node_vid_pack_t*>(pack)->last_xts);
  ASSERT_EQ(2u, out_.size());
  EXPECT_EQ(0, out_[0].desc.rtp_desc.x);
  ASSERT_EQ(1, out_[1].desc.rtp_desc.x);
  cir_rtp_xtn_elem_hdr_t hdr{};
  const cir_rtp_extension_t& ext = out_[1].desc.rtp_desc.ext;
  const uint8_t* e = cir_rtp_extension_get_elem(&ext, 2, &hdr);
  ASSERT_NE(nullptr, e);
  uint8_t rot = 0;
  ASSERT_GT(cir_rtp_xtn_elem_cvo_decode(e, static_cast<uint32_t>(CIR_RTP_EXTENSION_MAX_LEN - (e - ext.buf)), &rot,
                                        ext.type),
            0);
  EXPECT_EQ(CIR_VIDEO_ROTATION_270, rot);

  // The depacketizer reads the element back into the frame's rotation.
  cir_module_t* dep = Make("vid_depack", nullptr);
  osm_ova_t* p = osm_ova_create(nullptr, 1, "depack_init_param");
  osm_ova_put(p, int32_t{0});
  osm_ova_put(p, uint32_t{0x10001});
  osm_ova_put(p, uint32_t{2});
  cir_module_t* sdep = Make("vid_depack", p);
  osm_ova_release(p);
  ASSERT_NE(nullptr, dep);
  ASSERT_NE(nullptr, sdep);
  ASSERT_TRUE(Open(sdep, VideoAttr(CIR_VIDEO_CODEC_TYPE_VP8)));
  ASSERT_EQ(CIR_OK, Ctrl(sdep, CIR_NODE_VID_CTRL_ENABLE_CVO, 2u));
  cir_frame_t* in = Bytes(CIR_MEDIA_TYPE_VIDEO, out_[1].payload);
  in->desc.format = CIR_FRAME_FMT_RTP;
  in->desc.rtp_desc = out_[1].desc.rtp_desc;
  in->desc.rtp_desc.xts = 4242;
  out_.clear();
  ASSERT_EQ(CIR_OK, Feed(sdep, in));
  ASSERT_EQ(1u, out_.size());
  const cir_frame_video_desc_t& v = out_[0].desc.u.video;
  EXPECT_EQ(static_cast<uint32_t>(CIR_VIDEO_ROTATION_270), v.rotation);
  EXPECT_TRUE(v.frag_flags & CIR_VID_FRAG_LAYER);
  EXPECT_EQ(1, v.sid);
  EXPECT_EQ(1, v.tid);
  EXPECT_EQ(2u, v.resolution_type);
  EXPECT_EQ(4242, v.pic_ts);
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x02, 0x03}), out_[0].payload);
  // A payload that is not VP8: refused with the log line.
  cir_frame_t* bad = Bytes(CIR_MEDIA_TYPE_VIDEO, {0x00});
  bad->desc.format = CIR_FRAME_FMT_RTP;
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Feed(sdep, bad));
  EXPECT_TRUE(log.HasPart("Failed to parse packet (codec:"));
}

}  // namespace
