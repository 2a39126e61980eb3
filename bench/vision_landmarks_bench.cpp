// The landmarker's work besides inference. Targets: post-processing of four
// 106-point faces with filters and the 240-point contour under 0.2 ms; the
// per-face crop, letterbox, decode and mapping under 0.3 ms per face, that is
// BM_LandmarkerProcessFace minus BM_LandmarkModelInvoke (the generated
// model's own run: one mean over the input and a few additions).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "nimbo_frame.h"
#include "nimbo_landmark_model.h"
#include "nimbo_landmarker.h"
#include "nimbo_seer.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"

namespace {

nimbo::testing::LandmarkModel benchModel() {
  nimbo::testing::LandmarkModel m;
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> d(0.1f, 0.9f);
  for (int i = 0; i < 106; ++i) {
    m.xs.push_back(d(gen));
    m.ys.push_back(d(gen));
    m.scores.push_back(0.9f);
  }
  return m;
}

nimbo::ModelSource sourceOf(const nimbo::testing::LandmarkModel& m) {
  nimbo::ModelSource s;
  s.kind = nimbo::ModelSource::kBytes;
  s.bytes = m.build();
  return s;
}

nimbo::Frame benchFrame() {
  std::vector<uint8_t> pixels(1280 * 720 * 3);
  std::mt19937 gen(9);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(gen());
  return nimbo::Frame(pixels.data(), 1280, 720, NIMBO_FRAME_RGB, 0, 0);
}

void BM_LandmarkerPostprocess(benchmark::State& state) {
  const nimbo::ModelSource source = sourceOf(benchModel());
  nimbo::face::LandMarker stage;
  stage.init({{"support_240_contour", "true"}}, &source);
  const nimbo::Frame frame = benchFrame();
  nimbo::FrameResult base;
  for (int i = 0; i < 4; ++i) {
    nimbo::Face f;
    f.rect = cv::Rect(100 + 280 * i, 200, 200, 200);
    f.trackerId = i + 1;
    base.faces.push_back(f);
  }
  // Faces as the model leaves them, before any post-processing.
  for (size_t i = 0; i < base.faces.size(); ++i) stage.processFace(frame, &base.faces[i], 0);
  std::mt19937 gen(3);
  std::normal_distribution<float> jitter(0.0f, 0.5f);
  for (auto _ : state) {
    nimbo::FrameResult result = base;
    for (nimbo::Face& f : result.faces) {
      for (cv::Point2f& p : f.points) p += cv::Point2f(jitter(gen), jitter(gen));
    }
    stage.postprocess(result);
    benchmark::DoNotOptimize(result.faces[3].points.data());
  }
}
BENCHMARK(BM_LandmarkerPostprocess)->Unit(benchmark::kMicrosecond);

void BM_LandmarkerProcessFace(benchmark::State& state) {
  const nimbo::ModelSource source = sourceOf(benchModel());
  nimbo::face::LandMarker stage;
  stage.init({}, &source);
  const nimbo::Frame frame = benchFrame();
  for (auto _ : state) {
    nimbo::Face f;
    f.rect = cv::Rect(500, 200, 220, 220);
    stage.processFace(frame, &f, 0);
    benchmark::DoNotOptimize(f.points.data());
  }
}
BENCHMARK(BM_LandmarkerProcessFace)->Unit(benchmark::kMicrosecond);

void BM_LandmarkModelInvoke(benchmark::State& state) {
  const std::vector<uint8_t> bytes = benchModel().build();
  auto model = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(bytes.data()),
                                                        bytes.size(), tflite::DefaultErrorReporter());
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  tflite::InterpreterBuilder(*model, resolver)(&interpreter);
  interpreter->AllocateTensors();
  float* in = interpreter->typed_input_tensor<float>(0);
  for (int i = 0; i < 256 * 256 * 3; ++i) in[i] = static_cast<float>(i % 251);
  for (auto _ : state) {
    interpreter->Invoke();
    benchmark::DoNotOptimize(interpreter->typed_output_tensor<float>(0));
  }
}
BENCHMARK(BM_LandmarkModelInvoke)->Unit(benchmark::kMicrosecond);

}  // namespace
