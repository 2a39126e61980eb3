// Stack blur of 8-bit images with any number of channels: a blur whose
// kernel weights rise linearly to the centre and fall again (a triangle of
// radius ksize / 2 in each direction), computed with running sums so the
// cost does not grow with the kernel. The division by the weight total is a
// multiply and a right shift from a per-radius table; edges replicate the
// border pixel. Rows are blurred first, their 8-bit results then by columns.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace nimbo::segment {

// The multiply-and-shift pair that stands for division by (radius + 1)^2:
// (sum × mul) >> shift.
struct StackBlurDivisor {
  uint32_t mul;
  uint32_t shift;
};
StackBlurDivisor stackBlurDivisor(int radius);

// dst = the stack blur of src (CV_8U, 1 or more channels) with a kernel of
// ksize.width × ksize.height, both odd and positive; a side of 1 leaves that
// direction alone. dst may be src. Throws std::invalid_argument for another
// depth, an even or non-positive kernel side.
void stackBlur(const cv::Mat& src, cv::Mat& dst, cv::Size ksize);

}  // namespace nimbo::segment
