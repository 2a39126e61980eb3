#include "nimbo_landmarker.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "nimbo_contour_resample.h"
#include "nimbo_image_utils.h"

namespace nimbo::face {

namespace {

const char kInvalidModel[] = "Invalid landmark model.";
const char kUndefinedConfig[] = "undefined contour config type";
const char kInvalidCrop[] = "Landmark crop has an unexpected size.";

constexpr int kInputSide = 256;
constexpr int kGrid = 8;
constexpr int kCells = kGrid * kGrid;
constexpr size_t kBatch = 4;
constexpr int kRegressionPoints = 106;
constexpr int kHeatmapPoints = 296;
// Box edges from points are kept within ±2^28, so that whatever the model
// says, the conversion to int and later sums of edges stay defined.
constexpr float kCoordinateLimit = 268435456.0f;

using Range = std::pair<int, int>;
using RangeTable = std::map<int, Range>;

// The point ranges of each layout, keyed by its point count; built on first use.
const RangeTable& mainRange() {
  static const RangeTable table = {{106, {0, 106}}, {296, {0, 106}}};
  return table;
}
const RangeTable& contour240Range() {
  static const RangeTable table = {{106, {106, 106}}, {296, {106, 240}}};
  return table;
}
const RangeTable& secondaryRange() {
  static const RangeTable table = {{106, {106, 106}}, {296, {240, 278}}};
  return table;
}
const RangeTable& tertiaryRange() {
  static const RangeTable table = {{106, {106, 106}}, {296, {278, 296}}};
  return table;
}

std::vector<int> dimsOf(const TfLiteTensor* t) {
  if (t == nullptr || t->dims == nullptr) return {};
  return std::vector<int>(t->dims->data, t->dims->data + t->dims->size);
}

size_t floatCount(const TfLiteTensor* t) {
  return t == nullptr || t->type != kTfLiteFloat32 || t->data.f == nullptr
             ? 0
             : t->bytes / sizeof(float);
}

bool isFloat(const TfLiteTensor* t) { return t != nullptr && t->type == kTfLiteFloat32; }

float roundedScore(float score) {
  return static_cast<float>(std::round(1000.0f * score) / 1000.0f);
}

// Per point of a heatmap set: the strongest cell (the lowest on a tie) plus
// its offsets, in units of the input square.
std::vector<cv::Point2f> decodeHeatmapSet(const float* heatmap, const float* xOffsets,
                                          const float* yOffsets, int count) {
  std::vector<cv::Point2f> points(static_cast<size_t>(std::max(count, 0)));
  const size_t k = static_cast<size_t>(count);
  for (size_t i = 0; i < k; ++i) {
    size_t best = 0;
    for (size_t cell = 1; cell < kCells; ++cell) {
      if (heatmap[cell * k + i] > heatmap[best * k + i]) best = cell;
    }
    const float column = static_cast<float>(best % kGrid);
    const float row = static_cast<float>(best / kGrid);
    points[i] = cv::Point2f((column + xOffsets[best * k + i]) / kGrid,
                            (row + yOffsets[best * k + i]) / kGrid);
  }
  return points;
}

float boxEdge(float v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); }

}  // namespace

ContourConfig makeContourConfig(int pointCount, bool support240Contour) {
  ContourConfig c;
  try {
    std::tie(c.mainBegin, c.mainEnd) = mainRange().at(pointCount);
    if (support240Contour) c.mainEnd = contour240Range().at(pointCount).second;
    std::tie(c.secondaryBegin, c.secondaryEnd) = secondaryRange().at(pointCount);
    std::tie(c.tertiaryBegin, c.tertiaryEnd) = tertiaryRange().at(pointCount);
  } catch (const std::out_of_range&) {
    throw std::invalid_argument(kUndefinedConfig);
  }
  c.mainCount = c.mainEnd - c.mainBegin;
  c.secondaryCount = c.secondaryEnd - c.secondaryBegin;
  c.tertiaryCount = c.tertiaryEnd - c.tertiaryBegin;
  const bool regression = pointCount == kRegressionPoints;
  c.resample240Contour = regression && support240Contour;
  c.cropScale = regression ? 0.0f : 0.15f;
  c.cropShift = regression ? -0.1f : 0.03f;
  c.regressionLayout = regression;
  return c;
}

