// Runs a model on raw float32 inputs and writes raw float32 outputs, for the
// NumPy comparison scripts:
//   tflite_compat_run [--threads N] [--xnnpack 0|1] MODEL [IN0.bin ...] --out PREFIX
//   tflite_compat_run [--threads N] [--xnnpack 0|1] --list FILE
//   tflite_compat_run --describe MODEL...
// --xnnpack 0 runs every operator on the layer's own kernels (default 1:
// the operators XNNPACK supports run on XNNPACK).
// Writes PREFIX.<k>.bin per output and prints one line per output:
//   output <k> <name> <d0,d1,...>
// With --list, each line of FILE is "MODEL PREFIX [IN0.bin ...]" and each
// model's output lines follow a line "model <MODEL>".
// --describe builds the interpreter and prints every tensor
// ("tensor <i> <name> <type> <dims>": the declared shape, or the computed
// one for tensors that operators write) and the model's inputs and outputs
// instead of running.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"

namespace {

bool ReadFile(const std::string& path, std::vector<char>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

std::string Dims(const TfLiteTensor* t) {
  std::string s;
  // GCC 12 at -O2/-O3 reports a bogus -Wrestrict inside std::string for
  // "literal" + std::string&& (GCC bug 105329); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  for (int i = 0; i < t->dims->size; ++i) s += (i ? "," : "") + std::to_string(t->dims->data[i]);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  return s.empty() ? "-" : s;
}

// Runs one model; returns the process exit code.
int RunOne(const std::string& model_path, const std::vector<std::string>& inputs,
           const std::string& out_prefix, int threads, bool xnnpack, bool describe) {
  std::vector<char> bytes;
  if (!ReadFile(model_path, &bytes)) {
    fprintf(stderr, "cannot read %s\n", model_path.c_str());
    return 2;
  }
  auto model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
  if (!model) return 1;
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interp;
  tflite::InterpreterBuilder builder(*model, resolver);
  builder.SetUseXNNPACK(xnnpack);
  if (builder(&interp, threads) != kTfLiteOk) return 1;
  if (!describe && interp->AllocateTensors() != kTfLiteOk) return 1;
  if (describe) {
    for (size_t i = 0; i < interp->tensors_size(); ++i) {
      const TfLiteTensor* t = interp->tensor(static_cast<int>(i));
      printf("tensor %zu %s %s %s\n", i, t->name, TfLiteTypeGetName(t->type), Dims(t).c_str());
    }
    for (int v : interp->inputs()) printf("input %d\n", v);
    for (int v : interp->outputs()) printf("output %d\n", v);
    return 0;
  }
  if (inputs.size() != interp->inputs().size()) {
    fprintf(stderr, "model has %zu inputs, %zu given\n", interp->inputs().size(), inputs.size());
    return 2;
  }
  for (size_t k = 0; k < inputs.size(); ++k) {
    std::vector<char> data;
    TfLiteTensor* t = interp->input_tensor(k);
    if (!ReadFile(inputs[k], &data) || data.size() != t->bytes) {
      fprintf(stderr, "input %zu: %s must hold %zu bytes\n", k, inputs[k].c_str(), t->bytes);
      return 2;
    }
    std::memcpy(t->data.raw, data.data(), data.size());
  }
  if (getenv("TFLITE_RUN_VERBOSE") != nullptr) {
    fprintf(stderr, "%s: %zu of %zu operators on XNNPACK in %zu partitions\n", model_path.c_str(),
            interp->xnnpack_nodes_size(), interp->nodes_size(), interp->xnnpack_partitions_size());
  }
  if (interp->Invoke() != kTfLiteOk) return 1;
  for (size_t k = 0; k < interp->outputs().size(); ++k) {
    const TfLiteTensor* t = interp->output_tensor(k);
    if (!out_prefix.empty()) {
      std::ofstream f(out_prefix + "." + std::to_string(k) + ".bin", std::ios::binary);
      f.write(t->data.raw_const, static_cast<std::streamsize>(t->bytes));
    }
    printf("output %zu %s %s\n", k, t->name, Dims(t).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  bool xnnpack = true;
  bool describe = false;
  std::string model_path, out_prefix, list;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--xnnpack" && i + 1 < argc) {
      xnnpack = std::atoi(argv[++i]) != 0;
    } else if (a == "--describe") {
      describe = true;
    } else if (a == "--out" && i + 1 < argc) {
      out_prefix = argv[++i];
    } else if (a == "--list" && i + 1 < argc) {
      list = argv[++i];
    } else if (model_path.empty()) {
      model_path = a;
    } else {
      inputs.push_back(a);
    }
  }
  if (!list.empty()) {
    std::ifstream f(list);
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream words(line);
      std::string model, prefix, in;
      std::vector<std::string> ins;
      if (!(words >> model >> prefix)) continue;
      while (words >> in) ins.push_back(in);
      printf("model %s\n", model.c_str());
      if (int rc = RunOne(model, ins, prefix, threads, xnnpack, false)) return rc;
    }
    return 0;
  }
  if (model_path.empty()) {
    fprintf(stderr, "usage: %s [--threads N] [--xnnpack 0|1] MODEL [IN.bin ...] --out PREFIX\n"
                    "       %s [--threads N] [--xnnpack 0|1] --list FILE\n"
                    "       %s --describe MODEL...\n", argv[0], argv[0], argv[0]);
    return 2;
  }
  if (describe) {
    inputs.insert(inputs.begin(), model_path);
    for (const std::string& m : inputs) {
      printf("model %s\n", m.c_str());
      if (int rc = RunOne(m, {}, "", threads, xnnpack, true)) return rc;
    }
    return 0;
  }
  return RunOne(model_path, inputs, out_prefix, threads, xnnpack, describe);
}
