// Server addresses through the URL split of the network-type check: any text
// either is refused or yields a non-empty host without a path and a port
// other than 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sonavinetworkhelper.h"

// The entries of the Windows interface go nowhere here.
void sonavi_log(int32_t, const char*, const char*, int32_t, const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Sonavi::ServerAddress address;
  if (Sonavi::ParseServerAddress(text.c_str(), &address)) {
    if (address.host.empty() || address.port == 0 || address.host.find('/') != std::string::npos) abort();
  }
  return 0;
}
