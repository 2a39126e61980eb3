// The interpreter and its builder: real models at several thread counts,
// operator coverage, memory planning, no allocation during Invoke, refusals
// with their reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/allocator_interface.h>
#endif
#endif

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"
#include "tflite_model_generated.h"
#include "tflite_test_model.h"
#include "xnnpack_delegate.h"

// Counts allocations so a test can show that Invoke makes none.
static std::atomic<long> g_allocations{0};

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The check is nested because a compiler without __has_feature could not parse the inner
// condition. The macro lets the code below use a plain test.
#define TFLITE_TEST_TSAN 1
#endif
#endif

#if defined(TFLITE_TEST_TSAN)
// ThreadSanitizer's runtime defines the allocation operators itself, so they
// cannot be replaced here; its allocation hook counts instead (every
// operator new ends in its allocator).
static void count_allocation(const volatile void*, size_t) {
  // Relaxed order is enough, since the counter is a bare tally that publishes no other data. Being
  // atomic, it also takes in allocations made on worker threads.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
}
// Initialising a static installs the hook before main runs. No hook for free is given, as releases
// are not counted.
static const int g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(count_allocation, nullptr);
#else
// The replacements stay out of line, so every caller in this file pairs a
// call of operator new with a call of operator delete. Inlined into a caller,
// a delete shows GCC free() on memory from operator new, which it reports as
// a mismatch (-Wmismatched-new-delete) though the two are paired.
[[gnu::noinline]] void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhausted memory here, so a request for
  // zero bytes asks for one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
// The replaced operator new hands out malloc's memory, so the matching deletes must be replaced
// too and give it back with free. They leave the counter alone.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

using tflite_testing::ModelSpec;
using tflite_testing::OpSpec;
using tflite_testing::TensorSpec;

// Collects the messages in one string, one per line, so that a test can search them for a reason
// or print them when it fails. A message longer than 1023 characters is cut to the buffer, while
// the return value is still vsnprintf's full length.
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

const char* const kRealModels[] = {"face_detection_short_range.tflite",
                                   "face_detection_full_range.tflite",
                                   "selfie_segmentation.tflite",
                                   "selfie_segmentation_landscape.tflite"};

// A file that cannot be read records a test failure but does not stop the test; the empty result
// tells the caller to skip that model or return.
std::vector<char> ReadModel(const std::string& name) {
  const std::string path = std::string(KESTOV_TFLITE_MODEL_DIR) + "/" + name;
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << path << " is missing: run scripts/install-deps.sh "
                              << "(its hook scripts/install.d/tflite-models.sh fetches the models)";
  return bytes;
}

// Members are destroyed in reverse order, so the reporter, whose address the model was given, goes
// last. The tests declare the model's bytes before this object and the interpreters after it,
// which keeps the bytes alive longest and ends the interpreters first.
struct Loaded {
  CapturingReporter reporter;
  std::unique_ptr<tflite::FlatBufferModel> model;
  tflite::ops::builtin::BuiltinOpResolver resolver;
};

// Builds an interpreter with the XNNPACK choice stated either way; the test of the default choice
// therefore goes to the builder directly. Failures are recorded without leaving the function,
// since an ASSERT cannot return from a function with a result. Callers must check for null. An
// interpreter whose AllocateTensors failed is still returned.
std::unique_ptr<tflite::Interpreter> MakeInterpreter(Loaded& l, int threads, bool xnnpack = true) {
  std::unique_ptr<tflite::Interpreter> interp;
  tflite::InterpreterBuilder builder(*l.model, l.resolver);
  builder.SetUseXNNPACK(xnnpack);
  EXPECT_EQ(builder(&interp, threads), kTfLiteOk) << l.reporter.text;
  if (interp) {
    EXPECT_EQ(interp->AllocateTensors(), kTfLiteOk) << l.reporter.text;
  }
  return interp;
}

// Fills the first input, which must be float32 and already allocated, from a linear congruential
// sequence, so the same seed gives the same values in every interpreter. The upper 24 bits are
// used because a float holds them exactly. They map to [-1, 1): 0 gives -1, 2^23 gives 0, and the
// largest value, 2^24 - 1, gives 1 - 2^-23.
void FillInput(tflite::Interpreter& interp, uint32_t seed) {
  TfLiteTensor* t = interp.input_tensor(0);
  uint32_t s = seed;
  for (size_t i = 0; i < t->bytes / sizeof(float); ++i) {
    s = s * 1664525u + 1013904223u;
    t->data.f[i] = static_cast<float>(s >> 8) / static_cast<float>(1 << 24) * 2.0f - 1.0f;
  }
}

// Copies the outputs, so they can still be compared after another Invoke or after the interpreter
// is gone. The data is read as float32 without looking at the tensor's type.
std::vector<std::vector<float>> Outputs(tflite::Interpreter& interp) {
  std::vector<std::vector<float>> outs;
  for (size_t k = 0; k < interp.outputs().size(); ++k) {
    const TfLiteTensor* t = interp.output_tensor(k);
    outs.emplace_back(t->data.f, t->data.f + t->bytes / sizeof(float));
  }
  return outs;
}

