/*
 * Turns one frame into one mask with a model run whose input may include the mask of the run
 * before. run computes the letterbox padding once and hands it to prepareInput, which fills the
 * input tensor, and to readMask, which cuts the same region from the output. prepareInput also
 * sets maskChannel_, which readMask needs, so their order is fixed. previousMask_ carries state
 * between runs, so frames must come in order and one at a time.
 */
#include "segment/nimbo_figure_segmenter.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nimbo_image_utils.h"
#include "segment/nimbo_mask_post.h"
#include "segment/nimbo_segment_tensor.h"

namespace nimbo::segment {

namespace {

constexpr const char* kInvalidModel = "Invalid figure segmentation model.";
constexpr const char* kInvalidInputSize = "Invalid input size for figure segmentation.";
constexpr const char* kInvalidChannels = "Invalid channels count for figure segmentation.";
constexpr float kDefaultThresholdSetting = 0.5f;
constexpr float kDefaultOutputSizeSetting = 0.0f;
constexpr double kBlendThreshold = 0.3;

}  // namespace

FigureSegmenter::FigureSegmenter(std::shared_ptr<RuntimeSetting> settings, std::string name)
    : InferenceStage(std::move(name)), settings_(std::move(settings)) {}

FigureSegmenter::~FigureSegmenter() = default;

void FigureSegmenter::afterRun(const Frame& frame, FrameResult& result) {
  notifyAll(name(), frame, result);
}

void FigureSegmenter::applyGamma(cv::Mat& picture, double gamma, int minMean) {
  correctDarkPicture(picture, gamma, minMean);
}

void FigureSegmenter::init(const StageOptions& options, const ModelSource* model) {
  InferenceStage::init(options, model);
  readOption(options, "figure_seg_threshold", threshold_);
  readOption(options, "flip", flip_);
  readOption(options, "invert", invert_);
  readOption(options, "use_gamma_correction", useGammaCorrection_);
  readOption(options, "gamma", gamma_);
  readOption(options, "gamma_min_mean", gammaMinMean_);
  readOption(options, "use_edge_enhancement", useEdgeEnhancement_);
  readOption(options, "use_adaptive_filter", useAdaptiveFilter_);

  if (settings_) {
    settings_->set(kFigureSegThresholdKey, kDefaultThresholdSetting, true);
    settings_->set(kFigureOutputSizeKey, kDefaultOutputSizeSetting, true);
  }

  tflite::Interpreter& net = interpreter(0);
  const TfLiteTensor* input = net.inputs().empty() ? nullptr : net.input_tensor(0);
  const TfLiteTensor* output = net.outputs().empty() ? nullptr : net.output_tensor(0);
  if (!isFloatImageTensor(input) || !isFloatImageTensor(output)) {
    throw std::runtime_error(kInvalidModel);
  }
  const std::vector<int> dims = tensorDims(input);
  if (dims[3] != 3 && dims[3] != 4) throw std::runtime_error(kInvalidModel);
  // The shape is [1, height, width, channels], so [1, 256, 144, 4] gives a cv::Size of 144 × 256.
  inputSize_ = cv::Size(dims[2], dims[1]);
}

void FigureSegmenter::prepareInput(const Frame& frame, const cv::Rect& padding) {
  tflite::Interpreter& net = interpreter(0);
  TfLiteTensor* input = net.input_tensor(0);
  const std::vector<int> dims = tensorDims(input);
  if (dims.size() != 4) throw std::runtime_error(kInvalidModel);
  const cv::Size size(dims[2], dims[1]);
  maskChannel_ = dims[3] == 4;

  const cv::Rect region = modelRegion(padding, size);
  cv::Mat canvas = cv::Mat::zeros(size, CV_8UC3);
  if (!region.empty()) {
    cv::Mat picture = frame.toRgb(region.size());
    if (useGammaCorrection_) applyGamma(picture, gamma_, gammaMinMean_);
    // The picture was requested at region.size() because it must fill this part of the canvas
    // exactly; the border around it stays black.
    picture.copyTo(canvas(region));
  }
  // The first run has no previous mask, so a zero plane takes its place: 3 colour channels plus 1
  // make the 4 the model takes.
  if (maskChannel_) {
    const cv::Mat plane =
        previousMask_.empty() ? cv::Mat(cv::Mat::zeros(size, CV_8UC1)) : centreInPlane(previousMask_, size);
    if (plane.channels() != 1) throw std::runtime_error(kInvalidChannels);
    cv::Mat merged;
    cv::merge(std::vector<cv::Mat>{canvas, plane}, merged);
    canvas = merged;
  }
  if (canvas.channels() != dims[3]) throw std::runtime_error(kInvalidModel);
  writeCanvas(input, canvas, kInvalidModel);
}

void FigureSegmenter::readMask(const Frame& frame, FrameResult& result, const cv::Rect& padding) {
  cv::Mat mask = readRegionMask(interpreter(0).output_tensor(0), padding, kInvalidModel);
  if (useAdaptiveFilter_ && maskChannel_ && !previousMask_.empty()) {
    mask = blendMasks(mask, previousMask_, kBlendThreshold);
  }
  // Saved after blending, so the next run blends with an already blended mask, but before the
  // flip, inversion and scaling, because prepareInput puts it beside an unflipped picture. The
  // clone keeps the in-place steps below from changing it.
  previousMask_ = mask.clone();

  if (flip_ && !mask.empty()) cv::flip(mask, mask, 1);
  if (invert_ && !mask.empty()) cv::bitwise_not(mask, mask);
  // A value of 0, also used without runtime settings, skips the scaling; the cast drops fractions,
  // so 0.9 counts as 0.
  const int longSide =
      settings_ ? static_cast<int>(settings_->get(kFigureOutputSizeKey)) : 0;
  if (longSide > 0) {
    mask = resizeToLongSide(mask, longSide, frame.uprightWidth(), frame.uprightHeight());
  }
  if (useEdgeEnhancement_) {
    enhanceEdges(mask, longSide, threshold_);
  } else {
    // Values at or below the limit become 0 and the others stay: with 0.5 the limit is 127.5, so
    // 127 becomes 0 and 128 is kept. After an inversion the inverted values are the ones compared.
    cv::threshold(mask, mask, static_cast<double>(threshold_) * 255.0, 255.0, cv::THRESH_TOZERO);
  }

  writeSegment(mask, result.figureSegment);
}

bool FigureSegmenter::run(const Frame& frame, FrameResult& result) {
  if (inputSize_.width < 1 || inputSize_.height < 1) throw std::runtime_error(kInvalidInputSize);
  const cv::Rect padding = letterboxPadding(frame, inputSize_);
  prepareInput(frame, padding);
  invoke(0);
  readMask(frame, result, padding);
  return true;
}

bool FigureSegmenter::shouldRun(const Frame& frame, FrameResult& result) {
  return !anySkip(name(), frame, result);
}

}  // namespace nimbo::segment
