#include "signalling/umbel/qrn_umbel_so.h"

#include "signalling/qrn_codes.h"
#include "signalling/qrn_msg_type.h"

namespace {

const qrn_umbel_print_field_t kSoReqFields[] = {
    qrn_umbel_pf("initiator"),
    qrn_umbel_pf("responder"),
    qrn_umbel_pf("i_zone"),
    qrn_umbel_pf("r_zone"),
    qrn_umbel_pf_ua,
    qrn_umbel_pf("dev_id"),
    qrn_umbel_pf("credential"),
    qrn_umbel_pf_secret("svc_key"),
    qrn_umbel_pf_enum("user_type", qrn_user_type_get_name),
    qrn_umbel_pf_enum("state", qrn_comm_state_get_name),
    qrn_umbel_pf("m_chan_id"),
    qrn_umbel_pf("crt"),
    qrn_umbel_pf_net_type("net_type"),
    qrn_umbel_pf("unavail_to_sec"),
    qrn_umbel_pf("stid"),
    qrn_umbel_pf("participant"),
    qrn_umbel_pf("room_id"),
    qrn_umbel_pf("p_zone"),
    qrn_umbel_pf("x_zone"),
    qrn_umbel_pf("svc_id"),
    qrn_umbel_pf("tgt_svc_id"),
};

const qrn_umbel_print_field_t kSoRspFields[] = {
    qrn_umbel_pf("releaser"), qrn_umbel_pf("m_chan_id"), qrn_umbel_pf_result,
    qrn_umbel_pf_rel_code("rel_code"), qrn_umbel_pf("rel_phrase"),
};

}  // namespace

QRN_UMBEL_MODULE(so_req, "so-req-msg", 'H', false, 11, cc_so_req, kSoReqFields);
QRN_UMBEL_MODULE(so_rsp, "so-rsp-msg", 'H', true, 12, cc_so_rsp, kSoRspFields);

QRN_UMBEL_OP_CREATE_REQ(so_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(so_req)
QRN_UMBEL_OP_CONTAINER(so_req)
QRN_UMBEL_OP_REFS(so_req)
QRN_UMBEL_SET_STRING(so_req, initiator)
QRN_UMBEL_SET_STRING(so_req, responder)
QRN_UMBEL_SET_STRING(so_req, i_zone)
QRN_UMBEL_SET_STRING(so_req, r_zone)
QRN_UMBEL_SET_STRING(so_req, dev_id)
QRN_UMBEL_SET_STRING(so_req, svc_key)
QRN_UMBEL_SET_STRING(so_req, stid)
QRN_UMBEL_SET_STRING(so_req, participant)
QRN_UMBEL_SET_STRING(so_req, room_id)
QRN_UMBEL_SET_STRING(so_req, p_zone)
QRN_UMBEL_SET_STRING(so_req, x_zone)
QRN_UMBEL_SET_STRING(so_req, svc_id)
QRN_UMBEL_SET_STRING(so_req, tgt_svc_id)
QRN_UMBEL_SET_BYTES(so_req, credential)
QRN_UMBEL_SET_BOOL(so_req, crt)
QRN_UMBEL_SET_VALUE(so_req, m_chan_id, uint64_t, nullptr)
QRN_UMBEL_SET_VALUE(so_req, unavail_to_sec, uint32_t, nullptr)
QRN_UMBEL_SET_VALUE(so_req, net_type, uint32_t, qrn_convert_net_type_to_pb)
QRN_UMBEL_SET_VALUE(so_req, user_type, uint32_t, qrn_umbel_conv_user_type_to_pb)
QRN_UMBEL_SET_VALUE(so_req, state, uint32_t, qrn_umbel_conv_comm_state_to_pb)
QRN_UMBEL_SET_UA(so_req)

QRN_UMBEL_OP_CREATE_RSP(so_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(so_rsp)
QRN_UMBEL_OP_CONTAINER(so_rsp)
QRN_UMBEL_OP_REFS(so_rsp)
QRN_UMBEL_OP_RESULT(so_rsp)
QRN_UMBEL_GET_VALUE(so_rsp, m_chan_id, uint64_t, nullptr)
QRN_UMBEL_GET_STRING(so_rsp, releaser)