// Largest difference between two sets of outputs, relative to the first
// set's range (at least 1).
double RelativeDifference(const std::vector<std::vector<float>>& a,
                          const std::vector<std::vector<float>>& b) {
  double worst = 0.0;
  for (size_t k = 0; k < a.size(); ++k) {
    const auto [lo, hi] = std::minmax_element(a[k].begin(), a[k].end());
    // An output that runs from -40 to 60 has range 100, so a difference of 0.001 counts as 1e-5.
    // The floor of 1 keeps a nearly constant output from magnifying tiny differences. The
    // iterators are dereferenced, so no output in a may be empty, and b must have outputs of the
    // same count and lengths.
    const double range = std::max(1.0, static_cast<double>(*hi) - *lo);
    for (size_t i = 0; i < a[k].size(); ++i) {
      worst = std::max(worst, std::abs(static_cast<double>(a[k][i]) - b[k][i]) / range);
    }
  }
  return worst;
}

// Our kernels split work so that every output is computed the same way
// whatever the thread count; XNNPACK's results may differ in the last bits.
TEST(TfliteInterpreter, RealModelsGiveTheSameOutputsAtOneTwoAndFourThreads) {
  for (const char* name : kRealModels) {
    SCOPED_TRACE(name);
    std::vector<char> bytes = ReadModel(name);
    if (bytes.empty()) continue;
    Loaded l;
    l.model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(), &l.reporter);
    ASSERT_TRUE(l.model) << l.reporter.text;
    for (bool xnnpack : {false, true}) {
      SCOPED_TRACE(xnnpack ? "XNNPACK" : "our kernels");
      // Starts empty for each of the two paths, so thread counts are compared within a path and
      // our kernels are not compared with XNNPACK here. The one-thread run comes first and becomes
      // the reference.
      std::vector<std::vector<float>> first;
      for (int threads : {1, 2, 4}) {
        auto interp = MakeInterpreter(l, threads, xnnpack);
        ASSERT_TRUE(interp);
        EXPECT_EQ(interp->num_threads(), threads);
        if (xnnpack) {
          // Shows that XNNPACK really took operators. Without this check, a run that fell back to
          // our kernels would pass the comparison and prove nothing about XNNPACK.
          EXPECT_GT(interp->xnnpack_nodes_size(), 0u);
        } else {
          EXPECT_EQ(interp->xnnpack_nodes_size(), 0u);
        }
        const TfLiteTensor* in = interp->input_tensor(0);
        ASSERT_EQ(in->type, kTfLiteFloat32);
        ASSERT_EQ(in->dims->size, 4);
        EXPECT_EQ(in->dims->data[3], 3);
        FillInput(*interp, 7);
        ASSERT_EQ(interp->Invoke(), kTfLiteOk);
        auto outs = Outputs(*interp);
        for (const auto& o : outs) {
          for (float v : o) ASSERT_TRUE(std::isfinite(v));
        }
        if (first.empty()) {
          first = outs;
          continue;
        }
        ASSERT_EQ(outs.size(), first.size());
        if (xnnpack) {
          EXPECT_LE(RelativeDifference(first, outs), 1e-5) << threads << " threads";
          continue;
        }
        for (size_t k = 0; k < outs.size(); ++k) {
          // Compares bytes rather than values, so even a changed last bit or a zero of the other
          // sign fails. This holds our kernels to a stricter rule than the tolerance above.
          ASSERT_EQ(0, std::memcmp(outs[k].data(), first[k].data(), outs[k].size() * sizeof(float)))
              << "output " << k << " differs at " << threads << " threads";
        }
      }
    }
  }
}

// The copy of the selfie model that multiplies its input by 1/255 in front
// (derived by the model install hook) gives the public model's outputs for
// the input scaled by the same factor.
TEST(TfliteInterpreter, DerivedSelfieModelEqualsThePublicOneOnScaledInput) {
  std::vector<char> unit_bytes = ReadModel("selfie_segmentation.tflite");
  std::vector<char> pixel_bytes = ReadModel("selfie_segmentation_0_255.tflite");
  if (unit_bytes.empty() || pixel_bytes.empty()) return;
  Loaded unit, pixel;
  unit.model = tflite::FlatBufferModel::BuildFromBuffer(unit_bytes.data(), unit_bytes.size(),
                                                        &unit.reporter);
  pixel.model = tflite::FlatBufferModel::BuildFromBuffer(pixel_bytes.data(), pixel_bytes.size(),
                                                         &pixel.reporter);
  ASSERT_TRUE(unit.model && pixel.model) << unit.reporter.text << pixel.reporter.text;
  for (bool xnnpack : {false, true}) {
    SCOPED_TRACE(xnnpack ? "XNNPACK" : "our kernels");
    auto a = MakeInterpreter(unit, 2, xnnpack);
    auto b = MakeInterpreter(pixel, 2, xnnpack);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->input_tensor(0)->bytes, a->input_tensor(0)->bytes);
    // The derived model may differ from the public one by a single operator, the multiplication in
    // front.
    EXPECT_EQ(b->nodes_size(), a->nodes_size() + 1);
    // Seed 0 stands for an all-zero input and does not start a sequence; seed 5 gives varied
    // pixels.
    for (uint32_t seed : {0u, 5u}) {
      float* pixels = b->typed_input_tensor<float>(0);
      float* scaled = a->typed_input_tensor<float>(0);
      uint32_t s = seed;
      for (size_t i = 0; i < a->input_tensor(0)->bytes / sizeof(float); ++i) {
        s = s * 1664525u + 1013904223u;
        // The top byte of the state gives whole numbers from 0 to 255, the range of pixel values.
        pixels[i] = seed == 0 ? 0.0f : static_cast<float>(s >> 24);  // 0-255
        // Multiplies by the rounded float 1/255 instead of dividing by 255, because that is the
        // arithmetic the model's own first operator does. A division could round differently
        // before the two networks even start.
        scaled[i] = pixels[i] * (1.0f / 255.0f);
      }
      ASSERT_EQ(a->Invoke(), kTfLiteOk);
      ASSERT_EQ(b->Invoke(), kTfLiteOk);
      const auto expected = Outputs(*a), got = Outputs(*b);
      ASSERT_EQ(got.size(), expected.size());
      for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].size(), expected[k].size());
        for (size_t i = 0; i < got[k].size(); ++i) {
          ASSERT_NEAR(got[k][i], expected[k][i], 1e-5) << "output " << k << " at " << i;
        }
      }
    }
  }
}

