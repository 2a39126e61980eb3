// The media-command record and the module's internals; only the module and
// its tests read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <protobuf-c/protobuf-c.h>

#include "callengine/call/mrl_call_mcmmd.h"
#include "runtime/osm_array.h"
#include "runtime/osm_obj.h"

struct mrl_call_mcmmd {
  osm_obj_t obj;  // "m_sctrl:%p" or "m_strspec:%p" cut to 15; parent = the zone
  osm_zone_t* zone;
  uint32_t type;  // MRL_CALL_MCMMD_TYPE_*
  uint16_t seq;
  uint8_t* pkt;  // the last packet built, from the zone
  size_t pkt_len;
  void (*kind_cleanup)(mrl_call_mcmmd_t* cmd);
  bool (*kind_gen_pkt)(mrl_call_mcmmd_t* cmd);
  struct {
    uint32_t ctrl;        // MRL_CALL_MCMMD_STRM_CTRL_*
    uint32_t media_type;  // media bits
    uint32_t reason;
    osm_array_t* ids;  // objects "stnf(%u)" holding one source id each
    osm_ostr_t* sender;
    // The element last read by position, so that reading the ids in order
    // takes one step each (ids are only ever appended).
    osm_array_elem_t* cur;
    uint32_t cur_idx;
  } strm_ctrl;
  struct {
    ProtobufCAllocator allocator;  // blocks from the zone; context = the zone
    mrl_strm_spec_t* spec;         // retained
  } strm_spec;
};

// Replaces the packet with a zero-filled one of 8 + `payload_len` rounded up
// to a multiple of 4 bytes and writes its header; the payload (8 bytes in),
// or null when the block cannot be allocated or the length does not fit the
// header's 16-bit field.
uint8_t* _mrl_call_mcmmd_init_msg(mrl_call_mcmmd_t* cmd, size_t payload_len);
// The kinds' payload parsers: a new command from exactly the payload bytes.
mrl_call_mcmmd_t* _mrl_call_mcmmd_strm_ctrl_create_from_pkt(osm_zone_t* zone, const uint8_t* payload, size_t size);
mrl_call_mcmmd_t* _mrl_call_mcmmd_strm_spec_create_from_pkt(osm_zone_t* zone, const uint8_t* payload, size_t size);
