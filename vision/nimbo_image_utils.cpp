#include "nimbo_image_utils.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "nimbo_frame.h"

namespace nimbo {

cv::Mat blendMasks(const cv::Mat& current, const cv::Mat& previous, double threshold) {
  if (current.rows != previous.rows || current.cols != previous.cols ||
      current.channels() != previous.channels()) {
    return current;
  }
  cv::Mat out(current.size(), current.type());
  const double t = threshold * 255.0;
  const int rowBytes = current.cols * current.channels();
  for (int r = 0; r < current.rows; ++r) {
    const uint8_t* c = current.ptr<uint8_t>(r);
    const uint8_t* p = previous.ptr<uint8_t>(r);
    uint8_t* o = out.ptr<uint8_t>(r);
    for (int i = 0; i < rowBytes; ++i) {
      const double cur = c[i];
      // A zero threshold gives 0/0 for a zero value; that value sits at the
      // threshold and so keeps the previous mask's value.
      const double numerator = cur <= t ? t - cur : cur - t;
      const double denominator = cur <= t ? t : 255.0 - t;
      const double d = numerator == 0.0 ? 0.0 : numerator / denominator;
      const double g = d * d;
      o[i] = static_cast<uint8_t>(static_cast<int>((1.0 - g) * p[i] + g * cur));
    }
  }
  return out;
}

cv::Rect centeredSquare(const cv::Rect& rect) {
  const int m = std::min(rect.width, rect.height);
  return cv::Rect((rect.width - m) / 2, (rect.height - m) / 2, m, m);
}

cv::Mat clampToRange(const cv::Mat& image, double low, double high) {
  cv::Mat raised;
  cv::max(image, low, raised);
  cv::Mat out;
  cv::min(raised, high, out);
  return out;
}

cv::Rect clipRectToImage(const cv::Mat& image, const cv::Rect& rect) {
  return rect & cv::Rect(0, 0, image.cols, image.rows);
}

cv::Rect expandFaceRect(const cv::Rect& rect, float horizontal, float vertical, float minAspect) {
  const int gx = static_cast<int>(static_cast<float>(rect.width) * horizontal);
  const int gy = static_cast<int>(static_cast<float>(rect.height) * vertical);
  const int w = rect.width + 2 * gx;
  int h = rect.height + 2 * gy;
  const int x = rect.x - gx;
  int y = rect.y - gy;
  if (static_cast<double>(minAspect) > static_cast<double>(h) / static_cast<double>(w)) {
    const int m = static_cast<int>((static_cast<float>(w) * 1.3f - static_cast<float>(h)) * 0.5f);
    h += 2 * m;
    y -= m;
  }
  return cv::Rect(x, y, w, h);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory + '/' + name;
}

cv::Mat letterbox(const cv::Mat& image, const cv::Rect& region, const cv::Size& target) {
  cv::Mat out = cv::Mat::zeros(target, image.type());
  const cv::Rect visible = clipRectToImage(image, region);
  if (visible.empty()) return out;  // the region misses the image: all black
  const float sx = static_cast<float>(target.width) / static_cast<float>(region.width);
  const float sy = static_cast<float>(target.height) / static_cast<float>(region.height);
  const auto scaled = [](int v, float s) {
    return static_cast<int>(std::lround(static_cast<float>(v) * s));
  };
  cv::Rect dest(scaled(visible.x - region.x, sx), scaled(visible.y - region.y, sy),
                scaled(visible.width, sx), scaled(visible.height, sy));
  // Offset and size are rounded separately and may reach one pixel past the
  // target's edge: keep the destination inside the target.
  dest &= cv::Rect(0, 0, target.width, target.height);
  if (dest.empty()) return out;
  cv::Mat into = out(dest);
  cv::resize(image(visible), into, dest.size(), 0, 0, cv::INTER_LINEAR);
  return out;
}

cv::Rect letterboxPadding(const Frame& frame, const cv::Size& inputSize) {
  const int uw = frame.uprightWidth();
  const int uh = frame.uprightHeight();
  const float r = static_cast<float>(inputSize.height) / static_cast<float>(inputSize.width);
  const float f = static_cast<float>(uh) / static_cast<float>(uw);
  if (r > f) {
    return cv::Rect(0, (static_cast<int>(static_cast<float>(uw) * r) - uh) / 2, uw, uh);
  }
  return cv::Rect((static_cast<int>(static_cast<float>(uh) / r) - uw) / 2, 0, uw, uh);
}

cv::Mat limitLongSide(const cv::Mat& image, int n) {
  const int rows = image.rows;
  const int cols = image.cols;
  if (std::max(rows, cols) <= n) return image;
  const double aspect = static_cast<double>(cols) / static_cast<double>(rows);
  const cv::Size size = cols < rows ? cv::Size(static_cast<int>(n * aspect), n)
                                    : cv::Size(n, static_cast<int>(n / aspect));
  cv::Mat out;
  cv::resize(image, out, size, 0, 0, cv::INTER_LINEAR);
  return out;
}

cv::Rect padRect(const cv::Rect& rect, float horizontal, float vertical) {
  const int gx = static_cast<int>(static_cast<float>(rect.width) * horizontal);
  const int gy = static_cast<int>(static_cast<float>(rect.height) * vertical);
  return cv::Rect(rect.x - gx, rect.y - gy, rect.width + 2 * gx, rect.height + 2 * gy);
}

cv::Rect squareExpandRect(const cv::Rect& rect, float scale, float shift) {
  const int w = rect.width;
  const int h = rect.height;
  const int pad = static_cast<int>(static_cast<float>(std::max(w, h)) * scale);
  const int gx = w < h ? pad + (h - w) / 2 : pad;
  const int gy = w > h ? pad + (w - h) / 2 : pad;
  const int newHeight = h + 2 * gy;
  const int y = rect.y - gy - static_cast<int>(static_cast<float>(newHeight) * shift);
  return cv::Rect(rect.x - gx, y, w + 2 * gx, newHeight);
}

void thresholdToZero(cv::Mat& mask, double threshold) {
  const double limit = threshold * 255.0;
  const int rowBytes = mask.cols * mask.channels();
  for (int r = 0; r < mask.rows; ++r) {
    uint8_t* m = mask.ptr<uint8_t>(r);
    for (int i = 0; i < rowBytes; ++i) {
      if (static_cast<double>(m[i]) < limit) m[i] = 0;
    }
  }
}

}  // namespace nimbo