TEST(TfliteInterpreter, SupportedOperatorsCoverEveryRealModel) {
  tflite::ops::builtin::BuiltinOpResolver resolver;
  for (const char* name : kRealModels) {
    SCOPED_TRACE(name);
    std::vector<char> bytes = ReadModel(name);
    if (bytes.empty()) continue;
    // The accessors below follow offsets stored in the buffer without checking them, so the buffer
    // has to pass the verifier first.
    flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(tflite::schema::VerifyModelBuffer(verifier));
    const auto* model = tflite::schema::GetModel(bytes.data());
    std::set<std::string> used;
    for (const auto* op : *model->subgraphs()->Get(0)->operators()) {
      const auto* code = model->operator_codes()->Get(op->opcode_index());
      // The older field is a single byte, and codes that do not fit in it are stored as 127 there
      // with the real number in builtin_code. Older models leave builtin_code at 0. The larger of
      // the two is right in both cases: 3 and 0 give 3, while 127 and 150 give 150.
      const int builtin = std::max<int>(code->deprecated_builtin_code(), code->builtin_code());
      // Custom operators share one builtin code, so they are looked up by name instead of by
      // number.
      if (builtin == tflite::schema::BuiltinOperator_CUSTOM) {
        used.insert(code->custom_code()->str());
        EXPECT_NE(resolver.FindOp(code->custom_code()->c_str(), code->version()), nullptr)
            << code->custom_code()->str();
      } else {
        const char* op_name =
            tflite::schema::EnumNameBuiltinOperator(static_cast<tflite::schema::BuiltinOperator>(builtin));
        used.insert(op_name);
        EXPECT_NE(resolver.FindOp(builtin, code->version()), nullptr) << op_name;
      }
    }
    std::string list;
    for (const auto& u : used) list += " " + u;
    std::printf("%s uses:%s\n", name, list.c_str());
    EXPECT_FALSE(used.empty());
  }
}

// Neither path allocates during Invoke: not our kernels (operator new), not
// XNNPACK (through the allocator this layer gives it).
TEST(TfliteInterpreter, InvokeAllocatesNothing) {
  for (const char* name : kRealModels) {
    SCOPED_TRACE(name);
    std::vector<char> bytes = ReadModel(name);
    if (bytes.empty()) continue;
    Loaded l;
    l.model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(), &l.reporter);
    ASSERT_TRUE(l.model);
    for (bool xnnpack : {false, true}) {
      // Taken before the interpreter is built, so that the packing and buffers made during
      // building and AllocateTensors fall inside the count. The check below wants growth with
      // XNNPACK on and none with it off, which also proves that the counter works before the zero
      // for Invoke is relied upon.
      const uint64_t setup_before = tflite::impl::XnnpackAllocationCount();
      auto interp = MakeInterpreter(l, 2, xnnpack);
      ASSERT_TRUE(interp);
      // XNNPACK's packed weights and buffers come through the counted allocator.
      EXPECT_EQ(tflite::impl::XnnpackAllocationCount() > setup_before, xnnpack);
      FillInput(*interp, 3);
      // Both counters are read after set-up and before the first Invoke. The first run is thus
      // included, where work put off until first use would show up, and the second run shows what
      // a repeated run costs. With two threads, allocations on the worker count as well.
      const long before = g_allocations.load();
      const uint64_t xnn_before = tflite::impl::XnnpackAllocationCount();
      ASSERT_EQ(interp->Invoke(), kTfLiteOk);
      ASSERT_EQ(interp->Invoke(), kTfLiteOk);
      EXPECT_EQ(g_allocations.load() - before, 0) << (xnnpack ? "XNNPACK" : "our kernels");
      EXPECT_EQ(tflite::impl::XnnpackAllocationCount() - xnn_before, 0u)
          << (xnnpack ? "XNNPACK" : "our kernels");
    }
  }
}

