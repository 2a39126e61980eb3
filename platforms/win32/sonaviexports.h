// What the library defines of the exported abstract classes: their special
// members (which emit and export the dispatch tables), the default bodies of
// the non-abstract operations, the record copies and the enumeration names.
#pragma once

#include <cstdint>

#include "sonavi_classes.h"

namespace Sonavi {

// The system's endpoint form factor 0 to 11 unchanged, anything else 12.
EAudioFormFactor FormFactorFromEndpoint(uint32_t value);

}  // namespace Sonavi
