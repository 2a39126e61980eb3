/*
 * Runs one model per frame and splits its output into a hair mask and a skin mask. prepareInput
 * letterboxes the picture and, when the model takes five channels, adds the masks kept in
 * previousMask_; readMask stores the new ones for the next run. Both use the padding that run
 * computes, so picture and masks line up. Because of that stored state, frames must be run in
 * order, one at a time.
 */
#include "segment/nimbo_hair_skin_segmenter.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "nimbo_image_utils.h"
#include "segment/nimbo_mask_post.h"
#include "segment/nimbo_segment_tensor.h"

namespace nimbo::segment {

namespace {

constexpr const char* kInvalidModel = "Invalid hair/skin segmentation model.";
constexpr const char* kInvalidInputSize = "Invalid input size for hair/skin segmentation.";
constexpr const char* kNotSquare = "Invalid input size for hair_skin segmentation.";
constexpr const char* kInvalidChannels = "Invalid channels count for hair_skin segmentation.";
constexpr float kDefaultThresholdSetting = 0.5f;


}  // namespace

HairSkinSegmenter::HairSkinSegmenter(std::shared_ptr<RuntimeSetting> settings, std::string name)
    : InferenceStage(std::move(name)), settings_(std::move(settings)) {}

HairSkinSegmenter::~HairSkinSegmenter() = default;

void HairSkinSegmenter::afterRun(const Frame& frame, FrameResult& result) {
  notifyAll(name(), frame, result);
}

void HairSkinSegmenter::init(const StageOptions& options, const ModelSource* model) {
  InferenceStage::init(options, model);
  readOption(options, "hair_skin_seg_threshold", threshold_);
  readOption(options, "flip", flip_);
  readOption(options, "invert", invert_);
  readOption(options, "on_hair_segment", onHairSegment_);
  readOption(options, "on_skin_segment", onSkinSegment_);

  if (settings_) {
    settings_->set(kHairSegThresholdKey, kDefaultThresholdSetting, true);
    settings_->set(kSkinSegThresholdKey, kDefaultThresholdSetting, true);
  }

  tflite::Interpreter& net = interpreter(0);
  const TfLiteTensor* input = net.inputs().empty() ? nullptr : net.input_tensor(0);
  const TfLiteTensor* output = net.outputs().empty() ? nullptr : net.output_tensor(0);
  if (!isFloatImageTensor(input) || !isFloatImageTensor(output)) {
    throw std::runtime_error(kInvalidModel);
  }
  const std::vector<int> dims = tensorDims(input);
  // Five input channels are 3 for colour and 2 for the previous masks. The output needs at least 2
  // because readMask takes channel 0 as hair and channel 1 as skin.
  if ((dims[3] != 3 && dims[3] != 5) || tensorDims(output)[3] < 2) {
    throw std::runtime_error(kInvalidModel);
  }
  inputSize_ = cv::Size(dims[2], dims[1]);
}

void HairSkinSegmenter::prepareInput(const Frame& frame, const cv::Rect& padding) {
  tflite::Interpreter& net = interpreter(0);
  TfLiteTensor* input = net.input_tensor(0);
  const std::vector<int> dims = tensorDims(input);
  if (dims.size() != 4) throw std::runtime_error(kInvalidModel);
  const cv::Size size(dims[2], dims[1]);
  maskChannel_ = dims[3] == 5;
  if (size.width != size.height) throw std::runtime_error(kNotSquare);

  const cv::Rect region = modelRegion(padding, size);
  cv::Mat canvas = cv::Mat::zeros(size, CV_8UC3);
  if (!region.empty()) frame.toRgb(region.size()).copyTo(canvas(region));
  if (maskChannel_) {
    const cv::Mat planes = previousMask_.empty() ? cv::Mat(cv::Mat::zeros(size, CV_8UC2))
                                                 : centreInPlane(previousMask_, size);
    // The picture gives 3 channels, so the planes must give exactly 2; with 3 planes the sum would
    // be 6 and the run stops before the tensor is written.
    if (canvas.channels() + planes.channels() != 5) throw std::runtime_error(kInvalidChannels);
    cv::Mat merged;
    cv::merge(std::vector<cv::Mat>{canvas, planes}, merged);
    canvas = merged;
  }
  if (canvas.channels() != dims[3]) throw std::runtime_error(kInvalidModel);
  writeCanvas(input, canvas, kInvalidModel);
}

void HairSkinSegmenter::readMask(const Frame&, FrameResult& result, const cv::Rect& padding) {
  cv::Mat mask = readRegionMask(interpreter(0).output_tensor(0), padding, kInvalidModel);
  if (mask.channels() < 2) throw std::runtime_error(kInvalidModel);
  // Copied before the threshold, flip and inversion, so the next run receives the masks without
  // those changes and in the same orientation as its picture.
  previousMask_ = mask.clone();

  thresholdToZero(mask, threshold_);
  if (flip_ && !mask.empty()) cv::flip(mask, mask, 1);
  // Inversion follows the threshold, so a value of 0 comes out as 255 and 200 as 55.
  if (invert_ && !mask.empty()) cv::bitwise_not(mask, mask);
  // An empty region still has its channels: the segments become 0 × 0.
  std::vector<cv::Mat> channels(static_cast<size_t>(mask.channels()));
  // Splitting an empty Mat would empty the vector too, and channels[0] below would then be out of
  // range.
  if (!mask.empty()) cv::split(mask, channels);
  if (onHairSegment_) writeSegment(channels[0], result.hairSegment);
  if (onSkinSegment_) writeSegment(channels[1], result.skinSegment);
}

bool HairSkinSegmenter::run(const Frame& frame, FrameResult& result) {
  // Tested first, so with both segments off neither the input size nor its shape is checked and no
  // inference runs.
  if (!onHairSegment_ && !onSkinSegment_) return true;
  if (inputSize_.width < 1 || inputSize_.height < 1) throw std::runtime_error(kInvalidInputSize);
  const cv::Rect padding = letterboxPadding(frame, inputSize_);
  prepareInput(frame, padding);
  invoke(0);
  readMask(frame, result, padding);
  return true;
}

bool HairSkinSegmenter::shouldRun(const Frame& frame, FrameResult& result) {
  return !anySkip(name(), frame, result);
}

}  // namespace nimbo::segment
