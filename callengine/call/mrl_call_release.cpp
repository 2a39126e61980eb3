// Release and disconnect steps of a call (see the header).
#include "callengine/call/mrl_call_release.h"

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "runtime/osm_log.h"

namespace {
const char kTag[] = "mCALL";
}  // namespace

void mrc_priv_proc_pending_disconnect(mrl_call_t* call) {
  if (!call) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] pending disconnect: flag=%u rel_code=%d line=%d state=%s", call->name,
          static_cast<unsigned>(call->pending_disconn.flag), call->pending_disconn.rel_code,
          call->pending_disconn.line, mrl_call_state_str(call->state));
}
