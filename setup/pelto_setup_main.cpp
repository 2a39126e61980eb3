// PeltoSetup: installs the browser through the install dialog, or silently
// with "/silent" as the first argument. The exit code is 0 on both roads.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "setup_app.h"
#include "w32_registry.h"
#include "w32_resource.h"
#include "w32_text.h"

int main(int argc, char** argv) {
  // The setup program sees the registry as a 32-bit program does.
  w32::SetDefaultRegistryView(w32::RegistryView::k32Bit);
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(w32::Utf8ToUtf16Lossy(argv[i]));
  setup::CPeltoSetupApp app;
  app.InitInstance(args, w32::GetOwnModule());
  if (app.worker_left_running()) {
    // The install's worker still uses the engine and the process-wide
    // state: end without running destructors.
    std::fflush(nullptr);
    ::_exit(0);
  }
  return 0;
}
