#include "signalling/umbel/qrn_umbel_rel.h"

#include "signalling/proto/mrl_util.h"
#include "signalling/qrn_codes.h"

namespace {

const qrn_umbel_print_field_t kRelReqFields[] = {
    qrn_umbel_pf_rel_code("rel_code"),
    qrn_umbel_pf("rel_phrase"),
    qrn_umbel_pf("releaser"),
    qrn_umbel_pf_comm_flags("comm_media_flags"),
    qrn_umbel_pf_enum("data_svcs", qrn_data_svc_type_get_name),
    qrn_umbel_pf("user_rel_code"),
    qrn_umbel_pf("room_destroy"),
};

}  // namespace

QRN_UMBEL_MODULE(rel_req, "rel-req-msg", 'E', false, 7, cc_rel_req, kRelReqFields);
QRN_UMBEL_MODULE(rel_rsp, "rel-rsp-msg", 'E', true, 8, cc_rel_rsp, qrn_umbel_result_print_fields);

QRN_UMBEL_OP_CREATE_REQ(rel_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(rel_req)
QRN_UMBEL_OP_CONTAINER(rel_req)
QRN_UMBEL_OP_REFS(rel_req)
QRN_UMBEL_GET_VALUE(rel_req, rel_code, uint32_t, nullptr)
QRN_UMBEL_GET_STRING(rel_req, rel_phrase)
QRN_UMBEL_GET_STRING(rel_req, releaser)
QRN_UMBEL_GET_STRING(rel_req, user_rel_code)
QRN_UMBEL_SET_VALUE(rel_req, comm_media_flags, uint32_t, mrl_util_media_type_mask)
QRN_UMBEL_SET_ENUMS(rel_req, data_svcs, qrn_umbel_conv_data_svc_to_pb)
QRN_UMBEL_SET_VALUE(rel_req, rel_code, uint32_t, nullptr)
QRN_UMBEL_SET_STRING(rel_req, rel_phrase)
QRN_UMBEL_SET_STRING(rel_req, releaser)
QRN_UMBEL_SET_BOOL(rel_req, room_destroy)
QRN_UMBEL_SET_STRING(rel_req, user_rel_code)

QRN_UMBEL_OP_CREATE_RSP(rel_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(rel_rsp)
QRN_UMBEL_OP_CONTAINER(rel_rsp)
QRN_UMBEL_OP_REFS(rel_rsp)
QRN_UMBEL_OP_RESULT(rel_rsp)
