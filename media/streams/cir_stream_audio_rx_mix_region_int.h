// Inside the receive-mix region: its record, for the region and its tests.
#pragma once

#include "media/core/cir_media_line.h"
#include "media/core/cir_module.h"
#include "media/streams/cir_stream_audio_rx_mix_common.h"
#include "media/streams/cir_stream_audio_rx_mix_region.h"
#include "media/transport/cir_rtp_net_analyze_rx.h"
#include "media/transport/cir_xrtp_demuxer.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_math_st.h"

// The region's modules in line order.
enum cir_arm_region_mod_idx : int {
  CIR_ARM_REG_NET_ANALYZER,
  CIR_ARM_REG_FEC_RECEIVER,
  CIR_ARM_REG_RTP_RECEIVER,
  CIR_ARM_REG_RBD,
  CIR_ARM_REG_RETX_REQ,
  CIR_ARM_REG_MOD_COUNT,
};

struct cir_stream_audio_rx_mix_region {
  osm_obj_t obj;
  char name[16];
  cir_arm_res_t res;            // the stream's queue and factory; "region-evtq" for the modules' events
  cir_media_line_t* line;       // "region.line"
  cir_media_attr_t src_attr;    // its ssrc is the region's
  cir_rtp_net_analyze_rx_t* analyzer;
  cir_module_t* mods[CIR_ARM_REG_MOD_COUNT];  // the creator's references; the line's stops hold them once built
  bool line_built;
  bool subscribed;              // the FBM_RRR handler is registered
  cir_xrtp_demuxer_t* demuxer;
  void* owner;
  cir_stream_audio_rx_mix_region_media_cb media_cb;
  cir_stream_audio_rx_mix_region_fb_cb fb_cb;
  osm_math_stu32_t xod_recent;
  osm_math_stu32_t xod_total;
  osm_math_stu32_t rd_recent;
  osm_math_stu32_t rd_total;
};

