// A looping sine as one-frame Opus packets (see lc_synth_tone.h).
#include "platforms/win32/tests/loopback_call/server/lc_synth_tone.h"

#include <opus/opus.h>

#include <cmath>
#include <memory>

namespace lcall {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxMs = 60000;
constexpr opus_int32 kBitrate = 64000;

struct EncoderFree {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

}  // namespace

std::vector<std::vector<uint8_t>> SynthTonePackets(double hz, double dbfs, int ms) {
  if (!(hz > 0 && hz < kSynthToneRate / 2.0) || !std::isfinite(dbfs) || dbfs > 0 || ms <= 0 || ms > kMaxMs ||
      ms % kSynthToneFrameMs != 0)
    return {};
  const int frames = ms / kSynthToneFrameMs;
  const int loop = frames * kSynthToneFrameSamples;
  const double amp = std::pow(10.0, dbfs / 20.0);

  int err = 0;
  std::unique_ptr<OpusEncoder, EncoderFree> enc(
      opus_encoder_create(kSynthToneRate, 1, OPUS_APPLICATION_AUDIO, &err));
  if (err != OPUS_OK || !enc) return {};
  if (opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(kBitrate)) != OPUS_OK) return {};

  // The loop's samples, each one's phase from its place within the loop:
  // the warm-up pass below then feeds the encoder exactly what precedes the
  // loop's start when the loop is played round.
  std::vector<float> pcm(static_cast<size_t>(loop));
  for (int n = 0; n < loop; ++n) {
    // The phase reduced to whole cycles first keeps it exact for long
    // loops and high frequencies.
    const double cycles = hz * n / kSynthToneRate;
    pcm[static_cast<size_t>(n)] = static_cast<float>(amp * std::sin(2 * kPi * (cycles - std::floor(cycles))));
  }

  // Two passes: the first only primes the encoder (its look-ahead and
  // prediction state) with the loop's own end, the second is kept.
  std::vector<std::vector<uint8_t>> out;
  out.reserve(static_cast<size_t>(frames));
  uint8_t buf[1275];  // the largest Opus frame
  for (int pass = 0; pass < 2; ++pass) {
    for (int f = 0; f < frames; ++f) {
      const opus_int32 n =
          opus_encode_float(enc.get(), pcm.data() + static_cast<size_t>(f) * kSynthToneFrameSamples,
                            kSynthToneFrameSamples, buf, sizeof(buf));
      // The mixer takes single-frame packets only (TOC code 0).
      if (n < 1 || (buf[0] & 0x03) != 0) return {};
      if (pass == 1) out.emplace_back(buf, buf + n);
    }
  }
  return out;
}

}  // namespace lcall
