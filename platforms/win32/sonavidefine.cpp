#include "sonavidefine.h"

#include "sdk/core/sonavicore.h"

namespace Sonavi {

void LogEntry(int32_t level, const char* file, const char* origin, int32_t line, const std::string& text) {
  sonavi_log(level, file, origin, line, text.c_str());
}

}  // namespace Sonavi
