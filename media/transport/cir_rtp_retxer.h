// RTP retransmitter: the receive side's memory of which lost RTP packets it
// has already asked the sender to resend. Handed the packets that arrived
// for a frame and the frame's first and last extended sequence numbers, it
// returns the missing numbers not yet requested and remembers each with the
// time of the request; requests expire after 1.5 round trips (or 1.5 x the
// queue delay the owner reports, when that is longer) and leave when their
// packet arrives. Used on its node's queue only. Log tag "RTP.RETXER".
#pragma once

#include <cstdint>

#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"

typedef struct cir_rtp_retxer cir_rtp_retxer_t;

// `max_req` bounds the requests held at once and the run of missing packets
// requested at either end of a frame. Null on failure.
cir_rtp_retxer_t* cir_rtp_retxer_create(const char* name, osm_zone_t* zone, uint32_t max_req, uint32_t expire_ms);
// `received`: the frames that arrived for the frame [first, last], in
// sequence order, each descriptor carrying its extended sequence number.
// Writes up to `capacity` low 16-bit sequence numbers (inner gaps, then the
// tail, then the head) and returns how many.
uint32_t cir_rtp_retxer_gather_loss_packet(cir_rtp_retxer_t* rt, int64_t first, int64_t last, osm_array_t* received,
                                           int64_t now_ns, uint16_t* out, uint32_t capacity);
// Forgets the request for `xseq`; true when it was held.
bool cir_rtp_retxer_remove_requested(cir_rtp_retxer_t* rt, int64_t xseq);
// Requests now expire after rtt x 1.5 ms.
void cir_rtp_retxer_update_rtt(cir_rtp_retxer_t* rt, uint32_t rtt_ms);
// Requests now expire after `expire_ms`; for an owner that bounds the
// expiry by its own limits while no round trip is known. Null is ignored.
void cir_rtp_retxer_set_expire_ms(cir_rtp_retxer_t* rt, uint32_t expire_ms);
uint32_t cir_rtp_retxer_get_expire_ms(cir_rtp_retxer_t* rt);  // 0 for null
// The delay the owner sees packets wait in a queue on their way here (the
// newest packet's extra one-way delay). A resend answers through that same
// queue, so a request is not repeated before 1.5 x this delay either: the
// round trip is measured only now and then, and a queue that builds up in
// between would otherwise see every lost packet asked for, and resent, once
// per gathering until the next measurement. Null is ignored.
void cir_rtp_retxer_update_queue_delay(cir_rtp_retxer_t* rt, uint32_t queue_ms);
uint32_t cir_rtp_retxer_get_request_count(cir_rtp_retxer_t* rt);  // 0 for null
bool cir_rtp_retxer_retain(cir_rtp_retxer_t* rt);
void cir_rtp_retxer_release(cir_rtp_retxer_t* rt);  // null is ignored
