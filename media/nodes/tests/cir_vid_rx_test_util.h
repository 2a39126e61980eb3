// Test support of the video receive nodes: source pictures from ffmpeg's
// test pattern, an "rvk_encoder" node whose fragments are numbered as an RTP
// receiver would number them, a collecting target, hand-made RVK3 packets,
// and ffmpeg as the outside measure (PSNR, per-frame MD5).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/rvk_pd.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/nodes/cir_node_rvk_encoder_int.h"
#include "media/streams/cir_target.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"

namespace vidrx {

using Bytes = std::vector<uint8_t>;

// A scratch folder of this test process (tests of one program run in
// parallel processes), removed at exit.
inline const std::string& Dir() {
  static const struct Scratch {
    std::string path;
    Scratch() {
      std::string t = ::testing::TempDir() + "vidrx_XXXXXX";
      const char* p = mkdtemp(t.data());
      path = p ? p : ::testing::TempDir();
    }
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } scratch;
  return scratch.path;
}

inline bool Sh(const std::string& cmd) { return system(cmd.c_str()) == 0; }

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

// `count` I420 pictures of ffmpeg's test pattern at w x h, one per entry.
inline std::vector<Bytes> TestPictures(int w, int h, int count, const std::string& pattern = "testsrc") {
  const std::string path = Dir() + "/vidrx_src_" + std::to_string(w) + "x" + std::to_string(h) + "_" + pattern + ".yuv";
  const std::string cmd = std::string(CIR_TEST_FFMPEG) + " -v error -y -f lavfi -i " + pattern + "=size=" +
                          std::to_string(w) + "x" + std::to_string(h) + ":rate=15 -frames:v " + std::to_string(count) +
                          " -pix_fmt yuv420p -f rawvideo '" + path + "'";
  std::vector<Bytes> pics;
  if (!Sh(cmd)) return pics;
  const Bytes all = ReadBytes(path);
  const size_t n = static_cast<size_t>(w) * h * 3 / 2;
  for (size_t at = 0; at + n <= all.size(); at += n) pics.emplace_back(all.begin() + at, all.begin() + at + n);
  return pics;
}

// The average PSNR (dB) of `decoded` against `source`, both raw I420 files
// of w x h, measured by ffmpeg; -1 when ffmpeg fails.
inline double Psnr(const std::string& decoded, const std::string& source, int w, int h) {
  const std::string log = decoded + ".psnr.txt";
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string cmd = std::string(CIR_TEST_FFMPEG) + " -hide_banner -nostats -loglevel info -f rawvideo -pix_fmt yuv420p -s " +
                          size + " -i '" + decoded + "' -f rawvideo -pix_fmt yuv420p -s " + size + " -i '" + source +
                          "' -lavfi psnr -f null - 2> '" + log + "'";
  if (!Sh(cmd)) return -1;
  const std::string text = ReadText(log);
  const size_t at = text.find("average:");
  return at == std::string::npos ? -1 : atof(text.c_str() + at + 8);
}

// The per-frame MD5 column of `ffmpeg ... -f framemd5` on an input
// description (for example "-f ivf -i file"), one hash per line.
inline std::string FrameMd5(const std::string& input) {
  const std::string out = Dir() + "/vidrx_framemd5.txt";
  const std::string cmd = std::string(CIR_TEST_FFMPEG) + " -v error -y " + input +
                          " -pix_fmt yuv420p -f framemd5 '" + out + "'";
  if (!Sh(cmd)) return "";
  std::string hashes;
  std::istringstream in(ReadText(out));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    std::string h = line.substr(comma + 1);
    h.erase(0, h.find_first_not_of(' '));
    hashes += h + "\n";
  }
  return hashes;
}

// Frames a target received, each retained.
struct Collector {
  std::mutex mu;
  std::vector<cir_frame_t*> frames;
  cir_target_t* target = nullptr;

