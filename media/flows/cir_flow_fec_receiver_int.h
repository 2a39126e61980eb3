// Internals of the FEC receiver flow: its context behind the module record.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/flows/cir_flow_fec_receiver.h"
#include "media/transport/cir_flxfec.h"
#include "media/transport/cir_rtp_session.h"
#include "media/transport/cir_rtp_stat.h"
#include "runtime/osm_ratelog.h"

typedef struct cir_flow_fec_receiver {
  cir_module_t mod;
  uint32_t ssrc;
  uint8_t fec_pt;  // 0: FEC off
  uint8_t media_pt;
  uint32_t clock_rate;
  uint32_t media_type;
  bool with_stat;
  cir_rtp_stat_t* rx_stat;
  cir_rtp_session_t* rtp_session;
  cir_flxfec_dec_t* decoder;
  int64_t rx_src_bytes;
  int64_t rx_rtp_count;
  int64_t rx_fec_count;
  int64_t restored_count;
  bool no_fec_logged;  // the forward-only fallback was reported
  cir_flxfec_result_t* out;  // decoder output, kept off the stack (about 45 KB)
  // With SRTP on, a media packet goes to the decoder only once the SRTP
  // receive node behind this flow has accepted it: the packet waits here
  // (its frame, for the verdict, and its protected bytes, which FEC covers)
  // until the next frame enters the flow.
  bool srtp_on;
  cir_frame_t* held;     // retained; null when nothing waits
  uint8_t* held_pkt;     // the held packet's bytes as received
  size_t held_len;
  size_t held_cap;
  // Parity packets are not authenticated (they cover protected packets), so
  // anyone can send ones the decoder refuses: their line is rate-limited.
  osm_ratelog_t dec_fail_log;
} cir_flow_fec_receiver_t;

inline cir_flow_fec_receiver_t* cir_flow_fec_receiver_of(cir_module_t* m) {
  return reinterpret_cast<cir_flow_fec_receiver_t*>(m);
}
