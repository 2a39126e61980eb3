#include "nimbo_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>

#include "nimbo_image_utils.h"

namespace nimbo::face {

namespace {

const char kInvalidModel[] = "Invalid detection model.";
const char kInvalidInputSize[] = "Invalid input size for detection.";

constexpr int kLevels = 6;
constexpr int kFirstFeatureOutput = 2;
constexpr float kNmsThreshold = 0.3f;
// Decoded coordinates are kept within ±2^28 so that later sums and
// differences of coordinates stay inside the int range, whatever the model says.
constexpr double kCoordinateLimit = 268435456.0;

int truncateCoordinate(double v) {
  return static_cast<int>(std::clamp(v, -kCoordinateLimit, kCoordinateLimit));
}

std::vector<int> dimsOf(const TfLiteTensor* t) {
  if (t == nullptr || t->dims == nullptr) return {};
  return std::vector<int>(t->dims->data, t->dims->data + t->dims->size);
}

int64_t elementCount(const std::vector<int>& dims) {
  int64_t n = 1;
  for (int d : dims) n *= d;
  return n;
}

int64_t intersectionArea(const cv::Rect& a, const cv::Rect& b) {
  const int64_t w = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) -
                    std::max(a.x, b.x);
  const int64_t h = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) -
                    std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

float areaOf(const cv::Rect& r) {
  return static_cast<float>(static_cast<int64_t>(r.width) * r.height);
}

cv::Point centroidOf(const cv::Rect& r) {
  return cv::Point(truncateCoordinate(r.x + r.width * 0.5), truncateCoordinate(r.y + r.height * 0.5));
}

}  // namespace

Detector::Detector()
    : InferenceStage("Detector"),
      boxFilter_(std::make_unique<TrackingFilter>(Box, 2.5f, 20.0f, 0.01f, 0.99f)) {}

Detector::~Detector() = default;

void Detector::afterRun(const Frame& frame, FrameResult& result) {
  notifyAll(name(), frame, result);
  postProcess(result);
}

std::vector<Detector::Candidate> Detector::decode(std::span<const float> deltas,
                                                  std::span<const float> scores, int numClasses,
                                                  const cv::Rect& padding) const {
  std::vector<Candidate> candidates;
  if (numClasses < 2) return candidates;
  const size_t k = static_cast<size_t>(numClasses);
  // Never past the anchor list or either output.
  const size_t n = std::min({anchors_.size(), scores.size() / k, deltas.size() / 4});
  const double padX = padding.x;
  const double padY = padding.y;
  const double sw = padding.width + 2.0 * padX;
  const double sh = padding.height + 2.0 * padY;
  for (size_t i = 0; i < n; ++i) {
    const float score = scores[i * k + 1];
    if (!(score > boundingBoxThreshold_)) continue;
    const Anchor& a = anchors_[i];
    const float* d = &deltas[i * 4];
    const float cx = a.w * 0.1f * d[0] + a.cx;
    const float cy = a.h * 0.1f * d[1] + a.cy;
    const float bw = std::exp(d[2] * 0.2f) * a.w;
    const float bh = std::exp(d[3] * 0.2f) * a.h;
    const double x1d = (static_cast<double>(cx) - static_cast<double>(bw) * 0.5) * sw - padX;
    const double x2d = (static_cast<double>(cx) + static_cast<double>(bw) * 0.5) * sw - padX + 1.0;
    const double y1d = (static_cast<double>(cy) - static_cast<double>(bh) * 0.5) * sh - padY;
    const double y2d = (static_cast<double>(cy) + static_cast<double>(bh) * 0.5) * sh - padY + 1.0;
    if (std::isnan(x1d) || std::isnan(x2d) || std::isnan(y1d) || std::isnan(y2d)) continue;
    const int x1 = truncateCoordinate(x1d), x2 = truncateCoordinate(x2d);
    const int y1 = truncateCoordinate(y1d), y2 = truncateCoordinate(y2d);
    candidates.push_back(
        {cv::Rect(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)), score});
  }
  return candidates;
}

