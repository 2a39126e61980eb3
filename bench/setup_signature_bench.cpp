// Checking the signatures of a 160 MB signed stage installer (target: under
// 1 s per check).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "publisher_verifier.h"
#include "w32_text.h"
#include "w32_trust.h"

namespace {

constexpr size_t kProgramSize = 160u * 1024 * 1024;

void BM_VerifyLargeSignedProgram(benchmark::State& state) {
  char folder[] = "/tmp/kestov-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = folder;
  if (std::system(("bash '" SETUP_TEST_DIR "/make_signing_fixtures.sh' '" + dir + "' >/dev/null 2>&1").c_str()) != 0) {
    state.SkipWithError("fixtures failed");
    return;
  }
  {
    std::string data(kProgramSize, '\0');
    for (size_t i = 0; i < data.size(); i += 512) data[i] = static_cast<char>(i >> 9);
    FILE* f = std::fopen((dir + "/install1.exe").c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  std::string error;
  if (!w32::SignAppended(dir + "/install1.exe", dir + "/signed.exe", dir + "/good.pem", dir + "/good.key", "", false,
                         &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  w32::TrustSettings settings;
  settings.anchors_file = dir + "/ca.pem";
  settings.crl_dir = dir + "/crls";
  const std::u16string path = w32::Utf8ToUtf16Lossy(dir + "/signed.exe");
  for (auto _ : state) {
    std::u16string text;
    setup::PublisherVerifier verifier(path, {u"Kestov", u"Kestov Corporation"}, &text, settings);
    if (!verifier.VerifyAllSignatures()) state.SkipWithError("the check failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kProgramSize));
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_VerifyLargeSignedProgram)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
