// The call's default data transport "DATA" and its handlers: transport
// status (rate-control units, pending disconnect), incoming data sessions
// for the application, RTP reports for the rate control, statistics, and
// the transport's own data services (activation, received frames routed to
// a receive data stream, made on the first frame, session events and
// statistics). Internal to call control; everything runs on the call's work
// queue, where the transport delivers its events.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"

// Creates the transport and the call keeps it (call->mxtp_trans); the
// transport already held is returned as it is. Null on failure.
mrl_mxtp_trans_t* _mrl_call_add_mxtp_trans(mrl_call_t* call);

void _mrc_mxtp_trans_on_status(mrl_mxtp_trans_t* trans, uint32_t status, void* call);
void _mrc_mxtp_trans_on_sess_incoming(mrl_mxtp_trans_t* trans, const mrl_mxtp_trans_incoming_t* incoming, void* call);
void _mrc_mxtp_trans_on_rtp(mrl_mxtp_trans_t* trans, const mrl_mxtp_trans_pkt_passed_t* pkt, void* call);
void _mrc_mxtp_trans_on_stat(mrl_mxtp_trans_t* trans, const cir_mxtp_trans_stat_t* stat, void* call);
void _mrc_mxtp_trans_on_ds_activated(mrl_mxtp_trans_t* trans, uint32_t svc_type, void* call);
void _mrc_mxtp_trans_on_ds_recv_data(mrl_mxtp_trans_t* trans, uint32_t svc_type, uint32_t stream_id,
                                     cir_frame_t* frame, const char* src_userid, const char* src_svc_id,
                                     uint32_t srcid, void* call);
void _mrc_mxtp_trans_on_sess_event(mrl_mxtp_trans_t* trans, uint32_t svc_type, uint32_t dir, uint32_t stream_id,
                                   osm_ova_t* evt, void* call);
void _mrc_mxtp_trans_on_sess_stat(mrl_mxtp_trans_t* trans, uint32_t svc_type, uint32_t dir, uint32_t stream_id,
                                  cir_stat_t* stat, void* call);