void Detector::init(const StageOptions& options, const ModelSource* model) {
  InferenceStage::init(options, model);
  readOption(options, "bounding_box_threshold", boundingBoxThreshold_);
  readOption(options, "use_filter", useFilter_);
  readOption(options, "ema_iou_threshold", emaIouThreshold_);

  tflite::Interpreter& net = interpreter(0);
  const std::vector<int> input = inputShape();
  const TfLiteTensor* inputTensor = net.input_tensor(0);
  if (input.size() != 4 || input[0] != 1 || input[3] != 3 || inputTensor == nullptr ||
      inputTensor->type != kTfLiteFloat32) {
    throw std::runtime_error(kInvalidModel);
  }
  inputSize_ = cv::Size(input[2], input[1]);
  if (net.outputs().size() < kFirstFeatureOutput + kLevels) {
    throw std::runtime_error(kInvalidModel);
  }

  int64_t anchorCount = 0;
  std::vector<std::pair<int, int>> grids;
  for (int level = 0; level < kLevels; ++level) {
    const std::vector<int> dims = dimsOf(net.output_tensor(kFirstFeatureOutput + level));
    if (dims.size() < 3) throw std::runtime_error(kInvalidModel);
    const int rows = std::max(dims[1], 0);
    const int cols = std::max(dims[2], 0);
    grids.emplace_back(rows, cols);
    anchorCount += int64_t{rows} * cols;
  }
  const TfLiteTensor* deltas = net.output_tensor(0);
  const TfLiteTensor* scores = net.output_tensor(1);
  const std::vector<int> scoreDims = dimsOf(scores);
  if (deltas == nullptr || scores == nullptr || deltas->type != kTfLiteFloat32 ||
      scores->type != kTfLiteFloat32 || scoreDims.size() != 3 || scoreDims[0] != 1 ||
      scoreDims[2] < 2 || scoreDims[1] != anchorCount ||
      elementCount(dimsOf(deltas)) != 4 * anchorCount) {
    throw std::runtime_error(kInvalidModel);
  }

  anchors_.clear();
  anchors_.reserve(static_cast<size_t>(anchorCount));
  const float w = static_cast<float>(inputSize_.width);
  const float h = static_cast<float>(inputSize_.height);
  for (int level = 0; level < kLevels; ++level) {
    const float stride = static_cast<float>(4 << level);
    const float side = static_cast<float>(16 << level);
    const auto [rows, cols] = grids[level];
    for (int j = 0; j < rows; ++j) {
      for (int k = 0; k < cols; ++k) {
        anchors_.push_back({(static_cast<float>(k) + 0.5f) / (w / stride),
                            (static_cast<float>(j) + 0.5f) / (h / stride), side / w, side / h});
      }
    }
  }
  boxFilter_->overlapThreshold = emaIouThreshold_;
}

void Detector::postProcess(FrameResult& result) {
  track(result.faces);
  if (useFilter_) boxFilter_->apply(result.faces);
}

