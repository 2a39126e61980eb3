// Runs the fuzz target's entry point over mutations of seed models for a
// bounded time, without libFuzzer: truncations, bit flips, byte overwrites
// and 32-bit words set to boundary values (indices, sizes, offsets). The
// seeds are the kernel-table models and, when present, the real models.
// Deterministic for a given seed list. A model that asks for far more work
// than one unit may take runs first: the target must leave it unrun, or this
// program does not finish within its test's time limit.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tflite_kernel_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// An average pool over 8 MiB of tensors whose window, SAME-padded, covers
// the whole 512 x 512 map for each of its 2^20 outputs: about 3 * 10^11
// additions, minutes of work.
std::vector<uint8_t> HugeWindowModel() {
  tflite_testing::ModelSpec spec;
  const int in = spec.AddTensor({"in", {1, 512, 512, 4}});
  const int out = spec.AddTensor({"out", {1, 512, 512, 4}});
  tflite_testing::OpSpec pool{"AVERAGE_POOL_2D", {in}, {out}};
  pool.options.filter_h = 4096;
  pool.options.filter_w = 4096;
  spec.ops.push_back(pool);
  spec.inputs = {in};
  spec.outputs = {out};
  return tflite_testing::BuildModel(spec);
}

std::vector<uint8_t> Mutate(const std::vector<uint8_t>& seed, std::mt19937& rng) {
  std::vector<uint8_t> m = seed;
  if (m.empty()) return m;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !m.empty(); ++e) {
    const size_t at = rng() % m.size();
    switch (rng() % 4) {
      case 0:  // truncate
        m.resize(at);
        break;
      case 1:  // flip one bit
        m[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 2:  // overwrite a byte
        m[at] = static_cast<uint8_t>(rng());
        break;
      default: {  // a 32-bit word set to a boundary value
        static const uint32_t kValues[] = {0, 1, 2, 0x7f, 0xff, 0x7fff, 0xffff, 0x7fffffff,
                                           0x80000000u, 0xffffffffu, 4096, 65536};
        const uint32_t v = kValues[rng() % (sizeof kValues / sizeof kValues[0])];
        const size_t word = at & ~size_t{3};
        if (word + 4 <= m.size()) std::memcpy(&m[word], &v, 4);
        break;
      }
    }
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  int max_runs = 20000;
  std::string model_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    if (a == "--runs") max_runs = std::atoi(argv[i + 1]);
    if (a == "--model-dir") model_dir = argv[i + 1];
  }
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& c : tflite_testing::KernelCases()) seeds.push_back(tflite_testing::BuildModel(c.spec));
  const size_t generated = seeds.size();
  if (DIR* d = model_dir.empty() ? nullptr : opendir(model_dir.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 7 && n.compare(n.size() - 7, 7, ".tflite") == 0) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      std::ifstream f(model_dir + "/" + n, std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  // Both sizes' parities, so that both paths are asked.
  std::vector<uint8_t> huge = HugeWindowModel();
  LLVMFuzzerTestOneInput(huge.data(), huge.size());
  huge.push_back(0);
  LLVMFuzzerTestOneInput(huge.data(), huge.size());
  // Every seed unchanged first, then mutations until the time or run bound.
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  std::mt19937 rng(12345);
  const auto start = std::chrono::steady_clock::now();
  int runs = 0;
  for (; runs < max_runs; ++runs) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > seconds) break;
    // Mostly the small generated models; the real ones now and then.
    size_t pick = rng() % seeds.size();
    if (pick >= generated && rng() % 8 != 0) pick = rng() % generated;
    const std::vector<uint8_t> m = Mutate(seeds[pick], rng);
    LLVMFuzzerTestOneInput(m.data(), m.size());
  }
  printf("%zu seeds, %d mutated models run without a fault\n", seeds.size(), runs);
  return 0;
}
