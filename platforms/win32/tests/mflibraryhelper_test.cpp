#include "lib/videorendererevr/mflibraryhelper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sonavi_core_fake.h"

namespace {

// The loader's error entries, in order.
std::vector<std::string> LoadErrors() {
  std::vector<std::string> out;
  for (const auto& r : sonavi_fake::Logs()) {
    if (r.func == "MFLibraryHelper::Load") out.push_back(r.text);
  }
  return out;
}

// A failed load stays failed for the process: each case runs in a child of
// its own and exits 0 when every check held.
#define IN_CHILD(body)                                   \
  EXPECT_EXIT(                                           \
      {                                                  \
        sonavi_fake::Reset();                            \
        const bool ok_ = [&]() -> bool { body }();       \
        std::_Exit(ok_ && !::testing::Test::HasFailure() ? 0 : 1); \
      },                                                 \
      ::testing::ExitedWithCode(0), "")

TEST(MFLibraryHelper, LoadsOnceUnloadsAndLoadsAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IN_CHILD({
    EXPECT_TRUE(MFLibraryHelper::Load());
    EXPECT_TRUE(MFLibraryHelper::Load());  // loads nothing more
    EXPECT_EQ(w32::ModuleRefCount("mfplat.dll"), 1u);
    EXPECT_EQ(w32::ModuleRefCount("mf.dll"), 1u);
    EXPECT_NE(MFLibraryHelper::pfnMFCreateVideoRendererActivate, nullptr);
    EXPECT_TRUE(MFLibraryHelper::Unload());
    EXPECT_EQ(w32::ModuleRefCount("mfplat.dll"), 0u);
    EXPECT_EQ(w32::ModuleRefCount("mf.dll"), 0u);
    EXPECT_FALSE(MFLibraryHelper::Unload());
    EXPECT_TRUE(MFLibraryHelper::Load());  // loaded afresh
    EXPECT_EQ(w32::ModuleRefCount("mfplat.dll"), 1u);
    EXPECT_TRUE(LoadErrors().empty());
    return true;
  });
}

// Each missing library or entry point: one message naming it, false, and a
// failed state that later loads answer without a message or a retry.
TEST(MFLibraryHelper, FirstMissingPieceFailsTheLoadForGood) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* module;  // registered anew
    const char* without;  // its export left out; null: the library is absent
    const char* message;
  } cases[] = {
      {"mfplat.dll", nullptr, "[ERROR] MFLibraryHelper::Load(): dll load fail. name: s_hMFPlat"},
      {"mf.dll", nullptr, "[ERROR] MFLibraryHelper::Load(): dll load fail. name: s_hMF"},
      {"mfplat.dll", "MFShutdown", "[ERROR] MFLibraryHelper::Load(): dll load fail. name: MFShutdown"},
      {"mf.dll", "MFCreateVideoRendererActivate",
       "[ERROR] MFLibraryHelper::Load(): dll load fail. name: MFCreateVideoRendererActivate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    IN_CHILD({
      std::vector<w32::ModuleExport> exports;
      size_t n = 0;
      const w32::InProcessModule* builtin = w32::BuiltinModules(&n);
      for (size_t i = 0; i < n; ++i) {
        if (std::string(builtin[i].name) != c.module) continue;
        for (size_t e = 0; e < builtin[i].export_count; ++e) {
          if (c.without == nullptr || std::string(builtin[i].exports[e].name) != c.without)
            exports.push_back(builtin[i].exports[e]);
        }
      }
      w32::RegisterModule(w32::InProcessModule{c.module, c.without ? exports.data() : nullptr, exports.size(),
                                               nullptr});
      EXPECT_FALSE(MFLibraryHelper::Load());
      EXPECT_EQ(LoadErrors(), std::vector<std::string>{c.message});
      if (c.without != nullptr && std::string(c.without) == "MFShutdown") {
        // The entry points after it were not looked up.
        EXPECT_EQ(MFLibraryHelper::pfnMFCreateSystemTimeSource, nullptr);
        EXPECT_NE(MFLibraryHelper::pfnMFStartup, nullptr);
      }
      if (std::string(c.module) == "mf.dll") {
        EXPECT_EQ(w32::ModuleRefCount("mfplat.dll"), 1u);  // stays loaded
      }
      EXPECT_FALSE(MFLibraryHelper::Load());
      EXPECT_FALSE(MFLibraryHelper::Unload());
      EXPECT_FALSE(MFLibraryHelper::Load());
      EXPECT_EQ(LoadErrors().size(), 1u);
      return true;
    });
  }
}

}  // namespace