// By default an interpreter of more than one thread times each way of
// running the model first (XNNPACK on the calling thread, our kernels on
// all threads and on the calling thread, XNNPACK on all threads), all
// giving the same outputs and allocating nothing; with one thread it runs
// XNNPACK.
TEST(TfliteInterpreter, MeasuredPathTriesEachWayWithTheSameOutputs) {
  using tflite::InferencePath;
  for (const char* name : {"face_detection_short_range.tflite", "selfie_segmentation.tflite"}) {
    SCOPED_TRACE(name);
    std::vector<char> bytes = ReadModel(name);
    if (bytes.empty()) continue;
    Loaded l;
    l.model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(), &l.reporter);
    ASSERT_TRUE(l.model);
    // One thread on our kernels gives the reference that the outputs of the other ways are
    // measured against.
    auto reference = MakeInterpreter(l, 1, false);
    ASSERT_TRUE(reference);
    FillInput(*reference, 5);
    ASSERT_EQ(reference->Invoke(), kTfLiteOk);
    const auto expected = Outputs(*reference);

    std::unique_ptr<tflite::Interpreter> single;
    // Leaves out SetUseXNNPACK, so that the default way of choosing is what gets tested, here and
    // for the four-thread interpreter below.
    tflite::InterpreterBuilder one(*l.model, l.resolver);
    ASSERT_EQ(one(&single, 1), kTfLiteOk);
    ASSERT_EQ(single->AllocateTensors(), kTfLiteOk);
    FillInput(*single, 5);
    // With one thread there must be no trial of other ways, so the path has to be XNNPACK from the
    // first run on and stay so.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(single->Invoke(), kTfLiteOk);
      EXPECT_EQ(single->path_in_use(), InferencePath::kXnnpack);
      EXPECT_EQ(single->threads_in_use(), 1);
    }
    EXPECT_LE(RelativeDifference(expected, Outputs(*single)), 1e-5);

    std::unique_ptr<tflite::Interpreter> interp;
    tflite::InterpreterBuilder builder(*l.model, l.resolver);
    ASSERT_EQ(builder(&interp, 4), kTfLiteOk);
    ASSERT_EQ(interp->AllocateTensors(), kTfLiteOk);
    EXPECT_GT(interp->xnnpack_nodes_size(), 0u);
    FillInput(*interp, 5);
    struct Way {
      InferencePath path;
      int threads;
    };
    const Way first_runs[] = {{InferencePath::kXnnpack, 1}, {InferencePath::kKernels, 4},
                              {InferencePath::kKernels, 1}, {InferencePath::kXnnpack, 4}};
    long allocations = 0;
    uint64_t xnn_allocations = 0;
    // Adds up the allocations made within Invoke alone. Growing the seen vector and copying
    // outputs also allocate, and they must stay outside the two readings.
    auto invoke = [&] {
      const long before = g_allocations.load();
      const uint64_t xnn_before = tflite::impl::XnnpackAllocationCount();
      EXPECT_EQ(interp->Invoke(), kTfLiteOk);
      allocations += g_allocations.load() - before;
      xnn_allocations += tflite::impl::XnnpackAllocationCount() - xnn_before;
    };
    // Each way is timed by up to three runs in a row, in this order.
    std::vector<Way> seen;
    // Four ways of at most three runs each fit in twelve runs. If some way needs fewer, the
    // remaining runs already use the way that was chosen.
    for (int i = 0; i < 12; ++i) {
      invoke();
      const Way w{interp->path_in_use(), interp->threads_in_use()};
      // A way is noted when it differs from the one before, so three runs in a row leave one
      // entry. Recording ends at four entries, because the way chosen after the trials would
      // otherwise appear as a fifth.
      if (seen.size() < 4 && (seen.empty() || seen.back().path != w.path || seen.back().threads != w.threads)) {
        seen.push_back(w);
      }
      EXPECT_LE(RelativeDifference(expected, Outputs(*interp)), 1e-5)
          << (w.path == InferencePath::kXnnpack ? "XNNPACK" : "our kernels") << " on " << w.threads;
    }
    // Has to stop the test when it fails, as the loop below indexes four entries.
    ASSERT_EQ(seen.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(seen[k].path, first_runs[k].path) << k;
      EXPECT_EQ(seen[k].threads, first_runs[k].threads) << k;
    }
    // More runs after the trials, so that the chosen way is also held to the same outputs and to
    // making no allocation.
    for (int i = 0; i < 10; ++i) invoke();
    EXPECT_LE(RelativeDifference(expected, Outputs(*interp)), 1e-5);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(xnn_allocations, 0u);
  }
}

// Interpreters of one model, run at once on their own threads, as the
// per-face stages do.
TEST(TfliteInterpreter, InterpretersOfOneModelRunConcurrently) {
  std::vector<char> bytes = ReadModel("face_detection_short_range.tflite");
  if (bytes.empty()) return;
  Loaded l;
  l.model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(), &l.reporter);
  ASSERT_TRUE(l.model);
  std::vector<std::unique_ptr<tflite::Interpreter>> interps;
  for (int i = 0; i < 3; ++i) {
    // The first interpreter gets two threads and the others pass -1, so one with worker threads
    // runs beside two that compute on their calling thread.
    interps.push_back(MakeInterpreter(l, i == 0 ? 2 : -1));
    ASSERT_TRUE(interps.back());
    FillInput(*interps.back(), 11);
  }
  EXPECT_EQ(interps[1]->num_threads(), 1);  // -1: the layer's choice
  std::vector<std::thread> threads;
  // Each thread keeps a reference to its element of interps. That is valid because the vector does
  // not change any more and the threads are joined before it goes away.
  for (auto& in : interps) threads.emplace_back([&in] { EXPECT_EQ(in->Invoke(), kTfLiteOk); });
  for (auto& t : threads) t.join();
  auto ref = Outputs(*interps[0]);
  // Demands exactly equal values, not a tolerance: any sharing of working memory between the
  // interpreters would show here.
  for (int i = 1; i < 3; ++i) EXPECT_EQ(Outputs(*interps[i]), ref);
}

