#include "compat/win32/w32_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "compat/win32/w32_h264_mft.h"
#include "compat/win32/w32_mf.h"

namespace {

using namespace w32;

int Seven() { return 7; }

TEST(W32Loader, BuiltinPlatformModule) {
  HMODULE m = LoadLibraryA("MFPLAT.DLL");  // names compare without case
  ASSERT_NE(m, nullptr);
  for (const char* name : {"MFStartup", "MFCreateMemoryBuffer", "MFCreateSample", "MFTEnumEx", "MFCreateMediaType"})
    EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
  EXPECT_EQ(GetProcAddress(m, "MFStartupX"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  auto startup = ProcAs<PFN_MFStartup>(GetProcAddress(m, "MFStartup"));
  EXPECT_EQ(startup(MF_VERSION, MFSTARTUP_LITE), S_OK);
  EXPECT_EQ(startup(0x10070, MFSTARTUP_LITE), MF_E_BAD_STARTUP_VERSION);
  // The first load registered the platform's decoder transform, and its
  // encoder only where the hardware setting offers it.
  bool enc = false, dec = false;
  for (const auto& r : MftRegistryList()) {
    enc |= r.clsid == CLSID_H264EncoderMft;
    dec |= r.clsid == CLSID_H264DecoderMft;
  }
  const char* hardware = std::getenv(kH264HardwareVariable);
  EXPECT_TRUE(dec);
  EXPECT_EQ(enc, hardware != nullptr && std::strcmp(hardware, "1") == 0);
  EXPECT_EQ(LoadLibraryA("mfplat.dll"), m);  // one module, two references
  EXPECT_EQ(ModuleRefCount("mfplat.dll"), 2u);
  EXPECT_EQ(FreeLibrary(m), 1);
  EXPECT_EQ(FreeLibrary(m), 1);
  EXPECT_EQ(ModuleRefCount("mfplat.dll"), 0u);
  EXPECT_EQ(FreeLibrary(m), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(m, "MFStartup"), nullptr);
}

TEST(W32Loader, RegisteredModulesAndMissingOnes) {
  EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  const ModuleExport exports[] = {{"Seven", reinterpret_cast<FARPROC>(&Seven)}};
  RegisterModule({"test.dll", exports, 1, nullptr});
  HMODULE m = LoadLibraryA("test.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ProcAs<int (*)()>(GetProcAddress(m, "Seven"))(), 7);
  FreeLibrary(m);
  // A registered module takes the place of the built-in one of that name.
  RegisterModule({"mfplat.dll", exports, 1, nullptr});
  m = LoadLibraryA("mfplat.dll");
  EXPECT_EQ(GetProcAddress(m, "MFStartup"), nullptr);
  FreeLibrary(m);
  EXPECT_TRUE(UnregisterModule("mfplat.dll"));
  EXPECT_TRUE(UnregisterModule("test.dll"));
  EXPECT_FALSE(UnregisterModule("test.dll"));
  m = LoadLibraryA("mfplat.dll");
  EXPECT_NE(GetProcAddress(m, "MFStartup"), nullptr);
  FreeLibrary(m);
}

}  // namespace
