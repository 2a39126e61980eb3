/*
 * Stores floats either in plain logical order or packed by channel, and converts between the two.
 * The constructor fixes the layout and buffer size once; HostIndex then maps a logical position to
 * its place in the buffer, and the reads, writes and copies rely on it whenever the layouts may
 * differ.
 */
#include "MNN/Tensor.hpp"

#include <cstring>

namespace MNN {

Tensor::Tensor(const std::vector<int>& shape, DimensionType type) : shape_(shape) {
  type_ = type == CAFFE_C4 && shape_.size() == 4 ? CAFFE_C4 : CAFFE;
  elements_ = 1;
  for (int d : shape_) elements_ *= static_cast<size_t>(d > 0 ? d : 0);
  if (type_ == CAFFE_C4) {
    const size_t n = static_cast<size_t>(shape_[0]);
    channels_ = static_cast<size_t>(shape_[1]);
    plane_ = static_cast<size_t>(shape_[2]) * static_cast<size_t>(shape_[3]);
    // Channels are rounded up to whole groups of four. Shape {2, 6, 1, 2} has 24 elements but
    // takes 2 * 2 * 2 * 4 = 32 floats; the unused lanes start at zero.
    host_floats_ = n * ((channels_ + 3) / 4) * plane_ * 4;
  } else {
    host_floats_ = elements_;
  }
  storage_.assign(host_floats_, 0.f);
  data_ = storage_.data();
}

Tensor::~Tensor() = default;

int Tensor::length(int axis) const {
  if (axis < 0 || static_cast<size_t>(axis) >= shape_.size()) return 0;
  return shape_[static_cast<size_t>(axis)];
}

// For shape {2, 6, 1, 2}, logical 9 gives n = 0, c = 4, hw = 1 and lands at ((0 + 1) * 2 + 1) * 4
// + 0 = 12.
size_t Tensor::HostIndex(size_t logical) const {
  if (type_ != CAFFE_C4) return logical;
  const size_t per_batch = channels_ * plane_;
  const size_t n = logical / per_batch;
  const size_t c = logical % per_batch / plane_;
  const size_t hw = logical % plane_;
  return ((n * ((channels_ + 3) / 4) + c / 4) * plane_ + hw) * 4 + c % 4;
}

void Tensor::ReadLogical(float* out) const {
  if (type_ != CAFFE_C4) {
    if (elements_ != 0) std::memcpy(out, data_, elements_ * sizeof(float));
    return;
  }
  for (size_t i = 0; i < elements_; ++i) out[i] = data_[HostIndex(i)];
}

void Tensor::WriteLogical(const float* in) {
  if (type_ != CAFFE_C4) {
    if (elements_ != 0) std::memcpy(data_, in, elements_ * sizeof(float));
    return;
  }
  for (size_t i = 0; i < elements_; ++i) data_[HostIndex(i)] = in[i];
}

bool Tensor::copyFromHostTensor(const Tensor* source) {
  if (source == nullptr || source->elements_ != elements_) return false;
  if (source == this) return true;
  // Equal type and shape mean equal buffer size and order, so the block copy may include the
  // padding.
  if (source->type_ == type_ && source->shape_ == shape_) {
    if (host_floats_ != 0) std::memcpy(data_, source->data_, host_floats_ * sizeof(float));
    return true;
  }
  for (size_t i = 0; i < elements_; ++i) data_[HostIndex(i)] = source->data_[source->HostIndex(i)];
  return true;
}

bool Tensor::copyToHostTensor(Tensor* destination) const {
  if (destination == nullptr) return false;
  return destination->copyFromHostTensor(this);
}

}  // namespace MNN
