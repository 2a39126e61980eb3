#include "signalling/qrn_result.h"

#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"
#include "signalling/qrn_result_int.h"

namespace {

void result_destroy(void* arg) {
  auto* r = static_cast<qrn_result_t*>(arg);
  osm_mem_release(r->phrase);
  osm_mem_release(r);
}

}  // namespace

qrn_result_t* qrn_result_create(uint32_t result, int32_t code, const char* phrase) {
  auto* r = static_cast<qrn_result_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_result_t)));
  if (r == nullptr) {
    OSM_LOG_ASSERT("qrn-result allocation failed");
    return nullptr;
  }
  osm_obj_init(r, "qrn-result", result_destroy, r);
  r->result = result;
  if (result == QRN_RESULT_NOK) {
    r->code = code;
    if (phrase != nullptr) {
      size_t len = strlen(phrase);
      r->phrase = static_cast<char*>(osm_mem_malloc(nullptr, 1, len + 1));
      if (r->phrase == nullptr) {
        OSM_LOG_ASSERT("qrn-result allocation failed");
        osm_obj_release_default(r);
        return nullptr;
      }
      memcpy(r->phrase, phrase, len + 1);
    }
  }
  return r;
}

qrn_result_t* qrn_result_create_nok(int32_t code, const char* phrase) {
  return qrn_result_create(QRN_RESULT_NOK, code, phrase);
}

qrn_result_t* qrn_result_create_ok(void) { return qrn_result_create(QRN_RESULT_OK, 1, nullptr); }

void qrn_result_describe(qrn_result_t* r, char* text, size_t size) {
  if (r == nullptr) {
    OSM_LOG_ASSERT("cannot describe result, result is null");
    return;
  }
  if (text == nullptr) {
    OSM_LOG_ASSERT("cannot describe result, buffer is null");
    return;
  }
  if (size == 0) {
    OSM_LOG_ASSERT("cannot describe result, buffer_sz is too small");
    return;
  }
  if (r->result == QRN_RESULT_OK) {
    osm_snprintf(text, size, "%s", qrn_result_type_get_name(r->result));
    return;
  }
  osm_snprintf(text, size, "%s(%s[%d])", qrn_result_type_get_name(r->result), r->phrase ? r->phrase : "(null)",
               r->code);
}

int32_t qrn_result_get_code(qrn_result_t* r) {
  if (r == nullptr) {
    OSM_LOG_ASSERT("cannot get code, result is null");
    return 0;
  }
  return r->code;
}

osm_obj_t* qrn_result_get_obj(qrn_result_t* r) {
  if (r == nullptr) {
    OSM_LOG_ASSERT("cannot give obj of result, result is null");
    return nullptr;
  }
  return &r->obj;
}

const char* qrn_result_get_phrase(qrn_result_t* r) {
  if (r == nullptr) {
    OSM_LOG_ASSERT("cannot get phrase, result is null");
    return nullptr;
  }
  return r->phrase;
}

uint32_t qrn_result_get_result(qrn_result_t* r) {
  if (r == nullptr) {
    OSM_LOG_ASSERT("cannot get result, result is null");
    return QRN_RESULT_NOK;
  }
  return r->result;
}

void qrn_result_release(qrn_result_t* r) {
  if (r == nullptr) {
    OSM_LOG_ASSERT("cannot release qrn-result, result is null");
    return;
  }
  osm_obj_release_default(r);
}

bool qrn_result_retain(qrn_result_t* r) {
  if (r == nullptr) {
    OSM_LOG_ASSERT("cannot retain qrn-result, result is null");
    return false;
  }
  return osm_obj_retain_default(r);
}

const char* qrn_result_type_get_name(uint32_t result) {
  switch (result) {
    case QRN_RESULT_OK:
      return "RESULT_OK";
    case QRN_RESULT_NOK:
      return "RESULT_NOK";
    default:
      return "undefiend-result";
  }
}
