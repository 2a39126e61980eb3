// H.264 decoding through the RVK3 codec front end (the decoder transform
// over libavcodec, I420 pictures out, handed out in the blocks the decoder
// wrote them in) against libavcodec's H.264 decoder called directly on the
// same access units, which gives its I420 pictures in its own buffers. One process, the two decoders in turn: each
// repetition decodes the whole stream once on each side (a different one
// first in every repetition), and the figure is the median of the
// per-repetition ratios project / peer.
//
// Target: at most 1.05x at 640 x 480 and at 1280 x 720. The streams are
// made once by the front end's encoder from moving test pictures.
// PEER_ROUNDS sets the repetitions (default 15).
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/codecs_avc_stream.h"
#include "bench/peer_harness.h"
#include "codecs/rvk3_avc_dec.h"
#include "codecs/rvk_codec.h"

namespace {

constexpr unsigned kFrames = 60;

using Unit = std::vector<uint8_t>;
using Stream = bench::AvcStream;

// A test picture that moves a little from frame to frame, with some noise,
// so that the coder has real work in both intra and inter frames.
void Picture(unsigned w, unsigned h, unsigned f, std::mt19937* rng, std::vector<uint8_t>* out) {
  out->resize(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = out->data();
  for (unsigned r = 0; r < h; ++r)
    for (unsigned c = 0; c < w; ++c)
      y[r * w + c] = static_cast<uint8_t>(((c + 3 * f) / 4 ^ (r + f) / 4) * 3 + ((*rng)() & 7));
  for (size_t i = static_cast<size_t>(w) * h; i < out->size(); ++i)
    (*out)[i] = static_cast<uint8_t>(128 + ((i / 32 + f) & 15));
}

Stream MakeStream(unsigned w, unsigned h, unsigned kbps) {
  std::mt19937 rng(7);
  std::vector<uint8_t> pic;
  return bench::EncodeAvcStream(w, h, kbps, kFrames, 3000, [&](unsigned f) {
    Picture(w, h, f, &rng, &pic);
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, w, h, 1, pic.data());
    return img;
  });
}

// Milliseconds for the whole stream through the front end; -1 on a failure.
double ProjectMs(rvk_codec_ctx_t* ctx, const Stream& s, uint64_t* sum) {
  const int64_t t0 = peer::now_ns();
  for (const Unit& u : s.lp) {
    if (rvk_codec_decode(ctx, u.data(), static_cast<uint32_t>(u.size())) != VPX_CODEC_OK) return -1;
    vpx_codec_iter_t it = nullptr;
    while (vpx_image_t* img = rvk_codec_get_frame(ctx, &it)) *sum += img->planes[0][img->d_w / 2];
  }
  return static_cast<double>(peer::now_ns() - t0) / 1e6;
}

double PeerMs(AVCodecContext* ctx, AVPacket* pkt, AVFrame* frame, const Stream& s, uint64_t* sum) {
  const int64_t t0 = peer::now_ns();
  for (const Unit& u : s.annexb) {
    if (av_new_packet(pkt, static_cast<int>(u.size())) < 0) return -1;
    std::memcpy(pkt->data, u.data(), u.size());
    const int rc = avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    if (rc < 0) return -1;
    while (avcodec_receive_frame(ctx, frame) == 0) *sum += frame->data[0][frame->width / 2];
  }
  return static_cast<double>(peer::now_ns() - t0) / 1e6;
}

bool RunSize(unsigned w, unsigned h, unsigned kbps, int rounds) {
  const Stream s = MakeStream(w, h, kbps);
  if (s.lp.size() < kFrames / 2) {
    std::fprintf(stderr, "cannot make the %ux%u stream (%zu access units)\n", w, h, s.lp.size());
    return false;
  }
  rvk_codec_ctx_t ours{};
  if (rvk_codec_dec_init(&ours, &rvk3_avc_dx_iface, nullptr, 0) != VPX_CODEC_OK) {
    std::fprintf(stderr, "cannot open the front end's decoder\n");
    return false;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* av = avcodec_alloc_context3(codec);
  av->flags |= AV_CODEC_FLAG_LOW_DELAY;
  av->thread_count = 1;  // as the decoder transform runs it
  avcodec_open2(av, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();

  uint64_t sum = 0;
  // One pass each to warm both decoders.
  ProjectMs(&ours, s, &sum);
  PeerMs(av, pkt, frame, s, &sum);
  std::vector<double> project, peer_ms, ratios;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    double a, b;
    if (r & 1) {
      b = PeerMs(av, pkt, frame, s, &sum);
      a = ProjectMs(&ours, s, &sum);
    } else {
      a = ProjectMs(&ours, s, &sum);
      b = PeerMs(av, pkt, frame, s, &sum);
    }
    ok = a > 0 && b > 0;
    project.push_back(a);
    peer_ms.push_back(b);
    ratios.push_back(a / b);
  }
  char what[64];
  std::snprintf(what, sizeof(what), "%ux%u, %zu frames (ms)", w, h, s.lp.size());
  if (ok) {
    peer::print_row(what, "libavcodec", peer::median(project), peer::median(peer_ms), "");
    std::printf("%-34s %-14s median of per-repetition ratios %.3fx (min %.3fx max %.3fx)\n", "", "libavcodec",
                peer::median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  } else {
    std::printf("%s: a decoder failed\n", what);
  }
  if (sum == 42) std::printf(" ");  // keeps the pictures read
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&av);
  rvk_codec_destroy(&ours);
  return ok;
}

}  // namespace

int main() {
  const int rounds = static_cast<int>(peer::env_long("PEER_ROUNDS", 15));
  peer::print_header("H.264 decode (codecs/rvk3_avc_dec, I420 out) against libavcodec");
  bool ok = RunSize(640, 480, 800, rounds);
  ok = RunSize(1280, 720, 1500, rounds) && ok;
  return ok ? 0 : 1;
}
