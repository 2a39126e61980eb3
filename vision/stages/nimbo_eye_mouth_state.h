// How far the eyes and the mouth of a face are open, from its landmark
// points in the 106-point numbering: an opening over width ratio per eye and
// for the mouth, open flags against thresholds, blink flags against the
// previous frame's states of the same face position, and the distance between
// the eye centres. Pure functions; computeEyeMouthState only reads the
// previous states, so several faces may be computed at once.
#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "nimbo_result.h"

namespace nimbo::face {

struct EyeMouthSettings {
  float eyeOpenThreshold = 0.22f;
  float mouthOpenThreshold = 0.1f;
  bool eyeBlinkDetect = false;
  int mainCount = 106;  // fewer points than this give the all-zero state
};

// points: the face's main point list in upright pixels; faceIndex: the
// face's position in the frame's list.
EyeMouthState computeEyeMouthState(const std::vector<cv::Point2f>& points, size_t faceIndex,
                                   const EyeMouthSettings& settings,
                                   const std::vector<EyeMouthState>& previousStates);

// With blink detection on, previousStates becomes the states of the result's
// faces in list order; otherwise nothing happens.
void storeStates(const FrameResult& result, const EyeMouthSettings& settings,
                 std::vector<EyeMouthState>& previousStates);

}  // namespace nimbo::face
