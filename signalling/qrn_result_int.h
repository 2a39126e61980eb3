// Inside the results: the result record. Callers hold result pointers and
// read it through the functions of qrn_result.h; the module (and its tests)
// include this header.
#pragma once

#include "signalling/qrn_result.h"

struct qrn_result {
  osm_obj_t obj;  // label "qrn-result"
  uint32_t result;
  int32_t code;   // only for NOK, else 0
  char* phrase;   // copy, only for NOK when given, else null
};
