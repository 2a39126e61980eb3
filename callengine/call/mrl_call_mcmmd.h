// Media commands: the small messages the two ends of a call exchange about
// their media streams over the call's media channel, outside the signalling
// server. STRM_CTRL asks the peer to start, stop, pause or resume streams of
// one media type; STRM_SPEC carries a stream-spec object (per-stream bit
// rates, states, retransmission settings and link attributes).
//
// A command is built, turned into a packet (mrl_call_mcmmd_get_pkt) and
// handed to the media channel as a data request or response; a received
// packet is parsed back into a command (mrl_call_mcmmd_pkt_parse).
//
// Packet: an 8-byte big-endian header {type, sequence, payload length,
// reserved 0}, the payload, zero padding to a multiple of 4. The STRM_CTRL
// payload is {control u16, id count u16, media type u32, reason u32, ids
// u32..., optional sender: length u16 (text + NUL), text, NUL}; the STRM_SPEC
// payload is the protobuf message strm_spec (signalling/proto/strm_spec.proto).
//
// Not locked: a command is used on one queue at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/mediaset/mrl_strm_spec.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"

typedef struct mrl_call_mcmmd mrl_call_mcmmd_t;

enum mrl_call_mcmmd_type : uint32_t {
  MRL_CALL_MCMMD_TYPE_STRM_CTRL = 1,
  MRL_CALL_MCMMD_TYPE_STRM_SPEC = 2,
};

enum mrl_call_mcmmd_strm_ctrl_type : uint32_t {
  MRL_CALL_MCMMD_STRM_CTRL_START = 1,
  MRL_CALL_MCMMD_STRM_CTRL_STOP = 2,
  MRL_CALL_MCMMD_STRM_CTRL_PAUSE = 3,
  MRL_CALL_MCMMD_STRM_CTRL_RESUME = 4,
};

enum : uint32_t {
  MRL_CALL_MCMMD_HDR_LEN = 8,  // bytes of the packet header
};

// "STRM_CTRL", "STRM_SPEC", else "undefined-mcmmd-type".
const char* mrl_call_mcmmd_type_str(uint32_t type);
// "START", "STOP", "PAUSE", "RESUME", else "undefined-strm-ctrl-type".
const char* mrl_call_mcmmd_strm_ctrl_type_str(uint32_t ctrl);

// ---- STRM_CTRL ----------------------------------------------------------------

// A new command with control, media type and reason 0, no ids and no sender;
// null when it cannot be allocated. `zone` may be null.
mrl_call_mcmmd_t* mrl_call_mcmmd_strm_ctrl_create(osm_zone_t* zone);
// Setters ignore a null command (and log a command of the other kind).
void mrl_call_mcmmd_strm_ctrl_set_ctrl(mrl_call_mcmmd_t* cmd, uint32_t ctrl);
// Media bits of the streams concerned: 1 audio, 2 video, 4 data.
void mrl_call_mcmmd_strm_ctrl_set_media_type(mrl_call_mcmmd_t* cmd, uint32_t media_type);
// The code the receiver passes to the pause or resume of its streams.
void mrl_call_mcmmd_strm_ctrl_set_reason(mrl_call_mcmmd_t* cmd, uint32_t reason);
// Retains `sender` and releases the previous one; a failed retain keeps the old.
void mrl_call_mcmmd_strm_ctrl_set_sender(mrl_call_mcmmd_t* cmd, osm_ostr_t* sender);
// Appends one stream source id.
void mrl_call_mcmmd_strm_ctrl_add_id(mrl_call_mcmmd_t* cmd, uint32_t srcid);
// Getters give 0 (or null) for a null command or one of the other kind.
uint32_t mrl_call_mcmmd_strm_ctrl_get_ctrl(mrl_call_mcmmd_t* cmd);
uint32_t mrl_call_mcmmd_strm_ctrl_get_media_type(mrl_call_mcmmd_t* cmd);
uint32_t mrl_call_mcmmd_strm_ctrl_get_reason(mrl_call_mcmmd_t* cmd);
osm_ostr_t* mrl_call_mcmmd_strm_ctrl_get_sender(mrl_call_mcmmd_t* cmd);  // borrowed
uint32_t mrl_call_mcmmd_strm_ctrl_get_id_cnt(mrl_call_mcmmd_t* cmd);
// The id at `index` in the order of adding; 0 past the end.
uint32_t mrl_call_mcmmd_strm_ctrl_get_id(mrl_call_mcmmd_t* cmd, uint32_t index);

// ---- STRM_SPEC ----------------------------------------------------------------

// A command holding `spec` (retained) or, for a null spec, a new empty one;
// null when the stream-spec object cannot be retained or the command not allocated.
mrl_call_mcmmd_t* mrl_call_mcmmd_strm_spec_create(osm_zone_t* zone, mrl_strm_spec_t* spec);
// The held stream-spec object (borrowed), null for a null command or a STRM_CTRL.
mrl_strm_spec_t* mrl_call_mcmmd_strm_spec_get_spec(mrl_call_mcmmd_t* cmd);

// ---- every kind -----------------------------------------------------------------

// MRL_CALL_MCMMD_TYPE_*, 0 for a null command.
uint32_t mrl_call_mcmmd_get_type(mrl_call_mcmmd_t* cmd);
// The sequence number: 0 for a command built here, the header's for a parsed one.
uint16_t mrl_call_mcmmd_get_seq(mrl_call_mcmmd_t* cmd);
// Builds the packet and gives its bytes (owned by the command, valid until
// the next build or the command's end) and total length; null and 0 when it
// cannot be built: a payload, id count or sender that does not fit its
// 16-bit field is refused, never sent with a wrapped length.
const uint8_t* mrl_call_mcmmd_get_pkt(mrl_call_mcmmd_t* cmd, uint32_t* len);
// A new command of the packet's kind (the caller releases it), or null for a
// short, inconsistent or unknown packet.
mrl_call_mcmmd_t* mrl_call_mcmmd_pkt_parse(osm_zone_t* zone, const uint8_t* data, size_t size);

bool mrl_call_mcmmd_retain(mrl_call_mcmmd_t* cmd);  // null gives false
void mrl_call_mcmmd_release(mrl_call_mcmmd_t* cmd);  // null is ignored
