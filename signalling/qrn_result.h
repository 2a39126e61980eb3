// The result object: an outcome (OK or NOK) with, for NOK, a code and an
// optional phrase, handed from the signalling layers up to the call engine.
// Immutable after creation; shared by reference counting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_obj.h"

enum : uint32_t { QRN_RESULT_OK = 0, QRN_RESULT_NOK = 1 };

typedef struct qrn_result qrn_result_t;

// Code and phrase are kept only for result 1 (NOK). Null on allocation failure.
qrn_result_t* qrn_result_create(uint32_t result, int32_t code, const char* phrase);
qrn_result_t* qrn_result_create_nok(int32_t code, const char* phrase);
qrn_result_t* qrn_result_create_ok(void);

uint32_t qrn_result_get_result(qrn_result_t* r);     // 1 (NOK) for null
int32_t qrn_result_get_code(qrn_result_t* r);        // 0 for null
const char* qrn_result_get_phrase(qrn_result_t* r);  // null for null or none; owned by r
osm_obj_t* qrn_result_get_obj(qrn_result_t* r);      // r itself, for the generic object calls

// "RESULT_OK", or "%s(%s[%d])" of the result name, the phrase and the code.
void qrn_result_describe(qrn_result_t* r, char* text, size_t size);

bool qrn_result_retain(qrn_result_t* r);
void qrn_result_release(qrn_result_t* r);

// "RESULT_OK", "RESULT_NOK", else "undefiend-result".
const char* qrn_result_type_get_name(uint32_t result);
