// The receive-mix region: the network side of the audio receive mixer
// stream. It takes the one RTP flow that carries many talkers, measures the
// network, restores losses through FEC and retransmission requests, measures
// the flow's required playout delay and splits every packet into the inner
// per-talker packets it carries, each handed to the owner's media callback.
// A reference-counted runtime object; every function runs on the owning
// stream's task queue and holds a reference for its run. Close before the
// last release (an open region's event subscription holds the region). Log
// tag "S.ARM.REG".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stat_rec.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_taskqueue.h"

typedef struct cir_stream_audio_rx_mix_region cir_stream_audio_rx_mix_region_t;

// Called once per inner packet with (owner, 0, inner packet); the region
// drops its reference to the packet after the call.
typedef int32_t (*cir_stream_audio_rx_mix_region_media_cb)(void* owner, int32_t index, cir_frame_t* frame);
// Called with (owner, 0, the data object holding an RRR message) when the
// retransmission-request node asks to send one; the callback's result is
// returned to the node.
typedef int32_t (*cir_stream_audio_rx_mix_region_fb_cb)(void* owner, int32_t index, osm_obj_t* packet);

// The three blocks of get statistics; a block a module could not give is zero.
typedef struct cir_stream_audio_rx_mix_region_stat {
  cir_stat_net_rx_t net_rx;
  cir_stat_rtp_rx_t rtp_rx;
  cir_stat_fec_rx_t fec_rx;
} cir_stream_audio_rx_mix_region_stat_t;

// A new region (name cut to 15 characters) on the stream's task queue and
// module factory, both retained; null with a log line on failure.
cir_stream_audio_rx_mix_region_t* cir_stream_audio_rx_mix_region_create(const char* name, osm_taskqueue_t* taskq,
                                                                        cir_mod_factory_t* factory, void* owner,
                                                                        cir_stream_audio_rx_mix_region_media_cb media_cb,
                                                                        cir_stream_audio_rx_mix_region_fb_cb fb_cb);
bool cir_stream_audio_rx_mix_region_retain(cir_stream_audio_rx_mix_region_t* region);
void cir_stream_audio_rx_mix_region_release(cir_stream_audio_rx_mix_region_t* region);  // null is ignored

// Builds and opens the region's line for the attribute's SSRC: net analyzer,
// FEC receiver, RTP receiver, required delay (window 30 s, 5 samples, 5 s
// initial window, the minimum and maximum given), retransmission request;
// sets the coverage ratio and the initial delay on the required-delay node.
bool cir_stream_audio_rx_mix_region_open(cir_stream_audio_rx_mix_region_t* region, const cir_media_attr_t* src_attr,
                                         uint32_t init_rd_ms, uint32_t min_rd_ms, uint32_t max_rd_ms,
                                         double coverage_ratio);
bool cir_stream_audio_rx_mix_region_start(cir_stream_audio_rx_mix_region_t* region);
bool cir_stream_audio_rx_mix_region_stop(cir_stream_audio_rx_mix_region_t* region);
bool cir_stream_audio_rx_mix_region_close(cir_stream_audio_rx_mix_region_t* region);

// Runs the line with a received RTP frame: the line's result, -97 on a
// released region.
int32_t cir_stream_audio_rx_mix_region_run(cir_stream_audio_rx_mix_region_t* region, cir_frame_t* frame);

// Hands PT 205 / FMT 17 feedback to the retransmission-request node (control
// 0x107) and gives its result; -99 for any other feedback, -97 without the
// node or on a released region.
int32_t cir_stream_audio_rx_mix_region_put_scp(cir_stream_audio_rx_mix_region_t* region, const cir_rtcp_fb_hdr_t* hdr,
                                               const uint8_t* packet, uint32_t len);

// Enable (disable) retransmission requests: the node's control 0x1101
// (0x1102) with the two arguments, then the node enabled (disabled) in the
// line; 0, the node's negative result (the line unchanged), or -97.
int32_t cir_stream_audio_rx_mix_region_enable_retx_req(cir_stream_audio_rx_mix_region_t* region, uint32_t arg1,
                                                       uint32_t arg2);
int32_t cir_stream_audio_rx_mix_region_disable_retx_req(cir_stream_audio_rx_mix_region_t* region, uint32_t arg1,
                                                        uint32_t arg2);

// The last required delay (ms) the line output measured; 0 before any.
uint32_t cir_stream_audio_rx_mix_region_get_required_delay(cir_stream_audio_rx_mix_region_t* region);
// Fills the three blocks; true unless the region is released or out is null.
bool cir_stream_audio_rx_mix_region_getstat(cir_stream_audio_rx_mix_region_t* region,
                                            cir_stream_audio_rx_mix_region_stat_t* out);
// Logs the region's delays; with reset the recent statistics start again.
void cir_stream_audio_rx_mix_region_print_info(cir_stream_audio_rx_mix_region_t* region, uint8_t reset);

// Media-probe targets of the region's modules: the address names the region
// ("...region:<module path> <flags>"); 0 for an address that does not, else
// the line's result (1 when a module took the target).
int32_t cir_stream_audio_rx_mix_region_add_mprobe_target(cir_stream_audio_rx_mix_region_t* region,
                                                         const char* address, const char* key, cir_iface_t* target);
int32_t cir_stream_audio_rx_mix_region_remove_mprobe_target(cir_stream_audio_rx_mix_region_t* region,
                                                            const char* address, cir_iface_t* target);
