// Rate-control feedback generator: the receive side of CCFS. It files every
// received RTP packet of the registered streams and at each feedback tick
// writes one CCFS feedback message (CCFS_FB or CCFS_FB2) with one report
// block per registered stream, in registration order, covering every
// sequence number from the first to the last packet received since the
// previous report. All calls run on the receiver agent's task queue.
// Log tag "RC_FB_GEN".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/streams/cir_stat.h"
#include "runtime/osm_mem.h"

typedef struct cir_rc_fb_gen cir_rc_fb_gen_t;

// Results of cir_rc_fb_gen_put_frame.
enum : int32_t {
  CIR_RC_FB_GEN_PUT_OK = 0,
  CIR_RC_FB_GEN_PUT_FIRST = 1,        // first packet of the stream
  CIR_RC_FB_GEN_PUT_NO_RECORD = 2,    // the record pool gave nothing
  CIR_RC_FB_GEN_PUT_BAD_ECN = 3,
  CIR_RC_FB_GEN_PUT_DUPLICATE = 4,
  CIR_RC_FB_GEN_PUT_REPORTED = 5,     // belongs to a range already reported
  CIR_RC_FB_GEN_PUT_UNREGISTERED = 6,
};

// base_time: the generator's time origin (ns, monotonic); report and receive
// times are milliseconds since it.
cir_rc_fb_gen_t* cir_rc_fb_gen_create(osm_zone_t* zone, const char* label, uint32_t recs_per_chunk, int64_t base_time);
// Format 9 (CCFS_FB) or 11 (CCFS_FB2); starts collecting at now.
bool cir_rc_fb_gen_init(cir_rc_fb_gen_t* gen, int64_t now, uint32_t fb_format);
bool cir_rc_fb_gen_register_stream(cir_rc_fb_gen_t* gen, uint32_t ssrc, uint8_t pt);
bool cir_rc_fb_gen_unregister_stream(cir_rc_fb_gen_t* gen, uint32_t ssrc, uint8_t pt);
// Files a received packet (arrival time in ns); one of the codes above.
int32_t cir_rc_fb_gen_put_frame(cir_rc_fb_gen_t* gen, cir_frame_t* frame, int64_t rx_time);
// Writes the next message into `out` (its size set) when one is due; the
// element count of all blocks goes to *pkt_count.
bool cir_rc_fb_gen_make_feedback(cir_rc_fb_gen_t* gen, uint32_t sender_id, uint32_t media_id, int64_t now,
                                 uint32_t size_limit, uint32_t* pkt_count, cir_stat_t* out);
bool cir_rc_fb_gen_clear(cir_rc_fb_gen_t* gen);
// Clears, restarts the message sequence and collects from now.
void cir_rc_fb_gen_reset(cir_rc_fb_gen_t* gen, int64_t now);
uint32_t cir_rc_fb_gen_get_fbm_seq(cir_rc_fb_gen_t* gen);
void cir_rc_fb_gen_release(cir_rc_fb_gen_t* gen);  // null is ignored
