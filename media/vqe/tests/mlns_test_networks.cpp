/*
 * Builds three tiny models in memory and loads them as one set. Shapes() fixes the tensor
 * interface of each, Model() writes one network for a shape and the options, and StandInModels()
 * collects the three in the order the loader expects. LoadStandIns() then wraps the buffers in
 * blobs with their expected state counts.
 */
#include "media/vqe/tests/mlns_test_networks.h"

#include <string>

#include "media/vqe/mlns_int.h"
#include "mnn_test_model.h"

namespace mlns_test {
namespace {

using mnn_test::ModelWriter;

// The two flags choose the host layout of the main input and output.
struct Shape {
  std::vector<uint32_t> input;
  bool input_packed;
  std::vector<uint32_t> output;
  bool output_packed;
  std::vector<std::vector<uint32_t>> states;
};

// The position in `states` becomes the tensor name, so entry 0 is "1" and "o_1". The order and the
// number of entries must agree with kMlnsStateCounts.
std::vector<Shape> Shapes() {
  std::vector<Shape> s(3);
  s[0] = {{1, 1, 1, 480}, true, {1, 1, 1, 480}, true, {}};
  for (uint32_t l : {480u, 240u, 120u, 60u, 30u, 60u, 120u, 240u}) s[0].states.push_back({1, 8, 2, l});
  s[1] = {{1, 1, 1, 256}, true, {1, 1, 1, 256}, false, {}};
  for (uint32_t l : {256u, 256u, 128u, 128u, 64u, 64u, 32u, 32u, 16u, 16u, 8u, 8u, 16u, 16u, 32u, 32u, 64u, 64u,
                     128u, 128u})
    s[1].states.push_back({1, 20, 2, l});
  s[2] = {{1, 1, 1, 256}, false, {1, 1, 1, 16}, false, {}};
  for (uint32_t l : {384u, 192u, 96u}) s[2].states.push_back({1, 1, 1, l});
  return s;
}

std::vector<uint8_t> Model(int m, const Shape& shape, const StandInOptions& o) {
  ModelWriter w;
  const uint32_t input = w.Input("input", shape.input, shape.input_packed);
  std::vector<uint32_t> states;
  for (size_t k = 0; k < shape.states.size(); ++k) states.push_back(w.Input(std::to_string(k + 1), shape.states[k]));
  // Takes absolute values before the mean, since the positive and negative parts of a signal would
  // otherwise cancel.
  const uint32_t level = w.Value("abs_input", shape.input, mnn_test::kAbs, {input});
  const uint32_t mean_in = w.Value("mean_input", {1}, mnn_test::kMean, {level});
  const uint32_t half = w.Scalar("half", 0.5f);
  // For a steady input the states settle at twice its mean level: with a mean of 0.1 they go from
  // 0 to 0.1, 0.15, 0.175 and on towards 0.2.
  for (size_t k = 0; k < states.size(); ++k) {
    const uint32_t decayed = w.Value("decayed_" + std::to_string(k + 1), shape.states[k], mnn_test::kMul,
                                     {states[k], half});
    w.Value("o_" + std::to_string(k + 1), shape.states[k], mnn_test::kAdd, {decayed, mean_in});
  }
  // Reads the state input, not the new state, so an output depends on earlier runs. From cleared
  // states the coupling adds nothing in the first run.
  const uint32_t mean_state = w.Value("mean_state", {1}, mnn_test::kMean, {states[0]});
  const uint32_t coupled = w.Value("coupled", {1}, mnn_test::kMul, {mean_state, w.Scalar("coupling", o.coupling)});
  if (m == 0) {
    // With coupling 0.5 and a mean state of 0.2 the gain is 0.5 x 0.2 + 1 = 1.1.
    const uint32_t gain = w.Value("gain", {1}, mnn_test::kAdd, {coupled, w.Scalar("one", 1.f)});
    w.Value("output", shape.output, mnn_test::kMul, {input, gain}, shape.output_packed);
  } else {
    const uint32_t elements = shape.output.back();
    const float base = m == 1 ? o.mask_gain : o.band_level;
    // One value per output element, 256 for model 2 and 16 for model 3. The single coupled value
    // is spread over all of them by the addition.
    const uint32_t base_t = w.Constant("base", {elements}, std::vector<float>(elements, base));
    w.Value("output", shape.output, mnn_test::kAdd, {base_t, coupled}, shape.output_packed);
  }
  return w.Bytes();
}

}  // namespace

std::vector<std::vector<uint8_t>> StandInModels(const StandInOptions& options) {
  const auto shapes = Shapes();
  std::vector<std::vector<uint8_t>> models;
  for (int m = 0; m < kMlnsModels; ++m) models.push_back(Model(m, shapes[static_cast<size_t>(m)], options));
  return models;
}

bool LoadStandIns(const StandInOptions& options) {
  // The blobs only point into these buffers, which therefore have to live through the load call.
  const auto models = StandInModels(options);
  MlnsModelBlob blobs[kMlnsModels];
  for (int m = 0; m < kMlnsModels; ++m)
    blobs[m] = {models[static_cast<size_t>(m)].data(), models[static_cast<size_t>(m)].size(), kMlnsStateCounts[m]};
  return _mlns_load_model_set(blobs);
}

}  // namespace mlns_test
