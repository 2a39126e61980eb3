// The conference server settings of a participating call (see the header).
#include "callengine/call/mrl_call_conf_cfg.h"

#include <cstdio>

#include "callengine/call/mrl_call_int.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"

namespace {

// Overwrites a call's conference server names and port with the values its configuration holds.
// _conf_load_config_params gives each text setting to load_text and copies the port itself; a
// setting the configuration lacks leaves its field as it was.
const char kTag[] = "mCALL";

// Replaces `field` with the configured text of `key`, logged with `what`.
template <size_t N>
void load_text(mrl_call_t* call, int32_t key, const char* what, char (&field)[N]) {
  osm_ostr_t* v = osm_ostr_create(nullptr);
  if (!v) return;
  if (mrl_config_get_str_config(call->config, key, v)) {
    const char* text = osm_ostr_get_str(v);
    // The text is first cut in a buffer of the field's size, so the log shows exactly what gets
    // stored: with N at 128, a name of 200 characters keeps 127 and the ending zero. A null text
    // empties the field.
    char next[N];
    snprintf(next, sizeof(next), "%s", text ? text : "");
    OSM_LOG(OSM_LOG_INFO, kTag, "conf-call[%s] updating %s by config : %s ==> %s", call->name, what, field, next);
    snprintf(field, N, "%s", next);
  }
  osm_ostr_release(v);
}

}  // namespace

void _conf_load_config_params(mrl_call_t* call) {
  if (!call || !call->config) return;
  load_text(call, MRL_CFG_CONF_ROOM_SVR_ZONE, "room-svr-zone", call->conf_room.svr_zone);
  load_text(call, MRL_CFG_CONF_ROOM_SVR_HOSTNAME, "room-svr-hostname", call->conf_room.svr_hn);
  load_text(call, MRL_CFG_CONF_MDS_HOSTNAME, "mds-hostname", call->conf_room.mds_hn);
  int64_t port = 0;
  if (mrl_config_get_int_config(call->config, MRL_CFG_CONF_ROOM_SVR_PORT, &port)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "conf-call[%s] updating room-svr-port by config : %u ==> %lld", call->name,
            static_cast<unsigned>(call->conf_room.svr_port), static_cast<long long>(port));
    call->conf_room.svr_port = static_cast<int32_t>(port);
  }
}
