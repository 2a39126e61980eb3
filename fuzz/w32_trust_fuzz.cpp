// Fuzz target: the signature verifier on mutated signed programs (PE with
// Authenticode, and programs of this platform with an appended signature).
// Any input: a verdict, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "w32_trust.h"

// The input goes through a file, as the verifier reads programs from disk;
// the file is removed when the process ends.
static std::string* g_input_path = nullptr;

static void RemoveInputFile() {
  if (g_input_path != nullptr) ::unlink(g_input_path->c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/kestov-trust-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    g_input_path = new std::string(name);
    std::atexit(RemoveInputFile);
    return std::string(name);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  w32::TrustSettings settings;
  settings.anchors_file = "/nonexistent";  // no anchors: chains end untrusted
  settings.fetch_distribution_points = false;
  for (w32::DWORD index = 0; index < 3; ++index) {
    const w32::TrustVerdict v = w32::VerifyFileSignature(path, index, settings);
    if (v.status == 0 && !v.has_signer) __builtin_trap();
  }
  return 0;
}
