// Fuzz target: arbitrary bytes as a model of the inference layer (compat/mnn)
// through parsing, session creation, a run with every input filled, and copies
// between every output and the inputs of the same size. Seeds: models of the
// layer's format with every op kind and the ML noise suppressor's interfaces.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MNN/Interpreter.hpp"
#include "MNN/Tensor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  MNN::Interpreter* net = MNN::Interpreter::createFromBuffer(data, size, &error);
  if (net == nullptr) return 0;
  MNN::ScheduleConfig config;
  config.numThread = 1;
  MNN::Session* session = net->createSession(config);
  if (session != nullptr) {
    // Inputs and outputs by the names the format allows: try the short ones.
    std::vector<MNN::Tensor*> inputs, outputs;
    for (int i = 0; i < 64; ++i) {
      const std::string names[] = {std::to_string(i), "o_" + std::to_string(i)};
      if (MNN::Tensor* t = net->getSessionInput(session, names[0].c_str())) inputs.push_back(t);
      if (MNN::Tensor* t = net->getSessionOutput(session, names[1].c_str())) outputs.push_back(t);
    }
    for (const char* name : {"input", "output", static_cast<const char*>(nullptr)}) {
      if (MNN::Tensor* t = net->getSessionInput(session, name)) inputs.push_back(t);
      if (MNN::Tensor* t = net->getSessionOutput(session, name)) outputs.push_back(t);
    }
    for (MNN::Tensor* t : inputs) {
      float* host = t->host<float>();
      for (int i = 0; i < t->elementSize(); ++i) host[t->HostIndex(static_cast<size_t>(i))] = static_cast<float>(i % 7) - 3.f;
    }
    net->runSession(session);
    for (MNN::Tensor* out : outputs)
      for (MNN::Tensor* in : inputs) in->copyFromHostTensor(out);
    net->runSession(session);
  }
  MNN::Interpreter::destroy(net);
  return 0;
}
