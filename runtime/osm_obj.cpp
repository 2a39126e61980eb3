#include "runtime/osm_obj.h"

#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

// Every object made copies its label, so the copy is built in two words and
// stored whole (zeros behind the text): no library calls, and the label may
// be read from anywhere, the object's own label included.
static void obj_copy_label(osm_obj_t* o, const char* label) {
  static_assert(sizeof(o->label) == 16, "the label is two 8-byte words");
  uint64_t words[2] = {0, 0};
  if (label) {
    for (size_t n = 0; n < sizeof(o->label) - 1; ++n) {
      const uint64_t c = static_cast<unsigned char>(label[n]);
      if (c == 0) break;
      words[n / 8] |= c << (8 * (n % 8));
    }
  }
  if constexpr (std::endian::native != std::endian::little) {
    words[0] = __builtin_bswap64(words[0]);
    words[1] = __builtin_bswap64(words[1]);
  }
  memcpy(o->label, words, sizeof(words));
}

// The reference count and the count beside it as one 64-bit word: the
// reference count in the low half (little-endian), so that one atomic
// operation changes both. Every other access takes one half as its own
// 32-bit atomic, which x86-64 keeps coherent with the whole word.
static_assert(std::endian::native == std::endian::little, "the reference count is the word's low half");
static_assert(offsetof(osm_obj_t, aux_cnt) == offsetof(osm_obj_t, refcnt) + 4 && offsetof(osm_obj_t, refcnt) % 8 == 0,
              "the two counts make one aligned 64-bit word");

// The word is reached through a type that may alias the two counts; the
// GCC atomic built-ins take it as it is.
typedef uint64_t obj_counts_t __attribute__((may_alias));
static obj_counts_t* obj_counts(osm_obj_t* o) { return reinterpret_cast<obj_counts_t*>(&o->refcnt); }

// Adding this to the word adds `refs` to the low half and `aux` to the high
// one; the low half never crosses zero on a live object, so no carry or
// borrow reaches the high half.
static uint64_t counts_delta(int32_t refs, int32_t aux) {
  return static_cast<uint64_t>(int64_t{refs} + int64_t{aux} * (int64_t{1} << 32));
}

void osm_obj_init(void* obj, const char* label, osm_obj_destroy_fn destroy, void* destroy_arg) {
  osm_obj_t* o = static_cast<osm_obj_t*>(obj);
  obj_copy_label(o, label);
  __atomic_store_n(obj_counts(o), counts_delta(1, 0), __ATOMIC_RELAXED);
  o->destroy = destroy;
  o->destroy_arg = destroy_arg;
  o->parent = nullptr;
}

