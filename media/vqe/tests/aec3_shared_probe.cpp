// A shared object that holds the AEC3 driver the way the call library does,
// for the test that loads it at run time.
#include <cstddef>
#include <vector>

#include "media/vqe/aec3_driver.h"

// One 10 ms block at 48 kHz through the driver; 0 when every step succeeds
// and a block of the wrong size is refused.
extern "C" __attribute__((visibility("default"))) int aec3_probe_run_block(void) {
  Aec3Driver driver{};
  Aec3CreateState(&driver);
  std::vector<float> far(480), near(480);
  for (size_t k = 0; k < 480; ++k) {
    far[k] = static_cast<float>((k * 37) % 200) - 100.f;
    near[k] = 0.5f * far[k];
  }
  int result = Aec3Init(&driver, 48000, 1, 48000, 1);
  if (result == 0) result = Aec3AnalyzeRender(&driver, far.data(), far.size());
  if (result == 0) result = Aec3AnalyzeCapture(&driver, near.data(), near.size());
  if (result == 0) result = Aec3ProcessCapture(&driver, near.data(), near.size(), false);
  if (result == 0 && Aec3ProcessCapture(&driver, near.data(), 479, false) != -1) result = -2;
  Aec3ReleaseState(&driver);
  return result;
}