// in -> RELU -> t1 -> RELU -> t2 -> RELU -> t3 -> RELU -> out
ModelSpec ReluChain() {
  ModelSpec s;
  std::vector<int> t;
  t.push_back(s.AddTensor({"in", {1, 8, 8, 4}}));
  for (const char* n : {"t1", "t2", "t3", "out"}) t.push_back(s.AddTensor({n, {1, 8, 8, 4}}));
  for (int i = 0; i < 4; ++i) s.ops.push_back({"RELU", {t[i]}, {t[i + 1]}});
  s.inputs = {t[0]};
  s.outputs = {t[4]};
  return s;
}

// Keeps all that an interpreter depends on together with it. The interpreter is declared after the
// bytes, reporter, model and resolver and is therefore destroyed before them. Both statuses start
// as errors, so a step that was not reached reads as a failure.
struct Built {
  std::vector<uint8_t> bytes;
  CapturingReporter reporter;
  std::unique_ptr<tflite::FlatBufferModel> model;
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interp;
  TfLiteStatus build = kTfLiteError;
  TfLiteStatus allocate = kTfLiteError;
};

// Goes as far as it can and returns what it has, so tests of refusals can see which step failed. A
// model that does not load leaves interp null; a builder that fails leaves allocate at its
// starting error. The result lives on the heap, which keeps the reporter's address fixed when the
// pointer is passed on.
std::unique_ptr<Built> BuildSpec(const ModelSpec& spec, int threads = 1, bool xnnpack = true) {
  auto b = std::make_unique<Built>();
  b->bytes = tflite_testing::BuildModel(spec);
  b->model = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(b->bytes.data()),
                                                      b->bytes.size(), &b->reporter);
  if (!b->model) return b;
  tflite::InterpreterBuilder builder(*b->model, b->resolver);
  builder.SetUseXNNPACK(xnnpack);
  b->build = builder(&b->interp, threads);
  if (b->build == kTfLiteOk) b->allocate = b->interp->AllocateTensors();
  return b;
}

TEST(TfliteInterpreter, TensorsWithDisjointLifetimesShareTheArena) {
  // XNNPACK is off because it would take the whole chain as one partition and keep t1 to t3 in its
  // own memory, leaving no arena addresses to compare.
  auto b = BuildSpec(ReluChain(), 1, false);
  ASSERT_EQ(b->allocate, kTfLiteOk) << b->reporter.text;
  tflite::Interpreter& in = *b->interp;
  EXPECT_EQ(in.tensor(1)->data.raw, in.tensor(3)->data.raw);  // t1 dies before t3 is written
  // The second operator reads t1 while it writes t2, so their lifetimes overlap and they must not
  // share memory.
  EXPECT_NE(in.tensor(1)->data.raw, in.tensor(2)->data.raw);
  EXPECT_NE(in.tensor(0)->data.raw, in.tensor(3)->data.raw);  // inputs live throughout
  // The input cycles through -3 to 3, giving RELU negative, zero and positive values. Element 5 is
  // 5 - 3 = 2, the value checked again after the second run.
  for (int i = 0; i < 256; ++i) in.typed_input_tensor<float>(0)[i] = static_cast<float>(i % 7) - 3.0f;
  ASSERT_EQ(in.Invoke(), kTfLiteOk);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(in.typed_output_tensor<float>(0)[i], std::max(0.0f, static_cast<float>(i % 7) - 3.0f));
  }
  // The input is kept: a second run on it gives the same result.
  ASSERT_EQ(in.Invoke(), kTfLiteOk);
  // If a later tensor had been placed over the input, the second run would start from overwritten
  // data.
  EXPECT_EQ(in.typed_output_tensor<float>(0)[5], 2.0f);
}

// in -> CONV_2D -> a -> CONCATENATION(a, in) -> b -> CONV_2D (tanh) -> c
//   -> MEAN over the whole map -> d -> MUL(c, d) -> out
// XNNPACK has no concatenation, cannot fuse tanh, and the whole-map average
// stays on our kernels (which sum in double): the first convolution and the
// MUL are two partitions.
ModelSpec MixedGraph() {
  // Tensors are numbered in the order they are added: in 0, w1 1, w2 2, a 3, b 4, c 5, axes 6, d
  // 7, out 8. The test that uses this graph refers to them by number.
  ModelSpec s;
  int in = s.AddTensor({"in", {1, 24, 24, 3}});
  TensorSpec w1{"w1", {5, 3, 3, 3}};
  TensorSpec w2{"w2", {4, 1, 1, 8}};
  // The weights come from small modular patterns, so they are the same in each run and have both
  // signs: here they lie between -0.5 and 10/11 - 0.5, about 0.41.
  for (int i = 0; i < 5 * 27; ++i) w1.data.push_back(static_cast<float>((i * 37) % 11) / 11.0f - 0.5f);
  for (int i = 0; i < 32; ++i) w2.data.push_back(static_cast<float>((i * 13) % 7) / 7.0f - 0.4f);
  int w1t = s.AddTensor(w1), w2t = s.AddTensor(w2);
  int a = s.AddTensor({"a", {1, 24, 24, 5}});
  // Joining along the channel axis gives 5 + 3 = 8 channels, which is the input depth that w2 is
  // shaped for.
  int b = s.AddTensor({"b", {1, 24, 24, 8}});
  int c = s.AddTensor({"c", {1, 24, 24, 4}});
  TensorSpec axes{"axes", {2}, kTfLiteInt32};
  axes.ints = {1, 2};
  int axt = s.AddTensor(axes);
  int d = s.AddTensor({"d", {1, 1, 1, 4}});
  int out = s.AddTensor({"out", {1, 24, 24, 4}});
  // The input index -1 marks an optional input that is left out, here the bias.
  OpSpec conv1{"CONV_2D", {in, w1t, -1}, {a}};
  conv1.options.activation = "RELU";
  OpSpec concat{"CONCATENATION", {a, in}, {b}};
  concat.options.axis = 3;
  OpSpec conv2{"CONV_2D", {b, w2t, -1}, {c}};
  conv2.options.activation = "TANH";
  OpSpec mean{"MEAN", {c, axt}, {d}};
  // Keeping the reduced dimensions gives d the shape {1, 1, 1, 4}, which MUL can broadcast over
  // the 24 x 24 map of c.
  mean.options.keep_dims = true;
  s.ops = {conv1, concat, conv2, mean, {"MUL", {c, d}, {out}}};
  s.inputs = {in};
  s.outputs = {out};
  return s;
}