LandMarker::LandMarker()
    : InferenceStage("LandMarker"),
      pool_(std::make_unique<ThreadPool>(3, "LandMarker")),
      pointSmoother_(std::make_unique<PointSmoother>(5, 16.0f)),
      contourStabilizer_(std::make_unique<ContourStabilizer>()),
      poseFilter_(std::make_unique<TrackingFilter>(Pose, 1.0f, 5.0f, 0.1f, 0.99f)) {}

LandMarker::~LandMarker() {
  poseFilter_.reset();
  contourStabilizer_.reset();
  pointSmoother_.reset();
  contourConfig_.reset();
  pool_.reset();
}

void LandMarker::afterRun(const Frame& frame, FrameResult& result) {
  notifyAll(name(), frame, result);
  postprocess(result);
}

void LandMarker::checkModel() {
  // Shapes are the same in every interpreter of the model: interpreter 0 decides.
  tflite::Interpreter& net = interpreter(0);
  const std::vector<int> input = inputShape();
  if (input != std::vector<int>{1, kInputSide, kInputSide, 3} || net.inputs().empty() ||
      !isFloat(net.input_tensor(0)) || floatCount(net.input_tensor(0)) <
                                           size_t{kInputSide} * kInputSide * 3) {
    throw std::runtime_error(kInvalidModel);
  }
  const size_t outputs = net.outputs().size();
  const auto output = [&](size_t i) { return i < outputs ? net.output_tensor(i) : nullptr; };
  if (contourConfig_->regressionLayout) {
    for (size_t i = 0; i < 3; ++i) {
      if (floatCount(output(i)) < static_cast<size_t>(kRegressionPoints)) {
        throw std::runtime_error(kInvalidModel);
      }
    }
    if (floatCount(output(3)) < 3) throw std::runtime_error(kInvalidModel);
    return;
  }
  const std::vector<int> coarse = {1, kGrid, kGrid, kHeatmapPoints};
  for (size_t i = 0; i < 3; ++i) {
    if (!isFloat(output(i)) || dimsOf(output(i)) != coarse ||
        floatCount(output(i)) < size_t{kCells} * kHeatmapPoints) {
      throw std::runtime_error(kInvalidModel);
    }
  }
  const std::vector<int> refined = dimsOf(output(3));
  if (refined.size() != 4 || refined[0] != 1 || refined[1] != kGrid || refined[2] != kGrid ||
      refined[3] < 0) {
    throw std::runtime_error(kInvalidModel);
  }
  for (size_t i = 3; i < 6; ++i) {
    if (!isFloat(output(i)) || dimsOf(output(i)) != refined ||
        floatCount(output(i)) < size_t{kCells} * static_cast<size_t>(refined[3])) {
      throw std::runtime_error(kInvalidModel);
    }
  }
  if (floatCount(output(6)) < static_cast<size_t>(contourConfig_->tertiaryEnd) ||
      floatCount(output(7)) < 3) {
    throw std::runtime_error(kInvalidModel);
  }
}

EyeMouthState LandMarker::computeEyeMouthState(const std::vector<cv::Point2f>& points,
                                               size_t index) const {
  EyeMouthSettings settings;
  settings.eyeOpenThreshold = eyeOpenThreshold_;
  settings.mouthOpenThreshold = mouthOpenThreshold_;
  settings.eyeBlinkDetect = eyeBlinkDetect_;
  settings.mainCount = contourConfig_ ? contourConfig_->mainCount : kRegressionPoints;
  return face::computeEyeMouthState(points, index, settings, previousStates_);
}

std::vector<LandMarker::Decoded> LandMarker::decodeHeatmaps(tflite::Interpreter& net) const {
  const ContourConfig& c = *contourConfig_;
  const int h = net.output_tensor(0)->dims->data[3];
  const int m = net.output_tensor(3)->dims->data[3];
  std::vector<cv::Point2f> coarse = decodeHeatmapSet(
      net.output_tensor(0)->data.f, net.output_tensor(1)->data.f, net.output_tensor(2)->data.f, h);
  const std::vector<cv::Point2f> refined = decodeHeatmapSet(
      net.output_tensor(3)->data.f, net.output_tensor(4)->data.f, net.output_tensor(5)->data.f, m);
  const size_t r = h > 0 ? static_cast<size_t>(m / h) : 0;
  if (r > 0) {
    for (size_t j = 0; j < coarse.size(); ++j) {
      for (size_t k = 0; k < r; ++k) coarse[j] += refined[j * r + k];
      coarse[j] /= static_cast<float>(r + 1);
    }
  }
  const float* scores = net.output_tensor(6)->data.f;
  std::vector<Decoded> out;
  out.reserve(static_cast<size_t>(c.mainCount + c.secondaryCount + c.tertiaryCount));
  for (const auto& [begin, end] : {std::pair{c.mainBegin, c.mainEnd},
                                  std::pair{c.secondaryBegin, c.secondaryEnd},
                                  std::pair{c.tertiaryBegin, c.tertiaryEnd}}) {
    for (int i = begin; i < end; ++i) {
      out.push_back({coarse[static_cast<size_t>(i)], roundedScore(scores[i])});
    }
  }
  return out;
}

