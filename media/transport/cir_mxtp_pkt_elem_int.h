// Inside the MXTP elements: the element record. The packet, the codecs and
// the module's tests include this header.
#pragma once

#include "media/transport/cir_mxtp_pkt_elem.h"
#include "runtime/osm_array.h"

typedef void (*cir_mxtp_elem_log_fn)(cir_mxtp_pkt_elem_t* elem, osm_ostr_t* out);
typedef void (*cir_mxtp_elem_clear_fn)(cir_mxtp_pkt_elem_t* elem);

struct cir_mxtp_pkt_elem {
  osm_obj_t obj;  // label = the type's name; parent = the memory zone
  uint32_t type;
  uint32_t stream_id;
  osm_ostr_t* service_id;  // held; stream elements only
  uint32_t originator;     // media direction
  uint32_t csrc;           // s_src
  uint32_t dest_src;       // r_src
  uint64_t ori_packet_num;
  uint8_t enc_buf[CIR_MXTP_ELEM_ENCODE_BUF_SIZE];
  uint64_t enc_size;  // 0 before the first successful encoding
  cir_mxtp_elem_encode_fn encode;
  cir_mxtp_elem_decode_fn decode;
  cir_mxtp_elem_log_fn log;
  cir_mxtp_elem_clear_fn clear;  // null for kinds that hold nothing
  osm_zone_t* zone;              // the zone the element lives in (held through the header)
  union {
    struct {
      uint32_t flags;  // Header Flags byte in the low 8 bits
      uint64_t offset;
      uint64_t source_offset;
      cir_frame_t* frame;  // held
      uint32_t data_offset;
      uint32_t media_data_len;
    } data;
    struct {
      osm_ostr_t* reason;
    } close;
    struct {
      uint64_t offset;
      uint32_t ctrl;
      uint32_t pr_ssrc;
      bool pr_remain;
      uint64_t pr_source_offset;
      osm_ostr_t* pr_reason;
    } ctrl;
    struct {
      uint64_t original_pkt_num;
    } incretx;
    struct {
      uint32_t max_ack_delay;
    } smad;
    struct {
      bool enable;
    } saas;
    struct {
      uint64_t max_receivable_bytes;
    } fumrb;
    struct {
      uint64_t largest_acked_pkt_num;
      uint32_t reason;
      uint64_t retrans_late_time;
      uint64_t ack_delay;
      osm_array_t* pairs;
    } ack;
  } u;
};
