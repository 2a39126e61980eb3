#include "signalling/umbel/qrn_umbel_big_data.h"

#include "signalling/qrn_codes.h"

namespace {

uint32_t conv_content_type_from_pb(uint32_t wire) {
  return qrn_convert_content_type_from_pb(static_cast<int32_t>(wire));
}

uint32_t conv_content_type_to_pb(uint32_t type) { return static_cast<uint32_t>(qrn_convert_content_type_to_pb(type)); }

const qrn_umbel_print_field_t kBigDataReqFields[] = {
    qrn_umbel_pf("msg_id"),
    qrn_umbel_pf("frg_no"),
    qrn_umbel_pf("frg_cnt"),
    qrn_umbel_pf("req_intv"),
    qrn_umbel_pf_enum("contents_type", qrn_content_type_get_name, conv_content_type_from_pb),
    qrn_umbel_pf("contents"),
};

}  // namespace

QRN_UMBEL_MODULE(big_data_req, "big_data-req-msg", 'U', false, 27, cc_big_data_req, kBigDataReqFields);
QRN_UMBEL_MODULE(big_data_rsp, "big_data-rsp-msg", 'U', true, 28, cc_big_data_rsp, qrn_umbel_result_print_fields);

QRN_UMBEL_OP_CREATE_REQ(big_data_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(big_data_req)
QRN_UMBEL_OP_CONTAINER(big_data_req)
QRN_UMBEL_OP_REFS(big_data_req)
QRN_UMBEL_GET_VALUE(big_data_req, msg_id, uint32_t, nullptr)
QRN_UMBEL_GET_VALUE(big_data_req, frg_no, uint32_t, nullptr)
QRN_UMBEL_GET_VALUE(big_data_req, frg_cnt, uint32_t, nullptr)
QRN_UMBEL_GET_VALUE(big_data_req, req_intv, uint32_t, nullptr)
QRN_UMBEL_GET_VALUE(big_data_req, contents_type, uint32_t, conv_content_type_from_pb)
QRN_UMBEL_GET_BYTES(big_data_req, contents)
QRN_UMBEL_SET_VALUE(big_data_req, msg_id, uint32_t, nullptr)
QRN_UMBEL_SET_VALUE(big_data_req, frg_no, uint32_t, nullptr)
QRN_UMBEL_SET_VALUE(big_data_req, frg_cnt, uint32_t, nullptr)
QRN_UMBEL_SET_VALUE(big_data_req, req_intv, uint32_t, nullptr)
QRN_UMBEL_SET_VALUE(big_data_req, contents_type, uint32_t, conv_content_type_to_pb)
QRN_UMBEL_SET_BYTES(big_data_req, contents)

QRN_UMBEL_OP_CREATE_RSP(big_data_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(big_data_rsp)
QRN_UMBEL_OP_CONTAINER(big_data_rsp)
QRN_UMBEL_OP_REFS(big_data_rsp)
QRN_UMBEL_OP_RESULT(big_data_rsp)
