// A small CPU inference layer with MNN's interface: an interpreter made from
// an in-memory model buffer (the buffer is copied), sessions on the CPU with
// one thread, session tensors by name, runs, host float data and element
// counts, and tensor-to-tensor copies (MNN/Tensor.hpp).
//
//   MNN::Interpreter* net = MNN::Interpreter::createFromBuffer(bytes, size);
//   MNN::ScheduleConfig config;
//   config.type = MNN_FORWARD_CPU;
//   config.numThread = 1;
//   MNN::Session* session = net->createSession(config);
//   MNN::Tensor* in = net->getSessionInput(session, "input");
//   in->host<float>()[...] = ...;
//   if (net->runSession(session) == MNN::NO_ERROR) { ... getSessionOutput(session, "output") ... }
//   MNN::Interpreter::destroy(net);  // also releases its sessions
//
// It runs networks stored in the layer's own model format (not MNN's files),
// with the few layer kinds small recurrent networks need. All numbers are
// little-endian:
//
//   header      "KMN1", u32 tensor count T (1..4096), u32 op count P (0..4096)
//   T tensors   u8 kind        0 input (zero-filled in a new session, written by the caller)
//                              1 constant (data follows), 2 value (made by exactly one op)
//               u8 layout      0 plain (CAFFE), 1 channel-packed NC4HW4 (CAFFE_C4, rank 4)
//               u8 rank        1..4
//               u8 name length 1..255, then the name (no NUL; unique in the model)
//               rank x u32     dimensions, each 1..65536; at most 2^22 elements per
//                              tensor and 2^24 over the model
//               constants only: element count x f32, in logical (NCHW row-major) order
//   P ops       u8 type, u8 input count, that many u32 tensor indices, u32 output index
//
// Op types (inputs -> output; element counts must agree as stated):
//   1 ADD, 2 SUB, 3 MUL  (a, b) -> out: element-wise with broadcasting; the shapes,
//                        right-aligned to rank 4, have each dimension of a and b
//                        equal to the output's or 1
//   4 FULLY_CONNECTED    (x, w, bias) -> out: out[n] = bias[n] + sum_k w[n*K + k] x[k]
//                        with K = elements of x, N = elements of out, w of N*K, bias of N
//   5 RELU, 6 SIGMOID, 7 TANH, 8 ABS  (x) -> out of as many elements
//   9 MEAN               (x) -> out of one element: the mean of all of x
//  10 RESHAPE            (x) -> out of as many elements: copy in logical order
// An op reads inputs, constants and values made by earlier ops; its output is a
// value tensor no other op makes. Layout never changes what an op computes.
//
// Threads: the interpreter is read-only after creation; sessions are
// independent of each other and may run on different threads at once.
// createSession and releaseSession lock the interpreter. A session is run by
// one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "MNN/Tensor.hpp"
#include "compat/sync/kestov_thread_annotations.h"

enum MNNForwardType { MNN_FORWARD_CPU = 0, MNN_FORWARD_AUTO = 4 };

namespace MNN {

enum ErrorCode {
  NO_ERROR = 0,
  OUT_OF_MEMORY = 1,
  NOT_SUPPORT = 2,
  INVALID_VALUE = 5,
};

struct ScheduleConfig {
  MNNForwardType type = MNN_FORWARD_CPU;
  int numThread = 4;  // the layer always computes on the calling thread
};

class Session;
struct Net;

class Interpreter {
 public:
  // Null when the buffer is not a valid model; `error` (if given) says why.
  static Interpreter* createFromBuffer(const void* buffer, size_t size);
  static Interpreter* createFromBuffer(const void* buffer, size_t size, std::string* error);
  // Releases the interpreter and every session it still holds; null is ignored.
  static void destroy(Interpreter* net);

  // Null for a back end other than CPU or AUTO, or on allocation failure.
  Session* createSession(const ScheduleConfig& config);
  bool releaseSession(Session* session);
  // An input tensor by name (the first input for a null name), else null.
  Tensor* getSessionInput(const Session* session, const char* name);
  // A value tensor by name (the last value for a null name), else null.
  Tensor* getSessionOutput(const Session* session, const char* name);
  // Runs every op in order; NO_ERROR, or INVALID_VALUE for a session of
  // another interpreter.
  ErrorCode runSession(Session* session) const;

  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

 private:
  explicit Interpreter(std::unique_ptr<Net> net);
  ~Interpreter();

  std::unique_ptr<Net> net_;
  kestov::Mutex sessions_lock_;
  std::vector<std::unique_ptr<Session>> sessions_ KESTOV_GUARDED_BY(sessions_lock_);
};

}  // namespace MNN