TEST(TfliteInterpreter, XnnpackTakesWhatItSupportsBetweenOurKernels) {
  auto ours = BuildSpec(MixedGraph(), 2, false);
  auto xnn = BuildSpec(MixedGraph(), 2, true);
  ASSERT_EQ(ours->allocate, kTfLiteOk) << ours->reporter.text;
  ASSERT_EQ(xnn->allocate, kTfLiteOk) << xnn->reporter.text;
  EXPECT_EQ(ours->interp->xnnpack_nodes_size(), 0u);
  EXPECT_EQ(ours->interp->xnnpack_partitions_size(), 0u);
  EXPECT_EQ(xnn->interp->xnnpack_nodes_size(), 2u);
  EXPECT_EQ(xnn->interp->xnnpack_partitions_size(), 2u);
  // Every tensor crosses a partition's edge here: all have arena data.
  for (int t : {0, 3, 4, 5, 7, 8}) EXPECT_NE(xnn->interp->tensor(t)->data.raw, nullptr) << t;
  for (auto* b : {ours.get(), xnn.get()}) {
    float* in = b->interp->typed_input_tensor<float>(0);
    // The products stay within int (1727 * 7919 is under 14 million), and the values run from -1
    // to just below 1.
    for (int i = 0; i < 24 * 24 * 3; ++i) in[i] = static_cast<float>((i * 7919) % 255) / 127.5f - 1.0f;
    ASSERT_EQ(b->interp->Invoke(), kTfLiteOk);
  }
  const float* a = ours->interp->typed_output_tensor<float>(0);
  const float* b = xnn->interp->typed_output_tensor<float>(0);
  for (int i = 0; i < 24 * 24 * 4; ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << i;
}

// Tensors that only a partition's operators touch live in XNNPACK's runtime;
// the model's input and output stay in the arena.
TEST(TfliteInterpreter, TensorsInsideAPartitionHaveNoArenaData) {
  auto b = BuildSpec(ReluChain(), 2, true);
  ASSERT_EQ(b->allocate, kTfLiteOk) << b->reporter.text;
  tflite::Interpreter& in = *b->interp;
  EXPECT_EQ(in.xnnpack_nodes_size(), 4u);
  EXPECT_EQ(in.xnnpack_partitions_size(), 1u);
  // These tensors have no address outside the runtime, so code that reads intermediate results
  // through tensor() has to expect null here.
  for (int t : {1, 2, 3}) EXPECT_EQ(in.tensor(t)->data.raw, nullptr) << t;
  ASSERT_NE(in.typed_input_tensor<float>(0), nullptr);
  ASSERT_NE(in.typed_output_tensor<float>(0), nullptr);
  for (int i = 0; i < 256; ++i) in.typed_input_tensor<float>(0)[i] = static_cast<float>(i % 7) - 3.0f;
  ASSERT_EQ(in.Invoke(), kTfLiteOk);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(in.typed_output_tensor<float>(0)[i], std::max(0.0f, static_cast<float>(i % 7) - 3.0f));
  }
}

// Out-of-range indices and a wrong element type must give null instead of a bad pointer, and calls
// made too early or with bad arguments must give an error status.
TEST(TfliteInterpreter, AccessorsAndCallOrder) {
  auto b = BuildSpec(ReluChain());
  ASSERT_TRUE(b->interp);
  tflite::Interpreter& in = *b->interp;
  EXPECT_EQ(in.tensors_size(), 5u);
  EXPECT_EQ(in.nodes_size(), 4u);
  EXPECT_STREQ(in.GetInputName(0), "in");
  EXPECT_STREQ(in.GetOutputName(0), "out");
  EXPECT_EQ(in.GetInputName(1), nullptr);
  EXPECT_EQ(in.tensor(5), nullptr);
  EXPECT_EQ(in.tensor(-1), nullptr);
  EXPECT_EQ(in.input_tensor(1), nullptr);
  EXPECT_EQ(in.typed_input_tensor<int32_t>(0), nullptr);  // wrong type
  EXPECT_EQ(in.typed_output_tensor<float>(3), nullptr);
  EXPECT_EQ(in.AllocateTensors(), kTfLiteOk);  // again: nothing changes
  const TfLiteTensor* out = in.output_tensor(0);
  EXPECT_EQ(out->bytes, 256u * sizeof(float));
  EXPECT_EQ(out->allocation_type, kTfLiteArenaRw);

  auto fresh = BuildSpec(ReluChain());
  std::unique_ptr<tflite::Interpreter> unallocated;
  // This interpreter is built but not allocated. Its typed input must be null, and Invoke must
  // fail with a message that names the call still to be made.
  ASSERT_EQ(tflite::InterpreterBuilder(*fresh->model, fresh->resolver)(&unallocated), kTfLiteOk);
  EXPECT_EQ(unallocated->typed_input_tensor<float>(0), nullptr);
  EXPECT_EQ(unallocated->Invoke(), kTfLiteError);
  EXPECT_NE(fresh->reporter.text.find("AllocateTensors"), std::string::npos);

  tflite::InterpreterBuilder builder(*fresh->model, fresh->resolver);
  // Below zero, -1 alone is accepted elsewhere in these tests, as leaving the choice to the layer;
  // -2 and -5 have to be refused, and a refused build must leave the pointer null.
  EXPECT_EQ(builder.SetNumThreads(-2), kTfLiteError);
  std::unique_ptr<tflite::Interpreter> bad;
  EXPECT_EQ(builder(&bad, -5), kTfLiteError);
  EXPECT_EQ(bad, nullptr);
}

