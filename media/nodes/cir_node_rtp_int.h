// Inside the RTP nodes: their instance records.
#pragma once

#include "media/core/cir_module.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/transport/cir_rtp_net_analyze_rx.h"
#include "media/transport/cir_rtp_session.h"
#include "media/transport/cir_rtp_stat.h"

typedef struct cir_node_rtp {
  cir_module_t mod;
  cir_media_attr_t attr;
  cir_rtp_session_t* session;  // owned
  cir_rtp_stat_t* stat;        // owned; a decoder opened without statistics has none
  bool tm_enabled;
  cir_rtp_trans_method_t tm;
  bool with_stat;      // decoder: from the init parameter
  uint32_t last_ssrc;  // decoder: SSRC of the last packet read
} cir_node_rtp_t;

typedef struct cir_node_net_rx {
  cir_module_t mod;
  cir_rtp_net_analyze_rx_t* an;  // retained
  // With SRTP on, a media packet is measured when it passes and taken into
  // the analyzer only once the SRTP receive node behind has accepted it.
  bool srtp_on;
  uint8_t fec_pt;
  cir_frame_t* held;              // retained: the last packet handed on, until its verdict
  cir_frame_rtp_desc_t held_rtp;  // its payload type, numbers and timestamp as they arrived
  int64_t held_ns;                // its arrival time
} cir_node_net_rx_t;
