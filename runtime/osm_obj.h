// Runtime objects: every object of the library begins with osm_obj_t and lives
// while its atomic reference count is above 0. The release that reaches 0 runs
// the destroy function once, on the releasing thread, then releases the parent
// (normally the zone the object was created in).
#pragma once

#include <cstdint>
#include <type_traits>

typedef void (*osm_obj_destroy_fn)(void* arg);

typedef struct osm_obj {
  char label[16];              // cut to 15 characters, always terminated
  int32_t refcnt;              // changed only through atomic read-modify-write
  int32_t aux_cnt;             // a count of the object's type, 0 after init; see osm_obj_retain_aux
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

// Releases one reference and leaves the end to the caller: true when it was
// the last one, and the caller then finishes the object itself (neither the
// destroy function nor a parent is used; the object must have none). For a
// type whose objects always end through one function, which saves the
// indirect call on each last release. A null object gives false; a count
// taken below 0 gets osm_obj_release's assertion line, naming file:line.
bool osm_obj_release_is_last(void* obj, const char* file, int line);

// The current count, read with acquire ordering; 0 for null. Only for log
// lines and tests: a count another thread may change at any moment decides
// nothing.
int32_t osm_obj_get_refcnt(const void* obj);

// The count beside the reference count, for the object's own type (a zone's
// live members, say): osm_obj_retain_aux and osm_obj_release_aux change it
// together with the reference count in one atomic read-modify-write, which
// saves a second one on paths that pay for each. The retain fails, changing
// nothing, on an object already being released; the release runs destroy as
// osm_obj_release does. The getter reads it with acquire ordering (0 for null).
bool osm_obj_retain_aux(void* obj, int32_t aux_delta);
void osm_obj_release_aux(void* obj, int32_t aux_delta);
int32_t osm_obj_get_aux(const void* obj);

// One reference on a runtime object, held for a scope: released on scope
// exit (or by release()) with the owner label, file and line it was taken
// with. Move-only; an empty holder (null object, failed retain, moved from)
// releases nothing.
template <typename T>
class osm_obj_ref {
 public:
  osm_obj_ref() = default;

  // Retains obj; a null or dead object gives an empty holder.
  static osm_obj_ref take(T* obj, const char* owner, const char* file, int line) {
    if (!osm_obj_retain(obj, owner, file, line)) return osm_obj_ref();
    return osm_obj_ref(obj, owner, file, line);
  }
  // Takes over a reference the caller already owns (no retain).
  static osm_obj_ref adopt(T* obj, const char* owner, const char* file, int line) {
    return osm_obj_ref(obj, owner, file, line);
  }

  osm_obj_ref(osm_obj_ref&& other) noexcept
      : obj_(other.obj_), owner_(other.owner_), file_(other.file_), line_(other.line_) {
    other.obj_ = nullptr;
  }
  osm_obj_ref& operator=(osm_obj_ref&& other) noexcept {
    if (this != &other) {
      release();
      obj_ = other.obj_;
      owner_ = other.owner_;
      file_ = other.file_;
      line_ = other.line_;
      other.obj_ = nullptr;
    }
    return *this;
  }
  osm_obj_ref(const osm_obj_ref&) = delete;
  osm_obj_ref& operator=(const osm_obj_ref&) = delete;
  ~osm_obj_ref() { release(); }

  T* get() const { return obj_; }
  T* operator->() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

  // Releases the reference now; the holder is empty afterwards.
  void release() {
    if (!obj_) return;
    T* obj = obj_;
    obj_ = nullptr;
    osm_obj_release(obj, owner_, file_, line_);
  }
  // Hands the reference to the caller, who releases it later; the holder is
  // empty afterwards.
  T* detach() {
    T* obj = obj_;
    obj_ = nullptr;
    return obj;
  }

 private:
  osm_obj_ref(T* obj, const char* owner, const char* file, int line)
      : obj_(obj), owner_(owner), file_(file), line_(line) {}

  T* obj_ = nullptr;
  const char* owner_ = nullptr;
  const char* file_ = nullptr;
  int line_ = 0;
};

// One reference held by a record member, ended through the type's own release
// function `Release` (so the owner label it releases with, and any step of its
// own, stay the type's). Reads as the plain pointer; adopt() sets it, release()
// ends it early, the record's destructor ends what is left. The all-zero
// representation is the empty holder, but a record holding one must still be
// constructed (placement new over its block) and destroyed (std::destroy_at in
// its finaliser). Where the order of two releases matters the finaliser calls
// release() in that order: member destruction order decides nothing.
template <typename T, void (*Release)(T*)>
class osm_obj_member {
 public:
  osm_obj_member() = default;
  osm_obj_member(const osm_obj_member&) = delete;
  osm_obj_member& operator=(const osm_obj_member&) = delete;
  ~osm_obj_member() { release(); }

  operator T*() const { return obj_; }
  T* get() const { return obj_; }
  T* operator->() const { return obj_; }

  // Takes over a reference the caller owns (null leaves the holder empty);
  // the reference held before is released after the new one is in place.
  // True when the holder now holds one.
  bool adopt(T* obj) {
    T* old = obj_;
    obj_ = obj;
    if (old) Release(old);
    return obj_ != nullptr;
  }
  // Releases the reference now; the holder is empty afterwards.
  void release() {
    T* obj = obj_;
    obj_ = nullptr;
    if (obj) Release(obj);
  }
  // Hands the reference to the caller; the holder is empty afterwards.
  T* detach() {
    T* obj = obj_;
    obj_ = nullptr;
    return obj;
  }

 private:
  T* obj_ = nullptr;
};

// Declares holder `name` with a reference taken on `obj` for `owner`, tagged
// with the caller's file and line; test it before use: a dead object gives
// an empty holder.
#define OSM_OBJ_HOLD(name, obj, owner) \
  auto name = osm_obj_ref<std::remove_pointer_t<decltype(obj)>>::take((obj), (owner), __FILE__, __LINE__)
