// The ML noise suppressor's record and internals: private to mlns.cpp and its
// tests and benchmarks.
#pragma once

#include <kiss_fft.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/vqe/mlns.h"

namespace MNN {
class Interpreter;
class Session;
class Tensor;
}  // namespace MNN

// Frame geometry.
constexpr size_t kMlnsFrame = 1440;         // 30 ms frame
constexpr size_t kMlnsHop = 1080;           // one segment
constexpr size_t kMlnsOverlap = 360;        // frame - hop
constexpr size_t kMlnsRampA = 120;          // window A's ramp (16 kHz samples)
constexpr size_t kMlnsWindowA = 480;        // window A: model 1's 30 ms at 16 kHz
constexpr size_t kMlnsRing = 4320;          // 9 blocks = 4 segments
constexpr size_t kMlnsReadOffset = 2880;    // output read position after the write position
constexpr size_t kMlnsFft = 2048;           // the frame's transform
constexpr size_t kMlnsLowFft = 512;         // the low band's transform at 16 kHz
constexpr size_t kMlnsLowCut = 330;         // first bin of the high band (about 7.7 kHz)
constexpr size_t kMlnsMagnitudes = 256;     // model 2 and 3 inputs
constexpr size_t kMlnsBands = 16;           // model 3 outputs, high bands
constexpr int kMlnsModels = 3;
constexpr int kMlnsStateCounts[kMlnsModels] = {8, 20, 3};
constexpr double kMlnsKaiserAlpha = 8.0;

// Edges of the high bands in bins of the 2048-point spectrum; band i is
// [edge i, edge i + 1).
extern const size_t kMlnsBandEdges[kMlnsBands + 1];

// One network's bytes and the number of its recurrent state pairs.
struct MlnsModelBlob {
  const uint8_t* data;
  size_t size;
  int state_count;
};

// The process-wide model set: one interpreter per network (the bytes are
// copied into it) and the two fixed gains.
struct MlnsModelSet;

// One network of one suppressor: a working session that runs and a staging
// session whose state outputs hold the copied recurrent state.
struct MlnsStage {
  MNN::Interpreter* net = nullptr;
  MNN::Session* working = nullptr;
  MNN::Session* staging = nullptr;
  MNN::Tensor* input = nullptr;
  std::vector<MNN::Tensor*> state_in;       // working "1".."N"
  std::vector<MNN::Tensor*> state_out;      // working "o_1".."o_N"
  std::vector<MNN::Tensor*> staging_out;    // staging "o_1".."o_N"
};

struct MlnsNoiseSuppressor {
  int level = 0;
  float level_factor = 0.f;
  int state = MLNS_STATE_UNUSABLE;
  int hold_time_ms = 0;
  int countdown_ms = 0;
  float scale = 32768.f;  // samples arrive on the 16-bit scale

  std::shared_ptr<MlnsModelSet> models;
  MlnsStage stages[kMlnsModels];
  float output_gain = 1.f;
  float high_band_factor = 1.f;  // extra gain of high bands 0-4

  std::vector<float> in_ring, out_ring;  // kMlnsRing each
  size_t position = 0;                   // ring write position
  size_t segments = 0;                   // segments done in this ring cycle
  std::vector<float> history;            // kMlnsOverlap: normalised while active, raw in bypass
  std::vector<float> frame_out;          // kMlnsFrame
  std::vector<float> tail;               // kMlnsOverlap
  std::vector<float> window_a, window_b;

  kiss_fft_cfg plan_low = nullptr;   // 512 points
  kiss_fft_cfg plan_full = nullptr;  // 2048 points
  // 512-point work arrays
  std::vector<kiss_fft_cpx> low_in, low_spec, low_work_in, low_work_out;
  std::vector<float> low_band;  // 512: the masked low band at 16 kHz
  std::vector<float> masked;    // 256 masked magnitudes
  // 2048-point work arrays
  std::vector<kiss_fft_cpx> frame_in, frame_spec, saved_high, work_in, work_out;
  std::vector<float> time;  // 2048

  // Last results of each network, kept when a run fails.
  std::vector<float> model1_out;   // 480
  std::vector<float> model2_gain;  // 256
  std::vector<float> model3_level; // 16
};

// Kaiser-Bessel-derived ramp of `length` samples with parameter `alpha`.
void _mlns_kbd_ramp(size_t length, double alpha, float* out);

// Inverse transform of n points: the conjugate-symmetric spectrum built from
// bins[0 .. n/2] (the other bins are not read), the forward transform, the
// real parts in reverse order (0, then n-1 down to 1) divided by n. `work_in`
// and `work_out` hold n points each.
void _mlns_ifft(kiss_fft_cfg plan, size_t n, const kiss_fft_cpx* bins, kiss_fft_cpx* work_in,
                kiss_fft_cpx* work_out, float* out);

// Builds the model set from three networks (models 1, 2, 3) in place of the
// carried ones; what MlnsLoadModels does with the library's own table.
bool _mlns_load_model_set(const MlnsModelBlob blobs[kMlnsModels]);

// Drops the model set (suppressors made before keep theirs): later
// suppressors are unusable until the next load.
void _mlns_unload_models(void);

// The load flag: 0 loaded, -1 not loaded or failed.
int _mlns_load_flag(void);
