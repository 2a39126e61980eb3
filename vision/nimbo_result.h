// Per-frame result of the vision library: everything the stages find in one
// frame, gathered in one FrameResult that every stage of every pipeline of a
// processing call writes into. Plain records; each list is owned by its record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <opencv2/core.hpp>

namespace nimbo {

// An 8-bit mask, row after row, width × height × channels bytes. (x, y) is the
// mask's top-left corner where the writing stage sets it, else 0.
struct Segment {
  int32_t width = 0;
  int32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  std::vector<uint8_t> data;
};

struct Measurement {
  std::string stageName;
  float milliseconds = 0.0f;
};

struct EyeMouthState {
  float eyeDistance = 0.0f;
  bool mouthOpen = false;
  bool eye1Open = false;
  bool eye2Open = false;
  bool eye1Blink = false;
  bool eye2Blink = false;
  float mouthRatio = 0.0f;
  float eye1Ratio = 0.0f;
  float eye2Ratio = 0.0f;
};

// A reconstructed 3D face mesh; shared between the Face and the exported record.
struct FaceMesh {
  cv::Rect rect;  // upright-picture coordinates
  std::vector<float> cameraParams;
  std::vector<float> vertices;
  std::vector<float> normals;
  std::vector<int32_t> indices;
};

// One detected face. A stage that does not run leaves its fields zero or empty.
struct Face {
  cv::Rect rect;  // source coordinates
  int32_t trackerId = 0;
  std::vector<cv::Point2f> points;  // source coordinates
  std::vector<float> pointScores;
  std::vector<cv::Point2f> secondaryPoints;
  std::vector<float> secondaryScores;
  std::vector<cv::Point2f> tertiaryPoints;
  EyeMouthState eyeMouthState;
  std::array<float, 3> pose{};  // degrees
  bool maskFlag = false;
  bool spoofFlag = false;
  float spoofScore = 0.0f;
  cv::Mat alignedCrop;
  std::vector<float> feature;
  Segment lipSegment;
  std::shared_ptr<FaceMesh> mesh;
};

struct FrameResult {
  std::vector<Face> faces;
  std::vector<Measurement> measurements;
  Segment figureSegment;
  Segment hairSegment;
  Segment skinSegment;
  Segment occlusionSegment;
  std::unordered_map<std::string, std::string> properties;
};

}  // namespace nimbo
