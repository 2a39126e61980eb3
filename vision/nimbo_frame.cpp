#include "nimbo_frame.h"

#include <climits>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "nimbo_image_utils.h"
#include "nimbo_seer.h"

namespace nimbo {

namespace {

const char kOnePlaneArgs[] = "data, width, height and bytes_per_row must be correct values.";
const char kPlanesArgs[] = "datas, width, height and bytes_per_rows must be correct values.";
const char kYuvGeometry[] = "yuv image should have an even number of cols and rows divisible by 4";
const char kUnknownType[] = "Unknown frame type.";
const char kNotSupported[] = "Not supported frame type.";

bool isYuvFormat(int format) {
  return format == NIMBO_FRAME_NV12 || format == NIMBO_FRAME_NV21 || format == NIMBO_FRAME_I420;
}

void checkYuvGeometry(int format, int width, int height) {
  if (isYuvFormat(format) && (width % 2 != 0 || height % 4 != 0)) {
    throw std::invalid_argument(kYuvGeometry);
  }
}

void checkKnownFormat(int format) {
  if (format < NIMBO_FRAME_RGBA || format > NIMBO_FRAME_I420) {
    throw std::invalid_argument(kUnknownType);
  }
}

// Rows of a whole 4:2:0 buffer; a height whose buffer cannot be described by
// one matrix is a failure, never an overflow.
int yuvRows(int height) {
  const long long rows = static_cast<long long>(height) + height / 2;
  if (rows > INT_MAX) throw std::length_error("frame too large");
  return static_cast<int>(rows);
}

// A read-only view of caller memory: rows × cols elements of `type` at the
// given row distance (0: packed). Only ever used as a copy source.
cv::Mat callerPlane(const uint8_t* data, int rows, int cols, int type, int bytesPerRow) {
  const size_t step =
      bytesPerRow == 0 ? static_cast<size_t>(cv::Mat::AUTO_STEP) : static_cast<size_t>(bytesPerRow);
  return cv::Mat(rows, cols, type, const_cast<uint8_t*>(data), step);
}

int packedType(int format) {
  if (format == NIMBO_FRAME_RGBA || format == NIMBO_FRAME_BGRA) return CV_8UC4;
  return CV_8UC3;
}

cv::Rect mapRect(const cv::Rect& r, int rotation, int w, int h, bool toUpright) {
  switch (rotation) {
    case 90:
      return toUpright ? cv::Rect(h - r.y - r.height, r.x, r.height, r.width)
                       : cv::Rect(r.y, h - r.x - r.width, r.height, r.width);
    case 180:
      return cv::Rect(w - r.x - r.width, h - r.y - r.height, r.width, r.height);
    case 270:
      return toUpright ? cv::Rect(r.y, w - r.x - r.width, r.height, r.width)
                       : cv::Rect(w - r.y - r.height, r.x, r.height, r.width);
    default:
      return r;
  }
}

// Points are continuous coordinates: they map with W − x, not W − 1 − x.
std::vector<cv::Point2f> mapPoints(const std::vector<cv::Point2f>& points, int rotation, int w,
                                   int h, bool toUpright) {
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  std::vector<cv::Point2f> out;
  out.reserve(points.size());
  for (const cv::Point2f& p : points) {
    switch (rotation) {
      case 90:
        out.emplace_back(toUpright ? cv::Point2f(fh - p.y, p.x) : cv::Point2f(p.y, fh - p.x));
        break;
      case 180:
        out.emplace_back(fw - p.x, fh - p.y);
        break;
      case 270:
        out.emplace_back(toUpright ? cv::Point2f(p.y, fw - p.x) : cv::Point2f(fw - p.y, p.x));
        break;
      default:
        out.push_back(p);
        break;
    }
  }
  return out;
}

// Copies the part of `plane` that `rect` covers into `dst` (a buffer the size
// of `rect`), at the part's offset within `rect`.
void copyClipped(const cv::Mat& plane, const cv::Rect& rect, cv::Mat& dst) {
  const cv::Rect clip = clipRectToImage(plane, rect);
  if (clip.empty()) return;
  plane(clip).copyTo(dst(cv::Rect(clip.x - rect.x, clip.y - rect.y, clip.width, clip.height)));
}

}  // namespace

Frame::Frame(const uint8_t* data, int width, int height, int format, int rotation,
             int bytesPerRow) {
  if (data == nullptr || width <= 0 || height <= 0 || bytesPerRow < 0) {
    throw std::invalid_argument(kOnePlaneArgs);
  }
  checkYuvGeometry(format, width, height);
  this->format = format;
  this->rotation = rotation;
  this->width = width;
  this->height = height;
  checkKnownFormat(format);
  if (isYuvFormat(format)) {
    callerPlane(data, yuvRows(height), width, CV_8UC1, bytesPerRow).copyTo(image);
    setYuvViews();
  } else {
    callerPlane(data, height, width, packedType(format), bytesPerRow).copyTo(image);
  }
}

Frame::Frame(const uint8_t* data0, const uint8_t* data1, int width, int height, int format,
             int rotation, int bytesPerRow0, int bytesPerRow1) {
  if (data0 == nullptr || data1 == nullptr || width <= 0 || height <= 0 || bytesPerRow0 < 0 ||
      bytesPerRow1 < 0) {
    throw std::invalid_argument(kPlanesArgs);
  }
  checkYuvGeometry(format, width, height);
  this->format = format;
  this->rotation = rotation;
  this->width = width;
  this->height = height;
  checkKnownFormat(format);
  if (format != NIMBO_FRAME_NV12 && format != NIMBO_FRAME_NV21) {
    throw std::invalid_argument(kNotSupported);
  }
  image.create(yuvRows(height), width, CV_8UC1);
  setYuvViews();
  callerPlane(data0, height, width, CV_8UC1, bytesPerRow0).copyTo(yPlane);
  callerPlane(data1, height / 2, width / 2, CV_8UC2, bytesPerRow1).copyTo(uvPlane);
}

Frame::Frame(const uint8_t* data0, const uint8_t* data1, const uint8_t* data2, int width,
             int height, int format, int rotation, int bytesPerRow0, int bytesPerRow1,
             int bytesPerRow2) {
  if (data0 == nullptr || data1 == nullptr || data2 == nullptr || width <= 0 || height <= 0 ||
      bytesPerRow0 < 0 || bytesPerRow1 < 0 || bytesPerRow2 < 0) {
    throw std::invalid_argument(kPlanesArgs);
  }
  checkYuvGeometry(format, width, height);
  this->format = format;
  this->rotation = rotation;
  this->width = width;
  this->height = height;
  checkKnownFormat(format);
  if (format != NIMBO_FRAME_I420) throw std::invalid_argument(kNotSupported);
  image.create(yuvRows(height), width, CV_8UC1);
  setYuvViews();
  callerPlane(data0, height, width, CV_8UC1, bytesPerRow0).copyTo(yPlane);
  callerPlane(data1, height / 2, width / 2, CV_8UC1, bytesPerRow1).copyTo(uPlane);
  callerPlane(data2, height / 2, width / 2, CV_8UC1, bytesPerRow2).copyTo(vPlane);
}

cv::Mat Frame::crop(const cv::Rect& rect) const {
  const cv::Rect src = toSourceRect(rect);
  if (!isYuv()) {
    if (clipRectToImage(image, src).empty()) return cv::Mat();
    cv::Mat buffer = cv::Mat::zeros(src.size(), image.type());
    copyClipped(image, src, buffer);
    return toUprightRgb(buffer);
  }

  // 4:2:0 needs whole chroma pairs: round the size down to even numbers.
  const int w = src.width > 0 ? src.width & ~1 : 0;
  const int h = src.height > 0 ? src.height & ~1 : 0;
  const cv::Rect luma(src.x, src.y, w, h);
  if (w == 0 || h == 0 || clipRectToImage(yPlane, luma).empty()) return cv::Mat();

  // Outside the picture: Y 0 with neutral chroma, which converts to black
  // (0, 0, 0) like the zero fill of the packed formats; zero chroma would
  // convert to green.
  cv::Mat buffer(h + h / 2, w, CV_8UC1, cv::Scalar(128));
  cv::Mat yPart = buffer.rowRange(0, h);
  yPart.setTo(0);
  copyClipped(yPlane, luma, yPart);
  const cv::Rect chroma(src.x / 2, src.y / 2, w / 2, h / 2);
  if (format == NIMBO_FRAME_I420) {
    // I420 layout: U directly after the Y rows, V directly after U.
    uint8_t* u = buffer.data + static_cast<size_t>(w) * h;
    cv::Mat uPart(chroma.size(), CV_8UC1, u);
    cv::Mat vPart(chroma.size(), CV_8UC1, u + chroma.area());
    copyClipped(uPlane, chroma, uPart);
    copyClipped(vPlane, chroma, vPart);
  } else {
    cv::Mat uvPart(chroma.size(), CV_8UC2, buffer.ptr(h), buffer.step);
    copyClipped(uvPlane, chroma, uvPart);
  }
  return toUprightRgb(buffer);
}

bool Frame::isYuv() const { return isYuvFormat(format); }

cv::Mat Frame::resized(const cv::Size& size) const {
  if (isYuv()) {
    if (yPlane.size() == size) return yPlane;
    cv::Mat grey;
    cv::resize(yPlane, grey, size, 0, 0, cv::INTER_LINEAR);
    return grey;
  }
  cv::Mat scaled = image;
  if (image.size() != size) cv::resize(image, scaled, size, 0, 0, cv::INTER_LINEAR);
  static const int kGreyCodes[] = {cv::COLOR_RGBA2GRAY, cv::COLOR_BGRA2GRAY, cv::COLOR_RGB2GRAY,
                                   cv::COLOR_BGR2GRAY};
  cv::Mat grey;
  cv::cvtColor(scaled, grey, kGreyCodes[format]);
  return grey;
}

void Frame::setYuvViews() {
  yPlane = image.rowRange(0, height);
  if (format == NIMBO_FRAME_I420) {
    // height is a multiple of 4, so each chroma plane is a whole number of
    // full-width rows of the continuous buffer.
    const int quarter = height / 4;
    uPlane = image.rowRange(height, height + quarter).reshape(1, height / 2);
    vPlane = image.rowRange(height + quarter, height + 2 * quarter).reshape(1, height / 2);
  } else {
    uvPlane = image.rowRange(height, height + height / 2).reshape(2, height / 2);
  }
}

bool Frame::swapsAxes() const { return rotation == 90 || rotation == 270; }

cv::Mat Frame::toRgb(const cv::Size& size) const {
  const cv::Size s = swapsAxes() ? cv::Size(size.height, size.width) : size;
  cv::Mat buffer;
  if (!isYuv()) {
    cv::resize(image, buffer, s, 0, 0, cv::INTER_LINEAR);
    return toUprightRgb(buffer);
  }
  // The raw planes are resized into a 4:2:0 buffer of the target size before
  // any colour conversion.
  buffer = cv::Mat::zeros(s.height + s.height / 2, s.width, CV_8UC1);
  cv::Mat y = buffer.rowRange(0, s.height);
  cv::resize(yPlane, y, s, 0, 0, cv::INTER_LINEAR);
  const cv::Size c(s.width / 2, s.height / 2);
  if (format == NIMBO_FRAME_I420) {
    uint8_t* u = buffer.data + static_cast<size_t>(s.width) * s.height;
    cv::Mat uPart(c, CV_8UC1, u);
    cv::Mat vPart(c, CV_8UC1, u + c.area());
    cv::resize(uPlane, uPart, c, 0, 0, cv::INTER_LINEAR);
    cv::resize(vPlane, vPart, c, 0, 0, cv::INTER_LINEAR);
  } else {
    cv::Mat uvPart(c, CV_8UC2, buffer.ptr(s.height), buffer.step);
    cv::resize(uvPlane, uvPart, c, 0, 0, cv::INTER_LINEAR);
  }
  return toUprightRgb(buffer);
}

cv::Rect Frame::toSourceRect(const cv::Rect& rect) const {
  return mapRect(rect, rotation, width, height, false);
}

std::vector<cv::Point2f> Frame::toSourcePoints(const std::vector<cv::Point2f>& points) const {
  return mapPoints(points, rotation, width, height, false);
}

cv::Rect Frame::toUprightRect(const cv::Rect& rect) const {
  return mapRect(rect, rotation, width, height, true);
}

std::vector<cv::Point2f> Frame::toUprightPoints(const std::vector<cv::Point2f>& points) const {
  return mapPoints(points, rotation, width, height, true);
}

cv::Mat Frame::toUprightRgb(const cv::Mat& buffer) const {
  cv::Mat rgb;
  switch (format) {
    case NIMBO_FRAME_RGBA: cv::cvtColor(buffer, rgb, cv::COLOR_RGBA2RGB); break;
    case NIMBO_FRAME_BGRA: cv::cvtColor(buffer, rgb, cv::COLOR_BGRA2RGB); break;
    case NIMBO_FRAME_RGB: rgb = buffer; break;  // buffer is always our own new image
    case NIMBO_FRAME_BGR: cv::cvtColor(buffer, rgb, cv::COLOR_BGR2RGB); break;
    case NIMBO_FRAME_NV12: cv::cvtColor(buffer, rgb, cv::COLOR_YUV2RGB_NV12); break;
    case NIMBO_FRAME_NV21: cv::cvtColor(buffer, rgb, cv::COLOR_YUV2RGB_NV21); break;
    case NIMBO_FRAME_I420: cv::cvtColor(buffer, rgb, cv::COLOR_YUV2RGB_I420); break;
    default: break;  // construction admits no other format
  }
  int rotateCode;
  switch (rotation) {
    case 90: rotateCode = cv::ROTATE_90_CLOCKWISE; break;
    case 180: rotateCode = cv::ROTATE_180; break;
    case 270: rotateCode = cv::ROTATE_90_COUNTERCLOCKWISE; break;
    default: return rgb;
  }
  cv::Mat upright;
  cv::rotate(rgb, upright, rotateCode);
  return upright;
}

int Frame::uprightHeight() const { return swapsAxes() ? width : height; }

int Frame::uprightWidth() const { return swapsAxes() ? height : width; }

}  // namespace nimbo
