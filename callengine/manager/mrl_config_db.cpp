#include "callengine/manager/mrl_config_db.h"

#include <algorithm>
#include <cstring>

#include "callengine/manager/mrl_config_list.h"
#include "runtime/osm_log.h"
#include "runtime/osm_str.h"

namespace {

constexpr const char* kTag = "mCONFIG_DB";
constexpr const char* kBoolPrefix = "boolconfig";
constexpr const char* kIntPrefix = "intconfig";
constexpr size_t kKeySize = 64;
constexpr size_t kIntSize = 8;

// "<prefix>::<index>" in `buf`, passed without its terminator.
struct entry_key {
  char buf[kKeySize];
  osm_db_key_t key;
};

void make_key(entry_key* k, const char* prefix, int32_t index) {
  const int n = osm_snprintf(k->buf, sizeof(k->buf), "%s::%d", prefix, index);
  const size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), strlen(k->buf));
  k->key = {reinterpret_cast<const uint8_t*>(k->buf), len};
}

void put_le64(uint8_t (&out)[kIntSize], int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  for (size_t i = 0; i < kIntSize; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t get_le64(const uint8_t* in) {
  uint64_t v = 0;
  for (size_t i = 0; i < kIntSize; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return static_cast<int64_t>(v);
}

// Reads the entry into `out` when it holds exactly `size` bytes.
bool load_exact(osm_db_t* db, const entry_key& k, uint8_t* out, size_t size) {
  uint8_t value[kIntSize + 1];  // one byte more: a longer value shows as longer
  const ssize_t n = osm_db_get(db, k.key, value, sizeof(value));
  if (n != static_cast<ssize_t>(size)) return false;
  memcpy(out, value, size);
  return true;
}

void mrl_config_db_destroy(void* arg) {
  auto* cdb = static_cast<mrl_config_db_t*>(arg);
  osm_zone_t* zone = cdb->zone;
  osm_db_release(cdb->db);
  osm_mem_release(cdb);
  osm_obj_release(zone, "dflt-user", "--", __LINE__);
}

}  // namespace

mrl_config_db_t* mrl_config_db_create(osm_zone_t* zone, osm_db_t* db) {
  if (!db) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create config-db, db is null");
    return nullptr;
  }
  if (zone && !osm_obj_retain(zone, kTag, "--", __LINE__)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create config-db, zone retain failed");
    return nullptr;
  }
  if (!osm_db_retain(db)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create config-db, db retain failed");
    osm_obj_release(zone, "dflt-user", "--", __LINE__);
    return nullptr;
  }
  auto* cdb = static_cast<mrl_config_db_t*>(osm_mem_calloc(zone, 8, 1, sizeof(mrl_config_db_t)));
  if (!cdb) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create config-db, memory is short");
    osm_db_release(db);
    osm_obj_release(zone, "dflt-user", "--", __LINE__);
    return nullptr;
  }
  osm_obj_init(&cdb->obj, "cfg-db", mrl_config_db_destroy, cdb);
  cdb->zone = zone;
  cdb->db = db;
  return cdb;
}

void mrl_config_db_release(mrl_config_db_t* cdb) { osm_obj_release(cdb, "dflt-user", "--", __LINE__); }

bool mrl_config_db_load_bool(mrl_config_db_t* cdb, int32_t index, uint8_t* out) {
  if (!cdb || !out) {
    OSM_LOG_ASSERT("config-db(%p) out(%p)", static_cast<void*>(cdb), static_cast<void*>(out));
    return false;
  }
  if (!cdb->db) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot load bool config(%s) from DB. no DB", mrl_config_common_label(index));
    return false;
  }
  entry_key k;
  make_key(&k, kBoolPrefix, index);
  return load_exact(cdb->db, k, out, 1);
}

bool mrl_config_db_load_int(mrl_config_db_t* cdb, int32_t index, int64_t* out) {
  if (!cdb || !out) {
    OSM_LOG_ASSERT("config-db(%p) out(%p)", static_cast<void*>(cdb), static_cast<void*>(out));
    return false;
  }
  if (!cdb->db) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot load int config(%s) from DB. no DB", mrl_config_common_label(index));
    return false;
  }
  entry_key k;
  make_key(&k, kIntPrefix, index);
  uint8_t value[kIntSize];
  if (!load_exact(cdb->db, k, value, kIntSize)) return false;
  *out = get_le64(value);
  return true;
}

void mrl_config_db_store_bool(mrl_config_db_t* cdb, mrl_config_t* config, int32_t index, bool remove) {
  if (!cdb) {
    OSM_LOG_ASSERT("config-db is null");
    return;
  }
  const char* label = mrl_config_common_label(index);
  if (!cdb->db) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot store boolean config(%s) into DB. no DB", label);
    return;
  }
  entry_key k;
  make_key(&k, kBoolPrefix, index);
  uint8_t value = 0;
  if (mrl_config_get_bool_config(config, index, &value)) {
    const uint8_t byte = value ? 1 : 0;
    if (!osm_db_set(cdb->db, k.key, &byte, 1)) OSM_LOG(OSM_LOG_MAJ, kTag, "storing config %s failed", label);
  } else if (remove) {
    osm_db_remove(cdb->db, k.key);
    OSM_LOG(OSM_LOG_INFO, kTag, "config %s is removed from DB, config cannot be obtained", label);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "cannot store config %s, config cannot be oobtained", label);
  }
}

void mrl_config_db_store_int(mrl_config_db_t* cdb, mrl_config_t* config, int32_t index, bool remove) {
  if (!cdb) {
    OSM_LOG_ASSERT("config-db is null");
    return;
  }
  const char* label = mrl_config_common_label(index);
  if (!cdb->db) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot store integer config(%s) into DB. no DB", label);
    return;
  }
  entry_key k;
  make_key(&k, kIntPrefix, index);
  int64_t value = 0;
  if (mrl_config_get_int_config(config, index, &value)) {
    uint8_t bytes[kIntSize];
    put_le64(bytes, value);
    if (!osm_db_set(cdb->db, k.key, bytes, kIntSize)) OSM_LOG(OSM_LOG_MAJ, kTag, "storing config %s failed", label);
  } else if (remove) {
    osm_db_remove(cdb->db, k.key);
    OSM_LOG(OSM_LOG_INFO, kTag, "config %s is removed from DB, config cannot be obtained", label);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "cannot store config %s, config cannot be obtained", label);
  }
}