bool Detector::run(const Frame& frame, FrameResult& result) {
  if (inputSize_.width < 1 || inputSize_.height < 1) throw std::runtime_error(kInvalidInputSize);
  const int inW = inputSize_.width;
  const int inH = inputSize_.height;
  const cv::Rect padding = letterboxPadding(frame, inputSize_);
  const float t = padding.x <= 0 ? static_cast<float>(inW) / static_cast<float>(padding.width)
                                 : static_cast<float>(inH) / static_cast<float>(padding.height);

  cv::Mat canvas = cv::Mat::zeros(inH, inW, CV_8UC3);
  const auto edge = [t](int v) {
    return static_cast<int>(std::nearbyint(static_cast<float>(v) * t));
  };
  const int left = edge(padding.x);
  const int top = edge(padding.y);
  const int right = edge(padding.x + padding.width);
  const int bottom = edge(padding.y + padding.height);
  const cv::Rect target = clipRectToImage(
      canvas, cv::Rect(std::min(left, right), std::min(top, bottom), std::abs(right - left),
                       std::abs(bottom - top)));
  if (!target.empty()) {
    const cv::Mat rgb = frame.toRgb(target.size());
    rgb.copyTo(canvas(target));
  }

  tflite::Interpreter& net = interpreter(0);
  float* input = net.typed_input_tensor<float>(0);
  if (input == nullptr) throw std::runtime_error(kInvalidModel);
  for (int r = 0; r < inH; ++r) {
    const uint8_t* row = canvas.ptr<uint8_t>(r);
    for (int i = 0; i < inW * 3; ++i) *input++ = static_cast<float>(row[i]);
  }
  invoke(0);

  const TfLiteTensor* deltas = net.output_tensor(0);
  const TfLiteTensor* scores = net.output_tensor(1);
  const int numClasses = scores->dims->data[2];
  const std::vector<Candidate> kept = suppress(decode(
      std::span<const float>(deltas->data.f, deltas->bytes / sizeof(float)),
      std::span<const float>(scores->data.f, scores->bytes / sizeof(float)), numClasses, padding));
  for (const Candidate& c : kept) {
    Face face;
    face.rect = frame.toSourceRect(c.rect);
    result.faces.push_back(std::move(face));
  }
  return true;
}

bool Detector::shouldRun(const Frame& frame, FrameResult& result) {
  for (const std::shared_ptr<Skipper>& skipper : skippers()) {
    if (skipper->skip(name(), frame, result)) {
      postProcess(result);
      return false;
    }
  }
  return true;
}

std::vector<Detector::Candidate> Detector::suppress(std::vector<Candidate> candidates) {
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::vector<Candidate> kept;
  for (const Candidate& c : candidates) {
    const float own = areaOf(c.rect);
    const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Candidate& k) {
      const float inter = static_cast<float>(intersectionArea(k.rect, c.rect));
      const float unionArea = areaOf(k.rect) + own - inter;
      return unionArea > 0.0f && inter / unionArea > kNmsThreshold;
    });
    if (!overlaps) kept.push_back(c);
  }
  return kept;
}

void Detector::track(std::vector<Face>& faces) {
  if (faces.empty()) {
    tracks_.clear();
    return;
  }
  std::vector<cv::Point> centroids;
  centroids.reserve(faces.size());
  for (const Face& f : faces) centroids.push_back(centroidOf(f.rect));

  // Every (distance, track id, face index), nearest first; ties go to the
  // smaller id, then the smaller index.
  std::vector<std::tuple<double, uint32_t, size_t>> pairs;
  pairs.reserve(tracks_.size() * faces.size());
  for (const auto& [id, c] : tracks_) {
    for (size_t i = 0; i < faces.size(); ++i) {
      const double dx = static_cast<double>(int64_t{centroids[i].x} - c.x);
      const double dy = static_cast<double>(int64_t{centroids[i].y} - c.y);
      pairs.emplace_back(std::sqrt(dx * dx + dy * dy), id, i);
    }
  }
  std::sort(pairs.begin(), pairs.end());

  std::vector<bool> faceMatched(faces.size(), false);
  std::map<uint32_t, bool> trackMatched;
  size_t unmatchedTracks = tracks_.size();
  size_t unmatchedFaces = faces.size();
  for (const auto& [d, id, i] : pairs) {
    if (unmatchedTracks == 0 || unmatchedFaces == 0) break;
    if (faceMatched[i] || trackMatched[id]) continue;
    faces[i].trackerId = static_cast<int32_t>(id);
    faceMatched[i] = true;
    trackMatched[id] = true;
    --unmatchedTracks;
    --unmatchedFaces;
  }
  for (size_t i = 0; i < faces.size(); ++i) {
    if (!faceMatched[i]) faces[i].trackerId = nextTrackerId_++;
  }

  tracks_.clear();
  for (size_t i = 0; i < faces.size(); ++i) {
    tracks_[static_cast<uint32_t>(faces[i].trackerId)] = centroids[i];
  }
}

}  // namespace nimbo::face
