// Receive network analyzer: for every received RTP packet of a stream, its
// extra one-way delay (xod, ms): how much later than the best recent packet
// it arrived, judged by its RTP timestamp against its arrival time. Separate
// trackers follow the media and the FEC payload type; one statistic covers
// every packet since create, a second the packets of the last 4 seconds.
// Used on its owner's queue only; retain and release are atomic.
// Log tag "NET.ANLZ.RX".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "runtime/osm_math_st.h"

typedef struct cir_rtp_net_analyze_rx cir_rtp_net_analyze_rx_t;

cir_rtp_net_analyze_rx_t* cir_rtp_net_analyze_rx_create(void);
void cir_rtp_net_analyze_rx_init(cir_rtp_net_analyze_rx_t* an, int32_t clock_rate, uint8_t media_pt, uint8_t fec_pt);
// New trackers and an empty 4 s window; the entire statistic goes on.
bool cir_rtp_net_analyze_rx_reset(cir_rtp_net_analyze_rx_t* an);
// Reads the payload type, extended sequence number and timestamp, writes
// `media_xod_ms` and returns it. `rx_ns` is the arrival time (monotonic ns).
uint32_t cir_rtp_net_analyze_rx_update(cir_rtp_net_analyze_rx_t* an, cir_frame_rtp_desc_t* rtp, int64_t rx_ns);
// The xod the update would give the packet, with the analyzer left as it
// is: for a packet that is taken only once it is known to be genuine.
uint32_t cir_rtp_net_analyze_rx_measure(cir_rtp_net_analyze_rx_t* an, const cir_frame_rtp_desc_t* rtp, int64_t rx_ns);
void cir_rtp_net_analyze_rx_get_entire_xod_stat(cir_rtp_net_analyze_rx_t* an, osm_math_stu32_t* out);
// Count, minimum, maximum and last over the window; mean and spread stay 0.
void cir_rtp_net_analyze_rx_get_short_term_xod_stat(cir_rtp_net_analyze_rx_t* an, osm_math_stu32_t* out);
bool cir_rtp_net_analyze_rx_retain(cir_rtp_net_analyze_rx_t* an);
void cir_rtp_net_analyze_rx_release(cir_rtp_net_analyze_rx_t* an);  // null is ignored
