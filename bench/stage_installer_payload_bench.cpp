// Writing a 160 MB archive resource from the mapped program into the work
// folder (target: under 1 s per write).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "stage_payload.h"
#include "w32_resource.h"
#include "w32_text.h"

namespace {

constexpr size_t kArchiveSize = 160u * 1024 * 1024;

void BM_WriteArchiveResource(benchmark::State& state) {
  char folder[] = "/tmp/kestov-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = folder;
  {
    std::string archive(kArchiveSize, '\0');
    for (size_t i = 0; i < archive.size(); i += 4096) archive[i] = static_cast<char>(i >> 12);
    w32::PackEntry entry;
    entry.type = w32::ResourceName(u"B7");
    entry.name = w32::ResourceName(u"PELTO.PACKED.7Z");
    entry.data = std::move(archive);
    FILE* f = std::fopen((dir + "/bare").c_str(), "wb");
    std::fputs("program", f);
    std::fclose(f);
    std::string error;
    if (!w32::PackResources(dir + "/bare", {entry}, dir + "/install1.exe", &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  w32::HMODULE module = w32::LoadModuleFile(dir + "/install1.exe");
  w32::HRSRC found = w32::FindResourceW(module, u"PELTO.PACKED.7Z", u"B7");
  const stage::PayloadResource resource{
      static_cast<const uint8_t*>(w32::LockResource(w32::LoadResource(module, found))),
      w32::SizeofResource(module, found)};
  const std::u16string target = w32::Utf8ToUtf16Lossy(dir + "/PELTO.PACKED.7Z");
  for (auto _ : state) {
    if (!stage::WriteResourceFile(resource, target.c_str())) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kArchiveSize));
  w32::FreeModule(module);
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_WriteArchiveResource)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
