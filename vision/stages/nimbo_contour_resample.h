// The 240-point face layout: 134 points that trace the eye, mouth and two
// further outlines of the 106-point layout densely and evenly, built from
// the 106 points and appended after them. Pure functions, safe on any thread.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "nimbo_landmark_tables.h"

namespace nimbo::face {

// Appends the 134 added points to a face's list of at least 104 points (the
// first ones stay as they are). Throws std::invalid_argument for a shorter list.
void resampleTo240(std::vector<cv::Point2f>& points);

// Fills the part's output positions of `added` (134 points) from the key
// points it follows: a linear resize of the key points to the part's point
// count, each segment re-spaced evenly along its path, coordinates truncated
// toward zero. Throws std::out_of_range for an index outside either list.
void resamplePart(const ContourPartSpec& spec, const std::vector<cv::Point2f>& points,
                  std::vector<cv::Point2f>& added);

// One row of values resized to `count` columns by linear interpolation with
// the pixel-centre rule: column i samples the source at (i + 0.5) × K / count
// - 0.5, clamped to the first and last values.
std::vector<float> resizeLinear(const std::vector<float>& values, int count);

}  // namespace nimbo::face
