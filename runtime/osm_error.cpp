/*
 * Stores the codes as numbers and again as a text prefix, then appends the caller's message in
 * whatever room the prefix leaves, returning -1 when there is no record to fill.
 */
#include "runtime/osm_error.h"

#include <cstdarg>

#include "runtime/osm_log.h"
#include "runtime/osm_str.h"

int osm_error_set(osm_error_t* err, int32_t code, int32_t subcode, const char* fmt, ...) {
  if (!err) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  err->code = code;
  err->subcode = subcode;
  int n = osm_snprintf(err->text, sizeof(err->text), "[E-ERR %d::%d] ", code, subcode);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= sizeof(err->text)) n = sizeof(err->text) - 1;
  va_list ap;
  va_start(ap, fmt);
  int r = osm_vsnprintf(err->text + n, sizeof(err->text) - static_cast<size_t>(n), fmt, ap);
  va_end(ap);
  return r;
}
