/*
 * Defines the module descriptors of the CONN and CONRX bodies and, through the QRN_UMBEL_* macros,
 * their typed functions. A descriptor ties a code letter and an envelope member to a protobuf type
 * and a print table. The macros listed for a body decide what callers can do with it, so they have
 * to stay in step with the declarations in the header.
 */
#include "signalling/umbel/qrn_umbel_conn.h"

#include "signalling/qrn_msg_type.h"

namespace {

const qrn_umbel_print_field_t kConnReqFields[] = {
    qrn_umbel_pf("answer"),           qrn_umbel_pf("m_chan_id"),
    qrn_umbel_pf_net_type("net_type"), qrn_umbel_pf("unavail_to_sec"),
    qrn_umbel_pf_capas("o_capas"),    qrn_umbel_pf("ue_data"),
    qrn_umbel_pf_comp("ue_data_comp_type"), qrn_umbel_pf_features("features"),
};

const qrn_umbel_print_field_t kConnRspFields[] = {
    qrn_umbel_pf_result,        qrn_umbel_pf_rel_code("rel_code"), qrn_umbel_pf("rel_phrase"),
    qrn_umbel_pf("m_chan_id"),  qrn_umbel_pf_net_type("net_type"), qrn_umbel_pf("unavail_to_sec"),
};

const qrn_umbel_print_field_t kConrxReqFields[] = {qrn_umbel_pf("uid"), qrn_umbel_pf("srcid")};

}  // namespace

// After the label come the code letter, the response flag, the envelope member number, the
// protobuf name prefix and the print table. Request and response share the letter and differ in
// flag and member, here 5 and 6.
QRN_UMBEL_MODULE(conn_req, "conn-req-msg", 'D', false, 5, cc_conn_req, kConnReqFields);
QRN_UMBEL_MODULE(conn_rsp, "conn-rsp-msg", 'D', true, 6, cc_conn_rsp, kConnRspFields);
QRN_UMBEL_MODULE(conrx_req, "conrx-req-msg", 'Q', false, 57, cc_conrx_req, kConrxReqFields);
QRN_UMBEL_MODULE(conrx_rsp, "conrx-rsp-msg", 'Q', true, 58, cc_conrx_rsp, qrn_umbel_result_print_fields);

// The last argument of a value accessor is its converter, or nullptr when the number needs none.
// ue_data_comp_type is converted in both directions, with a separate function for each.
QRN_UMBEL_OP_CREATE_REQ(conn_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(conn_req)
QRN_UMBEL_OP_CONTAINER(conn_req)
QRN_UMBEL_OP_REFS(conn_req)
QRN_UMBEL_GET_BYTES(conn_req, answer)
QRN_UMBEL_GET_VALUE(conn_req, m_chan_id, uint64_t, nullptr)
QRN_UMBEL_GET_BYTES(conn_req, ue_data)
QRN_UMBEL_GET_VALUE(conn_req, ue_data_comp_type, uint32_t, qrn_umbel_conv_comp_type_from_pb)
QRN_UMBEL_GET_FEATURES(conn_req, features)
QRN_UMBEL_SET_BYTES(conn_req, answer)
QRN_UMBEL_SET_VALUE(conn_req, m_chan_id, uint64_t, nullptr)
QRN_UMBEL_SET_VALUE(conn_req, net_type, uint32_t, qrn_convert_net_type_to_pb)
QRN_UMBEL_SET_VALUE(conn_req, unavail_to_sec, uint32_t, nullptr)
QRN_UMBEL_SET_BYTES(conn_req, ue_data)
QRN_UMBEL_SET_VALUE(conn_req, ue_data_comp_type, uint32_t, qrn_umbel_conv_comp_type_to_pb)
QRN_UMBEL_SET_FEATURES(conn_req, features)

QRN_UMBEL_OP_CREATE_RSP(conn_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(conn_rsp)
QRN_UMBEL_OP_CONTAINER(conn_rsp)
QRN_UMBEL_OP_REFS(conn_rsp)
QRN_UMBEL_OP_RESULT(conn_rsp)
QRN_UMBEL_GET_VALUE(conn_rsp, m_chan_id, uint64_t, nullptr)
QRN_UMBEL_SET_VALUE(conn_rsp, m_chan_id, uint64_t, nullptr)
QRN_UMBEL_SET_VALUE(conn_rsp, net_type, uint32_t, qrn_convert_net_type_to_pb)
QRN_UMBEL_SET_VALUE(conn_rsp, unavail_to_sec, uint32_t, nullptr)

QRN_UMBEL_OP_FROM_CMSG_REQ(conrx_req)
QRN_UMBEL_OP_REFS(conrx_req)

QRN_UMBEL_OP_CREATE_RSP(conrx_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(conrx_rsp)
QRN_UMBEL_OP_CONTAINER(conrx_rsp)
QRN_UMBEL_OP_REFS(conrx_rsp)
QRN_UMBEL_OP_RESULT(conrx_rsp)
