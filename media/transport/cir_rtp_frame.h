// RTP frames: turns a media frame into an RTP packet and back. Packetizing
// reserves the RTP header in front of the payload (keeping the packet start
// 4-byte aligned), depacketizing strips it again, and a received packet
// attached to a frame fills the frame's descriptor (RTP fields, or the
// header of an RTCP feedback packet, and the ECN mark the socket reported).
// Nothing here frees a frame. Log tag "RTP-FRM".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"

// A frame "rtp_frame" from the zone over the caller's packet bytes (no copy:
// the bytes must outlive the frame), its head length set to the packet's
// header (the 12-byte common header for RTCP feedback) and the payload to the
// rest, its descriptor filled from the packet with the ECN value. The caller
// owns one reference. Null when the zone gives no frame or the packet is not
// a valid RTP or RTCP feedback packet.
cir_frame_t* cir_rtp_frame_create(cir_frame_zone_t* zone, uint8_t* pkt, uint32_t len, uint32_t ecn);

// 12 + 4 x CSRC count, plus (extension length word + 1) x 4 when the
// descriptor's extension flag is set.
int cir_rtp_frame_get_hdr_len(cir_frame_t* frame);

// Makes room for an RTP header of hdr_len bytes in front of payload_len
// bytes of payload (moving the packet start left into the head room, then
// down to a 4-byte aligned address when needed, with the packet's bytes).
// The packet length, or -1. The header bytes are left for the caller.
int cir_rtp_frame_packetize(cir_frame_t* frame, int hdr_len, int payload_len);

// Moves the packet start past the packet head, leaving only the payload.
void cir_rtp_frame_depacketize(cir_frame_t* frame);

// Sets the head and payload lengths; the header length, or -1 for a negative value.
int cir_rtp_frame_set_pkt_len(cir_frame_t* frame, int hdr_len, int payload_len);

// The frame's packet head length (0 for none or a null frame).
uint32_t cir_frame_get_pkt_head_len(cir_frame_t* frame);

// Fills the descriptor from the packet the frame holds: ECN 0.
bool cir_rtp_frame_make_desc_from_pkt(cir_frame_t* frame, const uint8_t* pkt, uint32_t len);
// Fills the descriptor from the packet: media type UNKNOWN, sender SSRC, RTP
// fields valid, and for RTP the SSRC, payload type, marker, extension flag and
// block, CSRCs, sequence number and timestamp (also as the not yet extended
// numbers); for RTCP feedback the packet type. False for a null packet, one of
// 12 bytes or less, or one the parser refuses.
bool cir_rtp_frame_make_desc_from_pkt_ecn(cir_frame_t* frame, const uint8_t* pkt, uint32_t len, uint32_t ecn);