// Float16 weights: converted exactly, once, at preparation.
TEST(TfliteInterpreter, Float16WeightsAreConvertedExactlyOnce) {
  struct HalfCase {
    uint16_t bits;
    float value;
  };
  // The pairs cover ordinary values, the largest finite half, the smallest and largest subnormals,
  // negative zero and infinity. As an example, 0x3555 has exponent field 13 and fraction 341, so
  // it is 2^-2 * (1 + 341/1024) = 0.33325195.
  const HalfCase kHalves[] = {{0x3c00, 1.0f},           {0xc000, -2.0f},
                              {0x7bff, 65504.0f},       {0x0001, 5.9604645e-08f},
                              {0x03ff, 6.0975552e-05f}, {0x8000, -0.0f},
                              {0x3555, 0.33325195f},    {0x7c00, INFINITY}};
  const int n = sizeof kHalves / sizeof kHalves[0];
  ModelSpec s;
  int in = s.AddTensor({"in", {n}});
  TensorSpec w{"w16", {n}, kTfLiteFloat16};
  for (const HalfCase& h : kHalves) {
    // Model buffers are little-endian, so the low byte goes first: 0x3c00 is stored as 00 and then
    // 3c.
    w.raw.push_back(static_cast<uint8_t>(h.bits & 0xff));
    w.raw.push_back(static_cast<uint8_t>(h.bits >> 8));
  }
  int wt = s.AddTensor(w);
  int wf = s.AddTensor({"w", {n}});
  int out = s.AddTensor({"out", {n}});
  s.ops.push_back({"DEQUANTIZE", {wt}, {wf}});
  s.ops.push_back({"ADD", {in, wf}, {out}});
  s.inputs = {in};
  s.outputs = {out};
  auto b = BuildSpec(s);
  ASSERT_EQ(b->allocate, kTfLiteOk) << b->reporter.text;
  // This allocation type shows that the converted weights are kept as read-only data for the
  // interpreter's lifetime, outside the arena, where another tensor could be placed over them.
  EXPECT_EQ(b->interp->tensor(wf)->allocation_type, kTfLitePersistentRo);
  for (int i = 0; i < n; ++i) b->interp->typed_input_tensor<float>(0)[i] = 0.0f;
  ASSERT_EQ(b->interp->Invoke(), kTfLiteOk);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(b->interp->typed_tensor<float>(wf)[i], kHalves[i].value) << i;
    // Negative zero compares equal to zero, so the line above would not notice a lost sign; the
    // sign bit is compared on its own.
    EXPECT_EQ(std::signbit(b->interp->typed_tensor<float>(wf)[i]), std::signbit(kHalves[i].value));
  }
}

// The model is made by a plain function pointer, so the lambdas in the table must not capture
// anything. The message is a piece of text that has to occur somewhere in the report, not the
// whole of it.
struct RefusalCase {
  const char* name;
  ModelSpec (*make)();
  const char* message;
};

// A filter without data is not a constant, so in that case it is listed as a model input. That
// leaves a well-formed model whose one oddity is a filter that is not known before Invoke.
ModelSpec Conv(const std::string& activation, bool const_filter) {
  ModelSpec s;
  int in = s.AddTensor({"in", {1, 4, 4, 2}});
  TensorSpec w{"filter", {3, 1, 1, 2}};
  if (const_filter) w.data.assign(6, 0.5f);
  int wt = s.AddTensor(w);
  int out = s.AddTensor({"out", {1, 4, 4, 3}});
  OpSpec op{"CONV_2D", {in, wt}, {out}};
  op.options.activation = activation;
  s.ops.push_back(op);
  s.inputs = const_filter ? std::vector<int>{in} : std::vector<int>{in, wt};
  s.outputs = {out};
  return s;
}

// Makes tensor 0 the input and tensor 1 the output. The case with two operators relies on this
// when it reads tensor 1 as its second operator's input.
ModelSpec OneOp(const std::string& name, TfLiteType type = kTfLiteFloat32) {
  ModelSpec s;
  int in = s.AddTensor({"in", {1, 4}, type});
  int out = s.AddTensor({"out", {1, 4}, type});
  s.ops.push_back({name, {in}, {out}});
  s.inputs = {in};
  s.outputs = {out};
  return s;
}

