// The user's messages on a BRIDGED media channel: requests (answered by the
// other side, the answer reported as UPDATED_REQ_ST events), reports, and
// final responses to requests the channel delivered as RECVED_MSG events.
//
// Each operation runs as a synchronous task on the channel's work queue and
// needs the state BRIDGED. A returned request message belongs to the caller
// (one reference), who keeps it to match the later UPDATED_REQ_ST events.
// Response operations answer in the transaction of the received request.
#pragma once

#include "signalling/lumo/qrn_lumo_channel.h"

qrn_lumo_msg_t* qrn_lumo_channel_send_ch_chg_req(qrn_lumo_channel_t* channel, const qrn_lumo_ch_chg_req_t* ch_chg_req);
qrn_lumo_msg_t* qrn_lumo_channel_send_change_req(qrn_lumo_channel_t* channel);
bool qrn_lumo_channel_send_change_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                      const qrn_lumo_result_t* change_rsp);
bool qrn_lumo_channel_send_check_rpt(qrn_lumo_channel_t* channel, const qrn_lumo_check_rpt_t* probe);
qrn_lumo_msg_t* qrn_lumo_channel_send_data_req(qrn_lumo_channel_t* channel, const qrn_lumo_data_t* data_req);
bool qrn_lumo_channel_send_data_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                    const qrn_lumo_data_rsp_t* data_rsp);
qrn_lumo_msg_t* qrn_lumo_channel_send_join_req(qrn_lumo_channel_t* channel, const qrn_lumo_join_req_t* join_req);
bool qrn_lumo_channel_send_join_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                    const qrn_lumo_join_rsp_t* join_rsp);
bool qrn_lumo_channel_send_notify_strm_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                           const qrn_lumo_result_t* noti_strm_rsp);
bool qrn_lumo_channel_send_reset_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                     const qrn_lumo_result_t* reset_rsp);
qrn_lumo_msg_t* qrn_lumo_channel_send_strm_req(qrn_lumo_channel_t* channel, const qrn_lumo_strm_req_list_t* strm_req);
bool qrn_lumo_channel_send_strm_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                    const qrn_lumo_strm_rsp_t* strm_rsp);
