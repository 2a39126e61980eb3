// Reference tool for the voice-quality tests: runs webrtc-audio-processing's
// own processing on files the tests write, in a process that links only the
// library (none of our classes, whose names the library shares).
//
//   vqe_reference threeband CHANNELS IN.f32 BANDS.f32 SYNTH.f32
//       48 kHz blocks of CHANNELS x 480 planar floats: the library's three-band
//       analysis (band-stacked output, band b of channel c at c*480 + b*160)
//       and its synthesis of those bands.
//   vqe_reference gaintable GAIN TARGET LIMITER ANALOG_TARGET
//       prints the 32 entries of the legacy gain control's gain table.
//   vqe_reference agc MODE IN.s16 OUT.s16 LEVELS.s32
//       16 kHz mono through the legacy gain control in core mode 2 (adaptive
//       digital) or 3 (fixed digital), target 3, gain 9, limiter on, driven as
//       the library's gain-control component drives it; LEVELS gets the
//       level each frame ends with.
//   vqe_reference ns POLICY IN.s16 OUT.s16
//       16 kHz mono through the float noise suppressor.
//   vqe_reference vad MODE IN.s16 OUT.u8
//       16 kHz mono, one voice decision per 10 ms frame.
//   vqe_reference apm ...
//       the library's whole AudioProcessing (tools/vqe_reference_apm.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"
#include "media/vqe/tools/vqe_raw_file.h"

// The library's three-band filter bank is exported only as a C++ class; its
// constructor and two operations are bound here. The object lives in static
// storage and is never destroyed (the class exports no destructor).
namespace webrtc {
class ThreeBandFilterBank {
 public:
  explicit ThreeBandFilterBank(size_t length);
  void Analysis(const float* in, size_t length, float* const* out);
  void Synthesis(const float* const* in, size_t split_length, float* out);

 private:
  alignas(16) unsigned char storage_[1024];
};
}  // namespace webrtc

// The legacy gain control of the library, used only as the reference.
extern "C" {
typedef struct {
  int16_t targetLevelDbfs;
  int16_t compressionGaindB;
  uint8_t limiterEnable;
} WebRtcAgcConfig;
void* WebRtcAgc_Create(void);
void WebRtcAgc_Free(void* agc);
int WebRtcAgc_Init(void* agc, int32_t min_level, int32_t max_level, int16_t mode, uint32_t rate);
int WebRtcAgc_set_config(void* agc, WebRtcAgcConfig config);
int WebRtcAgc_VirtualMic(void* agc, int16_t* const* bands, size_t num_bands, size_t samples, int32_t in_level,
                         int32_t* out_level);
int WebRtcAgc_Process(void* agc, const int16_t* const* in, size_t num_bands, size_t samples, int16_t* const* out,
                      int32_t in_level, int32_t* out_level, int16_t echo, uint8_t* saturation_warning);
int32_t WebRtcAgc_CalculateGainTable(int32_t* gain_table, int16_t compression_gain_db, int16_t target_level_dbfs,
                                     uint8_t limiter_enable, int16_t analog_target);
}

