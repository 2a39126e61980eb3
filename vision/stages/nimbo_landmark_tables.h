// Which of a face's 106 landmark points belong together: the groups the
// landmark filter blends as one, the two contour ends the stabiliser pulls in,
// and the parts from which the 240-point layout adds its 134 points.
// Process-wide constants, built at load time and read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace nimbo::face {

inline constexpr int kLandmarkPointCount = 106;
inline constexpr int kAddedContourPointCount = 134;

struct ContourPartSpec {
  std::vector<int32_t> sourceIndices;    // key points followed, in path order
  std::vector<int32_t> boundaryIndices;  // key points bounding the segments
  std::vector<int32_t> outputIndices;    // positions in the 134 added points
  int32_t pointsPerSegment = 0;          // both ends included
};

extern const std::vector<std::vector<int32_t>> LandmarkContourGroups;
// (end point, neighbour) of each end of the face contour.
extern const std::vector<std::array<int32_t, 2>> ContourEndPairs;
extern const std::vector<ContourPartSpec> ContourPartSpecs;

}  // namespace nimbo::face
