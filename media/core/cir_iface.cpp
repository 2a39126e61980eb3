#include "media/core/cir_iface.h"

#include "runtime/osm_log.h"

cir_frame_t* cir_iface_keep_frame(cir_stream_t* stream, cir_frame_t* frame) {
  if (!frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return nullptr;
  }
  if (!cir_frame_has_pool_buffer(frame)) {
    if (!stream) {
      OSM_LOG_ASSERT("Invalid Null");
      return nullptr;
    }
    return _cir_frame_dup(cir_stream_get_frame_zone(stream), frame, "--", __LINE__);
  }
  return _cir_frame_retain(frame, nullptr, "dflt-user", "--", __LINE__) ? frame : nullptr;
}
