#include "callengine/call/mrl_call_perm_config.h"

#include "callengine/manager/mrl_config_list.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "mCALL";

}  // namespace

bool mrl_call_load_perm_config_bool(mrl_config_t* config, mrl_config_db_t* cdb, int32_t index, uint8_t* out) {
  uint8_t v = 0;
  if (cdb) {
    if (!mrl_config_db_load_bool(cdb, index, &v)) return false;
    OSM_LOG(OSM_LOG_INFO, kTag, "config %s is loaded from DB. value=%s", mrl_config_common_label(index),
            v ? "true" : "false");
  } else {
    if (!config || !mrl_config_get_bool_config(config, index, &v)) return false;
    OSM_LOG(OSM_LOG_INFO, kTag, "config %s is loaded from config. value=%s", mrl_config_common_label(index),
            v ? "true" : "false");
  }
  if (out) *out = v;
  return true;
}

bool mrl_call_load_perm_config_int(mrl_config_t* config, mrl_config_db_t* cdb, int32_t index, int64_t* out) {
  int64_t v = 0;
  if (cdb) {
    if (!mrl_config_db_load_int(cdb, index, &v)) return false;
    OSM_LOG(OSM_LOG_INFO, kTag, "config %s is loaded from DB. value=%lld", mrl_config_common_label(index),
            static_cast<long long>(v));
  } else {
    if (!config || !mrl_config_get_int_config(config, index, &v)) return false;
    OSM_LOG(OSM_LOG_INFO, kTag, "config %s is loaded from config. value=%lld", mrl_config_common_label(index),
            static_cast<long long>(v));
  }
  if (out) *out = v;
  return true;
}
