// MXTP elements: one reference-counted object per element of a packet, each
// with its kind's encode, decode, log and clear operations and a 900-byte
// buffer that keeps its own encoding, so that a packet can be measured before
// it is built and rebuilt for retransmission without encoding again. Also the
// gap/ack pairs of acknowledgement elements and the merge of consecutive
// received data pieces. Log tag "MXTP.P".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/transport/cir_mxtp_rw.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"

typedef struct cir_mxtp_pkt_elem cir_mxtp_pkt_elem_t;

// Types 1, 2, 3, 12 and 13 carry a stream id and the packet's service id.
bool cir_mxtp_pkt_elem_is_stream_type(uint32_t type);
// An empty element of a defined type (the decoder's factory); null otherwise.
cir_mxtp_pkt_elem_t* _cir_mxtp_pkt_elem_create(osm_zone_t* zone, uint32_t type);

// ---- common -------------------------------------------------------------

// Encodes into the element's own buffer; the encoded size (unchanged after a failure).
uint64_t cir_mxtp_pkt_elem_encode(cir_mxtp_pkt_elem_t* elem);
bool cir_mxtp_pkt_elem_retain(cir_mxtp_pkt_elem_t* elem);
void cir_mxtp_pkt_elem_release(cir_mxtp_pkt_elem_t* elem);
osm_obj_t* cir_mxtp_pkt_elem_get_obj(cir_mxtp_pkt_elem_t* elem);
// Writes the element's log text into `out` (replacing its content).
void cir_mxtp_pkt_elem_log(cir_mxtp_pkt_elem_t* elem, osm_ostr_t* out);
const uint8_t* cir_mxtp_pkt_elem_get_encoded(cir_mxtp_pkt_elem_t* elem, uint64_t* size);

uint32_t cir_mxtp_pkt_elem_get_type(cir_mxtp_pkt_elem_t* elem);
uint32_t cir_mxtp_pkt_elem_get_stream_id(cir_mxtp_pkt_elem_t* elem);
const char* cir_mxtp_pkt_elem_get_service_id(cir_mxtp_pkt_elem_t* elem);
uint32_t cir_mxtp_pkt_elem_get_originator(cir_mxtp_pkt_elem_t* elem);
uint32_t cir_mxtp_pkt_elem_get_csrc(cir_mxtp_pkt_elem_t* elem);
void cir_mxtp_pkt_elem_set_csrc(cir_mxtp_pkt_elem_t* elem, uint32_t csrc);
uint32_t cir_mxtp_pkt_elem_get_dest_src(cir_mxtp_pkt_elem_t* elem);
void cir_mxtp_pkt_elem_set_dest_src(cir_mxtp_pkt_elem_t* elem, uint32_t dest_src);
uint64_t cir_mxtp_pkt_elem_get_ori_packet_num(cir_mxtp_pkt_elem_t* elem);
void cir_mxtp_pkt_elem_set_ori_packet_num(cir_mxtp_pkt_elem_t* elem, uint64_t num);

// ---- creators: the caller owns the returned reference --------------------

// Data offset and size 0 and 0 take the whole frame.
cir_mxtp_pkt_elem_t* cir_mxtp_pkt_strmdata_create(osm_zone_t* zone, uint32_t stream_id, osm_ostr_t* service_id,
                                                  uint64_t offset, uint32_t flags, cir_frame_t* data_frame,
                                                  uint32_t data_offset, uint32_t data_size);
cir_mxtp_pkt_elem_t* cir_mxtp_pkt_strmclose_create(osm_zone_t* zone, uint32_t stream_id, osm_ostr_t* service_id,
                                                   uint32_t direction, const char* reason);
cir_mxtp_pkt_elem_t* cir_mxtp_pkt_strmctrl_create(osm_zone_t* zone, uint32_t stream_id, osm_ostr_t* service_id,
                                                  uint32_t direction, uint64_t offset, uint32_t ctrl);
cir_mxtp_pkt_elem_t* cir_mxtp_pkt_incretx_create(osm_zone_t* zone, uint64_t original_pkt_num);
cir_mxtp_pkt_elem_t* cir_mxtp_pkt_saas_create(osm_zone_t* zone, bool enable);
cir_mxtp_pkt_elem_t* cir_mxtp_pkt_frmrb_create(osm_zone_t* zone, uint32_t stream_id, osm_ostr_t* service_id);
cir_mxtp_pkt_elem_t* cir_mxtp_pkt_fumrb_create(osm_zone_t* zone, uint32_t stream_id, osm_ostr_t* service_id,
                                               uint64_t max_receivable_bytes);
