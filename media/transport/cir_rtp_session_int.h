// Inside the RTP sessions: the session record and the receive check. Callers
// hold session pointers and use the functions of cir_rtp_session.h; the
// module (and its tests) include this header.
#pragma once

#include "media/transport/cir_rtp_session.h"

struct cir_rtp_session {
  uint32_t media_type;  // cir_media_type_e
  uint32_t direction;   // 1 send, 2 receive
  uint32_t ssrc;        // 0 until known
  uint8_t pt;
  uint32_t clock_rate;  // Hz
  // Receive: sequence-number cycles (a multiple of 65536). Send: the last
  // extended sequence number sent (kept by a reset).
  uint64_t wrap_seq;
  uint16_t base_seq;
  uint16_t max_seq;   // highest sequence number seen
  uint16_t bad_seq;   // the number expected after a large jump
  int32_t probation;  // packets still to be seen in order
  // Receive: timestamp cycles (a multiple of 2^32). Send: the last extended
  // timestamp sent.
  uint64_t wrap_ts;
  uint32_t max_ts;   // highest timestamp seen
  uint16_t init_ts;  // low 16 bits of the first frame's media time in ms
  // Bookkeeping, cleared by a reset.
  int64_t first_media_time;  // ns
  int64_t last_media_time;   // ns
  int64_t last_xts;
  int64_t last_xseq;
  uint64_t frame_count;
  uint64_t payload_bytes;
};

// Adopts a non-zero SSRC when the session has none; afterwards false (with
// the assertion line) for any other SSRC.
bool _rtp_session_update_ssrc(cir_rtp_session_t* session, uint32_t ssrc);
// The receive check of one packet: SSRC change, start of the sequence state
// on the first packet, then the sequence check. Writes the status bits and
// both differences into `status`.
void _cir_rtp_session_update_sequence(cir_rtp_session_t* session, uint16_t seq, uint32_t ts, uint32_t ssrc,
                                      cir_rtp_rx_status_t* status);