  Collector() { target = cir_target_create("collector", this, &Collector::OnMedia, nullptr); }
  ~Collector() {
    Clear();
    cir_target_release(target);
  }
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* self = static_cast<Collector*>(user);
    if (!cir_frame_retain(f, nullptr, "collector")) return CIR_ERROR;
    std::lock_guard<std::mutex> g(self->mu);
    self->frames.push_back(f);
    return CIR_OK;
  }
  // Hands the frames over (the caller releases them).
  std::vector<cir_frame_t*> Take() {
    std::lock_guard<std::mutex> g(mu);
    auto out = std::move(frames);
    frames.clear();
    return out;
  }
  void Clear() {
    for (cir_frame_t* f : Take()) cir_frame_release(f, nullptr, "collector");
  }
};

inline void Release(const std::vector<cir_frame_t*>& frames) {
  for (cir_frame_t* f : frames) cir_frame_release(f, nullptr, "collector");
}

// The raw I420 payload of a decoded frame.
inline Bytes Payload(cir_frame_t* f) {
  const uint8_t* p = cir_frame_get_payload(f);
  return Bytes(p, p + cir_frame_get_payload_len(f));
}

// An "rvk_encoder" node on `q` whose fragments are numbered as received RTP
// packets: consecutive extended sequence numbers from `first_seq`, the
// picture's 90 kHz timestamp as extended timestamp, the marker as sent.
class EncoderRig {
 public:
  EncoderRig(osm_taskqueue_t* q, osm_evtq_t* evtq, cir_frame_zone_t* zone) : q_(q), zone_(zone) {
    cirtest::RunOn(q_, [&] {
      node_ = cir_mod_factory_create_node(nullptr, "rvk_encoder", "bmod", false, q_, evtq, tl_arg_, "rig");
      if (node_) cir_unit_attach_target(&node_->unit, out_.target);
    });
  }
  ~EncoderRig() {
    if (!node_) return;
    cirtest::RunOn(q_, [&] {
      if (node_->status == CIR_MOD_STATUS_STARTED) cir_module_stop(node_);
      if (node_->status == CIR_MOD_STATUS_OPENED) cir_module_close(node_);
      cir_module_release(node_);
    });
  }
  // Opens and starts for the codec type at kbps; the temporal-layer mode is
  // the node's init value (0 here), changed through its control.
  bool Start(uint32_t codec, uint32_t kbps, int32_t tl_mode = 0) {
    if (!node_) return false;
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.u.video.codec_type = codec;
    a.u.video.target_kbps = kbps;
    bool ok = false;
    cirtest::RunOn(q_, [&] { ok = cir_module_open(node_, &a) && cir_module_start(node_); });
    if (ok && tl_mode) {
      cir_rvk_enc_param_t p{};
      p.key = CIR_RVK_ENC_KEY_TLMODE;
      p.value.i = tl_mode;
      cirtest::RunOn(q_, [&] { ok = cir_module_ctrl(node_, CIR_MOD_CTRL_MODIFY, &p) == CIR_OK; });
    }
    return ok;
  }
  int32_t Modify(int32_t key, int64_t value) {
    cir_rvk_enc_param_t p{};
    p.key = key;
    p.value.i = value;
    int32_t r = 0;
    cirtest::RunOn(q_, [&] { r = cir_module_ctrl(node_, CIR_MOD_CTRL_MODIFY, &p); });
    Drain();
    return r;
  }
  // Codes one picture taken at t_ms; returns its fragments (the caller
  // releases them), numbered as received packets.
  std::vector<cir_frame_t*> Encode(const Bytes& pic, int w, int h, int64_t t_ms, bool screen = false) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, static_cast<uint32_t>(pic.size()), "pic");
    if (!f) return {};
    memcpy(cir_frame_get_payload(f), pic.data(), pic.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(pic.size()));
    cir_frame_desc_set_video(&f->desc, static_cast<int16_t>(w), static_cast<int16_t>(h), CIR_VIDEO_CODEC_TYPE_RAW_I420,
                             0, screen ? 1 : 0, nullptr, 0);
    f->desc.media_time = t_ms * 1000000;
    cirtest::RunOn(q_, [&] { node_->def.ops.on_media(node_, nullptr, f); });
    cir_frame_release(f, nullptr, "pic");
    Drain();
    std::vector<cir_frame_t*> out;
    for (cir_frame_t* o : out_.Take()) {
      if (o->desc.format == CIR_FRAME_FMT_SIGNAL) {
        cir_frame_release(o, nullptr, "collector");
        continue;
      }
      cir_frame_rtp_desc_t* r = &o->desc.rtp_desc;
      o->desc.format |= CIR_FRAME_FMT_RTP;
      r->xseq = next_seq_++;
      r->seq = static_cast<uint16_t>(r->xseq);
      r->xts = o->desc.u.video.pic_ts;
      r->ssrc = kSsrc;
      out.push_back(o);
    }
    return out;
  }
  void Drain() {
    auto* enc = reinterpret_cast<cir_node_rvk_encoder_t*>(node_);
    for (int i = 0; i < 2; ++i) {
      if (enc->coding_q) cirtest::RunOn(enc->coding_q, [] {});
      cirtest::RunOn(q_, [] {});
    }
  }
  cir_module_t* node() { return node_; }

  static constexpr uint32_t kSsrc = 0x2bad;
  int64_t next_seq_ = 1000;

 private:
  osm_taskqueue_t* q_;
  cir_frame_zone_t* zone_;
  void* tl_arg_ = nullptr;
  cir_module_t* node_ = nullptr;
  Collector out_;
};

