#include "signalling/umbel/qrn_umbel_verify.h"

#include "signalling/proto/mrl_util.h"
#include "signalling/qrn_msg_type.h"

namespace {

const qrn_umbel_print_field_t kVerifyReqFields[] = {
    qrn_umbel_pf("initiator"),
    qrn_umbel_pf("responder"),
    qrn_umbel_pf("i_zone"),
    qrn_umbel_pf("r_zone"),
    qrn_umbel_pf_ua,
    qrn_umbel_pf("dev_id"),
    qrn_umbel_pf_comm_flags("comm_type_flags"),
    qrn_umbel_pf_capas("capas"),
    qrn_umbel_pf("credential"),
    qrn_umbel_pf_secret("svc_key"),
    qrn_umbel_pf("path_check"),
    qrn_umbel_pf("crt"),
    qrn_umbel_pf_net_type("net_type"),
    qrn_umbel_pf("stid"),
    qrn_umbel_pf("svc_id"),
    qrn_umbel_pf("tgt_svc_id"),
};

const qrn_umbel_print_field_t kVerifyRspFields[] = {
    qrn_umbel_pf_result,
    qrn_umbel_pf_rel_code("rel_code"),
    qrn_umbel_pf("rel_phrase"),
    qrn_umbel_pf("cfgs"),
    qrn_umbel_pf_capas("o_capas"),
    qrn_umbel_pf("offer"),
    qrn_umbel_pf("releaser"),
    qrn_umbel_pf("stops"),
    qrn_umbel_pf("comp_cfgs"),
    qrn_umbel_pf_comp("comp_cfgs_type"),
    qrn_umbel_pf("o_ue_data"),
    qrn_umbel_pf_comp("o_ue_data_comp_type"),
    qrn_umbel_pf_features("o_features"),
};

}  // namespace

QRN_UMBEL_MODULE(verify_req, "verify-req-msg", 'B', false, 3, cc_verify_req, kVerifyReqFields);
QRN_UMBEL_MODULE(verify_rsp, "verify-rsp-msg", 'B', true, 4, cc_verify_rsp, kVerifyRspFields);

QRN_UMBEL_OP_CREATE_REQ(verify_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(verify_req)
QRN_UMBEL_OP_CONTAINER(verify_req)
QRN_UMBEL_OP_REFS(verify_req)
QRN_UMBEL_SET_STRING(verify_req, initiator)
QRN_UMBEL_SET_STRING(verify_req, responder)
QRN_UMBEL_SET_STRING(verify_req, i_zone)
QRN_UMBEL_SET_STRING(verify_req, r_zone)
QRN_UMBEL_SET_STRING(verify_req, dev_id)
QRN_UMBEL_SET_STRING(verify_req, svc_key)
QRN_UMBEL_SET_STRING(verify_req, stid)
QRN_UMBEL_SET_STRING(verify_req, svc_id)
QRN_UMBEL_SET_STRING(verify_req, tgt_svc_id)
QRN_UMBEL_SET_BYTES(verify_req, credential)
QRN_UMBEL_SET_BOOL(verify_req, crt)
QRN_UMBEL_SET_BOOL(verify_req, path_check)
QRN_UMBEL_SET_VALUE(verify_req, comm_type_flags, uint32_t, mrl_util_media_type_mask)
QRN_UMBEL_SET_VALUE(verify_req, net_type, uint32_t, qrn_convert_net_type_to_pb)
QRN_UMBEL_SET_ENUMS(verify_req, capas, qrn_umbel_conv_ue_capa_to_pb)
QRN_UMBEL_SET_UA(verify_req)

QRN_UMBEL_OP_CREATE_RSP(verify_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(verify_rsp)
QRN_UMBEL_OP_CONTAINER(verify_rsp)
QRN_UMBEL_OP_REFS(verify_rsp)
QRN_UMBEL_OP_RESULT(verify_rsp)
QRN_UMBEL_GET_STRING(verify_rsp, cfgs)
QRN_UMBEL_GET_STRING(verify_rsp, releaser)
QRN_UMBEL_GET_BYTES(verify_rsp, comp_cfgs)
QRN_UMBEL_GET_BYTES(verify_rsp, offer)
QRN_UMBEL_GET_BYTES(verify_rsp, o_ue_data)
QRN_UMBEL_GET_VALUE(verify_rsp, comp_cfgs_type, uint32_t, qrn_umbel_conv_comp_type_from_pb)
QRN_UMBEL_GET_VALUE(verify_rsp, o_ue_data_comp_type, uint32_t, qrn_umbel_conv_comp_type_from_pb)
QRN_UMBEL_GET_FEATURES(verify_rsp, o_features)
