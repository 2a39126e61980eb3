// Expanding a 100 MB single-file MSZIP cabinet made with gcab (target: under
// 2 s per expansion).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "stage_payload.h"
#include "w32_text.h"

namespace {

constexpr size_t kSetupSize = 100u * 1024 * 1024;

void BM_ExpandSetupCabinet(benchmark::State& state) {
  char folder[] = "/tmp/kestov-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = folder;
  {
    // Program-like data: runs of repeats mixed with noise, so MSZIP has work.
    std::string data(kSetupSize, '\0');
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < data.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      data[i] = (x & 3) == 0 ? static_cast<char>(x >> 24) : static_cast<char>(i / 64);
    }
    FILE* f = std::fopen((dir + "/setup.exe").c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  if (std::system(("cd '" + dir + "' && gcab -c -z SETUP.EX_ setup.exe && rm setup.exe").c_str()) != 0) {
    state.SkipWithError("gcab failed");
    return;
  }
  const std::u16string cabinet = w32::Utf8ToUtf16Lossy(dir + "/SETUP.EX_");
  const std::u16string target = w32::Utf8ToUtf16Lossy(dir + "/setup.exe");
  for (auto _ : state) {
    if (!stage::ExpandCabinetFile(cabinet.c_str(), target.c_str())) state.SkipWithError("expansion failed");
    state.PauseTiming();
    ::unlink((dir + "/setup.exe").c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSetupSize));
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_ExpandSetupCabinet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
