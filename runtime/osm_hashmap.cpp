#include "runtime/osm_hashmap.h"

#include <cstring>

#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"

constexpr char kTag[] = "HMAP";

namespace {

constexpr int kDefaultExponent = 8;
constexpr int kLargestExponent = 31;
// Larger tables would be multi-gigabyte bucket arrays; they are refused.
constexpr int kMaxExponent = 24;

struct hm_entry {
  uint8_t* key;   // block in the map's zone holding a copy of the key
  uint64_t keylen;
  int32_t kind;
  union {
    void* obj;
    int64_t val;
  } u;
  osm_list_t link;  // in its bucket, owner = this entry
};

}  // namespace

// Multiply-by-33 hash from 0 (not 5381), modulo 2^32.
static uint32_t hm_hash(const void* key, size_t keylen) {
  const uint8_t* p = static_cast<const uint8_t*>(key);
  uint32_t h = 0;
  for (size_t i = 0; i < keylen; ++i) h = h * 33u + p[i];
  return h;
}

static hm_entry* _osm_hashmap_find(osm_hashmap_t* hm, const void* key, size_t keylen, osm_list_t** bucket) {
  osm_list_t* b = &hm->buckets[hm_hash(key, keylen) & hm->mask];
  if (bucket) *bucket = b;
  for (osm_list_t* n = b->next; n != b; n = n->next) {
    hm_entry* e = static_cast<hm_entry*>(n->owner);
    if (e->keylen == keylen && (keylen == 0 || memcmp(e->key, key, keylen) == 0)) return e;
  }
  return nullptr;
}

static void hm_entry_free(osm_hashmap_t* hm, hm_entry* e) {
  osm_list_unlink(&e->link);
  hm->count--;
  void* obj = e->kind == OSM_HASHMAP_ENTRY_OBJ ? e->u.obj : nullptr;
  osm_mem_release(e->key);
  osm_mem_release(e);
  osm_obj_release(obj, "dflt-user", "--", __LINE__);
}

// Finds or makes the entry of a key; null when a new entry cannot be allocated.
static hm_entry* hm_entry_get(osm_hashmap_t* hm, const void* key, size_t keylen) {
  osm_list_t* bucket;
  if (hm_entry* e = _osm_hashmap_find(hm, key, keylen, &bucket)) return e;
  hm_entry* e = static_cast<hm_entry*>(osm_mem_calloc(hm->zone, 8, 1, sizeof(hm_entry)));
  if (!e) return nullptr;
  e->key = static_cast<uint8_t*>(osm_mem_malloc(hm->zone, 1, keylen));
  if (!e->key) {
    osm_mem_release(e);
    return nullptr;
  }
  if (keylen) memcpy(e->key, key, keylen);
  e->keylen = keylen;
  e->kind = 0;
  e->link.owner = e;
  osm_list_insert_before(bucket, &e->link);
  hm->count++;
  return e;
}

static void hm_log_type_mismatch(const char* func, const void* key, size_t keylen, int32_t kind) {
  if (osm_log_level.load(std::memory_order_relaxed) <= 2) return;
  char dump[512];
  osm_hexdump(dump, sizeof(dump), key, keylen);
  // The dump's last line break would only end the line early; a longer
  // key's inner breaks are escaped with the rest of the argument.
  const size_t n = strlen(dump);
  if (n && dump[n - 1] == '\n') dump[n - 1] = '\0';
  osm_log_print(OSM_LOG_MIN, kTag, "--", func, __LINE__, "Requested key(%s) type was %d. get fail", dump,
                kind);
}

static bool hm_key_ok(const void* key, size_t keylen) { return key || keylen == 0; }

void osm_hashmap_clear(osm_hashmap_t* hm) {
  if (!hm) {
    OSM_LOG_ASSERT("hm is null");
    return;
  }
  for (uint64_t i = 0; i < hm->nbuckets; ++i) {
    osm_list_t* b = &hm->buckets[i];
    while (b->next != b) hm_entry_free(hm, static_cast<hm_entry*>(b->next->owner));
  }
}

void osm_hashmap_foreach_obj(osm_hashmap_t* hm, osm_hashmap_obj_fn fn, void* ctx) {
  if (!hm || !fn) {
    OSM_LOG_ASSERT("invalid param");
    return;
  }
  for (uint64_t i = 0; i < hm->nbuckets; ++i) {
    osm_list_t* b = &hm->buckets[i];
    for (osm_list_t* n = b->next; n != b; n = n->next) {
      hm_entry* e = static_cast<hm_entry*>(n->owner);
      if (e->kind == OSM_HASHMAP_ENTRY_OBJ) fn(ctx, e->key, e->keylen, e->u.obj);
    }
  }
}

void osm_hashmap_foreach_val(osm_hashmap_t* hm, osm_hashmap_val_fn fn, void* ctx) {
  if (!hm || !fn) {
    OSM_LOG_ASSERT("invalid param");
    return;
  }
  for (uint64_t i = 0; i < hm->nbuckets; ++i) {
    osm_list_t* b = &hm->buckets[i];
    for (osm_list_t* n = b->next; n != b; n = n->next) {
      hm_entry* e = static_cast<hm_entry*>(n->owner);
      if (e->kind == OSM_HASHMAP_ENTRY_VAL) fn(ctx, e->key, e->keylen, e->u.val);
    }
  }
}

osm_hashmap_t* osm_hashmap_create(const char* name, int exponent) {
  return osm_hashmap_create_with_zone(nullptr, name, exponent);
}

