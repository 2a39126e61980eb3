#include "nimbo_frame_skipper.h"

#include <algorithm>
#include <cstdlib>

namespace nimbo::face::optimizer {

namespace {

const cv::Size kThumbnailSize(160, 90);

// Copies the chosen per-face fields from `from` to `to`, face by face over the
// faces both lists hold.
template <typename Copy>
void pairFaces(const std::vector<Face>& from, std::vector<Face>& to, Copy copy) {
  const size_t n = std::min(from.size(), to.size());
  for (size_t i = 0; i < n; ++i) copy(from[i], to[i]);
}

// What one stage writes into a FrameResult, copied in either direction.
void transfer(const std::string& stageName, const FrameResult& from, FrameResult& to) {
  if (stageName == "Detector") {
    to.faces = from.faces;
  } else if (stageName == "LandMarker") {
    pairFaces(from.faces, to.faces, [](const Face& f, Face& t) {
      t.points = f.points;
      t.pointScores = f.pointScores;
      t.eyeMouthState = f.eyeMouthState;
      t.pose = f.pose;
    });
  } else if (stageName == "Face3dReconstructor") {
    pairFaces(from.faces, to.faces, [](const Face& f, Face& t) { t.mesh = f.mesh; });
  } else if (stageName == "LipSegmenter") {
    pairFaces(from.faces, to.faces, [](const Face& f, Face& t) { t.lipSegment = f.lipSegment; });
  } else if (stageName == "FigureSegmenter") {
    to.figureSegment = from.figureSegment;
  } else if (stageName == "HairSkinSegmenter") {
    to.hairSegment = from.hairSegment;
    to.skinSegment = from.skinSegment;
  } else if (stageName == "MaskClassifier") {
    pairFaces(from.faces, to.faces, [](const Face& f, Face& t) { t.maskFlag = f.maskFlag; });
  } else if (stageName == "SpoofClassifier") {
    pairFaces(from.faces, to.faces, [](const Face& f, Face& t) {
      t.spoofFlag = f.spoofFlag;
      t.spoofScore = f.spoofScore;
    });
  } else if (stageName == "Aligner") {
    // cv::Mat assignment shares the image.
    pairFaces(from.faces, to.faces, [](const Face& f, Face& t) { t.alignedCrop = f.alignedCrop; });
  } else if (stageName == "Recognizer") {
    pairFaces(from.faces, to.faces, [](const Face& f, Face& t) { t.feature = f.feature; });
  } else if (stageName == "Occlusion") {
    to.occlusionSegment = from.occlusionSegment;
  }
}

}  // namespace

void FrameSkipper::setSkip(bool skip) { skipFlag_ = skip; }

bool FrameSkipper::skip(const std::string& stageName, const Frame&, FrameResult& result) {
  if (!skipFlag_) return false;
  transfer(stageName, cache_, result);
  return true;
}

void FrameSkipper::store(const std::string& stageName, const Frame&, FrameResult& result) {
  transfer(stageName, result, cache_);
}

FrameSkipperStage::FrameSkipperStage() : Stage("FrameSkipper") {}

std::shared_ptr<Skipper> FrameSkipperStage::getSkipper() { return skipper_; }

void FrameSkipperStage::init(const StageOptions& options, const ModelSource*) {
  threshold_ = 40;
  readOption(options, "threshold", threshold_);
  skipper_ = std::make_shared<FrameSkipper>();
}

bool FrameSkipperStage::process(const Frame& frame, FrameResult&) {
  if (!skipper_) return true;  // not initialised: nothing to tell
  const cv::Mat thumbnail = frame.resized(kThumbnailSize);
  if (reference_.empty()) {
    skipper_->setSkip(false);
    reference_ = thumbnail;
    return true;
  }
  int changed = 0;
  for (int r = 0; r < thumbnail.rows; ++r) {
    const uint8_t* t = thumbnail.ptr<uint8_t>(r);
    const uint8_t* p = reference_.ptr<uint8_t>(r);
    for (int c = 0; c < thumbnail.cols; ++c) {
      if (std::abs(int{t[c]} - int{p[c]}) > threshold_) ++changed;
    }
  }
  if (changed > 0) reference_ = thumbnail;
  skipper_->setSkip(changed == 0);
  return true;
}

}  // namespace nimbo::face::optimizer