bool osm_obj_init_with_zone(void* obj, osm_zone_t* zone, const char* label, osm_obj_destroy_fn destroy,
                            void* destroy_arg) {
  if (zone && !osm_obj_retain(zone, label ? label : "", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return false;
  }
  osm_obj_init(obj, label, destroy, destroy_arg);
  static_cast<osm_obj_t*>(obj)->parent = zone ? &zone->obj : nullptr;
  return true;
}


void osm_obj_release(void* obj, const char* owner, const char* file, int line) {
  if (!obj) return;
  osm_obj_release_ptr(obj, obj, owner, file, line);
}

void osm_obj_release_default(void* obj) { osm_obj_release(obj, "dflt-user", "--", __LINE__); }

// What a release does once the count has been taken down: `now` is the new
// count; `func` names the releasing function in the assertion line.
static void obj_released(osm_obj_t* o, int32_t now, const char* func, const char* file, int line) {
  if (now == 0) {
    // The destroy function usually frees the object, so the parent is read first.
    osm_obj_t* parent = o->parent;
    if (o->destroy) o->destroy(o->destroy_arg);
    if (parent) osm_obj_release(parent, "dflt-user", "--", __LINE__);
    return;
  }
  if (now < 0) {
    osm_log_assert(func, __LINE__, "Negative ref-count(%p:%d), call by [%s:%d]", static_cast<void*>(o), now,
                   file ? file : "", line);
  }
}

void osm_obj_release_ptr(void* obj, void* /*ptr*/, const char* /*owner*/, const char* file, int line) {
  osm_obj_t* o = static_cast<osm_obj_t*>(obj);
  obj_released(o, std::atomic_ref<int32_t>(o->refcnt).fetch_sub(1, std::memory_order_acq_rel) - 1, __func__, file,
               line);
}

bool osm_obj_release_is_last(void* obj, const char* file, int line) {
  if (!obj) return false;
  osm_obj_t* o = static_cast<osm_obj_t*>(obj);
  const int32_t now = std::atomic_ref<int32_t>(o->refcnt).fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (now == 0) {
    assert(o->parent == nullptr && "a parent would never be released");
    return true;
  }
  obj_released(o, now, __func__, file, line);  // only the line of a negative count
  return false;
}

// The line a retain refused on a dying object writes, from the retaining
// function `func` at `at`; it names the caller's `file`:`line` when the
// retain was given one.
static void retain_refused(const char* func, int at, osm_obj_t* o, int32_t cnt, const char* file, int line) {
  if (osm_log_level.load(std::memory_order_relaxed) <= 3) return;
  if (file) {
    osm_log_print(OSM_LOG_INFO, "obj-warn", "--", func, at,
                  "obj(%p:%d):%s is already released or being released, call by [%s:%d]", static_cast<void*>(o), cnt,
                  o->label, file, line);
  } else {
    osm_log_print(OSM_LOG_INFO, "obj-warn", "--", func, at, "obj(%p:%d):%s is already released or being released",
                  static_cast<void*>(o), cnt, o->label);
  }
}

bool osm_obj_retain_aux(void* obj, int32_t aux_delta) {
  if (!obj) return false;
  osm_obj_t* o = static_cast<osm_obj_t*>(obj);
  obj_counts_t* word = obj_counts(o);
  const uint64_t delta = counts_delta(1, aux_delta);
  // As osm_obj_retain_ptr: only a live count may grow.
  uint64_t cur = __atomic_load_n(word, __ATOMIC_RELAXED);
  while (static_cast<int32_t>(static_cast<uint32_t>(cur)) > 0) {
    if (__atomic_compare_exchange_n(word, &cur, cur + delta, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) return true;
  }
  retain_refused(__func__, __LINE__, o, static_cast<int32_t>(static_cast<uint32_t>(cur)), nullptr, 0);
  return false;
}

void osm_obj_release_aux(void* obj, int32_t aux_delta) {
  if (!obj) return;
  osm_obj_t* o = static_cast<osm_obj_t*>(obj);
  const uint64_t before = __atomic_fetch_add(obj_counts(o), counts_delta(-1, aux_delta), __ATOMIC_ACQ_REL);
  obj_released(o, static_cast<int32_t>(static_cast<uint32_t>(before)) - 1, __func__, "--", __LINE__);
}

int32_t osm_obj_get_aux(const void* obj) {
  if (!obj) return 0;
  auto* o = static_cast<osm_obj_t*>(const_cast<void*>(obj));
  return std::atomic_ref<int32_t>(o->aux_cnt).load(std::memory_order_acquire);
}

int32_t osm_obj_get_refcnt(const void* obj) {
  if (!obj) return 0;
  auto* o = static_cast<osm_obj_t*>(const_cast<void*>(obj));
  return std::atomic_ref<int32_t>(o->refcnt).load(std::memory_order_acquire);
}

bool osm_obj_retain(void* obj, const char* owner, const char* file, int line) {
  if (!obj) return false;
  return osm_obj_retain_ptr(obj, obj, owner, file, line);
}

bool osm_obj_retain_default(void* obj) { return osm_obj_retain(obj, "dflt-user", "--", __LINE__); }

bool osm_obj_retain_ptr(void* obj, void* /*ptr*/, const char* /*owner*/, const char* file, int line) {
  osm_obj_t* o = static_cast<osm_obj_t*>(obj);
  std::atomic_ref<int32_t> cnt(o->refcnt);
  // Only a live count (above 0) may grow: a retain racing the last release
  // fails cleanly and never brings a dying object back.
  int32_t cur = cnt.load(std::memory_order_relaxed);
  while (cur > 0) {
    if (cnt.compare_exchange_weak(cur, cur + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
  }
  retain_refused(__func__, __LINE__, o, cur, file ? file : "", line);
  return false;
}