osm_hashmap_t* osm_hashmap_create_with_zone(osm_zone_t* zone, const char* name, int exponent) {
  if (zone && !osm_obj_retain(zone, "HMAP", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  if (exponent <= 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "exponent_two_of_table_size is ZERO. set this default value(%d)", kDefaultExponent);
    exponent = kDefaultExponent;
  } else if (exponent > kMaxExponent) {
    OSM_LOG(OSM_LOG_INFO, kTag, "exponent_two_of_table_size is too large(%d). set this default value(%d)", exponent,
            kLargestExponent);
    osm_obj_release(zone, "HMAP", "--", __LINE__);
    return nullptr;
  }
  osm_hashmap_t* hm = static_cast<osm_hashmap_t*>(osm_mem_calloc(zone, 8, 1, sizeof(osm_hashmap_t)));
  if (!hm) {
    osm_obj_release(zone, "HMAP", "--", __LINE__);
    return nullptr;
  }
  osm_obj_init(hm, name ? name : "", osm_hashmap_obj_release, hm);
  hm->zone = zone;
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed(%s:%p) zone(%s)", name ? name : "", static_cast<void*>(hm),
          osm_zone_get_label(zone));
  hm->nbuckets = 1ull << exponent;
  hm->buckets = static_cast<osm_list_t*>(osm_mem_malloc(zone, 8, sizeof(osm_list_t) * hm->nbuckets));
  if (!hm->buckets) {
    osm_mem_release(hm);
    osm_obj_release(zone, "HMAP", "--", __LINE__);
    return nullptr;
  }
  for (uint64_t i = 0; i < hm->nbuckets; ++i) osm_list_init(&hm->buckets[i], nullptr);
  hm->mask = hm->nbuckets - 1;
  hm->count = 0;
  return hm;
}

bool osm_hashmap_get_objpt(osm_hashmap_t* hm, const void* key, size_t keylen, void** out) {
  if (!hm) {
    OSM_LOG_ASSERT("hm is null");
    return false;
  }
  if (!hm_key_ok(key, keylen) || !out) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  hm_entry* e = _osm_hashmap_find(hm, key, keylen, nullptr);
  if (!e) return false;
  if (e->kind != OSM_HASHMAP_ENTRY_OBJ) {
    hm_log_type_mismatch(__func__, key, keylen, e->kind);
    return false;
  }
  *out = e->u.obj;
  return true;
}

bool osm_hashmap_get_value(osm_hashmap_t* hm, const void* key, size_t keylen, int64_t* out) {
  if (!hm) {
    OSM_LOG_ASSERT("hm is null");
    return false;
  }
  if (!hm_key_ok(key, keylen) || !out) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  hm_entry* e = _osm_hashmap_find(hm, key, keylen, nullptr);
  if (!e) return false;
  if (e->kind != OSM_HASHMAP_ENTRY_VAL) {
    hm_log_type_mismatch(__func__, key, keylen, e->kind);
    return false;
  }
  *out = e->u.val;
  return true;
}


void osm_hashmap_obj_release(void* p) {
  osm_hashmap_t* hm = static_cast<osm_hashmap_t*>(p);
  for (uint64_t i = 0; i < hm->nbuckets; ++i) {
    osm_list_t* b = &hm->buckets[i];
    while (b->next != b) hm_entry_free(hm, static_cast<hm_entry*>(b->next->owner));
  }
  osm_zone_t* zone = hm->zone;
  osm_mem_release(hm->buckets);
  osm_mem_release(hm);
  osm_obj_release(zone, "HMAP", "--", __LINE__);
}

void osm_hashmap_release(osm_hashmap_t* hm) { osm_obj_release(hm, "dflt-user", "--", __LINE__); }

bool osm_hashmap_remove(osm_hashmap_t* hm, const void* key, size_t keylen) {
  if (!hm) {
    OSM_LOG_ASSERT("hm is null");
    return false;
  }
  if (!hm_key_ok(key, keylen)) return false;
  hm_entry* e = _osm_hashmap_find(hm, key, keylen, nullptr);
  if (!e) return false;
  hm_entry_free(hm, e);
  return true;
}

bool osm_hashmap_retain(osm_hashmap_t* hm) { return osm_obj_retain(hm, "dflt-user", "--", __LINE__); }

void osm_hashmap_set_objpt(osm_hashmap_t* hm, const void* key, size_t keylen, void* obj) {
  if (!hm) {
    OSM_LOG_ASSERT("hm is null");
    return;
  }
  if (!hm_key_ok(key, keylen)) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  if (!osm_obj_retain(obj, "dflt-user", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot set obj(%p) in hashmap, already released", obj);
    return;
  }
  hm_entry* e = hm_entry_get(hm, key, keylen);
  if (!e) {
    osm_obj_release(obj, "dflt-user", "--", __LINE__);
    return;
  }
  void* old = e->kind == OSM_HASHMAP_ENTRY_OBJ ? e->u.obj : nullptr;
  e->kind = OSM_HASHMAP_ENTRY_OBJ;
  e->u.obj = obj;
  osm_obj_release(old, "dflt-user", "--", __LINE__);
}

void osm_hashmap_set_value(osm_hashmap_t* hm, const void* key, size_t keylen, int64_t value) {
  if (!hm) {
    OSM_LOG_ASSERT("hm is null");
    return;
  }
  if (!hm_key_ok(key, keylen)) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  hm_entry* e = hm_entry_get(hm, key, keylen);
  if (!e) return;
  void* old = e->kind == OSM_HASHMAP_ENTRY_OBJ ? e->u.obj : nullptr;
  e->kind = OSM_HASHMAP_ENTRY_VAL;
  e->u.val = value;
  osm_obj_release(old, "dflt-user", "--", __LINE__);
}
