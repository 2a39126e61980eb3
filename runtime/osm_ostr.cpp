/*
 * Holds one terminated text per string object in a block from the memory layer, and reuses that
 * block as long as the new text and its terminator fit. No length is stored: it is found with
 * strlen, while the room comes from osm_mem_get_size. The text pointer stays null until the first
 * content or osm_ostr_alloc, so the functions treat "no block" apart from "empty text". Inserting
 * formatted text goes through a temporary copy into osm_ostr_add, which hands a string without a
 * block to osm_ostr_set.
 */
#include "runtime/osm_ostr.h"

#include <cstring>
#include <string>

#include "runtime/osm_log.h"
#include "runtime/osm_ostr_int.h"
#include "runtime/osm_str.h"

static bool ostr_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Tests against the whole block, not just up to the terminator.
static bool ostr_points_into(const osm_ostr_t* s, const char* p) {
  if (!s->text) return false;
  size_t sz = osm_mem_get_size(s->text);
  return p >= s->text && p < s->text + sz;
}

// Needs a non-null s->text, which osm_ostr_add ensures. Example: "cd" into "abef" at 2 gives len
// 4, n 2, need 7, so a block under 7 bytes is replaced; pos 9 becomes at = 4 and appends.
static const char* ostr_insert(osm_ostr_t* s, int pos, const char* text) {
  size_t len = strlen(s->text);
  size_t n = strlen(text);
  size_t at = (pos < 0 || static_cast<size_t>(pos) >= len) ? len : static_cast<size_t>(pos);
  size_t need = len + n + 1;
  if (osm_mem_get_size(s->text) < need) {
    char* nb = static_cast<char*>(osm_mem_calloc(s->zone, 1, 1, need));
    if (!nb) return nullptr;
    memcpy(nb, s->text, at);
    memcpy(nb + at, text, n);
    memcpy(nb + at + n, s->text + at, len - at);
    nb[need - 1] = '\0';
    // The old block goes only after all three copies, because text may point into it. A failed
    // allocation above leaves the string unchanged.
    osm_mem_release(s->text);
    s->text = nb;
    return s->text;
  }
  // The inserted text may live inside this very buffer; copy it out first.
  std::string own;
  if (ostr_points_into(s, text)) {
    own.assign(text, n);
    text = own.c_str();
  }
  // Source and target overlap when the tail is longer than the inserted text, hence memmove. The
  // tail moves without its terminator, which is written last.
  memmove(s->text + at + n, s->text + at, len - at);
  memcpy(s->text + at, text, n);
  s->text[len + n] = '\0';
  return s->text;
}

const char* osm_ostr_add(osm_ostr_t* s, int pos, const char* text) {
  if (!s || !text) {
    OSM_LOG_ASSERT("invalid param. ostr=%p string=%p", static_cast<void*>(s), static_cast<const void*>(text));
    return nullptr;
  }
  // osm_ostr_set returns 0 both for an empty text and for a failure. The length comparison catches
  // a failure with non-empty text, the pointer check one with empty text. pos plays no part here.
  if (!s->text) return osm_ostr_set(s, text) == strlen(text) && s->text ? s->text : nullptr;
  return ostr_insert(s, pos, text);
}

const char* osm_ostr_add_format(osm_ostr_t* s, int pos, const char* fmt, ...) {
  if (!s || !fmt) {
    OSM_LOG_ASSERT("invalid param. ostr=%p format=%p", static_cast<void*>(s), static_cast<const void*>(fmt));
    return nullptr;
  }
  va_list ap, aq;
  va_start(ap, fmt);
  va_copy(aq, ap);
  // The first pass only measures. It uses up ap, so the second pass needs the copy aq.
  int n = osm_vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(aq);
    return nullptr;
  }
  // Formatting into a temporary lets the arguments point into this string's own text, which is not
  // changed until they have been read.
  std::string tmp(static_cast<size_t>(n) + 1, '\0');
  osm_vsnprintf(tmp.data(), tmp.size(), fmt, aq);
  va_end(aq);
  return osm_ostr_add(s, pos, tmp.c_str());
}

bool osm_ostr_alloc(osm_ostr_t* s, size_t size) {
  if (!s) {
    OSM_LOG_ASSERT("ostr is null");
    return false;
  }
  // An existing block is kept, not replaced.
  if (s->text) return false;
  s->text = static_cast<char*>(osm_mem_calloc(s->zone, 1, 1, size));
  return s->text != nullptr;
}

