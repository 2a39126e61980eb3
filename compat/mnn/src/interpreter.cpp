/*
 * Runs parsed networks: an interpreter owns one read-only net and the sessions built on it, and a
 * session owns the tensors that a run changes. Tensor slots and scratch buffers share the index of
 * the net's tensor list, so the indices in an op address all three. A run walks the ops in stored
 * order; each op gets its inputs as plain row-major floats, computes into a row-major buffer, and
 * packs the result back if the output tensor is channel-packed. Callers fill the input tensors
 * before a run and read the value tensors after it.
 */
#include "MNN/Interpreter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "net.h"

namespace MNN {

// One session: its own tensors for the model's inputs and values, scratch in
// logical order for the channel-packed ones, and read-only access to the
// interpreter's constants.
class Session {
 public:
  // Constants get no tensor here: their slot stays null and their data is read from the net.
  // Scratch is sized once, so Run needs no allocation of its own for it.
  Session(const Interpreter* owner, const Net& net) : owner_(owner), net_(net) {
    tensors_.resize(net.tensors.size());
    scratch_.resize(net.tensors.size());
    for (size_t i = 0; i < net.tensors.size(); ++i) {
      const NetTensor& t = net.tensors[i];
      if (t.kind == TensorKind::kConstant) continue;
      tensors_[i] = std::make_unique<Tensor>(t.shape, t.channel_packed ? Tensor::CAFFE_C4 : Tensor::CAFFE);
      if (t.channel_packed) scratch_[i].assign(t.elements, 0.f);
    }
  }

  const Interpreter* owner() const { return owner_; }

  // A name matches only within the requested kind, so asking for an input's name among the values
  // gives null. For a null name, `last` decides whether the scan stops at the first tensor of that
  // kind or keeps overwriting until the last.
  Tensor* Find(TensorKind kind, const char* name, bool last) const {
    Tensor* found = nullptr;
    for (size_t i = 0; i < net_.tensors.size(); ++i) {
      const NetTensor& t = net_.tensors[i];
      if (t.kind != kind) continue;
      if (name == nullptr) {
        found = tensors_[i].get();
        if (!last) break;
      } else if (t.name == name) {
        return tensors_[i].get();
      }
    }
    return found;
  }

  void Run() {
    for (const NetOp& op : net_.ops) RunOp(op);
  }

 private:
  // The tensor's elements in logical order.
  const float* Logical(uint32_t index) {
    const NetTensor& t = net_.tensors[index];
    if (t.kind == TensorKind::kConstant) return t.data.data();
    if (!t.channel_packed) return tensors_[index]->host<float>();
    // Unpacked again on every call, because the caller may have written the host buffer since the
    // last run.
    tensors_[index]->ReadLogical(scratch_[index].data());
    return scratch_[index].data();
  }

  // For a packed tensor this is scratch, so the result reaches the host buffer only through the
  // WriteLogical at the end of RunOp.
  float* OutputBuffer(uint32_t index) {
    const NetTensor& t = net_.tensors[index];
    return t.channel_packed ? scratch_[index].data() : tensors_[index]->host<float>();
  }

  void Binary(const NetOp& op, const float* a, const float* b, float* out) {
    int da[4], db[4], dout[4];
    Aligned(net_.tensors[op.inputs[0]].shape, da);
    Aligned(net_.tensors[op.inputs[1]].shape, db);
    Aligned(net_.tensors[op.output].shape, dout);
    size_t sa[4], sb[4];
    Strides(da, sa);
    Strides(db, sb);
    size_t o = 0;
    for (int i0 = 0; i0 < dout[0]; ++i0)
      for (int i1 = 0; i1 < dout[1]; ++i1)
        for (int i2 = 0; i2 < dout[2]; ++i2)
          for (int i3 = 0; i3 < dout[3]; ++i3, ++o) {
            // A zero stride repeats the same element along a broadcast dimension. With a of shape
            // {3} and an output of {2, 3}, a's strides are {0, 0, 0, 1}, so output element (1, 2),
            // at o = 5, reads a[2].
            const float x = a[i0 * sa[0] + i1 * sa[1] + i2 * sa[2] + i3 * sa[3]];
            const float y = b[i0 * sb[0] + i1 * sb[1] + i2 * sb[2] + i3 * sb[3]];
            switch (op.type) {
              case OpType::kAdd:
                out[o] = x + y;
                break;
              case OpType::kSub:
                out[o] = x - y;
                break;
              default:
                out[o] = x * y;
                break;
            }
          }
  }

  static void Aligned(const std::vector<int>& shape, int out[4]) {
    // Missing leading dimensions become 1: {2, 3} has pad 2 and gives {1, 1, 2, 3}.
    const size_t pad = 4 - shape.size();
    for (size_t i = 0; i < 4; ++i) out[i] = i < pad ? 1 : shape[i - pad];
  }

  // Row-major strides; 0 along a dimension of 1 (broadcast).
  static void Strides(const int d[4], size_t s[4]) {
    size_t step = 1;
    for (int i = 3; i >= 0; --i) {
      // For {2, 1, 4, 5} the strides are {20, 0, 5, 1}.
      s[i] = d[i] == 1 ? 0 : step;
      step *= static_cast<size_t>(d[i]);
    }
  }

