// Inside the RTP streams: their records. Each optional module pointer is
// the one reference the stream holds (made once, released by the release
// hook); `in_line` marks the modules of the current line.
#pragma once

#include "media/streams/cir_stream_rtp.h"
#include "media/transport/cir_rtp_net_analyze_rx.h"
#include "runtime/osm_obj.h"

typedef struct cir_stream_rtp_tx {
  cir_stream_t base;
  cir_module_t* vid_fltr;    // "vid_fltr"; video
  cir_module_t* fdtx;        // "fdtx"; audio
  cir_module_t* pack;        // "pack"; audio
  cir_module_t* rtp_sender;  // "rtp_sender", made at creation
  cir_module_t* retx_res;    // "retx_res"; audio and video
  cir_module_t* fec_sender;  // "fec_sender"; target attribute with FEC
  struct {
    bool vid_fltr, fdtx, pack, retx_res, fec_sender;
  } in_line;
  bool pretxr_on;  // FBM_PRETXR registered on the internal event queue
} cir_stream_rtp_tx_t;

typedef struct cir_stream_rtp_rx {
  cir_stream_t base;
  osm_obj_member<cir_rtp_net_analyze_rx_t, cir_rtp_net_analyze_rx_release> analyzer;
  cir_module_t* net_rx;                // "net_analyzer_rx", made at creation
  cir_module_t* fec_rx;                // "fec_receiver"; source attribute with FEC
  cir_module_t* rtp_rx;                // "rtp_receiver", made at creation
  cir_module_t* retx_req;              // "retx_req", made by the first open
  cir_module_t* depack;                // "depack"; audio
  struct {
    bool fec_rx, retx_req, depack;
  } in_line;
  bool rrr_on;  // FBM_RRR registered on the internal event queue
} cir_stream_rtp_rx_t;
