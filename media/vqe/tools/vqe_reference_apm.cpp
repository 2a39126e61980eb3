// The `apm` command of the reference tool: mono FLOATS16 blocks through the
// library's whole AudioProcessing (its float interface), with the gain
// control set as the caller says and, for the voice-quality line, the
// library's counterparts of the line's other stages switched on.
//
//   vqe_reference apm RATE MODE TARGET GAIN LINE IN.f32 OUT.f32
//       MODE 1 adaptive digital or 2 fixed digital; TARGET
//       dB below full scale, GAIN compression gain in dB, limiter on. The
//       experimental gain control is off, so that the component takes these
//       settings. LINE 0: the gain control alone; 1: also the high-pass
//       filter, the echo canceller (moderate suppression, a silent far end,
//       delay 0), the noise suppressor (moderate) and the voice detector.
//       IN and OUT hold samples on the 16-bit scale; a trailing part shorter
//       than 10 ms is dropped.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/vqe/tools/vqe_raw_file.h"
#include "webrtc/common.h"
#include "webrtc/modules/audio_processing/include/audio_processing.h"

namespace {

// The library's float interface takes [-1, 1] and maps back with 32767 for
// positive and 32768 for negative values.
float ToUnit(float v) { return v > 0 ? v / 32767.f : v / 32768.f; }
float FromUnit(float v) { return v > 0 ? v * 32767.f : v * 32768.f; }

}  // namespace

int Apm(int argc, char** argv) {
  if (argc != 9) return 2;
  const int rate = std::atoi(argv[2]);
  const int mode = std::atoi(argv[3]);
  const int target = std::atoi(argv[4]);
  const int gain = std::atoi(argv[5]);
  const bool line = std::atoi(argv[6]) != 0;
  if ((rate != 16000 && rate != 32000 && rate != 48000) || mode < 1 || mode > 2) return 2;
  std::vector<float> in;
  if (!vqe_raw::Read(argv[7], &in)) return 3;

  webrtc::Config config;
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  if (!apm) return 5;
  const webrtc::StreamConfig stream(rate, 1);
  webrtc::ProcessingConfig processing = {{stream, stream, stream, stream}};
  if (apm->Initialize(processing) != 0) return 5;
  webrtc::GainControl* gc = apm->gain_control();
  if (gc->set_mode(static_cast<webrtc::GainControl::Mode>(mode)) != 0 || gc->set_target_level_dbfs(target) != 0 ||
      gc->set_compression_gain_db(gain) != 0 || gc->enable_limiter(true) != 0 ||
      gc->Enable(true) != 0)
    return 5;
  if (line) {
    if (apm->high_pass_filter()->Enable(true) != 0 ||
        apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression) != 0 ||
        apm->echo_cancellation()->Enable(true) != 0 ||
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate) != 0 ||
        apm->noise_suppression()->Enable(true) != 0 || apm->voice_detection()->Enable(true) != 0)
      return 5;
  }

  const size_t block = static_cast<size_t>(rate / 100);
  std::vector<float> out;
  std::vector<float> near_end(block), far_end(block, 0.f);
  for (size_t pos = 0; pos + block <= in.size(); pos += block) {
    for (size_t k = 0; k < block; ++k) near_end[k] = ToUnit(in[pos + k]);
    if (line) {
      float* far_channels[1] = {far_end.data()};
      if (apm->ProcessReverseStream(far_channels, stream, stream, far_channels) != 0) return 6;
      apm->set_stream_delay_ms(0);
    }
    float* channels[1] = {near_end.data()};
    if (apm->ProcessStream(channels, stream, stream, channels) != 0) return 6;
    for (size_t k = 0; k < block; ++k) out.push_back(FromUnit(near_end[k]));
  }
  return vqe_raw::Write(argv[8], out) ? 0 : 4;
}
