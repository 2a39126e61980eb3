// Internal representation of an interpreter: tensors, nodes, prepared kernel
// state, the activation arena and the worker threads.
#ifndef KESTOV_COMPAT_TFLITE_GRAPH_H
#define KESTOV_COMPAT_TFLITE_GRAPH_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/interpreter.h"
#include "thread_pool.h"
#include "way_chooser.h"

namespace tflite {
class FlatBufferModel;
namespace schema {
struct Operator;
}

namespace impl {

// The largest tensor and the largest arena this layer accepts, and the
// highest rank.
constexpr int64_t kMaxTensorBytes = int64_t{1} << 30;
constexpr int64_t kMaxArenaBytes = int64_t{1} << 30;
constexpr int kMaxRank = 8;

// Kernel state made by a kernel's prepare step and read by its eval step.
struct NodeData {
  virtual ~NodeData() = default;
};

struct Node {
  const TfLiteRegistration* reg = nullptr;
  const schema::Operator* op = nullptr;
  int index = 0;
  std::vector<int> inputs;   // -1 marks an omitted optional input
  std::vector<int> outputs;
  std::unique_ptr<NodeData> data;
  bool folded = false;  // computed once at prepare (constant input), or merged; not run
  bool fused_relu = false;  // a following RELU was merged into this operator's activation
  bool fused_hard_swish = false;  // a following HARD_SWISH is applied to this operator's output
  int partition = -1;  // the XNNPACK partition that runs this operator; -1: our kernel runs it
};

struct FreeDeleter {
  void operator()(void* p) const;
};
using IntArrayPtr = std::unique_ptr<TfLiteIntArray, FreeDeleter>;

// XNNPACK may read this many bytes past the end of any tensor it is given
// (its XNN_EXTRA_BYTES); every buffer that can reach it has that much slack.
constexpr size_t kReadSlack = 16;

// 64-byte aligned storage, with kReadSlack readable bytes past the end;
// zero-filled when asked.
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(size_t bytes, bool zero = true);
  void* data() const { return p_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<void, FreeDeleter> p_;
  size_t size_ = 0;
};

struct XnnpackPartitions;
struct XnnpackPartitionsDeleter {
  void operator()(XnnpackPartitions* p) const;
};

struct Graph {
  ErrorReporter* reporter = nullptr;
  const FlatBufferModel* model = nullptr;
  std::vector<TfLiteTensor> tensors;
  std::vector<IntArrayPtr> dims;
  std::vector<bool> constant;  // data fixed before Invoke (model data or folded)
  std::vector<int> inputs;
  std::vector<int> outputs;
  std::vector<Node> nodes;
  std::vector<AlignedBuffer> persistent;  // converted or realigned constants
  AlignedBuffer arena;
  std::unique_ptr<ThreadPool> pool;
  int num_threads = 1;
  InferencePath path = InferencePath::kMeasured;  // as built
  bool use_xnnpack = true;  // hand the operators XNNPACK supports to it at AllocateTensors
  // Our kernels keep what every operator needs, every tensor has arena
  // data, and each XNNPACK partition has a runtime for the calling thread
  // alone beside the one on the pool: any way below may run.
  bool both_paths = false;
  // The ways this interpreter may run (one unless it measures), the one the
  // current or last Invoke takes, and the chooser among them.
  struct Way {
    bool xnnpack;  // the partitions run on XNNPACK
    bool wide;     // on all threads (else on the calling thread alone)
  };
  std::vector<Way> ways;
  Way way{false, true};
  std::unique_ptr<WayChooser> chooser;
  bool allocated = false;
  bool plan_failed = false;
  bool oversize = false;  // a prepare step asked for a tensor beyond the size limit
  // The XNNPACK runtimes and their thread pool; declared last so that they
  // go before the constants their packed weights and static operands came from.
  std::unique_ptr<XnnpackPartitions, XnnpackPartitionsDeleter> xnnpack;

  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetDims(int tensor, const std::vector<int>& shape);
  // Storage that lives as long as the interpreter.
  void* AllocatePersistent(size_t bytes);
};

// Runs every kernel's prepare step in order (shapes, checks, packed and
// converted weights), after merging RELU and HARD_SWISH operators into the
// operators before them.
// Reports the first fault.
TfLiteStatus PrepareGraph(Graph& g);

// Helpers for kernels.
std::vector<int> Shape(const TfLiteTensor& t);
int64_t NumElements(const TfLiteTensor& t);
int64_t NumElements(const std::vector<int>& shape);
size_t TypeSize(TfLiteType type);
std::string ShapeString(const std::vector<int>& shape);

}  // namespace impl
}  // namespace tflite

// The kernel behind one operator. Prepare checks the node's tensors and
// options, sets output shapes and builds the node's state; it reports every
// fault through Graph::Error. Eval runs the operator and cannot fail.
struct TfLiteRegistration {
  const char* name;
  int builtin_code;         // -1 for a custom operator
  const char* custom_name;  // null for a builtin operator
  TfLiteStatus (*prepare)(tflite::impl::Graph& graph, tflite::impl::Node& node);
  void (*eval)(tflite::impl::Graph& graph, const tflite::impl::Node& node);
};

#endif  // KESTOV_COMPAT_TFLITE_GRAPH_H
