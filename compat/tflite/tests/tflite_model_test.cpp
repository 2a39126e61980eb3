// The model reader: what BuildFromBuffer accepts and refuses, and that
// damaged models never crash the reader, the builder or the interpreter.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"
#include "tflite_test_model.h"

namespace {

using tflite_testing::ModelSpec;
using tflite_testing::OpSpec;
using tflite_testing::TensorSpec;

class CapturingReporter : public tflite::ErrorReporter {
 public:
  int Report(const char* format, va_list args) override {
    char line[1024];
    int n = vsnprintf(line, sizeof line, format, args);
    text += line;
    text += '\n';
    return n;
  }
  std::string text;
};

std::string ModelPath(const std::string& name) {
  return std::string(KESTOV_TFLITE_MODEL_DIR) + "/" + name;
}

// The real test models; a missing one fails the calling test.
std::vector<char> ReadModel(const std::string& name) {
  std::ifstream f(ModelPath(name), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << ModelPath(name) << " is missing: run scripts/install-deps.sh "
                              << "(its hook scripts/install.d/tflite-models.sh fetches the models)";
  return bytes;
}

// input [1,4,4,2] -> CONV_2D 1x1 (3 channels) -> ADD constant -> output.
ModelSpec SmallModel() {
  ModelSpec s;
  int in = s.AddTensor({"input", {1, 4, 4, 2}});
  TensorSpec w{"filter", {3, 1, 1, 2}};
  w.data = {0.5f, -1.0f, 2.0f, 0.25f, 1.0f, 1.0f};
  int wt = s.AddTensor(w);
  TensorSpec b{"bias", {3}};
  b.data = {0.1f, 0.2f, 0.3f};
  int bt = s.AddTensor(b);
  int mid = s.AddTensor({"conv_out", {1, 4, 4, 3}});
  TensorSpec c{"offset", {3}};
  c.data = {1.0f, 2.0f, 3.0f};
  int ct = s.AddTensor(c);
  int out = s.AddTensor({"output", {1, 4, 4, 3}});
  s.ops.push_back({"CONV_2D", {in, wt, bt}, {mid}});
  s.ops.push_back({"ADD", {mid, ct}, {out}});
  s.inputs = {in};
  s.outputs = {out};
  return s;
}

std::unique_ptr<tflite::FlatBufferModel> Build(const std::vector<uint8_t>& bytes,
                                               CapturingReporter* reporter) {
  return tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(bytes.data()),
                                                  bytes.size(), reporter);
}

// Build, interpreter, allocation and invoke, as far as each step succeeds.
void RunAll(const uint8_t* data, size_t size, int threads = 1) {
  std::vector<uint64_t> aligned((size + 7) / 8 + 1);
  if (size) std::memcpy(aligned.data(), data, size);
  CapturingReporter reporter;
  auto model = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(aligned.data()),
                                                        size, &reporter);
  if (!model) {
    EXPECT_FALSE(reporter.text.empty()) << "refused without a message";
    return;
  }
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interp;
  if (tflite::InterpreterBuilder(*model, resolver)(&interp, threads) != kTfLiteOk) return;
  if (interp->AllocateTensors() != kTfLiteOk) return;
  // A flip in a dimension can ask for hundreds of megabytes, which is
  // allowed; such models are built and allocated but not run, to stay fast.
  size_t total = 0;
  for (size_t i = 0; i < interp->tensors_size(); ++i) total += interp->tensor(static_cast<int>(i))->bytes;
  if (total > (size_t{1} << 24)) return;
  for (size_t k = 0; k < interp->inputs().size(); ++k) {
    TfLiteTensor* t = interp->input_tensor(k);
    if (t->data.raw) std::memset(t->data.raw, 0, t->bytes);
  }
  EXPECT_EQ(interp->Invoke(), kTfLiteOk);
}

