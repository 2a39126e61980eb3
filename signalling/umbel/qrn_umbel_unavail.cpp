#include "signalling/umbel/qrn_umbel_unavail.h"

namespace {

const qrn_umbel_print_field_t kUnavailReqFields[] = {
    qrn_umbel_pf("src"),
    qrn_umbel_pf("ts"),
    qrn_umbel_pf("will_release_after_sec"),
};

const qrn_umbel_print_field_t kUpdReqFields[] = {qrn_umbel_pf("offer")};

const qrn_umbel_print_field_t kUpdRspFields[] = {
    qrn_umbel_pf_result, qrn_umbel_pf_rel_code("rel_code"), qrn_umbel_pf("rel_phrase"), qrn_umbel_pf("answer"),
};

}  // namespace

QRN_UMBEL_MODULE(unavail_req, "unavail-req-msg", 'T', false, 25, cc_unavail_req, kUnavailReqFields);
QRN_UMBEL_MODULE(unavail_rsp, "unavail-rsp-msg", 'T', true, 26, cc_unavail_rsp, qrn_umbel_result_print_fields);
QRN_UMBEL_MODULE(upd_req, "upd-req-msg", 'F', false, 15, cc_upd_req, kUpdReqFields);
QRN_UMBEL_MODULE(upd_rsp, "upd-rsp-msg", 'F', true, 16, cc_upd_rsp, kUpdRspFields);

QRN_UMBEL_OP_CREATE_REQ(unavail_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(unavail_req)
QRN_UMBEL_OP_CONTAINER(unavail_req)
QRN_UMBEL_OP_REFS(unavail_req)
QRN_UMBEL_SET_STRING(unavail_req, src)
QRN_UMBEL_SET_VALUE(unavail_req, ts, int64_t, nullptr)
QRN_UMBEL_SET_VALUE(unavail_req, will_release_after_sec, uint32_t, nullptr)
QRN_UMBEL_GET_STRING(unavail_req, src)
QRN_UMBEL_GET_VALUE(unavail_req, will_release_after_sec, uint32_t, nullptr)

QRN_UMBEL_OP_CREATE_RSP(unavail_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(unavail_rsp)
QRN_UMBEL_OP_CONTAINER(unavail_rsp)
QRN_UMBEL_OP_REFS(unavail_rsp)
QRN_UMBEL_OP_RESULT(unavail_rsp)

QRN_UMBEL_OP_FROM_CMSG_REQ(upd_req)
QRN_UMBEL_OP_REFS(upd_req)

QRN_UMBEL_OP_CREATE_RSP(upd_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(upd_rsp)
QRN_UMBEL_OP_CONTAINER(upd_rsp)
QRN_UMBEL_OP_REFS(upd_rsp)
QRN_UMBEL_OP_RESULT(upd_rsp)