cir_mxtp_pkt_elem_t* cir_mxtp_pkt_ack_create(osm_zone_t* zone, uint64_t largest_acked_pkt_num, uint32_t reason,
                                             uint64_t retrans_late_time, uint64_t ack_delay);

// ---- kind accessors -------------------------------------------------------

uint32_t cir_mxtp_pkt_strmdata_get_flags(cir_mxtp_pkt_elem_t* elem);
uint64_t cir_mxtp_pkt_strmdata_get_offset(cir_mxtp_pkt_elem_t* elem);
uint64_t cir_mxtp_pkt_strmdata_get_source_offset(cir_mxtp_pkt_elem_t* elem);
cir_frame_t* cir_mxtp_pkt_strmdata_get_media_data(cir_mxtp_pkt_elem_t* elem);  // not retained
uint32_t cir_mxtp_pkt_strmdata_get_media_data_len(cir_mxtp_pkt_elem_t* elem);
void cir_mxtp_pkt_strmdata_set_source_offset(cir_mxtp_pkt_elem_t* elem, uint64_t offset);
const char* cir_mxtp_pkt_strmclose_get_reason(cir_mxtp_pkt_elem_t* elem);
uint32_t cir_mxtp_pkt_strmctrl_get_ctrl(cir_mxtp_pkt_elem_t* elem);
uint64_t cir_mxtp_pkt_strmctrl_get_offset(cir_mxtp_pkt_elem_t* elem);
uint32_t cir_mxtp_pkt_strmctrl_get_pr_ssrc(cir_mxtp_pkt_elem_t* elem);
bool cir_mxtp_pkt_strmctrl_get_pr_remain(cir_mxtp_pkt_elem_t* elem);
uint64_t cir_mxtp_pkt_strmctrl_get_pr_source_offset(cir_mxtp_pkt_elem_t* elem);
osm_ostr_t* cir_mxtp_pkt_strmctrl_get_pr_reason(cir_mxtp_pkt_elem_t* elem);
void cir_mxtp_pkt_strmctrl_set_req_pause(cir_mxtp_pkt_elem_t* elem, uint32_t ssrc, bool remain, uint64_t source_offset,
                                         const char* reason);
void cir_mxtp_pkt_strmctrl_set_req_resume(cir_mxtp_pkt_elem_t* elem, uint32_t ssrc, uint64_t source_offset);
uint64_t cir_mxtp_pkt_incretx_get_original_pkt_num(cir_mxtp_pkt_elem_t* elem);
bool cir_mxtp_pkt_saas_get_enable(cir_mxtp_pkt_elem_t* elem);  // true after a null-element assertion
uint32_t cir_mxtp_pkt_smad_get_max_ack_delay(cir_mxtp_pkt_elem_t* elem);
uint64_t cir_mxtp_pkt_fumrb_get_max_receivable_bytes(cir_mxtp_pkt_elem_t* elem);
uint64_t cir_mxtp_pkt_ack_get_largest_acked_pkt_num(cir_mxtp_pkt_elem_t* elem);
uint32_t cir_mxtp_pkt_ack_get_reason(cir_mxtp_pkt_elem_t* elem);
uint64_t cir_mxtp_pkt_ack_get_retrans_late_time(cir_mxtp_pkt_elem_t* elem);
uint64_t cir_mxtp_pkt_ack_get_ack_delay(cir_mxtp_pkt_elem_t* elem);

// ---- gap/ack pairs of an N_ACK element -------------------------------------

bool cir_mxtp_pkt_ack_add_gapack_pair(cir_mxtp_pkt_elem_t* elem, uint32_t gap, uint32_t ack);
uint64_t cir_mxtp_pkt_ack_get_gapack_pair_count(cir_mxtp_pkt_elem_t* elem);
bool cir_mxtp_pkt_ack_get_gapack_pair(cir_mxtp_pkt_elem_t* elem, uint32_t index, uint32_t* gap, uint32_t* ack);
// The pair list head for walking in order (elements hold cir_mxtp_gapack_pair_t objects).
osm_list_t* cir_mxtp_pkt_ack_get_gapack_list(cir_mxtp_pkt_elem_t* elem);

typedef struct cir_mxtp_gapack_pair {
  osm_obj_t obj;  // "gapack_pair"
  uint32_t gap;
  uint32_t ack;
} cir_mxtp_gapack_pair_t;

// Joins the source's data behind the destination's when the source continues
// it (same stream and service id, offsets adjacent, no end flag yet).
bool cir_mxtp_pkt_strmdata_merge(cir_mxtp_pkt_elem_t* dst, cir_mxtp_pkt_elem_t* src, cir_frame_zone_t* fzone);
