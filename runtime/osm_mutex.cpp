#include "runtime/osm_mutex.h"

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mutex_int.h"

constexpr char kTag[] = "MUTEX";

osm_mutex_t* _osm_mutex_create_with_attr(const char* label, const void* /*attr*/, void* /*spare*/) {
  osm_mutex_t* m = static_cast<osm_mutex_t*>(osm_mem_malloc(nullptr, 8, sizeof(osm_mutex_t)));
  if (!m) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "memory allocation failed, could not create mutex.");
    return nullptr;
  }
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m->lock, &a);
  pthread_mutexattr_destroy(&a);
  osm_obj_init(m, (label && *label) ? label : "_nolabel", osm_mutex_obj_release, m);
  return m;
}

osm_mutex_t* osm_mutex_create(const char* label, const void* attr) {
  return _osm_mutex_create_with_attr(label, attr, nullptr);
}

void osm_mutex_lock(osm_mutex_t* m) {
  if (!m) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  pthread_mutex_lock(&m->lock);
}

void osm_mutex_obj_release(void* p) {
  osm_mutex_t* m = static_cast<osm_mutex_t*>(p);
  pthread_mutex_destroy(&m->lock);
  osm_mem_release(m);
}

void osm_mutex_release(osm_mutex_t* m) { osm_obj_release(m, "dflt-user", "--", __LINE__); }

bool osm_mutex_retain(osm_mutex_t* m) { return osm_obj_retain(m, "dflt-user", "--", __LINE__); }

void osm_mutex_unlock(osm_mutex_t* m) {
  if (!m) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  pthread_mutex_unlock(&m->lock);
}
