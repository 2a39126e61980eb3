// Pure helpers of the whole-frame segmentation stages: where the frame lies in
// a letterboxed model input or output, feeding a previous mask back as an
// input plane, turning a probability map into an 8-bit mask, the gamma
// correction of dark pictures and the figure mask's resizing and soft edges.
// Stateless and safe on any thread.
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

#include "nimbo_result.h"

namespace nimbo::segment {

// The frame's region in a model tensor of modelSize, from the letterbox
// padding (pad x, pad y, upright width, upright height): scaled by model
// height / upright height when the frame is padded left and right, else by
// model width / upright width, corners rounded to nearest (ties to even),
// clipped to the tensor.
cv::Rect modelRegion(const cv::Rect& padding, const cv::Size& modelSize);

// A black plane of size with mask's channel count and mask centred in it:
// the surplus rows split as top = total / 2, bottom = the rest, columns
// likewise. A mask larger than the plane gives its centred part.
cv::Mat centreInPlane(const cv::Mat& mask, const cv::Size& size);

// The region of a rows × cols × channels float map as an 8-bit mask of the
// same channel count: values limited to [0, 1], times 255, rounded to
// nearest. The region must lie inside the map.
cv::Mat probabilitiesToMask(const float* map, int rows, int cols, int channels,
                            const cv::Rect& region);

// T[i] = round(255 · (i / 255)^gamma), ties to even, limited to 0 … 255.
std::array<uint8_t, 256> gammaTable(double gamma);

// When minMean is above the picture's brightness (the mean of its three
// channel means) the gamma table is applied and the picture median-filtered
// with a 5 × 5 aperture, in place; otherwise nothing changes. Returns whether
// the picture was corrected.
bool correctDarkPicture(cv::Mat& rgb, double gamma, int minMean);

// The longer side brought to longSide (at least 10) with the upright frame's
// aspect, bilinear. Sides never fall below 1.
cv::Mat resizeToLongSide(const cv::Mat& mask, int longSide, int uprightWidth, int uprightHeight);

// An 8-bit mask of any channel count into a result segment: width, height
// and the bytes row after row (x and y are left to the caller). Masks that
// are views into a larger picture are copied row by row.
void writeSegment(const cv::Mat& mask, Segment& segment);

// The figure mask's soft edge, in place: without an output size (longSide
// <= 0) the mask is first brought to 640 on its longer side; then a 19 × 19
// stack blur, a binary threshold at threshold × 255 (102 when threshold is
// not positive) and a 3 × 3 Gaussian blur with reflected borders.
void enhanceEdges(cv::Mat& mask, int longSide, float threshold);

}  // namespace nimbo::segment
