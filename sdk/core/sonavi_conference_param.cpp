// The engine's conference record from a group call join's answer. Apart
// from the conference itself, so that readers of server answers take it
// without the conference's tasks.
#include <cstdio>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "sdk/core/sonavi_conference.h"

namespace {

// Fills the engine's conference record from the room's ids and type and from the server's JSON
// answer, treating the two addresses and the zone as required and the port as optional.
constexpr const char* kTag = "Sonavi";

// Gives null for null data, a missing key, a value that is not a string or a null string, so
// callers need a single test. An empty string counts as present.
const char* text_of(osm_json_t* data, const char* key) {
  osm_json_value_t* v = data ? osm_json_get_value(data, key) : nullptr;
  if (!v || v->type != OSM_JSON_STRING || !v->u.str) return nullptr;
  return osm_ostr_get_str(v->u.str);
}

}  // namespace

// Lets 0 and 1 through and maps anything else to 0 with a log line, so a type of 2 does not fail
// the join.
int32_t _convert_conf_type(int32_t type) {
  if (type == 0 || type == 1) return type;
  OSM_LOG(OSM_LOG_MAJ, kTag, "not supported conference room type (%d)", type);
  return 0;
}

bool _make_confernece_param(mrl_conf_param_t* conf, const char* room_id, const char* room_svc_id, int32_t room_type,
                            osm_json_t* data, uint8_t auto_disconn_disabled) {
  // An id that does not fit with its terminator is skipped, not cut short, and the field keeps
  // what it held before.
  if (room_id && strlen(room_id) < sizeof(conf->room_id)) snprintf(conf->room_id, sizeof(conf->room_id), "%s", room_id);
  if (room_svc_id && strlen(room_svc_id) < sizeof(conf->room_svc_id))
    snprintf(conf->room_svc_id, sizeof(conf->room_svc_id), "%s", room_svc_id);
  const char* dorak = text_of(data, "dorakAddress");
  if (!dorak) {
    OSM_LOG_ASSERT("Failed to read dorakAddress");
    return false;
  }
  // Fields are written as they are read, so a later false leaves the record partly filled: a
  // missing krestoZone returns with both addresses already set.
  snprintf(conf->mds_hn, sizeof(conf->mds_hn), "%s", dorak);
  const char* kresto = text_of(data, "krestoAddress");
  if (!kresto) {
    OSM_LOG_ASSERT("Failed to read krestoAddress");
    return false;
  }
  snprintf(conf->room_svr_hn, sizeof(conf->room_svr_hn), "%s", kresto);
  const char* zone = text_of(data, "krestoZone");
  if (!zone) {
    OSM_LOG_ASSERT("Failed to read krestoZone");
    return false;
  }
  snprintf(conf->room_svr_zone, sizeof(conf->room_svr_zone), "%s", zone);
  osm_json_value_t* port = data ? osm_json_get_value(data, "krestoUdpPort") : nullptr;
  // A missing or non-integer port becomes 0 and the function still succeeds.
  conf->room_svr_port = port && port->type == OSM_JSON_INTEGER ? static_cast<int32_t>(port->u.i) : 0;
  conf->conf_type = _convert_conf_type(room_type);
  conf->acc_net_unavail_cnt = auto_disconn_disabled;
  OSM_LOG(OSM_LOG_INFO, kTag, "Dorak:%s, Kresto:%s:%d/%s", conf->mds_hn, conf->room_svr_hn,
          static_cast<int>(conf->room_svr_port), conf->room_svr_zone);
  return true;
}