namespace {

using vqe_raw::Read;
using vqe_raw::Write;

int16_t FloatS16ToS16(float v) {
  if (v > 0) return v >= 32766.5f ? 32767 : static_cast<int16_t>(v + 0.5f);
  return v <= -32767.5f ? -32768 : static_cast<int16_t>(v - 0.5f);
}

int ThreeBand(int argc, char** argv) {
  if (argc != 6) return 2;
  const size_t channels = std::strtoul(argv[2], nullptr, 10);
  constexpr size_t kLength = 480;
  constexpr size_t kSplit = 160;
  if (channels < 1 || channels > 8) return 2;
  std::vector<float> in;
  if (!Read(argv[3], &in) || in.size() % (channels * kLength) != 0) return 3;
  alignas(webrtc::ThreeBandFilterBank) static unsigned char analysis_storage[8][sizeof(webrtc::ThreeBandFilterBank)];
  alignas(webrtc::ThreeBandFilterBank) static unsigned char synthesis_storage[8][sizeof(webrtc::ThreeBandFilterBank)];
  webrtc::ThreeBandFilterBank* analysis[8];
  webrtc::ThreeBandFilterBank* synthesis[8];
  for (size_t c = 0; c < channels; ++c) {
    analysis[c] = new (analysis_storage[c]) webrtc::ThreeBandFilterBank(kLength);
    synthesis[c] = new (synthesis_storage[c]) webrtc::ThreeBandFilterBank(kLength);
  }
  std::vector<float> bands(in.size());
  std::vector<float> synth(in.size());
  for (size_t block = 0; block < in.size(); block += channels * kLength) {
    for (size_t c = 0; c < channels; ++c) {
      float* out = &bands[block + c * kLength];
      float* split[3] = {out, out + kSplit, out + 2 * kSplit};
      analysis[c]->Analysis(&in[block + c * kLength], kLength, split);
      const float* split_in[3] = {out, out + kSplit, out + 2 * kSplit};
      synthesis[c]->Synthesis(split_in, kSplit, &synth[block + c * kLength]);
    }
  }
  return Write(argv[4], bands) && Write(argv[5], synth) ? 0 : 4;
}

int GainTable(int argc, char** argv) {
  if (argc != 6) return 2;
  int32_t table[32];
  if (WebRtcAgc_CalculateGainTable(table, static_cast<int16_t>(std::atoi(argv[2])),
                                   static_cast<int16_t>(std::atoi(argv[3])), static_cast<uint8_t>(std::atoi(argv[4])),
                                   static_cast<int16_t>(std::atoi(argv[5]))) != 0)
    return 5;
  for (int i = 0; i < 32; ++i) std::printf("%d\n", table[i]);
  return 0;
}

int Agc(int argc, char** argv) {
  if (argc != 6) return 2;
  const int mode = std::atoi(argv[2]);
  if (mode != 2 && mode != 3) return 2;
  std::vector<int16_t> in;
  if (!Read(argv[3], &in)) return 3;
  void* agc = WebRtcAgc_Create();
  if (agc == nullptr || WebRtcAgc_Init(agc, 0, 255, static_cast<int16_t>(mode), 16000) != 0) return 5;
  WebRtcAgcConfig config = {3, 9, 1};
  if (WebRtcAgc_set_config(agc, config) != 0) return 5;
  std::vector<int16_t> out;
  std::vector<int32_t> levels;
  int32_t capture_level = 0;
  const int32_t analog_level = 0;
  for (size_t pos = 0; pos + 160 <= in.size(); pos += 160) {
    int16_t frame[160];
    std::memcpy(frame, &in[pos], sizeof(frame));
    int16_t* bands[1] = {frame};
    if (mode == 2) {
      int32_t level = 0;
      if (WebRtcAgc_VirtualMic(agc, bands, 1, 160, analog_level, &level) != 0) return 6;
      capture_level = level;
    }
    int32_t level = 0;
    uint8_t warning = 0;
    if (WebRtcAgc_Process(agc, bands, 1, 160, bands, capture_level, &level, 0, &warning) != 0) return 6;
    capture_level = level;
    out.insert(out.end(), frame, frame + 160);
    levels.push_back(level);
  }
  WebRtcAgc_Free(agc);
  return Write(argv[4], out) && Write(argv[5], levels) ? 0 : 4;
}

int Ns(int argc, char** argv) {
  if (argc != 5) return 2;
  std::vector<int16_t> in;
  if (!Read(argv[3], &in)) return 3;
  NsHandle* ns = WebRtcNs_Create();
  if (ns == nullptr || WebRtcNs_Init(ns, 16000) != 0 || WebRtcNs_set_policy(ns, std::atoi(argv[2])) != 0) return 5;
  std::vector<int16_t> out;
  for (size_t pos = 0; pos + 160 <= in.size(); pos += 160) {
    float frame[160];
    for (int k = 0; k < 160; ++k) frame[k] = in[pos + k];
    float* bands[1] = {frame};
    WebRtcNs_Analyze(ns, frame);
    WebRtcNs_Process(ns, bands, 1, bands);
    for (int k = 0; k < 160; ++k) out.push_back(FloatS16ToS16(frame[k]));
  }
  WebRtcNs_Free(ns);
  return Write(argv[4], out) ? 0 : 4;
}

int Vad(int argc, char** argv) {
  if (argc != 5) return 2;
  std::vector<int16_t> in;
  if (!Read(argv[3], &in)) return 3;
  VadInst* vad = WebRtcVad_Create();
  if (vad == nullptr || WebRtcVad_Init(vad) != 0 || WebRtcVad_set_mode(vad, std::atoi(argv[2])) != 0) return 5;
  std::vector<uint8_t> out;
  for (size_t pos = 0; pos + 160 <= in.size(); pos += 160)
    out.push_back(static_cast<uint8_t>(WebRtcVad_Process(vad, 16000, &in[pos], 160)));
  WebRtcVad_Free(vad);
  return Write(argv[4], out) ? 0 : 4;
}

}  // namespace

int Apm(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vqe_reference threeband|gaintable|agc|ns|vad|apm ...\n");
    return 2;
  }
  const std::string command = argv[1];
  int rc = 2;
  if (command == "threeband") rc = ThreeBand(argc, argv);
  else if (command == "gaintable") rc = GainTable(argc, argv);
  else if (command == "agc") rc = Agc(argc, argv);
  else if (command == "ns") rc = Ns(argc, argv);
  else if (command == "vad") rc = Vad(argc, argv);
  else if (command == "apm") rc = Apm(argc, argv);
  if (rc != 0) std::fprintf(stderr, "vqe_reference %s failed (%d)\n", command.c_str(), rc);
  return rc;
}
