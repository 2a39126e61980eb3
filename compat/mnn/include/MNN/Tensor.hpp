// Tensors of the inference layer (see MNN/Interpreter.hpp for the layer and
// its model format). A tensor has a shape of rank 1 to 4, a host buffer of
// 32-bit floats and one of two host layouts:
//   CAFFE     plain: element i (the NCHW row-major index) at float i;
//   CAFFE_C4  channel-packed (NC4HW4, rank 4 only): channels grouped by four,
//             element (n, c, h, w) at ((n * ceil(C/4) + c/4) * H * W + h * W + w) * 4 + c % 4.
//             With one channel, element i sits at float 4 i and the three
//             floats after it are padding.
// Session tensors belong to their session; host() is valid as long as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MNN {

class Tensor {
 public:
  enum DimensionType { TENSORFLOW = 0, CAFFE = 1, CAFFE_C4 = 2 };

  // A tensor of its own host buffer (zero-filled), e.g. for staging copies.
  // TENSORFLOW is taken as CAFFE; CAFFE_C4 needs rank 4 (else CAFFE is used).
  Tensor(const std::vector<int>& shape, DimensionType type);
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;
  ~Tensor();

  template <typename T>
  T* host() const {
    return reinterpret_cast<T*>(data_);
  }
  // Number of logical elements (the product of the shape).
  int elementSize() const { return static_cast<int>(elements_); }
  // Bytes of the host buffer (padding included).
  int size() const { return static_cast<int>(host_floats_ * sizeof(float)); }
  int dimensions() const { return static_cast<int>(shape_.size()); }
  int length(int axis) const;
  std::vector<int> shape() const { return shape_; }
  DimensionType getDimensionType() const { return type_; }

  // Element-wise copies between tensors of the same element count, converting
  // between host layouts; false (nothing copied) when the counts differ.
  bool copyFromHostTensor(const Tensor* source);
  bool copyToHostTensor(Tensor* destination) const;

  // ---- inside the layer ----
  // Logical element i of the host buffer.
  size_t HostIndex(size_t logical) const;
  // Reads all elements in logical order into `out` (elementSize() floats).
  void ReadLogical(float* out) const;
  // Writes all elements from logical order (padding stays zero).
  void WriteLogical(const float* in);
  size_t host_floats() const { return host_floats_; }

 private:
  std::vector<int> shape_;
  DimensionType type_ = CAFFE;
  size_t elements_ = 0;
  size_t host_floats_ = 0;
  size_t channels_ = 1;  // C of a CAFFE_C4 tensor
  size_t plane_ = 1;     // H * W of a CAFFE_C4 tensor
  std::vector<float> storage_;
  float* data_ = nullptr;
};

}  // namespace MNN
