// Model deciphering (target 200 MB/s or more on one core) and the detector's
// post-processing for 1365 anchors of which 50 pass the threshold: decode,
// sort, suppression, tracker and box filter (target under 100 µs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "nimbo_detector.h"
#include "nimbo_detector_model.h"
#include "nimbo_model_cipher.h"

namespace {

void BM_ModelDecipher(benchmark::State& state) {
  std::vector<uint8_t> body(static_cast<size_t>(state.range(0)));
  std::mt19937 rng(1);
  for (uint8_t& b : body) b = static_cast<uint8_t>(rng());
  body[4] = 'X';  // never a plain model
  const nimbo::ModelCipher cipher;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    cipher.decipher(body, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ModelDecipher)->Arg(4 << 20);

void BM_DetectorPostProcess(benchmark::State& state) {
  nimbo::testing::DetectorModel model;
  nimbo::ModelSource source;
  source.kind = nimbo::ModelSource::kBytes;
  source.bytes = model.build();
  nimbo::face::Detector detector;
  detector.init({}, &source);

  // 50 passing anchors spread over the levels, with small random deltas;
  // neighbours overlap, so suppression has work to do.
  const size_t n = detector.anchors().size();
  std::vector<float> scores(n * 2, 0.1f);
  std::vector<float> deltas(n * 4);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> small(-1.0f, 1.0f);
  for (float& d : deltas) d = small(rng);
  for (int k = 0; k < 50; ++k) {
    const size_t i = (static_cast<size_t>(k) * 27) % n;
    scores[i * 2 + 1] = 0.75f + 0.004f * static_cast<float>(k);
  }
  const cv::Rect padding(0, 80, 640, 480);  // a 640 × 480 picture in a 128 × 128 input

  std::vector<nimbo::Face> faces;
  for (auto _ : state) {
    faces.clear();
    for (const auto& c : nimbo::face::Detector::suppress(detector.decode(deltas, scores, 2, padding))) {
      nimbo::Face face;
      face.rect = c.rect;
      faces.push_back(std::move(face));
    }
    detector.track(faces);
    detector.boxFilter().apply(faces);
    benchmark::DoNotOptimize(faces.data());
  }
  state.counters["faces"] = static_cast<double>(faces.size());
}
BENCHMARK(BM_DetectorPostProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
