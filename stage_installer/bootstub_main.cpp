// bootstub: the stage installer. Unpacks the browser archive and the
// browser's setup program from its own resources into a private folder
// beside itself, runs that setup program with the archive's path and its own
// command line, cleans up, records the outcome for the updater and exits with
// the setup program's exit code or one of its own codes (101-124).
#include "stage_main.h"
#include "w32_registry.h"

int main() {
  w32::SetDefaultRegistryView(w32::RegistryView::k64Bit);
  w32::HMODULE self = w32::GetOwnModule();
  if (self == nullptr) return static_cast<int>(stage::kGenericInitializationFailure);
  const stage::StepResult result = stage::StageMain(self);
  return static_cast<int>(result.exit_code & 0xFF);
}
