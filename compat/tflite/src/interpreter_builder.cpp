/*
 * Builds an Interpreter from a model in stages: find a kernel for every operator, fill the tensor
 * table, copy the operator wiring, prepare each operator, then create the thread pool. The graph
 * stays local until the last step, so an early return leaves the caller with a null interpreter.
 * Names, in-place constants and operator records keep pointing into the model's buffer, so the
 * model must outlive the interpreter. Activations get no memory here; AllocateTensors places them
 * later.
 */
#include "tensorflow/lite/interpreter_builder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "graph.h"
#include "model_checks.h"
#include "tensorflow/lite/model.h"

namespace tflite {
namespace {

// Beyond this the thread count is cut: more threads than this only add
// overhead on the models this layer runs.
constexpr int kMaxThreads = 64;

// Applied to all tensors, constants included. Float16 passes here, but model inputs face a
// narrower check further down.
bool SupportedType(TfLiteType t) {
  return t == kTfLiteFloat32 || t == kTfLiteFloat16 || t == kTfLiteInt32;
}

}  // namespace

InterpreterBuilder::InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver)
    : model_(model), op_resolver_(op_resolver) {}

InterpreterBuilder::~InterpreterBuilder() = default;

// Both -1 and 0 are accepted and become one thread when the interpreter is built. A refused value
// leaves the earlier setting in place.
TfLiteStatus InterpreterBuilder::SetNumThreads(int num_threads) {
  if (num_threads < -1) {
    model_.error_reporter()->Report("InterpreterBuilder: num_threads must be -1 or at least 0, "
                                    "got %d", num_threads);
    return kTfLiteError;
  }
  num_threads_ = num_threads;
  return kTfLiteOk;
}

void InterpreterBuilder::SetInferencePath(InferencePath path) { path_ = path; }

// Writes the same field as SetInferencePath, so the later call wins. The measured path can't be
// chosen from here.
void InterpreterBuilder::SetUseXNNPACK(bool use) {
  path_ = use ? InferencePath::kXnnpack : InferencePath::kKernels;
}

// The thread count is stored in the builder and so also applies to later builds. A bad count
// clears the caller's interpreter, as any other failed build does.
TfLiteStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* interpreter,
                                            int num_threads) {
  if (SetNumThreads(num_threads) != kTfLiteOk) {
    if (interpreter) interpreter->reset();
    return kTfLiteError;
  }
  return (*this)(interpreter);
}

TfLiteStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* interpreter) {
  if (interpreter == nullptr) return kTfLiteError;
  // Cleared before any check, so a failed build never leaves an older interpreter in the caller's
  // hands.
  interpreter->reset();
  ErrorReporter* er = model_.error_reporter();
  const schema::Model* m = model_.GetModel();
  if (m == nullptr) {
    er->Report("InterpreterBuilder: the model was not built");
    return kTfLiteError;
  }
  // Only the first subgraph is built.
  const schema::SubGraph* sg = m->subgraphs()->Get(0);
  auto* codes = m->operator_codes();
  auto* buffers = m->buffers();

  // Every operator must have a kernel; all missing ones are named at once.
  auto* ops = sg->operators();
  const uint32_t num_ops = ops ? ops->size() : 0;
  std::vector<const TfLiteRegistration*> regs(num_ops, nullptr);
  std::vector<std::string> missing;
  for (uint32_t k = 0; k < num_ops; ++k) {
    const schema::OperatorCode* code = codes->Get(ops->Get(k)->opcode_index());
    const int builtin = impl::EffectiveBuiltinCode(code);
    const TfLiteRegistration* r = nullptr;
    // Custom operators are found by name, all others by their code. A custom operator without a
    // name counts as missing.
    if (builtin == schema::BuiltinOperator_CUSTOM) {
      r = code->custom_code() ? op_resolver_.FindOp(code->custom_code()->c_str(), code->version())
                              : nullptr;
    } else {
      r = op_resolver_.FindOp(builtin, code->version());
    }
    if (r == nullptr) {
      std::string name = impl::OperatorName(code);
      // A kind of operator used many times is listed once. The loop goes on after a miss to
      // collect the rest.
      if (std::find(missing.begin(), missing.end(), name) == missing.end()) {
        missing.push_back(std::move(name));
      }
    }
    regs[k] = r;
  }
  // Past this point no entry of regs is null, which the later calls through node.reg rely on.
  if (!missing.empty()) {
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
    er->Report("InterpreterBuilder: unsupported operator(s) in the model: %s", list.c_str());
    return kTfLiteError;
  }

  auto graph = std::make_unique<impl::Graph>();
  graph->reporter = er;
  graph->model = &model_;
  auto* tensors = sg->tensors();
  const uint32_t num_tensors = tensors ? tensors->size() : 0;
  graph->tensors.assign(num_tensors, TfLiteTensor{});
  graph->dims.resize(num_tensors);
  graph->constant.assign(num_tensors, false);
  for (uint32_t i = 0; i < num_tensors; ++i) {
    const schema::Tensor* st = tensors->Get(i);
    TfLiteTensor& t = graph->tensors[i];
    // The name points into the model's buffer. An unnamed tensor gets an empty string, so the
    // messages below can print it.
    t.name = st->name() ? st->name()->c_str() : "";
    t.type = impl::ToTfLiteType(st->type());
    if (!SupportedType(t.type)) {
      er->Report("InterpreterBuilder: tensor %u '%s' has type %s, which is not supported", i,
                 t.name, TfLiteTypeGetName(t.type));
      return kTfLiteError;
    }
    if (st->sparsity() != nullptr) {
      er->Report("InterpreterBuilder: tensor %u '%s' is stored sparse, which is not supported", i,
                 t.name);
      return kTfLiteError;
    }
    if (st->is_variable()) {
      er->Report("InterpreterBuilder: tensor %u '%s' is a variable, which is not supported", i,
                 t.name);
      return kTfLiteError;
    }
    std::vector<int> shape;
    if (st->shape()) shape.assign(st->shape()->begin(), st->shape()->end());
    // A tensor without a shape is passed on with an empty one.
    graph->SetDims(static_cast<int>(i), shape);
    if (graph->oversize) {  // already refused by the model checks; kept as a guard
      er->Report("InterpreterBuilder: tensor %u '%s' is too large", i, t.name);
      return kTfLiteError;
    }
    const flatbuffers::Vector<uint8_t>* data =
        buffers && buffers->size() ? buffers->Get(st->buffer())->data() : nullptr;
    // A tensor with no bytes in its buffer is not a constant: it is a model input or is written by
    // an operator, and gets its memory later.
    if (data != nullptr && data->size() > 0) {
      // Constants are used in place unless misaligned for their type, or so
      // close to the end of the model buffer that a vector load past their
      // last value would leave it.
      const uint8_t* p = data->data();
      const uint8_t* buffer_end =
          reinterpret_cast<const uint8_t*>(model_.buffer()) + model_.buffer_size();
      // A float at an address that is 2 modulo 4 is copied, for instance, and so is a constant
      // with fewer than kReadSlack bytes between its end and the end of the model.
      if (reinterpret_cast<uintptr_t>(p) % impl::TypeSize(t.type) != 0 ||
          static_cast<size_t>(buffer_end - p) < data->size() + impl::kReadSlack) {
        void* copy = graph->AllocatePersistent(data->size());
        std::memcpy(copy, p, data->size());
        t.data.data = copy;
        t.allocation_type = kTfLitePersistentRo;
      } else {
        t.data.raw_const = reinterpret_cast<const char*>(p);
        t.allocation_type = kTfLiteMmapRo;
      }
      // PlanArena skips tensors marked here, so they keep the pointer set above.
      graph->constant[i] = true;
    }
  }
  if (sg->inputs()) graph->inputs.assign(sg->inputs()->begin(), sg->inputs()->end());
  if (sg->outputs()) graph->outputs.assign(sg->outputs()->begin(), sg->outputs()->end());
  for (int v : graph->inputs) {
    if (graph->tensors[v].type != kTfLiteFloat32 && graph->tensors[v].type != kTfLiteInt32) {
      er->Report("InterpreterBuilder: model input '%s' has type %s, which is not supported",
                 graph->tensors[v].name, TfLiteTypeGetName(graph->tensors[v].type));
      return kTfLiteError;
    }
  }

  graph->nodes.resize(num_ops);
  for (uint32_t k = 0; k < num_ops; ++k) {
    const schema::Operator* op = ops->Get(k);
    impl::Node& node = graph->nodes[k];
    node.reg = regs[k];
    node.op = op;
    node.index = static_cast<int>(k);
    if (op->inputs()) node.inputs.assign(op->inputs()->begin(), op->inputs()->end());
    node.outputs.assign(op->outputs()->begin(), op->outputs()->end());
  }

  // For example 0 gives 1 thread and 100 gives kMaxThreads. This must be settled before
  // PrepareGraph, because kernels size their per-thread scratch by num_threads.
  int threads = num_threads_ <= 0 ? 1 : std::min(num_threads_, kMaxThreads);
  graph->num_threads = threads;
  graph->path = path_;
  // The measured path also enables XNNPACK with a single thread; then there is just no timing of
  // alternatives.
  graph->use_xnnpack = path_ != InferencePath::kKernels;
  // Measured with more than one thread: either path may run any operator,
  // on all threads or on the caller's alone.
  graph->both_paths = path_ == InferencePath::kMeasured && threads > 1;
  // Every operator is prepared now, so that an unsupported option or shape
  // refuses the build; AllocateTensors then only hands operators to XNNPACK
  // and places the activations.
  try {
    // PrepareGraph reports its own errors, so none is added here. It also merges activations into
    // their producers, which is why all nodes must be wired up first.
    if (impl::PrepareGraph(*graph) != kTfLiteOk) return kTfLiteError;
  } catch (const std::bad_alloc&) {
    er->Report("InterpreterBuilder: out of memory while preparing the operators");
    return kTfLiteError;
  }
  // Created only after every operator was accepted, so a refused model never gets a pool.
  graph->pool = std::make_unique<impl::ThreadPool>(threads);
  interpreter->reset(new Interpreter(std::move(graph)));
  return kTfLiteOk;
}

}  // namespace tflite
