// MXTP packets: the elements of one packet collected in one list per type,
// built into the payload of an RTP frame (packet number hi part, service id,
// flags word, groups from type 15 down to 1) or made from a received one
// (the RTP sequence number completes the packet number, the first CSRC and
// the transport method's destination source give s_src and r_src), and
// updated for retransmission under a new packet number. Log tag "MXTP.P".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/transport/cir_mxtp_pkt_elem.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"

typedef struct cir_mxtp_packet cir_mxtp_packet_t;

cir_mxtp_packet_t* cir_mxtp_packet_create(osm_zone_t* zone, uint64_t packet_num);
// Null for a payload that is not a whole, valid MXTP packet; the caller owns the packet.
cir_mxtp_packet_t* cir_mxtp_packet_create_with_rtp_frame(osm_zone_t* zone, cir_frame_zone_t* fzone,
                                                         cir_frame_t* rtp_frame);
// Writes the payload into the frame and sets its payload length.
bool cir_mxtp_packet_build(cir_mxtp_packet_t* pkt, cir_frame_t* rtp_frame);
bool cir_mxtp_packet_attach_element(cir_mxtp_packet_t* pkt, cir_mxtp_pkt_elem_t* elem);
// Type 0 takes the first element of the highest type held; the caller owns the result.
cir_mxtp_pkt_elem_t* cir_mxtp_packet_detach_element(cir_mxtp_packet_t* pkt, uint32_t type);
// Drops what need not be resent and renumbers; false when nothing is left to send.
bool cir_mxtp_packet_update_retrans(cir_mxtp_packet_t* pkt, uint64_t new_packet_num);
bool cir_mxtp_packet_has_element(cir_mxtp_packet_t* pkt, uint32_t type);  // type 0: any
bool cir_mxtp_packet_has_reliable_element(cir_mxtp_packet_t* pkt);
// The list head of a type (elements hold cir_mxtp_pkt_elem_t objects), null when none is held.
osm_list_t* cir_mxtp_packet_get_element_list(cir_mxtp_packet_t* pkt, int32_t type);
uint32_t cir_mxtp_packet_get_element_count(cir_mxtp_packet_t* pkt);
void cir_mxtp_packet_log(cir_mxtp_packet_t* pkt, const char* owner, const char* direction);
void cir_mxtp_packet_release(cir_mxtp_packet_t* pkt);
osm_obj_t* cir_mxtp_packet_get_obj(cir_mxtp_packet_t* pkt);

uint64_t cir_mxtp_packet_get_packet_num(cir_mxtp_packet_t* pkt);
uint64_t cir_mxtp_packet_get_ori_packet_num(cir_mxtp_packet_t* pkt);
uint32_t cir_mxtp_packet_get_retrans_count(cir_mxtp_packet_t* pkt);
uint64_t cir_mxtp_packet_get_building_size(cir_mxtp_packet_t* pkt);
uint64_t cir_mxtp_packet_get_timestamp(cir_mxtp_packet_t* pkt);
void cir_mxtp_packet_set_timestamp(cir_mxtp_packet_t* pkt, uint64_t ts);
uint32_t cir_mxtp_packet_get_csrc(cir_mxtp_packet_t* pkt);
void cir_mxtp_packet_set_csrc(cir_mxtp_packet_t* pkt, uint32_t csrc);
uint32_t cir_mxtp_packet_get_dest_src(cir_mxtp_packet_t* pkt);
void cir_mxtp_packet_set_dest_src(cir_mxtp_packet_t* pkt, uint32_t dest_src);
