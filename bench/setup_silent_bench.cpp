// The silent road from its start to the stage installer's launch with a
// 160 MB stage installer resource: the work folder, the write of the
// resource, the signature check, the updater's value and the launch of a
// stand-in that exits at once (target: under 2 s). The 2 s pause that ends
// the road is taken out through the pump's clock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "install_engines.h"
#include "install_utils.h"
#include "w32_registry.h"
#include "w32_resource.h"
#include "w32_system.h"
#include "w32_text.h"
#include "w32_trust.h"

namespace {

constexpr size_t kStageSize = 160u * 1024 * 1024;

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

void BM_SilentRoadToStageLaunch(benchmark::State& state) {
  char folder[] = "/tmp/kestov-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = folder;
  if (Shell("bash '" SETUP_TEST_DIR "/make_signing_fixtures.sh' '" + dir + "/sign'") != 0) {
    state.SkipWithError("fixtures failed");
    return;
  }
  // The stand-in stage installer padded to 160 MB (a program runs with
  // bytes appended), signed, and packed as resource 175 of a module.
  if (Shell("cp '" SETUP_TEST_STAGE "' '" + dir + "/stage' && truncate -s " + std::to_string(kStageSize) + " '" +
            dir + "/stage'") != 0) {
    state.SkipWithError("stage padding failed");
    return;
  }
  std::string error;
  if (!w32::SignAppended(dir + "/stage", dir + "/stage.signed", dir + "/sign/good.pem", dir + "/sign/good.key", "",
                         false, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  w32::PackEntry entry;
  entry.type = w32::RT_RCDATA;
  entry.name = setup::kStageInstallerResource;
  entry.file = dir + "/stage.signed";
  if (!w32::PackResources(SETUP_TEST_STAGE, {entry}, dir + "/module", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::remove((dir + "/stage").c_str());
  std::remove((dir + "/stage.signed").c_str());
  w32::HMODULE module = w32::LoadModuleFile(dir + "/module");

  w32::TrustSettings trust;
  trust.anchors_file = dir + "/sign/ca.pem";
  trust.crl_dir = dir + "/sign/crls";
  trust.fetch_distribution_points = false;
  setup::SetTrustSettingsForTesting(&trust);
  uint64_t now = 0;
  setup::SetPumpClockForTesting([&now] { return now; }, [&now](uint64_t ms) { now += ms; });
  w32::SetDiskFreeSourceForTesting([](const std::string&, uint64_t* free_bytes) {
    *free_bytes = 10ull << 30;
    return true;
  });
  w32::SetRegistryStoreFile(w32::HKEY_LOCAL_MACHINE, dir + "/HKLM.json");
  w32::SetRegistryStoreFile(w32::HKEY_CURRENT_USER, dir + "/HKCU.json");
  ::mkdir((dir + "/tmp").c_str(), 0700);
  ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);

  for (auto _ : state) {
    setup::PeltoSetupMainPartsSilentStandalone engine;
    setup::InstallRequest request;
    request.instance = module;
    if (!engine.Start(u"x64", request)) state.SkipWithError("the silent road failed");
    state.PauseTiming();
    setup::DeleteTree(engine.work_folder().c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStageSize));

  ::unsetenv("TMPDIR");
  setup::SetTrustSettingsForTesting(nullptr);
  setup::SetPumpClockForTesting({}, {});
  w32::SetDiskFreeSourceForTesting({});
  w32::SetRegistryStoreFile(w32::HKEY_LOCAL_MACHINE, "");
  w32::SetRegistryStoreFile(w32::HKEY_CURRENT_USER, "");
  w32::FreeModule(module);
  Shell("rm -rf '" + dir + "'");
}
BENCHMARK(BM_SilentRoadToStageLaunch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
