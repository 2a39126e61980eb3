#include "signalling/proto/sonavi_util.h"

#include <cstring>

const char* quarn_rel_code_to_str(uint32_t code) {
  switch (code) {
#define QUARN_REL_CODE_CASE_(name, value) \
  case value:                             \
    return #name;
    QUARN_REL_CODE_LIST(QUARN_REL_CODE_CASE_)
#undef QUARN_REL_CODE_CASE_
    default:
      return "UNKNOWN QUARN ERROR";
  }
}

QuarnUeCapa sonavi_ue_capa_to_pb(uint32_t capa) {
  return capa >= 1 && capa <= 3 ? static_cast<QuarnUeCapa>(capa) : QUARN_UE_CAPA__UE_CAPA_UNDEFINED;
}

QuarnUserType sonavi_user_type_to_pb(uint32_t role) {
  return role >= 1 && role <= 3 ? static_cast<QuarnUserType>(role) : QUARN_USER_TYPE__USER_TYPE_UNDEFINED;
}

char* sonavi_strlcpy(char* dst, size_t size, const char* src, size_t src_len) {
  if (!dst || size == 0) return nullptr;
  if (!src) {
    dst[0] = '\0';
    return dst;
  }
  const size_t n = src_len < size - 1 ? src_len : size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return dst;
}

char* sonavi_strcpy_checked(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return nullptr;
  if (!src) return dst;
  const size_t len = strnlen(src, size);
  if (len >= size) return nullptr;
  memcpy(dst, src, len + 1);
  return dst;
}
