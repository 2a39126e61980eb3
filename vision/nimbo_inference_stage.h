// The common base of the stages that run a TensorFlow Lite model. init finds
// the model (the file named by "model_path" under "models_root_path", else the
// model the host registered for the stage's name), reads and deciphers it,
// builds the model over the deciphered bytes in place and a first interpreter
// with the "num_threads" option (at most the machine's core count). The
// model and interpreter 0 live as long as the stage; stages that run faces in
// parallel resize the interpreter list. The option "inference_path" sets
// where every interpreter of the stage runs the operators: "measured" (the
// default: chosen by the interpreter from measured times), "xnnpack" or
// "kernels" (compat/tflite/README.md).
//
// Failures of init throw: std::runtime_error for a missing or unusable model
// (the message names the model and the reason), std::invalid_argument or
// std::out_of_range for a "num_threads" that is no int, std::invalid_argument
// for an "inference_path" that names no path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nimbo_stage.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"

namespace nimbo {

class InferenceStage : public InternalStage {
 public:
  explicit InferenceStage(std::string name);
  ~InferenceStage() override;

  void init(const StageOptions& options, const ModelSource* model) override;

  // Makes the list hold exactly count interpreters: the last ones go, new
  // ones use the interpreter layer's default thread count. Throws
  // std::runtime_error when an interpreter cannot be built.
  void ensureInterpreters(size_t count);

  // Reads (path not empty: that file; else the model source), deciphers and
  // builds the model.
  void loadModel(const std::string& path, const ModelSource* model);

  size_t interpreterCount() const { return interpreters_.size(); }
  int numThreads() const { return numThreads_; }
  tflite::InferencePath inferencePath() const { return path_; }
  const std::string& modelsRootPath() const { return modelsRootPath_; }
  const std::string& modelPath() const { return modelPath_; }

 protected:
  std::vector<std::unique_ptr<tflite::Interpreter>>& interpreters() { return interpreters_; }
  const tflite::FlatBufferModel* model() const { return model_.get(); }
  // The first input tensor's dimensions, read after init.
  std::vector<int> inputShape() const;
  // Interpreter `index`; throws std::runtime_error when there is none.
  tflite::Interpreter& interpreter(size_t index = 0);
  // Runs interpreter `index`; throws std::runtime_error when there is no such
  // interpreter or the invocation fails, so stale outputs are never decoded.
  void invoke(size_t index = 0);

 private:
  // A new interpreter with tensors allocated; threads < 0: the default.
  std::unique_ptr<tflite::Interpreter> buildInterpreter(int threads) const;

  std::vector<uint8_t> modelFileBytes_;
  std::vector<uint8_t> modelBytes_;  // the model refers to these in place
  std::unique_ptr<tflite::FlatBufferModel> model_;
  tflite::ops::builtin::BuiltinOpResolver resolver_;
  std::vector<std::unique_ptr<tflite::Interpreter>> interpreters_;
  int numThreads_ = -1;
  tflite::InferencePath path_ = tflite::InferencePath::kMeasured;
  std::string modelsRootPath_;
  std::string modelPath_;
  std::string modelLabel_;  // names the model in error messages
};

}  // namespace nimbo
