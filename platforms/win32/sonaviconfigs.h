// The parameter classes (declared in the exported sonavi_params.h) and the
// configuration helper that decides whether the machine is strong enough for
// the machine-learning noise suppressor.
#pragma once

#include "sonavi_params.h"

namespace Sonavi {

// Where new parameter objects read the default send and receive capability:
// the manager installs its source once its singleton exists; without one,
// new objects keep zero capabilities. Thread-safe.
using DefaultVideoCapabilitySource = bool (*)(SVideoCapability* pSend, SVideoCapability* pReceive);
void SetDefaultVideoCapabilitySource(DefaultVideoCapabilitySource source);

class ConfigHelper {
 public:
  // True when physical cores x maximum MHz is 5000 or more.
  static bool IsMLNSSupported();
};

}  // namespace Sonavi
