#include "signalling/umbel/qrn_umbel_subscribe.h"

#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_info.h"

namespace {

uint32_t conv_subs_state_to_pb(uint32_t state) {
  return state == QRN_UMBEL_SUBSCRIBE ? CC_SUBSCRIBE_REQ__STATE__SUBS : CC_SUBSCRIBE_REQ__STATE__UNSUBS;
}

uint32_t conv_push_type_to_pb(uint32_t type) {
  if (type == QRN_UMBEL_CHAN_NOTI_PUBLIC || type == QRN_UMBEL_CHAN_NOTI_PRIVATE) return type;
  return CC_SUBSCRIBE_REQ__PUSH_TYPE__NONE;
}

uint32_t conv_result_from_pb(uint32_t wire) { return static_cast<uint32_t>(qrn_convert_bool_to_pb(wire)); }

uint32_t conv_content_type_from_pb(uint32_t wire) {
  return qrn_convert_content_type_from_pb(static_cast<int32_t>(wire));
}

constexpr qrn_umbel_print_field_t pf_contents_type() {
  return qrn_umbel_pf_enum("contents_type", qrn_content_type_get_name, conv_content_type_from_pb);
}

const qrn_umbel_print_field_t kSubscribeReqFields[] = {
    qrn_umbel_pf_enum("subs_state", qrn_umbel_subs_state_get_name, qrn_umbel_subscribe_type_convert),
    qrn_umbel_pf("chan_name"),
    qrn_umbel_pf("chan_id"),
    qrn_umbel_pf_enum("recv_member_update", qrn_umbel_chan_noti_type_get_name, qrn_umbel_chan_noti_type_convert),
    qrn_umbel_pf("recv_media_update"),
};

const qrn_umbel_print_field_t kSubscribeRspFields[] = {
    qrn_umbel_pf_result,   qrn_umbel_pf_rel_code("rel_code"), qrn_umbel_pf("rel_phrase"),
    qrn_umbel_pf("chan_id"), pf_contents_type(),              qrn_umbel_pf("contents"),
    qrn_umbel_pf_comp("comp_contents_type"),
};

const qrn_umbel_print_field_t kSubpushReqFields[] = {
    qrn_umbel_pf("chan_id"),
    pf_contents_type(),
    qrn_umbel_pf("contents"),
    qrn_umbel_pf_comp("comp_contents_type"),
};

const qrn_umbel_print_field_t kSubpushRspFields[] = {
    qrn_umbel_pf_result, qrn_umbel_pf_rel_code("rel_code"), qrn_umbel_pf("rel_phrase"), qrn_umbel_pf("chan_id"),
};

}  // namespace

QRN_UMBEL_MODULE(subscribe_req, "subscribe-req-msg", 'W', false, 65, cc_subscribe_req, kSubscribeReqFields);
QRN_UMBEL_MODULE(subscribe_rsp, "subscribe-rsp-msg", 'W', true, 66, cc_subscribe_rsp, kSubscribeRspFields);
QRN_UMBEL_MODULE(subpush_req, "subpush-req-msg", 'X', false, 67, cc_subpush_req, kSubpushReqFields);
QRN_UMBEL_MODULE(subpush_rsp, "subpush-rsp-msg", 'X', true, 68, cc_subpush_rsp, kSubpushRspFields);

const char* qrn_umbel_subs_state_get_name(uint32_t value) {
  switch (value) {
    case QRN_UMBEL_UNSUBSCRIBE: return "UNSUBSCRIBE";
    case QRN_UMBEL_SUBSCRIBE: return "SUBSCRIBE";
    default: return "undefined-subscribe-type";
  }
}

uint32_t qrn_umbel_subscribe_type_convert(uint32_t wire) {
  switch (wire) {
    case CC_SUBSCRIBE_REQ__STATE__UNSUBS: return QRN_UMBEL_UNSUBSCRIBE;
    case CC_SUBSCRIBE_REQ__STATE__SUBS: return QRN_UMBEL_SUBSCRIBE;
    default:
      OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_MSG_TAG, "unsupported protobuf subscribe type : %d", static_cast<int>(wire));
      return QRN_UMBEL_UNSUBSCRIBE;
  }
}

QRN_UMBEL_OP_CREATE_REQ(subscribe_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(subscribe_req)
QRN_UMBEL_OP_CONTAINER(subscribe_req)
QRN_UMBEL_OP_REFS(subscribe_req)
QRN_UMBEL_SET_VALUE(subscribe_req, subs_state, uint32_t, conv_subs_state_to_pb)
QRN_UMBEL_SET_STRING(subscribe_req, chan_name)
QRN_UMBEL_SET_VALUE(subscribe_req, chan_id, uint32_t, nullptr)
QRN_UMBEL_SET_VALUE(subscribe_req, recv_member_update, uint32_t, conv_push_type_to_pb)
QRN_UMBEL_SET_BOOL(subscribe_req, recv_media_update)

QRN_UMBEL_OP_FROM_CMSG_RSP(subscribe_rsp)
QRN_UMBEL_OP_REFS(subscribe_rsp)
QRN_UMBEL_GET_VALUE(subscribe_rsp, result, uint32_t, conv_result_from_pb)
QRN_UMBEL_GET_VALUE(subscribe_rsp, rel_code, uint32_t, nullptr)
QRN_UMBEL_GET_STRING(subscribe_rsp, rel_phrase)
QRN_UMBEL_GET_VALUE(subscribe_rsp, chan_id, uint32_t, nullptr)
QRN_UMBEL_GET_VALUE(subscribe_rsp, contents_type, uint32_t, conv_content_type_from_pb)
QRN_UMBEL_GET_VALUE(subscribe_rsp, comp_contents_type, uint32_t, qrn_umbel_conv_comp_type_from_pb)
QRN_UMBEL_GET_BYTES(subscribe_rsp, contents)

qrn_result_t* qrn_umbel_subscribe_rsp_result(qrn_umbel_subscribe_rsp_t* m) {
  return qrn_umbel_obj_result(qrn_umbel_ops::base(m), __func__, __LINE__);
}

QRN_UMBEL_OP_FROM_CMSG_REQ(subpush_req)
QRN_UMBEL_OP_REFS(subpush_req)
QRN_UMBEL_GET_VALUE(subpush_req, chan_id, uint32_t, nullptr)
QRN_UMBEL_GET_VALUE(subpush_req, contents_type, uint32_t, conv_content_type_from_pb)
QRN_UMBEL_GET_VALUE(subpush_req, comp_contents_type, uint32_t, qrn_umbel_conv_comp_type_from_pb)
QRN_UMBEL_GET_BYTES(subpush_req, contents)

QRN_UMBEL_OP_CREATE_RSP(subpush_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(subpush_rsp)
QRN_UMBEL_OP_CONTAINER(subpush_rsp)
QRN_UMBEL_OP_REFS(subpush_rsp)
QRN_UMBEL_OP_RESULT(subpush_rsp)
QRN_UMBEL_SET_VALUE(subpush_rsp, chan_id, uint32_t, nullptr)
