/*
 * These functions work on cv::Mat pixels and share no state beyond constants. modelRegion finds
 * the part of a model output that belongs to the picture, and probabilitiesToMask cuts that part
 * out of the float map as bytes. The mask can then be resized, softened or copied into a result
 * segment, while correctDarkPicture works on the picture itself with the table from gammaTable.
 * Functions with a non-const cv::Mat parameter change the caller's object, and resizeToLongSide
 * may return a header that shares its input's pixels.
 */
#include "segment/nimbo_mask_post.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "nimbo_image_utils.h"
#include "segment/nimbo_stack_blur.h"

namespace nimbo::segment {

namespace {

constexpr int kEdgeLongSide = 640;
constexpr int kEdgeBlurSize = 19;
constexpr int kMinOutputSide = 10;
constexpr double kDefaultEdgeThreshold = 102.0;  // 0.4 of 255

cv::Mat resizeTo(const cv::Mat& mask, int width, int height) {
  cv::Mat out;
  // Callers truncate the shorter side, so a very thin mask can ask for 0 pixels; cv::resize throws
  // on an empty target size.
  cv::resize(mask, out, cv::Size(std::max(width, 1), std::max(height, 1)), 0, 0, cv::INTER_LINEAR);
  return out;
}

}  // namespace

cv::Mat centreInPlane(const cv::Mat& mask, const cv::Size& size) {
  cv::Mat plane = cv::Mat::zeros(size, mask.type());
  // Offsets of the mask in the plane; negative when the mask is larger.
  const int left = (size.width - mask.cols) / 2;
  const int top = (size.height - mask.rows) / 2;
  const cv::Rect inPlane = cv::Rect(left, top, mask.cols, mask.rows) & cv::Rect(cv::Point(), size);
  if (inPlane.empty()) return plane;
  // Subtracting the offset turns plane coordinates into mask coordinates: a mask 10 wide in a
  // plane 7 wide has left = -1, so plane columns 0 to 6 take mask columns 1 to 7.
  const cv::Rect inMask = inPlane - cv::Point(left, top);
  mask(inMask).copyTo(plane(inPlane));
  return plane;
}

bool correctDarkPicture(cv::Mat& rgb, double gamma, int minMean) {
  if (rgb.empty()) return false;
  const cv::Scalar means = cv::mean(rgb);
  const double brightness = (means[0] + means[1] + means[2]) / 3.0;
  if (!(minMean > brightness)) return false;
  const std::array<uint8_t, 256> table = gammaTable(gamma);
  // The matrix borrows the table's memory, so the table must outlive this call. Its single channel
  // is applied to every channel of the picture.
  cv::LUT(rgb, cv::Mat(1, 256, CV_8U, const_cast<uint8_t*>(table.data())), rgb);
  cv::medianBlur(rgb, rgb, 5);
  return true;
}

void enhanceEdges(cv::Mat& mask, int longSide, float threshold) {
  if (mask.empty()) return;
  if (longSide <= 0) {
    const double rows = mask.rows, cols = mask.cols;
    if (mask.rows < mask.cols) {
      // Truncated, not rounded: 400 rows by 1280 columns become 640 / 1280 * 400 = 200 rows by 640
      // columns.
      mask = resizeTo(mask, kEdgeLongSide, static_cast<int>(kEdgeLongSide / cols * rows));
    } else {
      mask = resizeTo(mask, static_cast<int>(kEdgeLongSide / rows * cols), kEdgeLongSide);
    }
  }
  // Blurring before the threshold smooths the outline, and the small Gaussian afterwards gives the
  // hard 0 or 255 edge a short ramp again.
  stackBlur(mask, mask, cv::Size(kEdgeBlurSize, kEdgeBlurSize));
  const double t = threshold > 0.0f ? static_cast<double>(threshold) * 255.0 : kDefaultEdgeThreshold;
  cv::threshold(mask, mask, t, 255.0, cv::THRESH_BINARY);
  cv::GaussianBlur(mask, mask, cv::Size(3, 3), 0.0, 0.0, cv::BORDER_REFLECT_101);
}

std::array<uint8_t, 256> gammaTable(double gamma) {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const double v = std::nearbyint(255.0 * std::pow(i / 255.0, gamma));
    // Casting NaN to an integer is undefined, so it becomes 0 first. With gamma 0.5, entry 64 is
    // 127.75 before rounding and 128 after.
    table[i] = static_cast<uint8_t>(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 255.0));
  }
  return table;
}

cv::Rect modelRegion(const cv::Rect& padding, const cv::Size& modelSize) {
  if (padding.width <= 0 || padding.height <= 0) return {};
  // Padding (80, 0, 480, 640) in a 320 × 320 model gives s = 320 / 640 = 0.5, so the region runs
  // from x = 40 to 280 and from y = 0 to 320.
  const float s = padding.x > 0
                      ? static_cast<float>(modelSize.height) / static_cast<float>(padding.height)
                      : static_cast<float>(modelSize.width) / static_cast<float>(padding.width);
  const auto corner = [s](int v) {
    return static_cast<int>(std::nearbyint(static_cast<float>(v) * s));
  };
  const int left = corner(padding.x);
  const int top = corner(padding.y);
  const int right = corner(padding.x + padding.width);
  const int bottom = corner(padding.y + padding.height);
  return cv::Rect(cv::Point(left, top), cv::Point(right, bottom)) &
         cv::Rect(cv::Point(), modelSize);
}

cv::Mat probabilitiesToMask(const float* map, int rows, int cols, int channels,
                            const cv::Rect& region) {
  // Borrows map without a copy or a size check; the caller must supply rows × cols × channels
  // floats.
  const cv::Mat whole(rows, cols, CV_32FC(channels), const_cast<float*>(map));
  // Limited as one channel, so the bounds reach every channel alike.
  const cv::Mat limited = clampToRange(whole(region).reshape(1), 0.0, 1.0);
  cv::Mat mask;
  limited.convertTo(mask, CV_8U, 255.0);
  return mask.reshape(channels);
}

cv::Mat resizeToLongSide(const cv::Mat& mask, int longSide, int uprightWidth, int uprightHeight) {
  const int k = std::max(longSide, kMinOutputSide);
  // Without a usable aspect the input comes back unscaled, sharing its pixels with the caller's
  // mask.
  if (mask.empty() || uprightWidth <= 0 || uprightHeight <= 0) return mask;
  if (uprightWidth < uprightHeight) {
    // The upright frame sets the aspect, not the mask: 720 × 1280 with k = 640 gives a width of
    // 720 * 640 / 1280 = 360.
    return resizeTo(mask, static_cast<int>(static_cast<double>(uprightWidth) * k / uprightHeight), k);
  }
  return resizeTo(mask, k, static_cast<int>(static_cast<double>(uprightHeight) * k / uprightWidth));
}

void writeSegment(const cv::Mat& mask, Segment& segment) {
  segment.width = mask.cols;
  segment.height = mask.rows;
  const size_t rowBytes = static_cast<size_t>(mask.cols) * mask.channels();
  segment.data.resize(rowBytes * mask.rows);
  for (int r = 0; r < mask.rows; ++r) {
    const uint8_t* row = mask.ptr<uint8_t>(r);
    std::copy(row, row + rowBytes, segment.data.begin() + static_cast<ptrdiff_t>(r * rowBytes));
  }
}

}  // namespace nimbo::segment