std::vector<LandMarker::Decoded> LandMarker::decodeRegression(tflite::Interpreter& net) const {
  const ContourConfig& c = *contourConfig_;
  const float* xs = net.output_tensor(0)->data.f;
  const float* ys = net.output_tensor(1)->data.f;
  const float* scores = net.output_tensor(2)->data.f;
  std::vector<Decoded> out;
  out.reserve(static_cast<size_t>(c.mainCount + c.secondaryCount + c.tertiaryCount));
  for (const auto& [begin, end] : {std::pair{c.mainBegin, c.mainEnd},
                                  std::pair{c.secondaryBegin, c.secondaryEnd},
                                  std::pair{c.tertiaryBegin, c.tertiaryEnd}}) {
    for (int i = begin; i < end; ++i) out.push_back({{xs[i], ys[i]}, roundedScore(scores[i])});
  }
  return out;
}

void LandMarker::init(const StageOptions& options, const ModelSource* model) {
  InferenceStage::init(options, model);
  readOption(options, "eye_open_threshold", eyeOpenThreshold_);
  readOption(options, "eye_blink_detect", eyeBlinkDetect_);
  readOption(options, "mouth_open_threshold", mouthOpenThreshold_);
  readOption(options, "support_240_contour", support240Contour_);
  readOption(options, "use_filter", useFilter_);
  readOption(options, "adjust_bounding_box", adjustBoundingBox_);

  tflite::Interpreter& net = interpreter(0);
  const TfLiteTensor* pointsOutput = net.outputs().size() > 1 ? net.output_tensor(1) : nullptr;
  const std::vector<int> dims = dimsOf(pointsOutput);
  if (!isFloat(pointsOutput) || dims.size() < 4) throw std::runtime_error(kInvalidModel);
  contourConfig_ = std::make_unique<ContourConfig>(makeContourConfig(dims[3], support240Contour_));
  checkModel();
}

void LandMarker::postprocess(FrameResult& result) {
  std::vector<Face>& faces = result.faces;
  if (useFilter_) {
    contourStabilizer_->apply(faces);
    pointSmoother_->apply(faces);
    poseFilter_->apply(faces);
  }
  if (contourConfig_ && contourConfig_->resample240Contour) {
    for (Face& face : faces) {
      if (face.points.size() == static_cast<size_t>(kRegressionPoints)) resampleTo240(face.points);
    }
  }
  if (adjustBoundingBox_) {
    for (Face& face : faces) {
      if (face.points.empty()) continue;
      float minX = face.points[0].x, maxX = minX, minY = face.points[0].y, maxY = minY;
      bool finite = true;
      for (const cv::Point2f& p : face.points) {
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
      }
      // Points a broken model left undefined give no box: keep the detector's.
      if (!finite) continue;
      face.rect = cv::Rect(static_cast<int>(boxEdge(minX)), static_cast<int>(boxEdge(minY)),
                           static_cast<int>(boxEdge(maxX - minX)),
                           static_cast<int>(boxEdge(maxY - minY)));
    }
  }
}

