/*
 * Finds the lips of each face by running the model on a mouth crop. run hands out the faces and
 * waits for them; processFace takes one face through lipCropRect, prepareInput, invoke and
 * readMask, and leaves its lipSegment alone if an early step finds nothing to work on. The face
 * index picks the interpreter, so all the steps for one face must get the same index.
 */
#include "segment/nimbo_lip_segmenter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "segment/nimbo_face_batches.h"
#include "segment/nimbo_mask_post.h"
#include "segment/nimbo_segment_tensor.h"

namespace nimbo::face {

namespace {

constexpr const char* kInvalidModel = "Invalid lip segmentation model.";
constexpr size_t kFirstMouthPoint = 84;
constexpr size_t kLastMouthPoint = 103;
constexpr float kDefaultThresholdSetting = 0.5f;

}  // namespace

// Three workers are enough for batches of four because the calling thread takes the last face of
// each batch.
LipSegmenter::LipSegmenter(std::shared_ptr<RuntimeSetting> settings, std::string name)
    : InferenceStage(std::move(name)),
      pool_(std::make_unique<ThreadPool>(3, "LipSegmenter")),
      settings_(std::move(settings)) {}

LipSegmenter::~LipSegmenter() = default;

void LipSegmenter::afterRun(const Frame& frame, FrameResult& result) {
  notifyAll(name(), frame, result);
}

void LipSegmenter::init(const StageOptions& options, const ModelSource* model) {
  InferenceStage::init(options, model);
  readOption(options, "flip", flip_);
  readOption(options, "invert", invert_);
  if (settings_) settings_->set(kLipSegThresholdKey, kDefaultThresholdSetting, true);

  tflite::Interpreter& net = interpreter(0);
  const TfLiteTensor* input = net.inputs().empty() ? nullptr : net.input_tensor(0);
  const TfLiteTensor* output = net.outputs().empty() ? nullptr : net.output_tensor(0);
  if (!segment::isFloatImageTensor(input) || !segment::isFloatImageTensor(output) ||
      segment::tensorDims(input)[3] != 3) {
    throw std::runtime_error(kInvalidModel);
  }
}

cv::Rect LipSegmenter::lipCropRect(const Frame& frame, const Face& face) {
  const std::vector<cv::Point2f> upright = frame.toUprightPoints(face.points);
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (size_t i = kFirstMouthPoint; i <= kLastMouthPoint; ++i) {
    const int x = static_cast<int>(std::round(upright[i].x));
    const int y = static_cast<int>(std::round(upright[i].y));
    if (i == kFirstMouthPoint) {
      minX = maxX = x;
      minY = maxY = y;
      continue;
    }
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  const int w = maxX - minX;
  const int h = maxY - minY;
  const int m = static_cast<int>(0.1f * static_cast<float>(std::max(w, h)));
  // The shorter side gets half the difference on top of the margin m, which makes the crop square.
  // With w = 80 and h = 40, m is 8, mx is 8 and my is 8 + 20 = 28, so both sides become 96. An odd
  // difference leaves them one pixel apart.
  const int mx = w <= h ? m + (h - w) / 2 : m;
  const int my = h <= w ? m + (w - h) / 2 : m;
  const int x = std::max(minX - mx, 0);
  const int y = std::max(minY - my, 0);
  // Clipping can leave the crop oblong, or with a negative side when the mouth lies outside: x =
  // 692 in a picture 640 wide gives a width of -52, which prepareInput refuses.
  const int right = std::min(frame.uprightWidth(), maxX + mx);
  const int bottom = std::min(frame.uprightHeight(), maxY + my);
  return cv::Rect(x, y, right - x, bottom - y);
}

bool LipSegmenter::prepareInput(const Frame& frame, const cv::Rect& rect, size_t index) {
  // The faces of a batch have consecutive indexes, so faces 4 to 7 get interpreters 0 to 3 and no
  // two threads share one.
  TfLiteTensor* input = interpreter(index % segment::kFaceBatch).input_tensor(0);
  const std::vector<int> dims = segment::tensorDims(input);
  if (dims.size() != 4 || dims[3] != 3) throw std::runtime_error(kInvalidModel);
  if (rect.width <= 0 || rect.height <= 0) return false;
  const cv::Mat crop = frame.crop(rect);
  if (crop.empty() || dims[1] < 1 || dims[2] < 1) return false;
  cv::Mat resized;
  cv::resize(crop, resized, cv::Size(dims[2], dims[1]), 0, 0, cv::INTER_LINEAR);
  segment::writeCanvas(input, resized, kInvalidModel);
  return true;
}

void LipSegmenter::processFace(const Frame& frame, Face& face, size_t index) {
  // The mouth points are 84-103: a shorter list has none to read.
  if (face.points.size() <= kLastMouthPoint) return;
  const cv::Rect rect = lipCropRect(frame, face);
  if (!prepareInput(frame, rect, index)) return;
  invoke(index % segment::kFaceBatch);
  readMask(frame, face, rect, index);
}

void LipSegmenter::readMask(const Frame&, Face& face, const cv::Rect& rect, size_t index) {
  const float t =
      std::clamp(settings_ ? settings_->get(kLipSegThresholdKey) : 0.0f, 0.0f, 1.0f);
  const TfLiteTensor* output = interpreter(index % segment::kFaceBatch).output_tensor(0);
  if (!segment::isFloatImageTensor(output) || output->data.f == nullptr) {
    throw std::runtime_error(kInvalidModel);
  }
  const std::vector<int> dims = segment::tensorDims(output);
  const int rows = dims[1], cols = dims[2], channels = dims[3];
  // The Mat below reads the tensor's memory directly, so the shape must fit its byte count: 64 ×
  // 64 × 1 floats need 16384 bytes. The cast makes the product 64-bit.
  if (channels < 1 || channels > CV_CN_MAX ||
      static_cast<uint64_t>(rows) * cols * channels * sizeof(float) >
          static_cast<uint64_t>(output->bytes)) {
    throw std::runtime_error(kInvalidModel);
  }
  if (rows < 1 || cols < 1) return;
  cv::Mat probabilities;
  cv::GaussianBlur(cv::Mat(rows, cols, CV_32FC(channels), output->data.f), probabilities,
                   cv::Size(5, 5), 0.0, 0.0, cv::BORDER_REFLECT_101);
  cv::Mat mask;
  probabilities.convertTo(mask, CV_8U, 255.0);
  if (t > 0.0f) {
    cv::threshold(mask, mask, static_cast<double>(t) * 255.0, 255.0, cv::THRESH_TOZERO);
  }
  if (flip_) cv::flip(mask, mask, 1);
  if (invert_) cv::bitwise_not(mask, mask);
  // Scaled to the crop's size so that one mask pixel covers one upright picture pixel.
  // Interpolating after the threshold gives soft steps between 0 and the kept values.
  cv::resize(mask, mask, rect.size(), 0, 0, cv::INTER_LINEAR);

  Segment& segment = face.lipSegment;
  segment::writeSegment(mask, segment);
  segment.x = rect.x;
  segment.y = rect.y;
}

bool LipSegmenter::run(const Frame& frame, FrameResult& result) {
  std::vector<Face>& faces = result.faces;
  const size_t n = faces.size();
  ensureInterpreters(std::min(n, segment::kFaceBatch));
  // runFaceBatches returns only after its tasks have ended, so the reference to faces stays valid;
  // the vector must not be resized meanwhile.
  segment::runFaceBatches(*pool_, n, [this, frame, &faces](size_t i) {
    processFace(frame, faces[i], i);
  });
  return true;
}

bool LipSegmenter::shouldRun(const Frame& frame, FrameResult& result) {
  return !anySkip(name(), frame, result);
}

}  // namespace nimbo::face
