/*
 * Runs a model on a square crop of each face and merges the outputs into one mask the size of the
 * upright frame. run prepares the interpreters and hands every face to processFace, which fills
 * the input tensor, invokes the model and draws the output. All three steps must pick the same
 * interpreter, index % kFaceBatch, because the tensors carry the data between them. After the
 * batches end, writeComposite applies the optional flip and inversion and stores the mask in the
 * result.
 */
#include "segment/nimbo_occlusion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "nimbo_image_utils.h"
#include "segment/nimbo_face_batches.h"
#include "segment/nimbo_mask_post.h"
#include "segment/nimbo_segment_tensor.h"

namespace nimbo::face {

namespace {

constexpr const char* kInvalidModel = "Invalid occlusion model.";
constexpr float kCropScale = 0.2f;
constexpr float kCropShift = 0.08f;

// Input [1, S, S, 3] and output [1, S, S, 1], both float32.
bool isOcclusionModel(const TfLiteTensor* input, const TfLiteTensor* output) {
  // This test also rejects null tensors and guarantees four dimensions, which makes the indexing
  // below valid.
  if (!segment::isFloatImageTensor(input) || !segment::isFloatImageTensor(output)) return false;
  const std::vector<int> in = segment::tensorDims(input);
  const std::vector<int> out = segment::tensorDims(output);
  return in[1] == in[2] && in[3] == 3 && out[1] == in[1] && out[2] == in[2] && out[3] == 1;
}

}  // namespace

Occlusion::Occlusion(const std::shared_ptr<RuntimeSetting>&, std::string name)
    : InferenceStage(std::move(name)), pool_(std::make_unique<ThreadPool>(3, "Occlusion")) {}

Occlusion::~Occlusion() = default;

void Occlusion::afterRun(const Frame& frame, FrameResult& result) {
  notifyAll(name(), frame, result);
}

void Occlusion::composeMask(const Frame&, CompositeSegment* composite, const cv::Rect& crop,
                            const cv::Rect& region, size_t index) {
  const TfLiteTensor* output = interpreter(index % segment::kFaceBatch).output_tensor(0);
  const TfLiteTensor* input = interpreter(index % segment::kFaceBatch).input_tensor(0);
  if (!isOcclusionModel(input, output) || output->data.f == nullptr) {
    throw std::runtime_error(kInvalidModel);
  }
  const std::vector<int> dims = segment::tensorDims(output);
  // The product is taken in 64 bits so large dimensions cannot wrap, and the check comes before
  // the matrix is laid over the tensor's memory.
  if (static_cast<uint64_t>(dims[1]) * dims[2] * sizeof(float) >
      static_cast<uint64_t>(output->bytes)) {
    throw std::runtime_error(kInvalidModel);
  }
  // A view of the output tensor, not a copy; it must be used before this interpreter is invoked
  // again.
  const cv::Mat probabilities(dims[1], dims[2], CV_32FC1, output->data.f);
  // region was measured in the model input and applies to the output unchanged, since
  // isOcclusionModel requires equal sides.
  const cv::Mat mask =
      faceMask(probabilities(region & cv::Rect(0, 0, dims[2], dims[1])), crop.size(),
               occlusionThreshold_);
  drawFaceMask(*composite, mask, crop);
}

void Occlusion::drawFaceMask(CompositeSegment& composite, const cv::Mat& mask,
                             const cv::Rect& crop) {
  // Equal sizes are needed because the offset into the mask below is counted in crop pixels.
  // faceMask returns an empty mask when there is nothing to draw.
  if (mask.empty() || mask.size() != crop.size()) return;
  const cv::Rect drawn = clipRectToImage(composite.mask, crop);
  if (drawn.empty()) return;
  // For a crop starting at x = -20 that is drawn from x = 0, the part starts at mask column 20.
  const cv::Mat part = mask(drawn - crop.tl());
  // The maximum reads and writes shared pixels, so it needs the lock; the work before it touches
  // only this task's mask. Taking the maximum also makes the result independent of the order in
  // which faces finish.
  kestov::MutexLock guard(composite.lock);
  cv::Mat target = composite.mask(drawn);
  cv::max(target, part, target);
}

cv::Mat Occlusion::faceMask(const cv::Mat& probabilities, const cv::Size& cropSize,
                            float threshold) {
  cv::Mat mask;
  probabilities.convertTo(mask, CV_8U, 255.0);
  // At the default 0.3 the limit is 76.5, so byte 77 keeps its value and 76 becomes 0. Cutting
  // before the resize lets interpolation leave values below the limit along the edges.
  cv::threshold(mask, mask, static_cast<double>(threshold) * 255.0, 255.0, cv::THRESH_TOZERO);
  if (mask.empty() || cropSize.empty()) return {};
  cv::resize(mask, mask, cropSize, 0, 0, cv::INTER_LINEAR);
  return mask;
}

cv::Rect Occlusion::cropRect(const Frame& frame, const Face& face) {
  return squareExpandRect(frame.toUprightRect(face.rect), kCropScale, kCropShift);
}

void Occlusion::init(const StageOptions& options, const ModelSource* model) {
  // The base class goes first, since the model check below already uses interpreter 0.
  InferenceStage::init(options, model);
  readOption(options, "occlusion_threshold", occlusionThreshold_);
  readOption(options, "flip", flip_);
  readOption(options, "invert", invert_);

  tflite::Interpreter& net = interpreter(0);
  // Asking for tensor 0 of an empty list would read past its end; a null pointer makes the check
  // below fail with the normal error instead.
  const TfLiteTensor* input = net.inputs().empty() ? nullptr : net.input_tensor(0);
  const TfLiteTensor* output = net.outputs().empty() ? nullptr : net.output_tensor(0);
  if (!isOcclusionModel(input, output)) throw std::runtime_error(kInvalidModel);
}

bool Occlusion::prepareInput(const Frame& frame, const cv::Rect& crop, cv::Rect& region,
                             size_t index) {
  TfLiteTensor* input = interpreter(index % segment::kFaceBatch).input_tensor(0);
  const std::vector<int> dims = segment::tensorDims(input);
  if (dims.size() != 4 || dims[1] != dims[2] || dims[3] != 3) {
    throw std::runtime_error(kInvalidModel);
  }
  const int s = dims[1];
  if (s < 1 || crop.width <= 0 || crop.height <= 0) return false;
  cv::Mat picture = frame.crop(crop);
  if (picture.empty()) return false;
  picture = limitLongSide(picture, s);
  const int dy = std::max(s - picture.rows, 0);
  const int dx = std::max(s - picture.cols, 0);
  cv::Mat padded;
  // An odd surplus puts the extra pixel at the bottom or right: with s = 256 and a picture 201
  // wide, dx = 55 gives 27 columns left and 28 right, and region has x = 27 and width 201.
  cv::copyMakeBorder(picture, padded, dy / 2, dy - dy / 2, dx / 2, dx - dx / 2,
                     cv::BORDER_CONSTANT, cv::Scalar::all(0));
  region = cv::Rect(dx / 2, dy / 2, padded.cols - dx, padded.rows - dy);
  segment::writeCanvas(input, padded, kInvalidModel);
  return true;
}

void Occlusion::processFace(const Frame& frame, CompositeSegment* composite, const Face* face,
                            size_t index) {
  const cv::Rect crop = cropRect(frame, *face);
  cv::Rect region;
  // On false the tensor was not filled for this face, so the model is not run and the composite
  // gets nothing from it.
  if (!prepareInput(frame, crop, region, index)) return;
  invoke(index % segment::kFaceBatch);
  composeMask(frame, composite, crop, region, index);
}

bool Occlusion::run(const Frame& frame, FrameResult& result) {
  const std::vector<Face>& faces = result.faces;
  const size_t n = faces.size();
  // Done before any task starts, so tasks only look interpreters up. When there are more faces
  // than kFaceBatch, face kFaceBatch returns to interpreter 0.
  ensureInterpreters(std::min(n, segment::kFaceBatch));
  if (n == 0) return true;
  CompositeSegment composite;
  composite.mask = cv::Mat::zeros(frame.uprightHeight(), frame.uprightWidth(), CV_8UC1);
  // composite and faces are captured by reference, so this call must not return while a task runs,
  // and tasks must not resize result.faces.
  segment::runFaceBatches(*pool_, n, [this, frame, &composite, &faces](size_t i) {
    processFace(frame, &composite, &faces[i], i);
  });
  writeComposite(result, composite);
  return true;
}

bool Occlusion::shouldRun(const Frame& frame, FrameResult& result) {
  return !anySkip(name(), frame, result);
}

void Occlusion::writeComposite(FrameResult& result, CompositeSegment& composite) {
  cv::Mat& mask = composite.mask;
  if (flip_) cv::flip(mask, mask, 1);
  // Inversion covers the whole frame: areas without a face turn from 0 to 255, and a value of 200
  // becomes 55.
  if (invert_) cv::bitwise_not(mask, mask);
  segment::writeSegment(mask, result.occlusionSegment);
}

}  // namespace nimbo::face
