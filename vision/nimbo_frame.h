// The camera image of one processing call, kept in the layout the camera
// delivered (packed RGBA/BGRA/RGB/BGR or 4:2:0 NV12/NV21/I420) with the
// rotation that brings it upright. The frame owns a copy of the pixels and is
// immutable after construction; copies share the pixel memory. Conversions
// work at their target size and never convert a YUV frame as a whole.
//
// Source coordinates are those of the frame as delivered, upright coordinates
// those after the rotation. Construction failures throw std::invalid_argument.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace nimbo {

struct Frame {
  // One plane: packed pixels, or the whole 4:2:0 buffer with the chroma rows
  // following the Y rows at the same row distance. A row distance of 0 means
  // rows packed without gaps.
  Frame(const uint8_t* data, int width, int height, int format, int rotation, int bytesPerRow);
  // Two planes: NV12 or NV21, Y then interleaved chroma.
  Frame(const uint8_t* data0, const uint8_t* data1, int width, int height, int format, int rotation,
        int bytesPerRow0, int bytesPerRow1);
  // Three planes: I420, Y then U then V.
  Frame(const uint8_t* data0, const uint8_t* data1, const uint8_t* data2, int width, int height,
        int format, int rotation, int bytesPerRow0, int bytesPerRow1, int bytesPerRow2);

  // Copies share all five matrices; no pixel is copied.
  Frame(const Frame&) = default;
  Frame& operator=(const Frame&) = default;

  int uprightWidth() const;
  int uprightHeight() const;

  cv::Rect toUprightRect(const cv::Rect& rect) const;
  std::vector<cv::Point2f> toUprightPoints(const std::vector<cv::Point2f>& points) const;
  cv::Rect toSourceRect(const cv::Rect& rect) const;
  std::vector<cv::Point2f> toSourcePoints(const std::vector<cv::Point2f>& points) const;

  // The whole picture, upright, RGB, of exactly the given upright size.
  cv::Mat toRgb(const cv::Size& size) const;
  // The region given in upright coordinates, upright RGB; black where it
  // leaves the picture; empty when it does not meet the picture.
  cv::Mat crop(const cv::Rect& rect) const;
  // A grey picture of the given size in source orientation (not rotated).
  cv::Mat resized(const cv::Size& size) const;

  // Formats 0-3: the whole picture. Formats 4-6: the whole 4:2:0 buffer as
  // height × 3/2 rows of width bytes, always continuous.
  cv::Mat image;
  cv::Mat yPlane;   // formats 4-6: the first height rows of image
  cv::Mat uvPlane;  // formats 4, 5: height/2 × width/2 pairs from row height
  cv::Mat uPlane;   // format 6: height/2 × width/2 at byte width × height
  cv::Mat vPlane;   // format 6: height/2 × width/2 at byte width × height × 5/4
  int format = 0;
  int rotation = 0;  // clockwise degrees to upright: 90, 180 or 270, else none
  int width = 0;
  int height = 0;

 private:
  bool isYuv() const;
  bool swapsAxes() const;
  void setYuvViews();
  cv::Mat toUprightRgb(const cv::Mat& buffer) const;
};

}  // namespace nimbo
