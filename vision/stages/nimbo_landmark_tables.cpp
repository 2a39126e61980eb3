#include "nimbo_landmark_tables.h"

namespace nimbo::face {

namespace {

// first..last, both included.
std::vector<int32_t> range(int32_t first, int32_t last) {
  std::vector<int32_t> v;
  for (int32_t i = first; i <= last; ++i) v.push_back(i);
  return v;
}

std::vector<int32_t> join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

const std::vector<std::vector<int32_t>> LandmarkContourGroups = {
    join(range(0, 8), range(24, 32)),
    range(9, 23),
    join(range(33, 37), range(64, 67)),
    join(range(38, 42), range(68, 71)),
    join(join(range(52, 57), range(72, 74)), {104}),
    join(join(range(58, 63), range(75, 77)), {105}),
    join(range(43, 51), range(78, 83)),
    join(range(84, 90), range(97, 100)),
    join(range(91, 96), range(100, 103)),
};

const std::vector<std::array<int32_t, 2>> ContourEndPairs = {{0, 1}, {32, 31}};

const std::vector<ContourPartSpec> ContourPartSpecs = {
    {{33, 34, 35, 36, 37}, {33, 35, 37}, {44, 45, 46, 47, 48, 49, 50}, 4},
    {{33, 64, 65, 66, 67}, {33, 65, 67}, {44, 51, 52, 53, 54, 55, 56}, 4},
    {{52, 53, 72, 54, 55}, {52, 55}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 10}, 12},
    {{52, 57, 73, 56, 55}, {52, 55}, {11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 12},
    {{84, 85, 86}, {84, 85, 86}, {70, 71, 72, 73, 74, 75, 76}, 4},
    {{86, 87}, {86, 87}, {76, 77, 78}, 3},
    {{38, 39, 40, 41, 42}, {38, 40, 42}, {63, 62, 61, 60, 59, 58, 57}, 4},
    {{68, 69, 70, 71, 42}, {68, 70, 42}, {69, 68, 67, 66, 65, 64, 57}, 4},
    {{58, 59, 75, 60, 61}, {58, 61}, {32, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33}, 12},
    {{58, 63, 76, 62, 61}, {58, 61}, {32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 33}, 12},
    {{88, 89, 90}, {88, 89, 90}, {80, 81, 82, 83, 84, 85, 86}, 4},
    {{87, 88}, {87, 88}, {78, 79, 80}, 3},
    {{96, 97, 98, 99, 100}, {96, 97, 98, 99, 100}, range(87, 103), 5},
    {{96, 103, 102, 101, 100}, {96, 103, 102, 101, 100}, join(join({87}, range(104, 118)), {103}), 5},
    {{84, 95, 94, 93, 92, 91, 90}, {84, 93, 90}, join(join({70}, range(119, 133)), {86}), 9},
};

}  // namespace nimbo::face
