/*
 * Exercises the interpreter through its public calls, with models that ModelWriter builds in
 * memory or that are spelled out byte by byte. The usual path is Load, CpuSession, Fill the inputs
 * by name, runSession, then Read the outputs in logical order, so expectations don't depend on a
 * tensor's layout. The tests cover op results, the packed layout, separate sessions on one
 * interpreter, use from several threads, and refusal of malformed, truncated or bit-flipped
 * models.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MNN/Interpreter.hpp"
#include "MNN/Tensor.hpp"
#include "mnn_test_model.h"

namespace {

using mnn_test::ModelWriter;

// Lets NetPtr hand the interpreter back through Interpreter::destroy instead of a plain delete,
// also when a failed ASSERT leaves the test early.
struct NetDeleter {
  void operator()(MNN::Interpreter* net) const { MNN::Interpreter::destroy(net); }
};
using NetPtr = std::unique_ptr<MNN::Interpreter, NetDeleter>;

NetPtr Load(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
  return NetPtr(MNN::Interpreter::createFromBuffer(bytes.data(), bytes.size(), error));
}

MNN::Session* CpuSession(MNN::Interpreter* net) {
  MNN::ScheduleConfig config;
  config.type = MNN_FORWARD_CPU;
  config.numThread = 1;
  return net->createSession(config);
}

std::vector<float> Ramp(size_t n, float start, float step) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<float>(i);
  return v;
}

// Returns void because ASSERT_EQ needs that. A size mismatch ends only this helper, before
// WriteLogical could read past the end of values; the calling test carries on with the failure
// recorded.
void Fill(MNN::Tensor* t, const std::vector<float>& values) {
  ASSERT_EQ(static_cast<size_t>(t->elementSize()), values.size());
  t->WriteLogical(values.data());
}

std::vector<float> Read(const MNN::Tensor* t) {
  std::vector<float> v(static_cast<size_t>(t->elementSize()));
  t->ReadLogical(v.data());
  return v;
}

// Every op kind on one small model, against values computed here.
TEST(MnnInterpreter, OpsComputeTheirDocumentedResults) {
  ModelWriter w;
  const uint32_t a = w.Input("a", {1, 2, 1, 3});
  const uint32_t b = w.Input("b", {1, 1, 1, 3}, true);  // channel-packed, broadcast along C
  // Shape {1} aligns to {1, 1, 1, 1}, so this scalar broadcasts against the whole of a in mul.
  const uint32_t s = w.Scalar("s", 0.5f);
  w.Value("add", {1, 2, 1, 3}, mnn_test::kAdd, {a, b});
  w.Value("sub", {1, 2, 1, 3}, mnn_test::kSub, {a, b}, true);
  const uint32_t mul = w.Value("mul", {1, 2, 1, 3}, mnn_test::kMul, {a, s});
  // Two rows of six weights, one row per output: -1 to 0.25 for the first and 0.5 to 1.75 for the
  // second.
  const uint32_t weights = w.Constant("w", {2, 6}, Ramp(12, -1.f, 0.25f));
  const uint32_t bias = w.Constant("bias", {2}, {0.5f, -2.f});
  w.Value("fc", {2}, mnn_test::kFullyConnected, {mul, weights, bias});
  w.Value("relu", {6}, mnn_test::kRelu, {a});
  w.Value("sigmoid", {6}, mnn_test::kSigmoid, {a});
  w.Value("tanh", {6}, mnn_test::kTanh, {a});
  w.Value("abs", {6}, mnn_test::kAbs, {a});
  w.Value("mean", {1}, mnn_test::kMean, {a});
  w.Value("reshape", {1, 6, 1, 1}, mnn_test::kReshape, {a}, true);
  std::string error;
  NetPtr net = Load(w.Bytes(), &error);
  ASSERT_TRUE(net) << error;
  MNN::Session* session = CpuSession(net.get());
  ASSERT_NE(session, nullptr);
  const std::vector<float> va = {-3.f, -1.f, 0.f, 1.f, 2.f, 4.f};
  const std::vector<float> vb = {10.f, 20.f, 30.f};
  Fill(net->getSessionInput(session, "a"), va);
  Fill(net->getSessionInput(session, "b"), vb);
  ASSERT_EQ(net->runSession(session), MNN::NO_ERROR);

  std::vector<float> add(6), sub(6), half(6), fc(2, 0.f), relu(6), sig(6), th(6), ab(6);
  double mean = 0;
  for (size_t i = 0; i < 6; ++i) {
    // b has one channel and a has two, so both channels of a meet the same three values: elements
    // 0 and 3 each get 10 added.
    add[i] = va[i] + vb[i % 3];
    sub[i] = va[i] - vb[i % 3];
    half[i] = va[i] * 0.5f;
    relu[i] = va[i] > 0 ? va[i] : 0.f;
    sig[i] = 1.f / (1.f + std::exp(-va[i]));
    th[i] = std::tanh(va[i]);
    ab[i] = std::fabs(va[i]);
    // The values sum to 3, so the mean comes out as 0.5.
    mean += va[i] / 6.0;
  }
  const auto wv = Ramp(12, -1.f, 0.25f);
  for (size_t n = 0; n < 2; ++n) {
    fc[n] = n == 0 ? 0.5f : -2.f;
    // The input of fc is the mul result, not a itself. With half = {-1.5, -0.5, 0, 0.5, 1, 2} the
    // first row gives 2.25 + 0.5 = 2.75 and the second 4.5 - 2 = 2.5.
    for (size_t k = 0; k < 6; ++k) fc[n] += wv[n * 6 + k] * half[k];
  }
  const struct {
    const char* name;
    std::vector<float> want;
  } cases[] = {{"add", add},   {"sub", sub},   {"mul", half}, {"fc", fc},       {"relu", relu},
               {"sigmoid", sig}, {"tanh", th}, {"abs", ab},   {"mean", {static_cast<float>(mean)}},
               {"reshape", va}};
  // Several of these outputs are channel-packed while the expected vectors are in logical order;
  // Read does the conversion, so one comparison serves both layouts.
  for (const auto& c : cases) {
    MNN::Tensor* out = net->getSessionOutput(session, c.name);
    ASSERT_NE(out, nullptr) << c.name;
    const auto got = Read(out);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5) << c.name << "[" << i << "]";
  }
}

TEST(MnnInterpreter, ChannelPackedHostLayout) {
  // One channel: element n at float 4n. Six channels: groups of four channels.
  MNN::Tensor one({1, 1, 1, 480}, MNN::Tensor::CAFFE_C4);
  EXPECT_EQ(one.elementSize(), 480);
  EXPECT_EQ(one.size(), static_cast<int>(480 * 4 * sizeof(float)));
  one.WriteLogical(Ramp(480, 1.f, 1.f).data());
  for (int n = 0; n < 480; ++n) {
    EXPECT_EQ(one.host<float>()[4 * n], static_cast<float>(n + 1));
    // With a single channel the other three lanes of each group are padding, and WriteLogical must
    // leave them at zero.
    EXPECT_EQ(one.host<float>()[4 * n + 1], 0.f);
  }
  MNN::Tensor six({2, 6, 1, 2}, MNN::Tensor::CAFFE_C4);
  // Two batches, two channel groups, a plane of two, four lanes: 32 floats for 24 elements. size()
  // counts the padding, elementSize() does not.
  EXPECT_EQ(six.size(), static_cast<int>(2 * 2 * 2 * 4 * sizeof(float)));
  // (n=1, c=5, w=1): ((1 * 2 + 1) * 2 + 1) * 4 + 1
  EXPECT_EQ(six.HostIndex(1 * 12 + 5 * 2 + 1), 29u);
  MNN::Tensor plain({2, 6, 1, 2}, MNN::Tensor::CAFFE);
  plain.WriteLogical(Ramp(24, 0.f, 1.f).data());
  ASSERT_TRUE(six.copyFromHostTensor(&plain));
  // Reading back in logical order shows that the element-by-element copy from plain to packed
  // keeps each value at its logical position.
  EXPECT_EQ(Read(&six), Ramp(24, 0.f, 1.f));
  // A flat shape of 24 is enough, because copies compare element counts and not shapes.
  MNN::Tensor back({24}, MNN::Tensor::CAFFE);
  ASSERT_TRUE(six.copyToHostTensor(&back));
  EXPECT_EQ(Read(&back), Ramp(24, 0.f, 1.f));
  MNN::Tensor wrong({23}, MNN::Tensor::CAFFE);
  EXPECT_FALSE(six.copyToHostTensor(&wrong));
  EXPECT_FALSE(wrong.copyFromHostTensor(nullptr));
  // Rank below 4 cannot be channel-packed.
  MNN::Tensor flat({8}, MNN::Tensor::CAFFE_C4);
  EXPECT_EQ(flat.getDimensionType(), MNN::Tensor::CAFFE);
}

// A recurrent step: state' = 0.5 state + mean(input); output = input + mean(state).
std::vector<uint8_t> RecurrentModel() {
  ModelWriter w;
  const uint32_t in = w.Input("input", {1, 1, 1, 4}, true);
  const uint32_t st = w.Input("1", {1, 2, 2, 3});
  const uint32_t m_state = w.Value("m_state", {1}, mnn_test::kMean, {st});
  w.Value("output", {1, 1, 1, 4}, mnn_test::kAdd, {in, m_state}, true);
  // The scalar is an argument, so it is added before "half" itself and its index already exists
  // when the op is recorded.
  const uint32_t half = w.Value("half", {1, 2, 2, 3}, mnn_test::kMul, {st, w.Scalar("h", 0.5f)});
  const uint32_t m_in = w.Value("m_in", {1}, mnn_test::kMean, {in});
  w.Value("o_1", {1, 2, 2, 3}, mnn_test::kAdd, {half, m_in});
  return w.Bytes();
}

TEST(MnnInterpreter, SessionsAreIndependentAndTensorsFoundByName) {
  std::vector<uint8_t> bytes = RecurrentModel();
  NetPtr net = Load(bytes);
  ASSERT_TRUE(net);
  // The interpreter keeps its own copy of the buffer.
  std::memset(bytes.data(), 0, bytes.size());
  bytes.clear();
  bytes.shrink_to_fit();
  MNN::Session* s1 = CpuSession(net.get());
  MNN::Session* s2 = CpuSession(net.get());
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  // A null name selects a default tensor: here the first input declared, and for outputs o_1,
  // which the last op makes, rather than the tensor that happens to be called "output".
  EXPECT_EQ(net->getSessionInput(s1, nullptr), net->getSessionInput(s1, "input"));
  EXPECT_EQ(net->getSessionOutput(s1, nullptr), net->getSessionOutput(s1, "o_1"));
  // Lookups keep the two roles apart: an existing tensor asked for in the wrong role gives null,
  // just like a missing name.
  EXPECT_EQ(net->getSessionInput(s1, "output"), nullptr);
  EXPECT_EQ(net->getSessionOutput(s1, "input"), nullptr);
  EXPECT_EQ(net->getSessionOutput(s1, "missing"), nullptr);
  EXPECT_NE(net->getSessionInput(s1, "1"), net->getSessionInput(s2, "1"));

  // Run s1 three times with its state carried; s2 once from zero state.
  for (int step = 0; step < 3; ++step) {
    Fill(net->getSessionInput(s1, "input"), {1.f, 2.f, 3.f, 6.f});
    ASSERT_EQ(net->runSession(s1), MNN::NO_ERROR);
    // The session does not carry state by itself; the caller copies o_1 back into input "1" after
    // each run. The input mean is 12 / 4 = 3, so the state goes 0, 3, 4.5, 5.25.
    ASSERT_TRUE(net->getSessionInput(s1, "1")->copyFromHostTensor(net->getSessionOutput(s1, "o_1")));
  }
  Fill(net->getSessionInput(s2, "input"), {1.f, 2.f, 3.f, 6.f});
  ASSERT_EQ(net->runSession(s2), MNN::NO_ERROR);
  // State after steps: 3, 4.5, 5.25; s1's last output used state 4.5.
  EXPECT_FLOAT_EQ(Read(net->getSessionOutput(s1, "output"))[0], 1.f + 4.5f);
  EXPECT_FLOAT_EQ(Read(net->getSessionInput(s1, "1"))[11], 5.25f);
  // s2 still has its initial zero state, so the output is the bare input value 1; anything larger
  // would mean that state leaked over from s1.
  EXPECT_FLOAT_EQ(Read(net->getSessionOutput(s2, "output"))[0], 1.f);

  // Sessions are tied to their interpreter.
  NetPtr other = Load(RecurrentModel());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->runSession(s1), MNN::INVALID_VALUE);
  EXPECT_EQ(other->getSessionInput(s1, "input"), nullptr);
  // The refused release must leave s1 intact, which the successful release through its own
  // interpreter just below confirms. A second release of the same session then has to return
  // false.
  EXPECT_FALSE(other->releaseSession(s1));
  EXPECT_TRUE(net->releaseSession(s1));
  EXPECT_FALSE(net->releaseSession(s1));
  MNN::ScheduleConfig gpu;
  gpu.type = static_cast<MNNForwardType>(3);
  // An unsupported forward type has to give null, not a silent fallback to the CPU.
  EXPECT_EQ(net->createSession(gpu), nullptr);
  // s2 is released with the interpreter.
}

TEST(MnnInterpreter, SessionsRunOnSeveralThreadsAtOnce) {
  NetPtr net = Load(RecurrentModel());
  ASSERT_TRUE(net);
  std::vector<float> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The interpreter is shared, but each thread creates, runs and releases its own session. t is
    // captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&net, &results, t] {
      MNN::Session* s = CpuSession(net.get());
      for (int step = 0; step < 200; ++step) {
        const float x = static_cast<float>(t);
        Fill(net->getSessionInput(s, "input"), {x, x, x, x});
        net->runSession(s);
        net->getSessionInput(s, "1")->copyFromHostTensor(net->getSessionOutput(s, "o_1"));
      }
      // results has its full size before the threads start and each thread writes a different
      // element, so no lock is needed; the main thread reads them only after the joins.
      results[static_cast<size_t>(t)] = Read(net->getSessionOutput(s, "output"))[0];
      net->releaseSession(s);
    });
  }
  for (auto& th : threads) th.join();
  // The state converges to 2x, the output to x + 2x.
  for (int t = 0; t < 4; ++t) EXPECT_NEAR(results[static_cast<size_t>(t)], 3.f * static_cast<float>(t), 1e-4);
}

// Writes only the 12-byte header, with both counts little-endian, so a test can declare counts
// that ModelWriter would not produce.
std::vector<uint8_t> Header(uint32_t tensors, uint32_t ops) {
  std::vector<uint8_t> b = {'K', 'M', 'N', '1'};
  for (uint32_t v : {tensors, ops})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

TEST(MnnInterpreter, MalformedModelsAreRefusedWithAReason) {
  auto value_without_op = [] {
    ModelWriter w;
    w.Input("x", {2});
    auto b = w.Bytes();
    // Byte 4 is the low byte of the tensor count. The model has no ops, so bytes appended at the
    // end are parsed as the second tensor: kind 2, plain layout, rank 1, a one-byte name and
    // dimension 2.
    b[4] = 2;  // two tensors declared, the second one added by hand: a value no op makes
    const uint8_t extra[] = {2, 0, 1, 1, 'y', 2, 0, 0, 0};
    b.insert(b.end(), std::begin(extra), std::end(extra));
    return b;
  };
  // With swap_inputs set, the op gets two inputs, and y clashes with the output on the third axis.
  // Otherwise it gets one input of 3 elements and an output of 2, so the counts differ.
  auto bad_op = [](uint8_t type, bool swap_inputs) {
    ModelWriter w;
    const uint32_t x = w.Input("x", {1, 1, 1, 3});
    const uint32_t y = w.Input("y", {1, 1, 2, 1});
    if (swap_inputs) {
      w.Value("z", {1, 1, 1, 3}, static_cast<mnn_test::Op>(type), {x, y});
    } else {
      w.Value("z", {1, 1, 1, 2}, static_cast<mnn_test::Op>(type), {x});
    }
    return w.Bytes();
  };
  auto twice = [] {
    ModelWriter w;
    w.Input("x", {2});
    w.Input("x", {2});
    return w.Bytes();
  };
  auto fc_mismatch = [] {
    ModelWriter w;
    const uint32_t x = w.Input("x", {3});
    // Three inputs and two outputs call for 6 weights; 5 are given, while the bias size is right.
    const uint32_t wt = w.Constant("w", {5}, std::vector<float>(5));
    const uint32_t b = w.Constant("b", {2}, std::vector<float>(2));
    w.Value("y", {2}, mnn_test::kFullyConnected, {x, wt, b});
    return w.Bytes();
  };
  auto trailing = [] {
    ModelWriter w;
    w.Input("x", {2});
    auto b = w.Bytes();
    b.push_back(0);
    return b;
  };
  auto packed_rank2 = [] {
    ModelWriter w;
    w.Input("x", {2, 2}, true);
    return w.Bytes();
  };
  auto huge = [] {
    ModelWriter w;
    // Each dimension is within its own limit, but 65536 * 65 = 4259840 exceeds 2^22 = 4194304.
    w.Input("x", {65536, 65});
    return w.Bytes();
  };
  auto zero_dim = [] {
    ModelWriter w;
    w.Input("x", {0});
    return w.Bytes();
  };
  auto use_before_made = [] {
    auto b = Header(2, 1);
    const uint8_t t0[] = {2, 0, 1, 1, 'a', 1, 0, 0, 0};
    const uint8_t t1[] = {2, 0, 1, 1, 'b', 1, 0, 0, 0};
    const uint8_t op[] = {10, 1, 1, 0, 0, 0, 0, 0, 0, 0};  // a = reshape(b), b not made yet
    b.insert(b.end(), std::begin(t0), std::end(t0));
    b.insert(b.end(), std::begin(t1), std::end(t1));
    b.insert(b.end(), std::begin(op), std::end(op));
    return b;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "magic"},
      {"wrong magic", {'K', 'M', 'N', '2', 1, 0, 0, 0, 0, 0, 0, 0}, "magic"},
      {"no tensors", Header(0, 0), "count"},
      {"too many ops", Header(1, 5000), "count"},
      {"value without op", value_without_op(), "made by no op"},
      {"unknown op", bad_op(77, false), "unknown type"},
      {"element counts", bad_op(mnn_test::kRelu, false), "element counts"},
      {"broadcast", bad_op(mnn_test::kAdd, true), "broadcast"},
      {"input count", bad_op(mnn_test::kFullyConnected, true), "inputs, wants 3"},
      {"name twice", twice(), "used twice"},
      {"fully connected", fc_mismatch(), "weights or bias"},
      {"trailing bytes", trailing(), "after the last op"},
      {"packed rank", packed_rank2(), "rank 4"},
      {"too large", huge(), "2^22"},
      {"zero dimension", zero_dim(), "outside 1..65536"},
      {"order", use_before_made(), "not available"},
  };
  for (const auto& c : cases) {
    std::string error;
    NetPtr net = Load(c.bytes, &error);
    EXPECT_FALSE(net) << c.what;
    // Matching a piece of the message matters: a model refused by some other check than the
    // intended one fails the test.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  EXPECT_EQ(MNN::Interpreter::createFromBuffer(nullptr, 12), nullptr);
}

TEST(MnnInterpreter, TruncatedAndMutatedModelsNeverCrash) {
  const std::vector<uint8_t> good = RecurrentModel();
  ASSERT_TRUE(Load(good));
  // Each proper prefix must be refused, including the empty one, since the format has no optional
  // tail and the parser needs all the bytes the counts announce.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(Load(cut)) << "truncated to " << n;
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // Flips one bit per pass. Two passes can hit the same bit and cancel out, so a round may end
    // up with the original model.
    for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    NetPtr net = Load(bytes);
    // Refusal is a fine outcome, but so is loading: a flip in a name or a constant can leave a
    // valid model. What loads must then run without an error; its results are not compared, as
    // they may have changed.
    if (!net) continue;
    MNN::Session* s = CpuSession(net.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(net->runSession(s), MNN::NO_ERROR);
  }
}

}  // namespace
