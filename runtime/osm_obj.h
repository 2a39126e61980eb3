// Runtime objects: every object of the library begins with osm_obj_t and lives
// while its atomic reference count is above 0. The release that reaches 0 runs
// the destroy function once, on the releasing thread, then releases the parent
// (normally the zone the object was created in).
#pragma once

#include <cstdint>

typedef void (*osm_obj_destroy_fn)(void* arg);

typedef struct osm_obj {
  char label[16];              // cut to 15 characters, always terminated
  int32_t refcnt;              // changed only through atomic read-modify-write
  osm_obj_destroy_fn destroy;  // may be null
  void* destroy_arg;           // normally the object itself
  struct osm_obj* parent;      // released after destroy, may be null
} osm_obj_t;

struct osm_zone;

// Initialises the header of an object the caller allocated. With a zone, the
// zone is retained (owner = label) and becomes the parent; a dead zone gives
// false and leaves the object untouched.
bool osm_obj_init_with_zone(void* obj, struct osm_zone* zone, const char* label, osm_obj_destroy_fn destroy,
                            void* destroy_arg);

// Fills label, count 1, destroy function and argument, no parent.
void osm_obj_init(void* obj, const char* label, osm_obj_destroy_fn destroy, void* destroy_arg);

// `ptr` is a second copy of the object pointer kept for the call form; it is not read.
bool osm_obj_retain_ptr(void* obj, void* ptr, const char* owner, const char* file, int line);
void osm_obj_release_ptr(void* obj, void* ptr, const char* owner, const char* file, int line);

// Null-tolerant forms: a null object gives false / is ignored.
bool osm_obj_retain(void* obj, const char* owner, const char* file, int line);
void osm_obj_release(void* obj, const char* owner, const char* file, int line);

// Owner "dflt-user", file "--".
bool osm_obj_retain_default(void* obj);
void osm_obj_release_default(void* obj);
