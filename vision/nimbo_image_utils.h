// Image and rectangle helpers shared by the stages: face-box and model-input
// geometry, per-pixel mask operations, a downscaler and a path joiner.
// Stateless; all but thresholdToZero are pure and safe on any thread.
// Float-to-integer conversions truncate toward zero unless rounding is named.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace nimbo {

struct Frame;

// Temporal smoothing of an 8-bit mask: values far from threshold × 255 take
// the current mask, values at it keep the previous one. Masks that differ in
// size or channel count give the current mask itself.
cv::Mat blendMasks(const cv::Mat& current, const cv::Mat& previous, double threshold);

// Every element limited to [low, high]; same type as the input.
cv::Mat clampToRange(const cv::Mat& image, double low, double high);

// Sets every byte below threshold × 255 to 0, in place.
void thresholdToZero(cv::Mat& mask, double threshold);

// Brings the shorter side up to the longer, grows by scale × longer side on
// every edge, then moves the box up by shift × its new height.
cv::Rect squareExpandRect(const cv::Rect& rect, float scale, float shift);

// The largest square centred in rect's width × height, in rect's own coordinates.
cv::Rect centeredSquare(const cv::Rect& rect);

// (pad x, pad y, upright width, upright height): where the upright frame sits
// in a canvas of the model input's aspect ratio.
cv::Rect letterboxPadding(const Frame& frame, const cv::Size& inputSize);

// rect intersected with the image; (0, 0, 0, 0) when they do not meet.
cv::Rect clipRectToImage(const cv::Mat& image, const cv::Rect& rect);

// Grows by the two ratios; a box flatter than minAspect is then made about
// 1.3 times as high as wide, centred vertically.
cv::Rect expandFaceRect(const cv::Rect& rect, float horizontal, float vertical, float minAspect);

// Grows by the two ratios on every edge.
cv::Rect padRect(const cv::Rect& rect, float horizontal, float vertical);

// The image itself when its longer side is at most n, else a bilinear
// downscale whose longer side is n.
cv::Mat limitLongSide(const cv::Mat& image, int n);

// Scales `region` (image coordinates, may reach beyond the image) to the target
// size as a whole; whatever of it lies outside the image stays black. Never
// writes outside the target.
cv::Mat letterbox(const cv::Mat& image, const cv::Rect& region, const cv::Size& target);

// directory + '/' + name, or name alone when directory is empty.
std::string joinPath(const std::string& directory, const std::string& name);

}  // namespace nimbo
