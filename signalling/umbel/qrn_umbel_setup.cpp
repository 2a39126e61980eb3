#include "signalling/umbel/qrn_umbel_setup.h"

#include "signalling/proto/mrl_util.h"
#include "signalling/qrn_msg_type.h"

namespace {

const qrn_umbel_print_field_t kSetupReqFields[] = {
    qrn_umbel_pf("initiator"),
    qrn_umbel_pf("responder"),
    qrn_umbel_pf("i_zone"),
    qrn_umbel_pf("r_zone"),
    qrn_umbel_pf_ua,
    qrn_umbel_pf("dev_id"),
    qrn_umbel_pf_comm_flags("comm_type_flags"),
    qrn_umbel_pf_capas("capas"),
    qrn_umbel_pf("offer"),
    qrn_umbel_pf("credential"),
    qrn_umbel_pf("fake_call"),
    qrn_umbel_pf_secret("svc_key"),
    qrn_umbel_pf("path_check"),
    qrn_umbel_pf("crt"),
    qrn_umbel_pf_net_type("net_type"),
    qrn_umbel_pf("stid"),
    qrn_umbel_pf("ccp"),
    qrn_umbel_pf("ue_data"),
    qrn_umbel_pf_comp("ue_data_comp_type"),
    qrn_umbel_pf_features("features"),
    qrn_umbel_pf("svc_id"),
    qrn_umbel_pf("tgt_svc_id"),
};

const qrn_umbel_print_field_t kSetupRspFields[] = {
    qrn_umbel_pf_result,         qrn_umbel_pf_rel_code("rel_code"), qrn_umbel_pf("rel_phrase"),
    qrn_umbel_pf("cfgs"),        qrn_umbel_pf("releaser"),          qrn_umbel_pf("stops"),
    qrn_umbel_pf("comp_cfgs"),   qrn_umbel_pf_comp("comp_cfgs_type"),
};

}  // namespace

QRN_UMBEL_MODULE(setup_req, "setup-req-msg", 'A', false, 1, cc_setup_req, kSetupReqFields);
QRN_UMBEL_MODULE(setup_rsp, "setup-rsp-msg", 'A', true, 2, cc_setup_rsp, kSetupRspFields);

QRN_UMBEL_OP_CREATE_REQ(setup_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(setup_req)
QRN_UMBEL_OP_CONTAINER(setup_req)
QRN_UMBEL_OP_REFS(setup_req)
QRN_UMBEL_SET_STRING(setup_req, initiator)
QRN_UMBEL_SET_STRING(setup_req, responder)
QRN_UMBEL_SET_STRING(setup_req, i_zone)
QRN_UMBEL_SET_STRING(setup_req, r_zone)
QRN_UMBEL_SET_STRING(setup_req, dev_id)
QRN_UMBEL_SET_STRING(setup_req, svc_key)
QRN_UMBEL_SET_STRING(setup_req, stid)
QRN_UMBEL_SET_STRING(setup_req, ccp)
QRN_UMBEL_SET_STRING(setup_req, svc_id)
QRN_UMBEL_SET_STRING(setup_req, tgt_svc_id)
QRN_UMBEL_SET_BYTES(setup_req, offer)
QRN_UMBEL_SET_BYTES(setup_req, credential)
QRN_UMBEL_SET_BYTES(setup_req, ue_data)
QRN_UMBEL_SET_BOOL(setup_req, fake_call)
QRN_UMBEL_SET_BOOL(setup_req, crt)
QRN_UMBEL_SET_BOOL(setup_req, path_check)
QRN_UMBEL_SET_VALUE(setup_req, comm_type_flags, uint32_t, mrl_util_media_type_mask)
QRN_UMBEL_SET_VALUE(setup_req, net_type, uint32_t, qrn_convert_net_type_to_pb)
QRN_UMBEL_SET_VALUE(setup_req, ue_data_comp_type, uint32_t, qrn_umbel_conv_comp_type_to_pb)
QRN_UMBEL_SET_ENUMS(setup_req, capas, qrn_umbel_conv_ue_capa_to_pb)
QRN_UMBEL_SET_UA(setup_req)
QRN_UMBEL_SET_FEATURES(setup_req, features)

QRN_UMBEL_OP_CREATE_RSP(setup_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(setup_rsp)
QRN_UMBEL_OP_CONTAINER(setup_rsp)
QRN_UMBEL_OP_REFS(setup_rsp)
QRN_UMBEL_OP_RESULT(setup_rsp)
QRN_UMBEL_GET_STRING(setup_rsp, cfgs)
QRN_UMBEL_GET_STRING(setup_rsp, releaser)
QRN_UMBEL_GET_BYTES(setup_rsp, comp_cfgs)
QRN_UMBEL_GET_VALUE(setup_rsp, comp_cfgs_type, uint32_t, qrn_umbel_conv_comp_type_from_pb)