osm_ostr_t* osm_ostr_create(osm_zone_t* zone) {
  // The zone reference is taken before allocating from the zone and given back if the allocation
  // fails.
  if (zone && !osm_obj_retain(zone, "ostr", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  osm_ostr_t* s = static_cast<osm_ostr_t*>(osm_mem_malloc(zone, 8, sizeof(osm_ostr_t)));
  if (!s) {
    OSM_LOG_ASSERT("ostr malloc fail");
    osm_obj_release(zone, "ostr", "--", __LINE__);
    return nullptr;
  }
  osm_obj_init(s, "ostr", osm_ostr_obj_release, s);
  s->zone = zone;
  s->text = nullptr;
  return s;
}

osm_ostr_t* osm_ostr_create_with_str(osm_zone_t* zone, const char* text) {
  osm_ostr_t* s = osm_ostr_create(zone);
  // The result is ignored: with a null text or a failed allocation the caller still gets an
  // object, but one without text.
  if (s) osm_ostr_set(s, text);
  return s;
}

const char* osm_ostr_format(osm_ostr_t* s, const char* fmt, ...) {
  if (!s || !fmt) {
    OSM_LOG_ASSERT("invalid param. ostr=%p format=%p", static_cast<void*>(s), static_cast<const void*>(fmt));
    return nullptr;
  }
  va_list ap, aq;
  va_start(ap, fmt);
  va_copy(aq, ap);
  int n = osm_vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  // A format error leaves the old content in place.
  if (n < 0) {
    va_end(aq);
    return nullptr;
  }
  size_t need = static_cast<size_t>(n) + 1;
  if (s->text && osm_mem_get_size(s->text) < need) {
    // Format into the new buffer before dropping the old one: the arguments
    // may point into the old text.
    char* nb = static_cast<char*>(osm_mem_calloc(s->zone, 1, 1, need));
    if (!nb) {
      va_end(aq);
      return nullptr;
    }
    osm_vsnprintf(nb, need, fmt, aq);
    va_end(aq);
    osm_mem_release(s->text);
    s->text = nb;
    return s->text;
  }
  if (!s->text) {
    s->text = static_cast<char*>(osm_mem_calloc(s->zone, 1, 1, need));
    if (!s->text) {
      va_end(aq);
      return nullptr;
    }
  }
  osm_vsnprintf(s->text, osm_mem_get_size(s->text), fmt, aq);
  va_end(aq);
  return s->text;
}

size_t osm_ostr_get_buffsz(osm_ostr_t* s) {
  if (!s) {
    OSM_LOG_ASSERT("ostr is null");
    return 0;
  }
  return s->text ? osm_mem_get_size(s->text) : 0;
}

size_t osm_ostr_get_len(osm_ostr_t* s) { return (s && s->text) ? strlen(s->text) : 0; }

const char* osm_ostr_get_str(osm_ostr_t* s) { return s ? s->text : nullptr; }

bool osm_ostr_is_same(osm_ostr_t* s, const char* text) {
  if (!s) {
    OSM_LOG_ASSERT("ostr is null");
    return false;
  }
  // A string without a block equals nothing, not even "".
  if (!s->text || !text) return false;
  return strcmp(s->text, text) == 0;
}

bool osm_ostr_is_same_case_insens(osm_ostr_t* s, const char* text) {
  if (!s) {
    OSM_LOG_ASSERT("ostr is null");
    return false;
  }
  if (!s->text || !text) return false;
  const char* a = s->text;
  const char* b = text;
  for (;; ++a, ++b) {
    // Folds ASCII letters only: 'Q' (81) becomes 113, 'q'. Other bytes must match exactly.
    char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (ca != cb) return false;
    // Both characters are equal here, so both texts end together. "ab" against "abc" has already
    // failed above, on '\0' against 'c'.
    if (ca == '\0') return true;
  }
}

void osm_ostr_obj_release(void* p) {
  osm_ostr_t* s = static_cast<osm_ostr_t*>(p);
  // Read out first, since the record is gone by the time the zone is released.
  osm_zone_t* zone = s->zone;
  osm_mem_release(s->text);
  osm_mem_release(s);
  osm_obj_release(zone, "dflt-user", "--", __LINE__);
}

void osm_ostr_release(osm_ostr_t* s) { osm_obj_release(s, "dflt-user", "--", __LINE__); }

bool osm_ostr_retain(osm_ostr_t* s) { return osm_obj_retain(s, "dflt-user", "--", __LINE__); }

size_t osm_ostr_set(osm_ostr_t* s, const char* text) {
  if (!s || !text) {
    OSM_LOG_ASSERT("invalid param. ostr=%p string=%p", static_cast<void*>(s), static_cast<const void*>(text));
    return 0;
  }
  size_t len = strlen(text);
  if (!s->text) {
    s->text = static_cast<char*>(osm_mem_calloc(s->zone, 1, 1, len + 1));
    if (!s->text) return 0;
  } else if (osm_mem_get_size(s->text) < len + 1) {
    // A text inside this buffer always fits it, so only outside texts get here.
    void* p = s->text;
    if (!osm_mem_realloc(&p, len + 1)) return 0;
    s->text = static_cast<char*>(p);
  }
  // text may be a part of this same buffer, such as its own tail, so the ranges can overlap.
  memmove(s->text, text, len);
  s->text[len] = '\0';
  return len;
}

size_t osm_ostr_trim(osm_ostr_t* s) {
  if (!s) {
    OSM_LOG_ASSERT("ostr is null");
    return 0;
  }
  if (!s->text) return 0;
  size_t len = strlen(s->text);
  while (len > 0 && ostr_is_space(s->text[len - 1])) s->text[--len] = '\0';
  size_t start = 0;
  while (start < len && ostr_is_space(s->text[start])) ++start;
  // The extra byte carries the terminator along. Example: "  ab " is cut to length 4, start is 2,
  // 3 bytes move and 2 is returned.
  if (start > 0) memmove(s->text, s->text + start, len - start + 1);
  return len - start;
}