void LandMarker::processFace(const Frame& frame, Face* face, size_t index) {
  const ContourConfig& c = *contourConfig_;
  const cv::Rect upright = frame.toUprightRect(face->rect);
  const cv::Rect crop = squareExpandRect(upright, c.cropScale, c.cropShift);
  const cv::Mat image = frame.crop(crop);
  if (image.empty()) return;
  cv::Mat floats;
  image.convertTo(floats, CV_32F, 1.0, 0.0);
  // The crop has the size of c, so the centred square lies inside it and
  // letterboxing it into the input is a plain resize of that square: done
  // straight into the input tensor, which it fills completely.
  const cv::Rect square = centeredSquare(cv::Rect(0, 0, crop.width, crop.height));
  if (floats.size() != crop.size() || square.empty()) throw std::runtime_error(kInvalidCrop);

  const size_t slot = index % kBatch;
  tflite::Interpreter& net = interpreter(slot);
  float* input = net.typed_input_tensor<float>(0);
  if (input == nullptr) throw std::runtime_error(kInvalidModel);
  cv::Mat target(kInputSide, kInputSide, CV_32FC3, input);
  cv::resize(floats(square), target, target.size(), 0, 0, cv::INTER_LINEAR);
  invoke(slot);

  const cv::Rect q(crop.x + square.x, crop.y + square.y, square.width, square.height);
  const std::vector<Decoded> decoded = c.regressionLayout ? decodeRegression(net) : decodeHeatmaps(net);
  const float qx = static_cast<float>(q.x);
  const float qy = static_cast<float>(q.y);
  const float qw = static_cast<float>(q.width);
  size_t k = 0;
  const auto place = [&](const Decoded& d) {
    return cv::Point2f(qx + d.point.x * qw, qy + d.point.y * qw);
  };
  for (int i = 0; i < c.mainCount; ++i, ++k) {
    face->points.push_back(place(decoded[k]));
    face->pointScores.push_back(decoded[k].score);
  }
  for (int i = 0; i < c.secondaryCount; ++i, ++k) {
    face->secondaryPoints.push_back(place(decoded[k]));
    face->secondaryScores.push_back(decoded[k].score);
  }
  for (int i = 0; i < c.tertiaryCount; ++i, ++k) face->tertiaryPoints.push_back(place(decoded[k]));

  face->eyeMouthState = computeEyeMouthState(face->points, index);

  const float* o = net.output_tensor(c.regressionLayout ? 3 : 7)->data.f;
  const int rotation = frame.rotation == 90 || frame.rotation == 180 || frame.rotation == 270
                           ? frame.rotation
                           : 0;
  face->pose[0] = 4.0f - 90.0f * o[1];
  face->pose[1] = 90.0f * o[0];
  face->pose[2] = static_cast<float>(rotation) - 90.0f * o[2];
  if (face->pose[2] > 180.0f) face->pose[2] -= 360.0f;

  face->points = frame.toSourcePoints(face->points);
  face->secondaryPoints = frame.toSourcePoints(face->secondaryPoints);
  face->tertiaryPoints = frame.toSourcePoints(face->tertiaryPoints);
}

bool LandMarker::run(const Frame& frame, FrameResult& result) {
  std::vector<Face>& faces = result.faces;
  const size_t n = faces.size();
  ensureInterpreters(std::min(n, kBatch));
  for (size_t first = 0; first < n; first += kBatch) {
    const size_t last = std::min(first + kBatch, n) - 1;
    std::vector<std::future<void>> tasks;
    tasks.reserve(kBatch - 1);
    std::exception_ptr error;
    try {
      for (size_t i = first; i < last; ++i) {
        tasks.push_back(pool_->enqueue(&LandMarker::processFace, this, frame, &faces[i], i));
      }
      processFace(frame, &faces[last], last);
    } catch (...) {
      error = std::current_exception();
    }
    // Every task of the batch finishes before an error leaves: they write
    // into the faces and use the interpreters. The first error in face order wins.
    std::exception_ptr taskError;
    for (std::future<void>& task : tasks) {
      try {
        task.get();
      } catch (...) {
        if (!taskError) taskError = std::current_exception();
      }
    }
    if (taskError) std::rethrow_exception(taskError);
    if (error) std::rethrow_exception(error);
  }
  if (n > 0) storeStates(result);
  return true;
}

bool LandMarker::shouldRun(const Frame& frame, FrameResult& result) {
  for (const std::shared_ptr<Skipper>& skipper : skippers()) {
    if (!skipper->skip(name(), frame, result)) continue;
    for (size_t i = 0; i < result.faces.size(); ++i) {
      Face& face = result.faces[i];
      face.eyeMouthState = computeEyeMouthState(frame.toUprightPoints(face.points), i);
    }
    storeStates(result);
    postprocess(result);
    return false;
  }
  return true;
}

void LandMarker::storeStates(const FrameResult& result) {
  EyeMouthSettings settings;
  settings.eyeBlinkDetect = eyeBlinkDetect_;
  face::storeStates(result, settings, previousStates_);
}

}  // namespace nimbo::face
