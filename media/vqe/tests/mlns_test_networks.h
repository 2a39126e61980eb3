// Stand-in networks with exactly the ML noise suppressor's tensor interface
// ("input", "output", state inputs "1".."N" and outputs "o_1".."o_N", the
// shapes and host layouts, 8, 20 and 3 state pairs), written in the inference
// layer's model format, and a way to load them in place of the carried ones.
//
// Every state output is 0.5 x its state input + the mean absolute input, so
// the states follow the signal. Outputs:
//   model 1: output = input x (1 + coupling x mean(state 1))
//   model 2: gain[k] = mask_gain + coupling x mean(state 1)
//   model 3: level[i] = band_level + coupling x mean(state 1)
// With coupling 0 the outputs do not depend on the states.
#pragma once

#include <cstdint>
#include <vector>

namespace mlns_test {

struct StandInOptions {
  float coupling = 0.f;
  float mask_gain = 1.f;
  float band_level = 1e9f;  // above any ceiling: the ceiling decides
};

// The three model buffers, models 1, 2, 3.
std::vector<std::vector<uint8_t>> StandInModels(const StandInOptions& options);

// Loads stand-ins as the process-wide model set; true on success.
bool LoadStandIns(const StandInOptions& options);

}  // namespace mlns_test
