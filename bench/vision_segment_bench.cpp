// Figure mask post-processing (target under 5 ms for a 640 × 480 output), the
// 19 × 19 stack blur alone on 640 × 480 (target under 1.5 ms) and composing
// four 140 × 140 occlusion masks into a 640 × 480 frame mask (target under
// 0.5 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "segment/nimbo_mask_post.h"
#include "segment/nimbo_occlusion.h"
#include "segment/nimbo_stack_blur.h"

namespace {

// A soft person-like blob: probabilities falling off from an ellipse.
std::vector<float> probabilityMap(int rows, int cols) {
  std::vector<float> map(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const float dx = (c - cols * 0.5f) / (cols * 0.3f);
      const float dy = (r - rows * 0.6f) / (rows * 0.45f);
      map[static_cast<size_t>(r) * cols + c] = 1.5f - (dx * dx + dy * dy);
    }
  }
  return map;
}

void BM_FigureMaskPostProcessing640x480(benchmark::State& state) {
  // A 256 × 256 model output; the frame's region is 256 × 192.
  const std::vector<float> map = probabilityMap(256, 256);
  for (auto _ : state) {
    cv::Mat mask = nimbo::segment::probabilitiesToMask(map.data(), 256, 256, 1,
                                                       cv::Rect(0, 32, 256, 192));
    nimbo::segment::enhanceEdges(mask, 0, 0.0f);
    benchmark::DoNotOptimize(mask.data);
  }
}
BENCHMARK(BM_FigureMaskPostProcessing640x480)->Unit(benchmark::kMillisecond);

void BM_StackBlur19x19_640x480(benchmark::State& state) {
  cv::Mat mask(480, 640, CV_8UC1);
  cv::randu(mask, 0, 256);
  cv::Mat out;
  for (auto _ : state) {
    nimbo::segment::stackBlur(mask, out, cv::Size(19, 19));
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_StackBlur19x19_640x480)->Unit(benchmark::kMillisecond);

void BM_ComposeFourOcclusionMasks(benchmark::State& state) {
  // Each face's 140 × 140 region of a 256 × 256 model output, as in the
  // stage: bytes, threshold, resize to the crop (same size), per-pixel max.
  const std::vector<float> map = probabilityMap(256, 256);
  const cv::Mat output(256, 256, CV_32FC1, const_cast<float*>(map.data()));
  const cv::Mat region = output(cv::Rect(58, 58, 140, 140));
  const cv::Rect crops[4] = {{70, 69, 140, 140}, {150, 90, 140, 140}, {300, 200, 140, 140},
                             {420, 300, 140, 140}};
  for (auto _ : state) {
    nimbo::face::Occlusion::CompositeSegment composite;
    composite.mask = cv::Mat::zeros(480, 640, CV_8UC1);
    for (const cv::Rect& crop : crops) {
      const cv::Mat mask = nimbo::face::Occlusion::faceMask(region, crop.size(), 0.3f);
      nimbo::face::Occlusion::drawFaceMask(composite, mask, crop);
    }
    benchmark::DoNotOptimize(composite.mask.data);
  }
}
BENCHMARK(BM_ComposeFourOcclusionMasks)->Unit(benchmark::kMicrosecond);

}  // namespace
