/*
 * Holds a fixed list of seven media profiles and looks them up by name or number. The first
 * hld_pmap_get_table call copies the list into a table with its own zone and a name index, and the
 * field getters search through that index. The conversions between name and number read the
 * constant list directly, so they work even when the table could not be built.
 */
#include "signalling/halden/hld_pmap.h"

#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"
#include "signalling/halden/hld_pmap_int.h"

namespace {

// Position i holds profile number i + 1.
constexpr hld_pmap_profile_t kProfiles[HLD_PMAP_PROFILE_COUNT] = {
    {"normal-audio", "tqa2", 48000, 1, 32, 0, 0},
    {"normal-video", "rvk3", 90000, 0, 1600, 20, 3},
    {"avc-video", "avc", 90000, 0, 1600, 20, 3},
    {"rvk3-svc-sw-video", "rvk3svcsw", 90000, 0, 1600, 20, 3},
    {"rvk3-svc-hw-video", "rvk3svchw", 90000, 0, 1600, 20, 3},
    {"data", "data", 1000, 0, 1500, 50, 0},
    {"svc-video", "svc", 90000, 0, 1600, 20, 3},
};

constexpr const char* kUndefinedName = "UNDEFINE";

osm_once_t g_once;
hld_pmap_table_t* g_table;  // written once inside g_once, read-only afterwards

// The zone pointer is read out first because the table lives in that zone and is gone after
// osm_mem_release. The zone reference goes last, after the things allocated from it.
void pmap_destroy(void* arg) {
  auto* t = static_cast<hld_pmap_table_t*>(arg);
  osm_zone_t* zone = t->zone;
  osm_hashmap_release(t->index);
  osm_mem_release(t);
  osm_obj_release(zone, "PMAP", "--", __LINE__);
}

void pmap_log_table(const hld_pmap_table_t* t, const char* func) {
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, "PMAP");
  osm_log_msg_add(&msg, "PMAP TABLE Count = %zu", t->count);
  for (size_t i = 0; i < t->count; ++i) {
    const hld_pmap_profile_t& p = t->profiles[i];
    osm_log_msg_add(&msg, "%s", "");
    osm_log_msg_add(&msg, "Profile name: %s", p.name);
    osm_log_msg_add(&msg, "Codec name: %s", p.codec);
    osm_log_msg_add(&msg, "Clock rate: %d", p.clock_rate);
    osm_log_msg_add(&msg, "Channel count: %d", p.channels);
    osm_log_msg_add(&msg, "Default initial receiving target bitrate(kbps): %d", p.dflt_rx_kbps);
    osm_log_msg_add(&msg, "Default capability for receiving fps: %d", p.dflt_rx_fps);
    osm_log_msg_add(&msg, "Default capability for receiving frame resolution class id: %d", p.dflt_rx_vres);
  }
  osm_log_msg_add(&msg, "%s", "");
  osm_log_msg_end(&msg, "--", func, __LINE__);
}

// The profile of a name through the table's index; null when unknown.
const hld_pmap_profile_t* pmap_find(hld_pmap_table_t* t, const char* name) {
  if (t == nullptr || name == nullptr) return nullptr;
  int64_t pos = -1;
  // The key is the name's bytes without the terminator, measured as in _hld_pmap_create; both
  // places must keep the same rule or lookups miss.
  if (!osm_hashmap_get_value(t->index, name, strlen(name), &pos)) return nullptr;
  if (pos < 0 || static_cast<size_t>(pos) >= t->count) return nullptr;
  return &t->profiles[pos];
}

}  // namespace

// Builds the table; runs once under g_once.
static void _hld_pmap_create(void*) {
  osm_zone_t* zone = osm_zone_create("PMAP");
  if (zone == nullptr) {
    OSM_LOG_ASSERT("pmap malloc fail");
    return;
  }
  auto* t = static_cast<hld_pmap_table_t*>(osm_mem_calloc(zone, 8, 1, sizeof(hld_pmap_table_t)));
  if (t == nullptr) {
    OSM_LOG_ASSERT("pmap malloc fail");
    osm_obj_release(zone, "PMAP", "--", __LINE__);
    return;
  }
  // The table holds the zone's creation reference and gives it back in pmap_destroy.
  osm_obj_init(t, "pmap", pmap_destroy, t);
  t->zone = zone;
  // Copies the name and codec pointers, not their text; they refer to string literals and so stay
  // valid.
  memcpy(t->profiles, kProfiles, sizeof kProfiles);
  t->count = HLD_PMAP_PROFILE_COUNT;
  t->index = osm_hashmap_create_with_zone(zone, "pmap", 2);
  if (t->index == nullptr) {
    OSM_LOG_ASSERT("creation fail : hashmap for pmap");
    // Once osm_obj_init has run, cleanup goes through the object and pmap_destroy, which also
    // gives back the zone. Releasing the zone here too would give it back twice.
    osm_obj_release_default(t);
    return;
  }
  for (size_t i = 0; i < t->count; ++i) {
    osm_hashmap_set_value(t->index, t->profiles[i].name, strlen(t->profiles[i].name), static_cast<int64_t>(i));
  }
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) pmap_log_table(t, __func__);
  // Set as the last step, so a failed build leaves it null. The guard runs this function once, so
  // there is no second try.
  g_table = t;
}

int32_t hld_pmap_get_channel_count(hld_pmap_table_t* table, const char* name) {
  const hld_pmap_profile_t* p = pmap_find(table, name);
  // 0 can also be a real value: the video profiles and "data" have 0 channels.
  return p ? p->channels : 0;
}

int32_t hld_pmap_get_clock_rate(hld_pmap_table_t* table, const char* name) {
  const hld_pmap_profile_t* p = pmap_find(table, name);
  return p ? p->clock_rate : 0;
}

int32_t hld_pmap_get_default_rx_fps(hld_pmap_table_t* table, const char* name) {
  const hld_pmap_profile_t* p = pmap_find(table, name);
  // Here too 0 is ambiguous, since "normal-audio" has a frame rate of 0.
  return p ? p->dflt_rx_fps : 0;
}

int32_t hld_pmap_get_default_rx_kbps(hld_pmap_table_t* table, const char* name) {
  const hld_pmap_profile_t* p = pmap_find(table, name);
  return p ? p->dflt_rx_kbps : 0;
}

int32_t hld_pmap_get_default_rx_vres(hld_pmap_table_t* table, const char* name) {
  const hld_pmap_profile_t* p = pmap_find(table, name);
  return p ? p->dflt_rx_vres : 0;
}

hld_pmap_table_t* hld_pmap_get_table(void) {
  osm_once(&g_once, _hld_pmap_create, nullptr);
  return g_table;
}

int32_t hld_pmap_name_to_number(const char* name) {
  if (name == nullptr) return 0;
  // The number is the position plus one: "data" at position 5 gives 6. "UNDEFINE" is no entry of
  // the list and gives 0, so it does not convert back to the number it came from.
  for (int32_t i = 0; i < HLD_PMAP_PROFILE_COUNT; ++i) {
    if (strcmp(name, kProfiles[i].name) == 0) return i + 1;
  }
  return 0;
}

const char* hld_pmap_number_to_name(int32_t number) {
  // Checked before the subtraction, so 0 and 8 never index the list, while 6 reads position 5,
  // "data".
  if (number < 1 || number > HLD_PMAP_PROFILE_COUNT) return kUndefinedName;
  return kProfiles[number - 1].name;
}
