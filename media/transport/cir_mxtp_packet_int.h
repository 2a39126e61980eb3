// Inside the MXTP packets: the packet record.
#pragma once

#include "media/transport/cir_mxtp_packet.h"
#include "runtime/osm_array.h"
#include "runtime/osm_ostr.h"

struct cir_mxtp_packet {
  osm_obj_t obj;  // "MXTP:<number>"; parent = the memory zone
  uint64_t packet_num;
  uint64_t ori_packet_num;
  uint32_t elem_flags;  // bit (type - 1) while a list of that type is held
  uint32_t elem_count;
  uint64_t timestamp;
  uint32_t csrc;
  uint32_t dest_src;
  uint32_t retrans_count;
  osm_array_t* lists[CIR_MXTP_PKT_ELEM_TYPE_MAX];  // index type - 1
  osm_ostr_t* service_id;
  uint64_t building_size;
  osm_zone_t* zone;
  // Scratch mark of the retransmission sender while it matches one ACK
  // against its send list; meaningless outside that call.
  uint8_t ack_mark;
};
