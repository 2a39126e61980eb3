/*
 * Wraps a libdispatch semaphore in a record that carries its label in the same allocation. Signal,
 * wait and destroy all go through that record, so it must outlive every call using it.
 */
#include "runtime/osm_semaphore.h"

#include <dispatch/dispatch.h>

#include <cerrno>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

constexpr char kTag[] = "SEMA";

struct osm_semaphore {
  dispatch_semaphore_t sem;
  char label[1];  // allocated with room for the whole label
};

osm_semaphore_t* osm_semaphore_create(const char* label, long value) {
  if (!label) label = "";
  size_t n = strlen(label);
  // The array's declared byte is not counted in the offset, so n + 1 covers the text and its
  // terminator: "abc" adds 4 bytes.
  osm_semaphore_t* s =
      static_cast<osm_semaphore_t*>(osm_mem_malloc(nullptr, 8, offsetof(osm_semaphore, label) + n + 1));
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "memory allocation failed, could not create semaphore.");
    return nullptr;
  }
  s->sem = dispatch_semaphore_create(static_cast<intptr_t>(value));
  // libdispatch returns null for a negative initial value, hence the fixed EINVAL.
  if (!s->sem) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "semaphore creation failed. (errno=%d)", EINVAL);
    osm_mem_release(s);
    return nullptr;
  }
  memcpy(s->label, label, n + 1);
  return s;
}

void osm_semaphore_destroy(osm_semaphore_t* s) {
  if (!s) return;
  dispatch_release(s->sem);
  osm_mem_release(s);
}

void osm_semaphore_signal(osm_semaphore_t* s) {
  if (!s) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  dispatch_semaphore_signal(s->sem);
}

void osm_semaphore_wait(osm_semaphore_t* s) {
  if (!s) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  dispatch_semaphore_wait(s->sem, DISPATCH_TIME_FOREVER);
}
