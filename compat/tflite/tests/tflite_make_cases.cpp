// Writes every kernel case as DIR/<name>.tflite and a manifest DIR/cases.txt
// with one line per case: the name, then for each tensor "name:d0,d1,...",
// then "ops:" and the operator names.
#include <cstdio>
#include <fstream>
#include <string>

#include "tflite_kernel_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::ofstream manifest(dir + "/cases.txt");
  for (const auto& c : tflite_testing::KernelCases()) {
    std::vector<uint8_t> bytes = tflite_testing::BuildModel(c.spec);
    std::ofstream f(dir + "/" + c.name + ".tflite", std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
      fprintf(stderr, "cannot write %s/%s.tflite\n", dir.c_str(), c.name.c_str());
      return 1;
    }
    manifest << c.name;
    for (const auto& t : c.spec.tensors) {
      manifest << ' ' << t.name << ':';
      for (size_t i = 0; i < t.shape.size(); ++i) manifest << (i ? "," : "") << t.shape[i];
    }
    manifest << " ops:";
    for (const auto& op : c.spec.ops) manifest << ' ' << op.op;
    manifest << '\n';
  }
  return manifest ? 0 : 1;
}
