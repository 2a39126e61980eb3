// The recognizer: for every face that carries an aligned crop it writes the
// crop's first d1 × d2 × c bytes, unscaled and unresized, into the model's
// input and appends the first 512 output values to the face's feature list.
// A crop holding fewer bytes than the input needs is skipped.
//
// The model must have a float32 input [1, d1, d2, c] and a float32 output of
// at least 512 values; otherwise init throws
// std::runtime_error("Invalid recognition model.").
#pragma once

#include <cstddef>

#include "nimbo_inference_stage.h"
#include "nimbo_stage.h"

namespace nimbo::face {

class Recognizer : public InferenceStage, public Skippable {
 public:
  static constexpr size_t kFeatureSize = 512;

  Recognizer();
  ~Recognizer() override;

  void init(const StageOptions& options, const ModelSource* model) override;
  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // True unless the model fails (std::runtime_error).
  bool run(const Frame& frame, FrameResult& result) override;
  void afterRun(const Frame& frame, FrameResult& result) override;

 private:
  size_t inputCount_ = 0;
};

}  // namespace nimbo::face