  void RunOp(const NetOp& op) {
    const NetTensor& out_t = net_.tensors[op.output];
    float* out = OutputBuffer(op.output);
    const size_t n = out_t.elements;
    switch (op.type) {
      case OpType::kAdd:
      case OpType::kSub:
      case OpType::kMul: {
        const float* a = Logical(op.inputs[0]);
        const float* b = Logical(op.inputs[1]);
        Binary(op, a, b, out);
        break;
      }
      case OpType::kFullyConnected: {
        const float* x = Logical(op.inputs[0]);
        const float* w = Logical(op.inputs[1]);
        const float* bias = Logical(op.inputs[2]);
        const size_t k_count = net_.tensors[op.inputs[0]].elements;
        for (size_t i = 0; i < n; ++i) {
          float acc = bias[i];
          // Weights are stored one row per output: with k_count 3, output 2 uses w[6] to w[8].
          const float* row = w + i * k_count;
          for (size_t k = 0; k < k_count; ++k) acc += row[k] * x[k];
          out[i] = acc;
        }
        break;
      }
      case OpType::kRelu: {
        const float* x = Logical(op.inputs[0]);
        // A NaN input fails the comparison and comes out as 0.
        for (size_t i = 0; i < n; ++i) out[i] = x[i] > 0.f ? x[i] : 0.f;
        break;
      }
      case OpType::kSigmoid: {
        const float* x = Logical(op.inputs[0]);
        for (size_t i = 0; i < n; ++i) out[i] = 1.f / (1.f + std::exp(-x[i]));
        break;
      }
      case OpType::kTanh: {
        const float* x = Logical(op.inputs[0]);
        for (size_t i = 0; i < n; ++i) out[i] = std::tanh(x[i]);
        break;
      }
      case OpType::kAbs: {
        const float* x = Logical(op.inputs[0]);
        for (size_t i = 0; i < n; ++i) out[i] = std::fabs(x[i]);
        break;
      }
      case OpType::kMean: {
        const float* x = Logical(op.inputs[0]);
        const size_t count = net_.tensors[op.inputs[0]].elements;
        // Summed in double to limit the rounding error that builds up over many floats.
        double sum = 0;
        for (size_t i = 0; i < count; ++i) sum += x[i];
        out[0] = static_cast<float>(sum / static_cast<double>(count));
        break;
      }
      case OpType::kReshape: {
        const float* x = Logical(op.inputs[0]);
        if (x != out) std::memmove(out, x, n * sizeof(float));
        break;
      }
    }
    // Later ops and the caller read the host buffer, not scratch; without this step they would see
    // the previous contents.
    if (out_t.channel_packed) tensors_[op.output]->WriteLogical(out);
  }

  const Interpreter* owner_;
  // A reference into the interpreter, so a session must not outlive it.
  const Net& net_;
  std::vector<std::unique_ptr<Tensor>> tensors_;
  std::vector<std::vector<float>> scratch_;
};

Interpreter::Interpreter(std::unique_ptr<Net> net) : net_(std::move(net)) {}

// Defined here, where Net and Session are complete types. Members are destroyed in reverse order,
// so the sessions go before the net they refer to.
Interpreter::~Interpreter() = default;

Interpreter* Interpreter::createFromBuffer(const void* buffer, size_t size) {
  return createFromBuffer(buffer, size, nullptr);
}

Interpreter* Interpreter::createFromBuffer(const void* buffer, size_t size, std::string* error) {
  // The parsed net copies everything it keeps out of the buffer.
  std::unique_ptr<Net> net = ParseNet(static_cast<const uint8_t*>(buffer), size, error);
  if (!net) return nullptr;
  return new (std::nothrow) Interpreter(std::move(net));
}

void Interpreter::destroy(Interpreter* net) { delete net; }

Session* Interpreter::createSession(const ScheduleConfig& config) {
  if (config.type != MNN_FORWARD_CPU && config.type != MNN_FORWARD_AUTO) return nullptr;
  std::unique_ptr<Session> session;
  try {
    // Built before the lock is taken, so allocating and filling tensors does not hold up other
    // threads.
    session = std::make_unique<Session>(this, *net_);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  kestov::MutexLock hold(sessions_lock_);
  sessions_.push_back(std::move(session));
  // The vector may move its unique_ptrs as it grows, but the session itself stays put, so the
  // returned pointer remains valid until release.
  return sessions_.back().get();
}

bool Interpreter::releaseSession(Session* session) {
  // Declared before the lock so that it is destroyed after it: the session's memory is freed with
  // the lock already released.
  std::unique_ptr<Session> gone;
  kestov::MutexLock hold(sessions_lock_);
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [session](const std::unique_ptr<Session>& s) { return s.get() == session; });
  if (it == sessions_.end()) return false;
  gone = std::move(*it);
  sessions_.erase(it);
  return true;
}

Tensor* Interpreter::getSessionInput(const Session* session, const char* name) {
  if (session == nullptr || session->owner() != this) return nullptr;
  return session->Find(TensorKind::kInput, name, false);
}

// For a null name, "last" follows the order of the tensor list, not the order of the ops.
Tensor* Interpreter::getSessionOutput(const Session* session, const char* name) {
  if (session == nullptr || session->owner() != this) return nullptr;
  return session->Find(TensorKind::kValue, name, true);
}

ErrorCode Interpreter::runSession(Session* session) const {
  // The owner check reads the session, so the pointer must be null or a session not yet released.
  if (session == nullptr || session->owner() != this) return INVALID_VALUE;
  session->Run();
  return NO_ERROR;
}

}  // namespace MNN