TEST(TfliteModel, SmallModelBuildsAndRuns) {
  std::vector<uint8_t> bytes = tflite_testing::BuildModel(SmallModel());
  CapturingReporter reporter;
  auto model = Build(bytes, &reporter);
  ASSERT_TRUE(model) << reporter.text;
  EXPECT_EQ(model->buffer(), reinterpret_cast<const char*>(bytes.data()));  // used in place
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interp;
  ASSERT_EQ(tflite::InterpreterBuilder(*model, resolver)(&interp), kTfLiteOk) << reporter.text;
  ASSERT_EQ(interp->AllocateTensors(), kTfLiteOk) << reporter.text;
  float* in = interp->typed_input_tensor<float>(0);
  ASSERT_NE(in, nullptr);
  for (int i = 0; i < 32; ++i) in[i] = static_cast<float>(i % 2 ? 2 : 1);
  ASSERT_EQ(interp->Invoke(), kTfLiteOk);
  const float* out = interp->typed_output_tensor<float>(0);
  // Pixel (1, 2): conv = (0.5 - 2, 2 + 0.5, 1 + 2) + bias, then + offset.
  EXPECT_FLOAT_EQ(out[0], -1.5f + 0.1f + 1.0f);
  EXPECT_FLOAT_EQ(out[1], 2.5f + 0.2f + 2.0f);
  EXPECT_FLOAT_EQ(out[2], 3.0f + 0.3f + 3.0f);
}

struct BrokenCase {
  const char* name;
  void (*edit)(ModelSpec& s);
  const char* message;  // part of the refusal
};

const BrokenCase kBroken[] = {
    {"tensor buffer out of range", [](ModelSpec& s) { s.tensors[1].buffer_override = 99; },
     "refers to buffer 99"},
    {"operator input out of range", [](ModelSpec& s) { s.ops[0].inputs[1] = 42; },
     "reads tensor 42"},
    {"operator input below -1", [](ModelSpec& s) { s.ops[0].inputs[2] = -7; }, "reads tensor -7"},
    {"operator output out of range", [](ModelSpec& s) { s.ops[1].outputs[0] = 1000; },
     "writes tensor 1000"},
    {"operator code out of range", [](ModelSpec& s) { s.ops[1].opcode_override = 5; },
     "operator code 5"},
    {"model input out of range", [](ModelSpec& s) { s.inputs = {77}; }, "model input 0"},
    {"model output never written", [](ModelSpec& s) {
       s.outputs.push_back(s.AddTensor({"orphan", {2}}));
     }, "is never written"},
    {"operator reads before the write", [](ModelSpec& s) { std::swap(s.ops[0], s.ops[1]); },
     "before any operator writes it"},
    {"constant of the wrong size", [](ModelSpec& s) { s.tensors[2].data = {1.0f, 2.0f}; },
     "bytes of data"},
    {"negative dimension", [](ModelSpec& s) { s.tensors[3].shape = {1, -4, 4, 3}; },
     "negative dimension"},
    {"overflowing shape", [](ModelSpec& s) { s.tensors[3].shape = {65536, 65536, 65536, 65536}; },
     "larger than"},
    {"rank above eight", [](ModelSpec& s) { s.tensors[3].shape = {1, 1, 1, 1, 1, 1, 1, 1, 1}; },
     "rank 9"},
    {"constant model input", [](ModelSpec& s) { s.inputs = {1}; }, "holds constant data"},
    {"operator writes a constant", [](ModelSpec& s) { s.ops[1].outputs = {4}; },
     "a constant or already written"},
    {"two writers of one tensor", [](ModelSpec& s) { s.ops[1].outputs = {3}; },
     "a constant or already written"},
    {"operator without outputs", [](ModelSpec& s) { s.ops[1].outputs.clear(); }, "has no output"},
};

TEST(TfliteModel, BrokenModelsAreRefusedWithTheReason) {
  for (const BrokenCase& c : kBroken) {
    SCOPED_TRACE(c.name);
    ModelSpec s = SmallModel();
    c.edit(s);
    std::vector<uint8_t> bytes = tflite_testing::BuildModel(s);
    CapturingReporter reporter;
    EXPECT_FALSE(Build(bytes, &reporter));
    EXPECT_NE(reporter.text.find(c.message), std::string::npos) << reporter.text;
  }
}

TEST(TfliteModel, BadBuffersAreRefused) {
  std::vector<uint8_t> good = tflite_testing::BuildModel(SmallModel());
  CapturingReporter r1;
  EXPECT_FALSE(tflite::FlatBufferModel::BuildFromBuffer(nullptr, 0, &r1));
  EXPECT_NE(r1.text.find("empty"), std::string::npos);

  std::vector<uint8_t> wrong_id = good;
  wrong_id[4] = 'X';
  CapturingReporter r2;
  EXPECT_FALSE(Build(wrong_id, &r2));
  EXPECT_NE(r2.text.find("TFL3"), std::string::npos);

  std::vector<uint8_t> half(good.begin(), good.begin() + good.size() / 2);
  CapturingReporter r3;
  EXPECT_FALSE(Build(half, &r3));
  EXPECT_NE(r3.text.find("structure"), std::string::npos) << r3.text;

  std::vector<uint64_t> storage(good.size() / 8 + 2);
  char* misaligned = reinterpret_cast<char*>(storage.data()) + 1;
  std::memcpy(misaligned, good.data(), good.size());
  CapturingReporter r4;
  EXPECT_FALSE(tflite::FlatBufferModel::BuildFromBuffer(misaligned, good.size(), &r4));
  EXPECT_NE(r4.text.find("aligned"), std::string::npos);
}

