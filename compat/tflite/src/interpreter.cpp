#include "tensorflow/lite/interpreter.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>

#include "graph.h"
#include "tflite_model_generated.h"
#include "xnnpack_delegate.h"

namespace tflite {
namespace {

constexpr size_t kArenaAlignment = 64;

// Places every activation tensor in one arena. Tensors whose lifetimes
// (first writer to last reader, in operator order) overlap never share
// bytes; model inputs and outputs live for the whole run. Largest first,
// each at the lowest offset that fits between tensors already placed.
bool PlanArena(impl::Graph& g) {
  const int num_tensors = static_cast<int>(g.tensors.size());
  std::vector<int> first(num_tensors, INT_MAX), last(num_tensors, -1);
  for (int v : g.inputs) {
    first[v] = -1;
    last[v] = INT_MAX;
  }
  for (const impl::Node& n : g.nodes) {
    if (n.folded) continue;
    // Each tensor lives from its first writer to its last reader, on either
    // way of running the graph. Our kernels run every operator at its own
    // place. XNNPACK runs a partition as one step at its first operator,
    // reading its inputs and writing its outputs at any point of that step:
    // a partition's output is then written at the partition's first
    // operator, and its inputs, read there, are read again later by our
    // kernels anyway. A tensor inside a partition keeps its operator's own
    // place: XNNPACK keeps such values in its runtime and never touches their
    // arena bytes, which exist only for our kernels.
    int lo = n.index;
    if (n.partition >= 0) {
      int hi;
      impl::XnnpackSpan(g, n.partition, &lo, &hi);
    }
    for (int v : n.inputs) {
      if (v >= 0) last[v] = std::max(last[v], n.index);
    }
    for (int v : n.outputs) {
      first[v] = std::min(first[v], impl::XnnpackInsidePartition(g, v) ? n.index : lo);
      last[v] = std::max(last[v], n.index);
    }
  }
  for (int v : g.outputs) last[v] = INT_MAX;

  struct Item {
    int tensor;
    size_t size;
    size_t offset;
  };
  std::vector<Item> items;
  for (int t = 0; t < num_tensors; ++t) {
    // Constants have their own storage, tensors inside a partition live in
    // XNNPACK's runtime.
    if (g.constant[t] || first[t] == INT_MAX || impl::XnnpackInternal(g, t)) continue;
    size_t size = (g.tensors[t].bytes + kArenaAlignment - 1) / kArenaAlignment * kArenaAlignment;
    items.push_back({t, std::max(size, kArenaAlignment), 0});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.size > b.size; });
  size_t arena_size = 0;
  std::vector<const Item*> placed;
  std::vector<std::pair<size_t, size_t>> busy;
  for (Item& it : items) {
    busy.clear();
    for (const Item* p : placed) {
      bool overlap = first[p->tensor] <= last[it.tensor] && first[it.tensor] <= last[p->tensor];
      if (overlap) busy.emplace_back(p->offset, p->offset + p->size);
    }
    std::sort(busy.begin(), busy.end());
    size_t offset = 0;
    for (const auto& [b, e] : busy) {
      if (b >= offset + it.size) break;
      offset = std::max(offset, e);
    }
    it.offset = offset;
    arena_size = std::max(arena_size, offset + it.size);
    if (arena_size > static_cast<size_t>(impl::kMaxArenaBytes)) {
      g.Error("AllocateTensors: the activations need more than %lld bytes",
              static_cast<long long>(impl::kMaxArenaBytes));
      return false;
    }
    placed.push_back(&it);
  }
  g.arena = impl::AlignedBuffer(arena_size, false);
  char* base = static_cast<char*>(g.arena.data());
  for (const Item& it : items) {
    g.tensors[it.tensor].data.raw = base + it.offset;
    g.tensors[it.tensor].allocation_type = kTfLiteArenaRw;
  }
  return true;
}

// The fused activation an operator declares, for the operators whose kernels
// can take over a following RELU; -1 for any other operator.
int MergeableActivation(const impl::Node& n) {
  const schema::Operator* op = n.op;
  if (const auto* o = op->builtin_options_as_Conv2DOptions()) return o->fused_activation_function();
  if (const auto* o = op->builtin_options_as_DepthwiseConv2DOptions()) {
    return o->fused_activation_function();
  }
  if (const auto* o = op->builtin_options_as_AddOptions()) return o->fused_activation_function();
  if (n.reg->builtin_code == schema::BuiltinOperator_ADD) return schema::ActivationFunctionType_NONE;
  return -1;
}

// A RELU whose input comes from a convolution or an ADD that nothing else
// reads is merged into that operator: it writes the RELU's output with the
// clamp applied, and the RELU and its input tensor drop out of the run. A
// HARD_SWISH after a convolution without activation is merged the same way
// and applied to each block of output while it is in cache. The merged
// tensor keeps no data.
void MergeActivations(impl::Graph& g) {
  const int num_tensors = static_cast<int>(g.tensors.size());
  std::vector<int> producer(num_tensors, -1), readers(num_tensors, 0);
  for (const impl::Node& n : g.nodes) {
    for (int v : n.inputs) {
      if (v >= 0) ++readers[v];
    }
    for (int v : n.outputs) producer[v] = n.index;
  }
  for (int v : g.outputs) ++readers[v];
  for (int v : g.inputs) ++readers[v];
  for (impl::Node& next : g.nodes) {
    const int code = next.reg->builtin_code;
    const bool relu = code == schema::BuiltinOperator_RELU;
    if ((!relu && code != schema::BuiltinOperator_HARD_SWISH) || next.inputs.size() != 1 ||
        next.outputs.size() != 1 || next.inputs[0] < 0) {
      continue;
    }
    const int t = next.inputs[0];
    if (producer[t] < 0 || readers[t] != 1) continue;
    impl::Node& p = g.nodes[producer[t]];
    const int act = MergeableActivation(p);
    if (act < 0 || p.outputs.size() != 1 || p.fused_relu || p.fused_hard_swish || p.folded ||
        g.tensors[next.outputs[0]].type != g.tensors[t].type) {
      continue;
    }
    if (relu) {
      if (act == schema::ActivationFunctionType_TANH) continue;
      p.fused_relu = true;
    } else {
      const int pc = p.reg->builtin_code;
      if (act != schema::ActivationFunctionType_NONE ||
          (pc != schema::BuiltinOperator_CONV_2D && pc != schema::BuiltinOperator_DEPTHWISE_CONV_2D)) {
        continue;
      }
      p.fused_hard_swish = true;
    }
    p.outputs[0] = next.outputs[0];
    next.folded = true;
    producer[next.outputs[0]] = p.index;
  }
}

// The ways the interpreter may run: one, or, when it measures with more
// than one thread, each path (XNNPACK only when it took operators) on all
// threads and on the calling thread alone, in the order they are first
// timed: what one thread would run first, XNNPACK on all threads last (on
// a busy machine its pool can take a hundred times as long, and timed last
// it is cut short by the times of the others).
void ChooseWays(impl::Graph& g) {
  const bool xnnpack = impl::XnnpackPartitionCount(g) > 0;
  g.ways.clear();
  if (g.both_paths) {
    if (xnnpack) g.ways.push_back({true, false});
    g.ways.push_back({false, true});
    g.ways.push_back({false, false});
    if (xnnpack) g.ways.push_back({true, true});
  } else {
    g.ways.push_back({xnnpack, true});
  }
  g.way = g.ways.front();
  if (g.way.xnnpack) g.pool->SetSpinRounds(impl::ThreadPool::kShortSpinRounds);
  if (g.ways.size() > 1) g.chooser = std::make_unique<impl::WayChooser>(static_cast<int>(g.ways.size()));
}

// Runs every operator once, the way g.way says.
TfLiteStatus RunNodes(impl::Graph& g) {
  for (const impl::Node& n : g.nodes) {
    if (n.folded) continue;
    if (n.partition < 0 || !g.way.xnnpack) {
      n.reg->eval(g, n);
      continue;
    }
    // A partition runs once, at its first operator.
    int first, last;
    impl::XnnpackSpan(g, n.partition, &first, &last);
    if (n.index == first && impl::RunXnnpackPartition(g, n.partition, g.way.wide) != kTfLiteOk) {
      return kTfLiteError;
    }
  }
  return kTfLiteOk;
}

}  // namespace

