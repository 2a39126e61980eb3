/*
 * Builds model buffers for the tests in the byte format that ParseNet reads. The adders append to
 * tensors_ and ops_ and return the new tensor's index for use as a later input, and Bytes writes
 * both lists out. Nothing is validated, so tests can also produce models that the parser must
 * refuse.
 */
#include "mnn_test_model.h"

#include <cstring>

namespace mnn_test {
namespace {

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

uint32_t ModelWriter::Input(const std::string& name, const std::vector<uint32_t>& shape, bool channel_packed) {
  tensors_.push_back({name, 0, channel_packed, shape, {}});
  return static_cast<uint32_t>(tensors_.size() - 1);
}

uint32_t ModelWriter::Constant(const std::string& name, const std::vector<uint32_t>& shape,
                               const std::vector<float>& data) {
  // The shape is not compared with data here; a valid model needs as many floats as the product of
  // the dimensions, or the parser reads the following bytes wrongly.
  tensors_.push_back({name, 1, false, shape, data});
  return static_cast<uint32_t>(tensors_.size() - 1);
}

uint32_t ModelWriter::Scalar(const std::string& name, float value) { return Constant(name, {1}, {value}); }

uint32_t ModelWriter::Value(const std::string& name, const std::vector<uint32_t>& shape, Op op,
                            const std::vector<uint32_t>& inputs, bool channel_packed) {
  tensors_.push_back({name, 2, channel_packed, shape, {}});
  const auto index = static_cast<uint32_t>(tensors_.size() - 1);
  // Ops are written in call order, so a valid model makes a tensor before using it.
  ops_.push_back({static_cast<uint8_t>(op), inputs, index});
  return index;
}

std::vector<uint8_t> ModelWriter::Bytes() const {
  std::vector<uint8_t> out = {'K', 'M', 'N', '1'};
  PutU32(&out, static_cast<uint32_t>(tensors_.size()));
  PutU32(&out, static_cast<uint32_t>(ops_.size()));
  for (const auto& t : tensors_) {
    out.push_back(t.kind);
    out.push_back(t.packed ? 1 : 0);
    out.push_back(static_cast<uint8_t>(t.shape.size()));
    // The length takes one byte while the whole name is written, so names must stay within 255
    // bytes.
    out.push_back(static_cast<uint8_t>(t.name.size()));
    out.insert(out.end(), t.name.begin(), t.name.end());
    for (uint32_t d : t.shape) PutU32(&out, d);
    for (float f : t.data) {
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof(bits));
      PutU32(&out, bits);
    }
  }
  for (const auto& op : ops_) {
    out.push_back(op.type);
    out.push_back(static_cast<uint8_t>(op.inputs.size()));
    for (uint32_t i : op.inputs) PutU32(&out, i);
    PutU32(&out, op.output);
  }
  return out;
}

}  // namespace mnn_test
