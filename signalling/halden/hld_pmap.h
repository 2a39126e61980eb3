// Payload-map profiles: the process-wide table of media profiles (codec,
// clock rate, channels and default receive capabilities) that offers and
// answers name. Built once on first use under a run-once guard, never changed
// afterwards and never released, so it is read from any thread without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_hashmap.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

enum : int32_t { HLD_PMAP_PROFILE_COUNT = 7 };

typedef struct hld_pmap_profile {
  const char* name;
  const char* codec;
  int32_t clock_rate;    // Hz
  int32_t channels;
  int32_t dflt_rx_kbps;  // initial receive target bitrate, kbit/s
  int32_t dflt_rx_fps;   // receive frame-rate capability
  int32_t dflt_rx_vres;  // receive frame-resolution class id
} hld_pmap_profile_t;

typedef struct hld_pmap_table hld_pmap_table_t;

// The table; the first call (from any thread) builds it, later calls return
// the same one. Null when building failed.
hld_pmap_table_t* hld_pmap_get_table(void);

// Field of the named profile; 0 for a null table or a name not in the table
// (exact, case-sensitive bytes).
int32_t hld_pmap_get_clock_rate(hld_pmap_table_t* table, const char* name);
int32_t hld_pmap_get_channel_count(hld_pmap_table_t* table, const char* name);
int32_t hld_pmap_get_default_rx_kbps(hld_pmap_table_t* table, const char* name);
int32_t hld_pmap_get_default_rx_fps(hld_pmap_table_t* table, const char* name);
int32_t hld_pmap_get_default_rx_vres(hld_pmap_table_t* table, const char* name);

// Conversions between name and profile number (1..7); they do not need the
// table. 0 for any other name, "UNDEFINE" for any other number.
int32_t hld_pmap_name_to_number(const char* name);
const char* hld_pmap_number_to_name(int32_t number);
