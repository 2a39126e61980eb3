// Internals of the rate-control sender base, shared with the controllers
// built on it and with the tests.
#pragma once

#include <cstdint>

#include "media/transport/cir_rc_sender_base.h"
#include "runtime/osm_array.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ratelog.h"

// One sent packet (a block of the pool).
typedef struct cir_rc_pkt_rec {
  int64_t xts;
  int64_t xseq;      // low 16 bits are matched against feedback
  uint32_t size;     // header plus payload bytes
  int64_t tx_time;   // ns, monotonic
  uint32_t rx_time;  // ms, receiver clock; 0 = not received
  uint8_t ecn;       // arrived ECN-marked
  osm_list_t link;
} cir_rc_pkt_rec_t;

typedef struct cir_rc_sb_strm_ctx {
  osm_obj_t obj;          // "strm:<key>"
  osm_list_t tx_list;     // sent, not yet reported, in send order
  osm_list_t fb_list;     // reported by the message being processed
  osm_list_t hist_list;   // reported or skipped earlier, oldest first
  uint32_t ssrc;
  uint8_t pt;
  int64_t last_rpt_xseq;  // history records at or below it belong to earlier reports
  uint8_t reported;       // a message has reported packets of it since registration or the last clear
  osm_mempool_t* pool;    // the base's record pool (retained)
} cir_rc_sb_strm_ctx_t;

typedef void (*cir_rc_sb_start_fn)(cir_rc_sender_base_t* sb, const void* params);
typedef void (*cir_rc_sb_stop_fn)(cir_rc_sender_base_t* sb);
typedef void (*cir_rc_sb_on_tx_packet_fn)(cir_rc_sender_base_t* sb, uint32_t ssrc, cir_rc_pkt_rec_t* rec);
typedef bool (*cir_rc_sb_on_feedback_fn)(cir_rc_sender_base_t* sb, const cir_rc_fb_info_t* info, int64_t now,
                                         void* result);
typedef void (*cir_rc_sb_get_stat_fn)(cir_rc_sender_base_t* sb, cir_stat_t* stat);

struct cir_rc_sender_base {
  osm_obj_t obj;
  osm_zone_t* zone;           // retained, owner "RC_SB.PRIV"
  osm_mempool_t* pkt_pool;    // "cc_sb_pmb"
  osm_hashmap_t* strm_map;    // "cc_sb_rb": key -> stream context
  osm_array_t* strm_keys;     // keys in registration order
  uint32_t txer_id;           // 0 = not started
  int64_t last_fbm_seq;
  int32_t fbm_started;
  // Repeated and older messages are what a replay sends, once per datagram:
  // their refusal is written once, then counted once a second.
  osm_ratelog_t stale_log;
  cir_rc_sb_start_fn start;
  cir_rc_sb_stop_fn stop;
  cir_rc_sb_on_tx_packet_fn on_tx_packet;
  cir_rc_sb_on_feedback_fn on_feedback;
  cir_rc_sb_get_stat_fn get_stat;
  void (*sub_destroy)(cir_rc_sender_base_t* sb);  // the controller's own clean-up
};

inline uint64_t cir_rc_strm_key(uint32_t ssrc, uint8_t pt) { return (static_cast<uint64_t>(ssrc) << 8) | pt; }

// A zeroed object of obj_size bytes that begins with the base; destroy runs
// before the base's own destruction.
cir_rc_sender_base_t* cir_rc_sender_base_super_create(osm_zone_t* zone, size_t obj_size, const char* label,
                                                      void (*destroy)(cir_rc_sender_base_t* sb));
bool cir_rc_sender_base_add_strm_ctx(cir_rc_sender_base_t* sb, uint32_t ssrc, uint8_t pt);
bool cir_rc_sender_base_del_strm_ctx(cir_rc_sender_base_t* sb, uint32_t ssrc, uint8_t pt);
cir_rc_pkt_rec_t* cir_rc_sender_base_proc_tx_frame(cir_rc_sender_base_t* sb, cir_frame_t* frame, int64_t tx_time);
bool cir_rc_sender_base_parse_feedback(cir_rc_sender_base_t* sb, const uint8_t* msg, size_t len, uint32_t fb_format,
                                       cir_rc_fb_info_t* info);
// The stream context of the index-th registered key, or null.
cir_rc_sb_strm_ctx_t* _rc_sender_base_strm_at(cir_rc_sender_base_t* sb, int32_t index);
int32_t _rc_sender_base_strm_count(cir_rc_sender_base_t* sb);
void _rc_sender_base_finish_fb(cir_rc_sender_base_t* sb);

#define CIR_RC_REC_OF(node) (reinterpret_cast<cir_rc_pkt_rec_t*>(reinterpret_cast<char*>(node) - offsetof(cir_rc_pkt_rec_t, link)))