namespace impl {

TfLiteStatus PrepareGraph(Graph& g) {
  MergeActivations(g);
  for (Node& n : g.nodes) {
    if (n.folded) continue;
    if (n.reg->prepare(g, n) != kTfLiteOk || g.oversize) {
      if (g.oversize) {
        g.Error("%s (operator %d): output is larger than %lld bytes", n.reg->name, n.index,
                static_cast<long long>(kMaxTensorBytes));
      }
      return kTfLiteError;
    }
  }
  return kTfLiteOk;
}

}  // namespace impl

Interpreter::Interpreter(std::unique_ptr<impl::Graph> graph) : graph_(std::move(graph)) {}

Interpreter::~Interpreter() = default;

TfLiteStatus Interpreter::AllocateTensors() {
  impl::Graph& g = *graph_;
  if (g.allocated) return kTfLiteOk;
  if (g.plan_failed) {
    g.Error("AllocateTensors: the activations do not fit the arena limit");
    return kTfLiteError;
  }
  bool planned = false;
  try {
    planned = impl::DelegateToXnnpack(g) == kTfLiteOk && PlanArena(g) &&
              impl::SetUpXnnpack(g) == kTfLiteOk;
  } catch (const std::bad_alloc&) {
    g.Error("AllocateTensors: out of memory for the activations");
  }
  if (!planned) {
    g.plan_failed = true;
    return kTfLiteError;
  }
  ChooseWays(g);
  g.allocated = true;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::Invoke() {
  impl::Graph& g = *graph_;
  if (!g.allocated) {
    g.Error("Invoke: AllocateTensors has not succeeded");
    return kTfLiteError;
  }
  const impl::DenormalsAreZero denormals;
  if (!g.chooser) return RunNodes(g);
  const int way = g.chooser->Next();
  g.way = g.ways[static_cast<size_t>(way)];
  g.pool->SetWide(g.way.wide);
  // Between XNNPACK's partitions our workers wait briefly; with our kernels
  // alone the next operator follows within microseconds.
  g.pool->SetSpinRounds(g.way.xnnpack ? impl::ThreadPool::kShortSpinRounds : impl::ThreadPool::kSpinRounds);
  const auto start = std::chrono::steady_clock::now();
  const TfLiteStatus status = RunNodes(g);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (status == kTfLiteOk) g.chooser->Report(way, took.count());
  return status;
}

const std::vector<int>& Interpreter::inputs() const { return graph_->inputs; }
const std::vector<int>& Interpreter::outputs() const { return graph_->outputs; }
size_t Interpreter::tensors_size() const { return graph_->tensors.size(); }
size_t Interpreter::nodes_size() const { return graph_->nodes.size(); }
int Interpreter::num_threads() const { return graph_->num_threads; }

size_t Interpreter::xnnpack_nodes_size() const {
  size_t count = 0;
  for (const impl::Node& n : graph_->nodes) count += n.partition >= 0 ? 1 : 0;
  return count;
}

size_t Interpreter::xnnpack_partitions_size() const {
  return static_cast<size_t>(impl::XnnpackPartitionCount(*graph_));
}

InferencePath Interpreter::path_in_use() const {
  return graph_->way.xnnpack ? InferencePath::kXnnpack : InferencePath::kKernels;
}

int Interpreter::threads_in_use() const { return graph_->way.wide ? graph_->num_threads : 1; }

TfLiteTensor* Interpreter::tensor(int tensor_index) {
  if (tensor_index < 0 || static_cast<size_t>(tensor_index) >= graph_->tensors.size()) {
    return nullptr;
  }
  return &graph_->tensors[tensor_index];
}

const TfLiteTensor* Interpreter::tensor(int tensor_index) const {
  if (tensor_index < 0 || static_cast<size_t>(tensor_index) >= graph_->tensors.size()) {
    return nullptr;
  }
  return &graph_->tensors[tensor_index];
}

TfLiteTensor* Interpreter::input_tensor(size_t index) {
  return index < graph_->inputs.size() ? tensor(graph_->inputs[index]) : nullptr;
}

TfLiteTensor* Interpreter::output_tensor(size_t index) {
  return index < graph_->outputs.size() ? tensor(graph_->outputs[index]) : nullptr;
}

const char* Interpreter::GetInputName(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= graph_->inputs.size()) return nullptr;
  return graph_->tensors[graph_->inputs[index]].name;
}

const char* Interpreter::GetOutputName(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= graph_->outputs.size()) return nullptr;
  return graph_->tensors[graph_->outputs[index]].name;
}

}  // namespace tflite
