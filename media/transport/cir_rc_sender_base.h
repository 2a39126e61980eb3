// Rate-control sender base: the send-side bookkeeping of the congestion
// controller. Per registered stream (SSRC, payload type) it keeps a record of
// every sent RTP packet; each CCFS feedback message (CCFS_FB or CCFS_FB2) is
// checked for its message sequence, its report blocks are matched to the
// registered streams and the receive times and ECN marks written into the
// records, the controller runs, and the reported records move into a history.
// A concrete controller fills five operation slots; type 1 is the CCFS
// controller. Everything runs on the owning agent's task queue (no lock).
// Log tags "RC_SB.PRIV" and "RC_SBASE".
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/streams/cir_stat.h"
#include "runtime/osm_mem.h"

typedef struct cir_rc_sender_base cir_rc_sender_base_t;

enum : int32_t {
  CIR_RC_SENDER_BASE_TYPE_CCFS = 1,
};

// The summary of one feedback message handed to the controller.
typedef struct cir_rc_fb_info {
  uint16_t fbm_seq;
  uint32_t report_time;  // ms, receiver clock
  uint32_t period;       // ms
} cir_rc_fb_info_t;

// Type 1 gives the CCFS controller; any other type is refused (null).
cir_rc_sender_base_t* cir_rc_sender_base_create(osm_zone_t* zone, int32_t type, const char* name);
// False when already started (by agent id); params is the controller's
// parameter record or null.
bool cir_rc_sender_base_start(cir_rc_sender_base_t* sb, uint32_t txer_id, int64_t now, const void* params);
void cir_rc_sender_base_stop(cir_rc_sender_base_t* sb);
// Empties every list and forgets the message sequence without stopping.
void cir_rc_sender_base_reset(cir_rc_sender_base_t* sb);
bool cir_rc_sender_base_register_stream(cir_rc_sender_base_t* sb, uint32_t ssrc, uint8_t pt);
bool cir_rc_sender_base_unregister_stream(cir_rc_sender_base_t* sb, uint32_t ssrc, uint8_t pt);
// Records a sent packet of a registered stream (send time in ns).
void cir_rc_sender_base_on_tx_frame(cir_rc_sender_base_t* sb, cir_frame_t* frame, int64_t tx_time);
// Applies a feedback message of format 9 (CCFS_FB) or 11 (CCFS_FB2) and runs
// the controller; `result` is the controller's result record or null. The
// controller's answer, false when the message was refused.
bool cir_rc_sender_base_on_feedback(cir_rc_sender_base_t* sb, const uint8_t* msg, size_t len, uint32_t fb_format,
                                    int64_t now, void* result);
void cir_rc_sender_base_get_stat(cir_rc_sender_base_t* sb, cir_stat_t* stat);
// Returns records older than age_ms (by send time) to the pool.
void cir_rc_sender_base_purge(cir_rc_sender_base_t* sb, uint32_t age_ms, int64_t now);
bool cir_rc_sender_base_retain(cir_rc_sender_base_t* sb);
void cir_rc_sender_base_release(cir_rc_sender_base_t* sb);
