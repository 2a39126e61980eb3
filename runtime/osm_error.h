// The error record through which a failing operation reports a code, a
// sub-code and a short text "[E-ERR code::sub-code] message" to its caller.
#pragma once

#include <cstdint>

typedef struct osm_error {
  int32_t code;
  int32_t subcode;
  char text[128];  // always terminated
} osm_error_t;

// Returns the formatter's result for the message (its full length even when cut).
int osm_error_set(osm_error_t* err, int32_t code, int32_t subcode, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
