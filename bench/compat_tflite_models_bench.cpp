// Invoke time of each real test model on both paths of the interpreter (our
// kernels: xnnpack:0; operators XNNPACK supports on XNNPACK: xnnpack:1), at 1
// and 4 threads, in the same run. Targets on one thread, our kernels: face
// detection short range under 3 ms, full range under 12 ms, selfie
// segmentation under 15 ms; our kernels on the selfie model at least 2.5
// times as fast on 4 threads as on one (on an otherwise idle machine).
// Needs the models of scripts/install.d/tflite-models.sh. On a machine
// whose cores are busy with other work, the 4-thread rows measure waiting
// for descheduled workers (XNNPACK's pthreadpool waits for every worker at
// every operator); `chrt -f 1` (as root) lets this program's threads run
// as on an idle machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"

namespace {

void RunModel(benchmark::State& state, const char* file) {
  const int threads = static_cast<int>(state.range(0));
  const bool xnnpack = state.range(1) != 0;
  std::string path = std::string(KESTOV_TFLITE_MODEL_DIR) + "/" + file;
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
  if (!model) {
    state.SkipWithError(("cannot load " + path + "; run scripts/install-deps.sh").c_str());
    return;
  }
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interp;
  tflite::InterpreterBuilder builder(*model, resolver);
  builder.SetUseXNNPACK(xnnpack);
  if (builder(&interp, threads) != kTfLiteOk ||
      interp->AllocateTensors() != kTfLiteOk) {
    state.SkipWithError("cannot build the interpreter");
    return;
  }
  TfLiteTensor* in = interp->input_tensor(0);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (size_t i = 0; i < in->bytes / sizeof(float); ++i) in->data.f[i] = dist(rng);
  for (auto _ : state) {
    interp->Invoke();
    benchmark::DoNotOptimize(interp->output_tensor(0)->data.f[0]);
  }
}

void BM_FaceDetectionShortRange(benchmark::State& s) { RunModel(s, "face_detection_short_range.tflite"); }
void BM_FaceDetectionFullRange(benchmark::State& s) { RunModel(s, "face_detection_full_range.tflite"); }
void BM_SelfieSegmentation(benchmark::State& s) { RunModel(s, "selfie_segmentation.tflite"); }
void BM_SelfieSegmentationLandscape(benchmark::State& s) {
  RunModel(s, "selfie_segmentation_landscape.tflite");
}

// With --benchmark_repetitions=N the "min" row is the run least disturbed by
// other load on the machine.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define KESTOV_MODEL_BENCH(fn)                                                                  \
  BENCHMARK(fn)->ArgsProduct({{1, 4}, {0, 1}})->ArgNames({"threads", "xnnpack"})->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics( \
      "min", Min)
KESTOV_MODEL_BENCH(BM_FaceDetectionShortRange);
KESTOV_MODEL_BENCH(BM_FaceDetectionFullRange);
KESTOV_MODEL_BENCH(BM_SelfieSegmentation);
KESTOV_MODEL_BENCH(BM_SelfieSegmentationLandscape);

}  // namespace