// The coded bytes of one picture's fragments (the payload behind each
// descriptor and its entries).
inline Bytes CodedPicture(const std::vector<cir_frame_t*>& frags) {
  Bytes out;
  for (cir_frame_t* f : frags) {
    const uint8_t* p = cir_frame_get_payload(f);
    const uint32_t len = cir_frame_get_payload_len(f);
    rvk3_pd_info_t pd;
    uint32_t d = rvk3_pd_parse(p, len, &pd);
    if (pd.has_ext) {
      rvk3_pd_ext_t e;
      while (d < len && rvk3_pd_ext_parse(p + d, len - d, &e)) {
        d += 2 + e.length;
        if (e.last) break;
      }
    }
    out.insert(out.end(), p + d, p + len);
  }
  return out;
}

// Cuts a coded picture into RTP frames of at most 900 payload bytes, each led
// by an RVK3 descriptor as the fragmenter writes one (first: R|E|B|F|P with
// key and reference delta, last: L and the marker).
inline std::vector<cir_frame_t*> Fragment(cir_frame_zone_t* zone, const Bytes& coded, uint16_t pid, bool key,
                                          int ref_delta, int64_t xts, int64_t* seq, uint32_t ssrc = EncoderRig::kSsrc) {
  std::vector<cir_frame_t*> out;
  const size_t per = 900;
  for (size_t off = 0; off < coded.size(); off += per) {
    const size_t len = std::min(per, coded.size() - off);
    rvk3_pd_info_t pd{};
    memset(pd.refs, RVK3_PD_NO_REF, sizeof(pd.refs));
    pd.flags = RVK3_PD_R | RVK3_PD_E | RVK3_PD_B;
    pd.pid = pid;
    pd.sync = 1;
    if (off == 0) {
      pd.flags |= RVK3_PD_F | RVK3_PD_P;
      pd.key = key ? 1 : 0;
      if (!key) {
        pd.flags |= RVK3_PD_V;
        pd.refs[0] = static_cast<uint8_t>(ref_delta);
      }
    }
    const bool last = off + len >= coded.size();
    if (last) pd.flags |= RVK3_PD_L;
    cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_VIDEO, 1600, "collector");
    uint8_t* p = cir_frame_get_payload(f);
    const uint32_t d = rvk3_pd_make(p, &pd, nullptr, 0);
    memcpy(p + d, coded.data() + off, len);
    cir_frame_set_payload_len(f, static_cast<uint32_t>(d + len));
    f->desc.format |= CIR_FRAME_FMT_RTP;
    f->desc.rtp_desc.ssrc = ssrc;
    f->desc.rtp_desc.xseq = (*seq)++;
    f->desc.rtp_desc.seq = static_cast<uint16_t>(f->desc.rtp_desc.xseq);
    f->desc.rtp_desc.xts = xts;
    f->desc.rtp_desc.marker = last ? 1 : 0;
    out.push_back(f);
  }
  return out;
}

}  // namespace vidrx
