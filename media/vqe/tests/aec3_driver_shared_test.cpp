// The AEC3 driver links into a shared object: the probe library holds it (and
// everything it stands on) and runs one block when loaded at run time.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(Aec3DriverShared, LoadsAndRunsOneBlock) {
  void* lib = dlopen(AEC3_SHARED_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using RunBlock = int (*)(void);
  auto run = reinterpret_cast<RunBlock>(dlsym(lib, "aec3_probe_run_block"));
  ASSERT_NE(run, nullptr) << dlerror();
  EXPECT_EQ(run(), 0);
  dlclose(lib);
}

}  // namespace
