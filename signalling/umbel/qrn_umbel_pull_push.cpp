#include "signalling/umbel/qrn_umbel_pull_push.h"

#include "signalling/qrn_codes.h"

namespace {

uint32_t conv_content_type_from_pb(uint32_t wire) {
  return qrn_convert_content_type_from_pb(static_cast<int32_t>(wire));
}

uint32_t conv_content_type_to_pb(uint32_t type) { return static_cast<uint32_t>(qrn_convert_content_type_to_pb(type)); }

constexpr qrn_umbel_print_field_t pf_contents_type() {
  return qrn_umbel_pf_enum("contents_type", qrn_content_type_get_name, conv_content_type_from_pb);
}

const qrn_umbel_print_field_t kPullReqFields[] = {pf_contents_type(), qrn_umbel_pf("contents")};

const qrn_umbel_print_field_t kPullRspFields[] = {
    qrn_umbel_pf_result, qrn_umbel_pf_rel_code("rel_code"), qrn_umbel_pf("rel_phrase"),
    pf_contents_type(),  qrn_umbel_pf("contents"),
};

const qrn_umbel_print_field_t kPushReqFields[] = {
    pf_contents_type(),
    qrn_umbel_pf("contents"),
    qrn_umbel_pf_comp("comp_contents_type"),
};

}  // namespace

QRN_UMBEL_MODULE(pull_req, "pull-req-msg", 'O', false, 53, cc_pull_req, kPullReqFields);
QRN_UMBEL_MODULE(pull_rsp, "pull-rsp-msg", 'O', true, 54, cc_pull_rsp, kPullRspFields);
QRN_UMBEL_MODULE(push_req, "push-req-msg", 'P', false, 55, cc_push_req, kPushReqFields);
QRN_UMBEL_MODULE(push_rsp, "push-rsp-msg", 'P', true, 56, cc_push_rsp, qrn_umbel_result_print_fields);

QRN_UMBEL_OP_CREATE_REQ(pull_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(pull_req)
QRN_UMBEL_OP_CONTAINER(pull_req)
QRN_UMBEL_OP_REFS(pull_req)
QRN_UMBEL_GET_BYTES(pull_req, contents)
QRN_UMBEL_GET_VALUE(pull_req, contents_type, uint32_t, conv_content_type_from_pb)
QRN_UMBEL_SET_BYTES(pull_req, contents)
QRN_UMBEL_SET_VALUE(pull_req, contents_type, uint32_t, conv_content_type_to_pb)

QRN_UMBEL_OP_CREATE_RSP(pull_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(pull_rsp)
QRN_UMBEL_OP_CONTAINER(pull_rsp)
QRN_UMBEL_OP_REFS(pull_rsp)
QRN_UMBEL_GET_BYTES(pull_rsp, contents)
QRN_UMBEL_GET_VALUE(pull_rsp, contents_type, uint32_t, conv_content_type_from_pb)
QRN_UMBEL_SET_BYTES(pull_rsp, contents)
QRN_UMBEL_SET_VALUE(pull_rsp, contents_type, uint32_t, conv_content_type_to_pb)

qrn_result_t* qrn_umbel_pull_rsp_result(qrn_umbel_pull_rsp_t* m) {
  return qrn_umbel_obj_result(qrn_umbel_ops::base(m), __func__, __LINE__);
}

void qrn_umbel_pull_rsp_set_result(qrn_umbel_pull_rsp_t* m, uint32_t code) {
  qrn_umbel_obj_set_result(qrn_umbel_ops::base(m), code, __func__, __LINE__);
}

QRN_UMBEL_OP_FROM_CMSG_REQ(push_req)
QRN_UMBEL_OP_REFS(push_req)
QRN_UMBEL_GET_BYTES(push_req, contents)
QRN_UMBEL_GET_VALUE(push_req, contents_type, uint32_t, conv_content_type_from_pb)
QRN_UMBEL_GET_VALUE(push_req, comp_contents_type, uint32_t, qrn_umbel_conv_comp_type_from_pb)

QRN_UMBEL_OP_CREATE_RSP(push_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(push_rsp)
QRN_UMBEL_OP_CONTAINER(push_rsp)
QRN_UMBEL_OP_REFS(push_rsp)
QRN_UMBEL_OP_RESULT(push_rsp)
