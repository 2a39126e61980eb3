// RTP sessions: the per-stream, per-direction numbering state of RTP. The
// send side checks each frame's SSRC, stamps the session's payload type, an
// extended sequence number (from a random start) and an extended timestamp
// (from the frame's media time) and writes the RTP header in front of the
// payload. The receive side validates arriving sequence numbers (probation,
// jumps and restarts, late and duplicate packets, in the manner of RFC 3550
// appendix A.1), extends sequence numbers and timestamps to 64 bits across
// wrap-arounds and writes the check's result into the frame's descriptor.
//
// A session belongs to one node or flow and is used on that module's queue
// only; it takes no lock. Log tag "RTPSESS".
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_frame.h"

typedef struct cir_rtp_session cir_rtp_session_t;

// A new session (direction 1 send, 2 receive) without SSRC. The caller owns
// it and frees it with the runtime's free (osm_mem_release). Null when memory
// runs out.
cir_rtp_session_t* cir_rtp_session_create(uint32_t media_type, uint32_t direction, uint32_t clock_rate, uint8_t pt);
// Sets SSRC and payload type and clears the bookkeeping: the next received
// packet starts the sequence check afresh and the next sent frame takes a new
// timestamp base; a sending session keeps counting its sequence numbers.
void cir_rtp_session_reset(cir_rtp_session_t* session, uint32_t ssrc, uint8_t pt);
// Writes the RTP header in front of the frame's packet. The header length,
// or 0 on failure (the frame is left as the failing step left it).
int cir_rtp_session_encode_frame(cir_rtp_session_t* session, cir_frame_t* frame);
// For a frame made from a received packet: sets head and payload lengths from
// the descriptor, refreshes the descriptor from the packet (keeping its ECN
// mark), runs the receive check and extends the numbers. The header length;
// never fails.
int cir_rtp_session_decode_frame(cir_rtp_session_t* session, cir_frame_t* frame);
// "diff[seq:%d,ts:%d] status[VAL:%u, BAD:%d,..." of a receive-check record;
// returns buf.
char* cir_rtp_rx_status_to_str(const cir_rtp_rx_status_t* status, char* buf, size_t size);