// Every prefix of a small model and flipped bits in every byte (all eight
// in the tables and offsets at the front, one per byte further on): refused
// with a message, or built and run, never a fault.
TEST(TfliteModel, EveryTruncationAndBitFlipIsSafe) {
  std::vector<uint8_t> good = tflite_testing::BuildModel(SmallModel());
  for (size_t n = 0; n < good.size(); ++n) RunAll(good.data(), n);
  for (size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      if (i >= 192 && bit != static_cast<int>(i % 8)) continue;
      std::vector<uint8_t> m = good;
      m[i] ^= static_cast<uint8_t>(1u << bit);
      RunAll(m.data(), m.size(), bit == 0 ? 2 : 1);
    }
  }
}

// Tensors with a zero dimension: refused or run, never a fault (the fuzz
// target once found a division by zero in a pool over zero channels).
TEST(TfliteModel, EmptyTensorsAreSafe) {
  for (const char* op : {"AVERAGE_POOL_2D", "MAX_POOL_2D", "RELU", "LOGISTIC", "HARD_SWISH"}) {
    for (const std::vector<int>& shape :
         {std::vector<int>{1, 4, 4, 0}, std::vector<int>{0, 4, 4, 2}, std::vector<int>{1, 0, 4, 2}}) {
      SCOPED_TRACE(op);
      ModelSpec s;
      int in = s.AddTensor({"in", shape});
      int out = s.AddTensor({"out", shape});
      OpSpec o{op, {in}, {out}};
      o.options.filter_w = o.options.filter_h = 2;
      s.ops.push_back(o);
      s.inputs = {in};
      s.outputs = {out};
      std::vector<uint8_t> bytes = tflite_testing::BuildModel(s);
      RunAll(bytes.data(), bytes.size(), 4);
    }
  }
}

TEST(TfliteModel, RealModelsBuildFromTheirBuffers) {
  for (const char* name : {"face_detection_short_range.tflite", "face_detection_full_range.tflite",
                           "selfie_segmentation.tflite", "selfie_segmentation_landscape.tflite",
                           "face_detection_full_range_sparse.tflite"}) {
    SCOPED_TRACE(name);
    std::vector<char> bytes = ReadModel(name);
    if (bytes.empty()) continue;
    CapturingReporter reporter;
    auto model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(), &reporter);
    EXPECT_TRUE(model) << reporter.text;
  }
}

TEST(TfliteModel, SparseModelIsRefusedNamingDensify) {
  std::vector<char> bytes = ReadModel("face_detection_full_range_sparse.tflite");
  if (bytes.empty()) return;
  CapturingReporter reporter;
  auto model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(), &reporter);
  ASSERT_TRUE(model) << reporter.text;
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interp;
  EXPECT_EQ(tflite::InterpreterBuilder(*model, resolver)(&interp), kTfLiteError);
  EXPECT_EQ(interp, nullptr);
  EXPECT_NE(reporter.text.find("DENSIFY"), std::string::npos) << reporter.text;
}

// Bit flips spread over a real model (weights, tables, offsets).
TEST(TfliteModel, FlipsInARealModelAreSafe) {
  std::vector<char> bytes = ReadModel("face_detection_short_range.tflite");
  if (bytes.empty()) return;
  const size_t step = bytes.size() / 24;
  for (size_t i = 0; i < bytes.size(); i += step) {
    std::vector<char> m = bytes;
    m[i] ^= 0x40;
    RunAll(reinterpret_cast<const uint8_t*>(m.data()), m.size());
  }
  // The table and vector headers sit at the front: flip each of the first bytes.
  for (size_t i = 0; i < 64 && i < bytes.size(); ++i) {
    std::vector<char> m = bytes;
    m[i] ^= 0x01;
    RunAll(reinterpret_cast<const uint8_t*>(m.data()), m.size());
  }
}

}  // namespace