const RefusalCase kRefusals[] = {
    {"unsupported builtin", [] { return OneOp("SOFTMAX"); }, "unsupported operator(s) in the model: SOFTMAX"},
    {"several unsupported", [] {
       // Both operators are missing, and the expected text lists them together, so the check has
       // to gather all missing names instead of stopping at the first.
       ModelSpec s = OneOp("TANH");
       int extra = s.AddTensor({"extra", {1, 4}});
       s.ops.push_back({"SQUEEZE", {1}, {extra}});
       s.outputs.push_back(extra);
       return s;
     }, "TANH, SQUEEZE"},
    {"unsupported tensor type", [] { return OneOp("RELU", kTfLiteInt8); }, "type INT8"},
    {"sign-bit activation", [] { return Conv("SIGN_BIT", true); }, "fused activation 5"},
    {"filter that is not constant", [] { return Conv("NONE", false); }, "must be constant"},
    {"both resize sampling modes", [] {
       ModelSpec s;
       int in = s.AddTensor({"in", {1, 2, 2, 1}});
       TensorSpec size{"size", {2}, kTfLiteInt32};
       size.ints = {4, 4};
       int st = s.AddTensor(size);
       int out = s.AddTensor({"out", {1, 4, 4, 1}});
       OpSpec op{"RESIZE_BILINEAR", {in, st}, {out}};
       op.options.align_corners = op.options.half_pixel_centers = true;
       s.ops.push_back(op);
       s.inputs = {in};
       s.outputs = {out};
       return s;
     }, "cannot both be set"},
    {"depth multiplier that does not match", [] {
       ModelSpec s;
       int in = s.AddTensor({"in", {1, 4, 4, 2}});
       // Four filter channels over two input channels mean a multiplier of 2, which contradicts
       // the 3 set in the options. The shapes alone agree with each other, so the option is what
       // must be caught.
       TensorSpec w{"filter", {1, 3, 3, 4}};
       w.data.assign(36, 1.0f);
       int wt = s.AddTensor(w);
       int out = s.AddTensor({"out", {1, 4, 4, 4}});
       OpSpec op{"DEPTHWISE_CONV_2D", {in, wt}, {out}};
       op.options.depth_multiplier = 3;
       s.ops.push_back(op);
       s.inputs = {in};
       s.outputs = {out};
       return s;
     }, "depth multiplier 3"},
    {"transposed convolution options", [] {
       ModelSpec s;
       int in = s.AddTensor({"in", {1, 2, 2, 1}});
       TensorSpec w{"w", {1, 2, 2, 1}};
       w.data.assign(4, 1.0f);
       int wt = s.AddTensor(w);
       TensorSpec bias{"b", {1}};
       bias.data = {0.0f};
       int bt = s.AddTensor(bias);
       int out = s.AddTensor({"out", {1, 4, 4, 1}});
       OpSpec op{"Convolution2DTransposeBias", {in, wt, bt}, {out}};
       op.custom_options = {1, 0, 0, 0};
       s.ops.push_back(op);
       s.inputs = {in};
       s.outputs = {out};
       return s;
     }, "custom options must be 12 bytes"},
    {"shapes that do not broadcast", [] {
       ModelSpec s;
       // Shapes are matched from the last dimension: 3 meets 4 and neither is 1, so the two cannot
       // be broadcast.
       int a = s.AddTensor({"a", {2, 3}});
       int b = s.AddTensor({"b", {4}});
       int out = s.AddTensor({"out", {2, 3}});
       s.ops.push_back({"ADD", {a, b}, {out}});
       s.inputs = {a, b};
       s.outputs = {out};
       return s;
     }, "do not broadcast"},
    {"pad growing past the limit", [] {
       ModelSpec s;
       int in = s.AddTensor({"in", {1, 4}});
       TensorSpec p{"paddings", {2, 2}, kTfLiteInt32};
       // The second dimension grows to 4 + 1073741823 = 1073741827, which still fits in an int. As
       // floats that is 4294967308 bytes, 12 more than 2^32, so a byte count held in 32 bits would
       // wrap to 12 and look harmless.
       p.ints = {0, 0, 0, 0x3fffffff};
       int pt = s.AddTensor(p);
       int out = s.AddTensor({"out", {1, 4}});
       s.ops.push_back({"PAD", {in, pt}, {out}});
       s.inputs = {in};
       s.outputs = {out};
       return s;
     }, "PAD (operator 0)"},
};

TEST(TfliteInterpreter, UnsupportedModelsAreRefusedWithTheReason) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    auto b = BuildSpec(c.make());
    // The file itself must load. These models are well formed, and the refusal has to come from
    // the builder or from AllocateTensors, where the reason can be given.
    ASSERT_TRUE(b->model) << b->reporter.text;
    EXPECT_TRUE(b->build != kTfLiteOk || b->allocate != kTfLiteOk);
    EXPECT_NE(b->reporter.text.find(c.message), std::string::npos) << b->reporter.text;
    // When the failure came from AllocateTensors, an interpreter is left behind. It must not run,
    // and asking for allocation again must fail again instead of reporting success on a
    // half-prepared graph.
    if (b->interp && b->allocate != kTfLiteOk) {
      EXPECT_EQ(b->interp->Invoke(), kTfLiteError);
      EXPECT_EQ(b->interp->AllocateTensors(), kTfLiteError);
    }
  }
}

}  // namespace
