/*
 * Defines the descriptors, print tables and typed functions of the INFO, HO, MCP and DTASS bodies,
 * plus the conversions between wire enumerations and the call engine's own values. Most functions
 * come from macros; the target user equipment setter and the DTASS result reader are written out.
 * The print tables refer to the conversion and name functions, so a change to those also changes
 * what is printed.
 */
#include "signalling/umbel/qrn_umbel_info.h"

#include <vector>

#include "cc_subscribe.pb.h"
#include "signalling/qrn_msg_type.h"

namespace {

// Printer callback for one tgt_ue entry, used by both the INFO and DTASS request tables. It wraps
// the protobuf item in a temporary qrn_ue_info_t, lets that object format itself into text, and
// releases it again.
void print_ue_info(const ProtobufCMessage* item, char* text, size_t size) {
  qrn_ue_info_t* ui = qrn_ue_info_create_from_protobuf(reinterpret_cast<const QuarnUeInfo*>(item));
  // When no wrapper can be made, text stays exactly as the caller passed it in.
  if (ui == nullptr) return;
  qrn_ue_info_print(ui, text, size);
  qrn_ue_info_release(ui);
}

const qrn_umbel_print_field_t kInfoReqFields[] = {
    qrn_umbel_pf("body"),   qrn_umbel_pf("body_type"),     qrn_umbel_pf_obj("tgt_ue", print_ue_info),
    qrn_umbel_pf("source"), qrn_umbel_pf("source_svc_id"),
};

const qrn_umbel_print_field_t kInfoRspFields[] = {
    qrn_umbel_pf_result, qrn_umbel_pf_rel_code("rel_code"), qrn_umbel_pf("rel_phrase"),
    qrn_umbel_pf("body"), qrn_umbel_pf("body_type"),
};

const qrn_umbel_print_field_t kHoReqFields[] = {qrn_umbel_pf_net_type("net_type"), qrn_umbel_pf("ts")};

const qrn_umbel_print_field_t kHoRspFields[] = {
    qrn_umbel_pf_net_type("net_type"), qrn_umbel_pf_result, qrn_umbel_pf_rel_code("rel_code"),
    qrn_umbel_pf("rel_phrase"),
};

const qrn_umbel_print_field_t kMcpRspFields[] = {
    qrn_umbel_pf_result, qrn_umbel_pf_rel_code("rel_code"), qrn_umbel_pf("rel_phrase"), qrn_umbel_pf("candidates"),
};

const qrn_umbel_print_field_t kDtassReqFields[] = {
    qrn_umbel_pf_enum("strm_state", qrn_umbel_data_sess_req_get_name, qrn_umbel_data_sess_req_convert),
    qrn_umbel_pf("service_id"),
    qrn_umbel_pf("stream_id"),
    qrn_umbel_pf_obj("tgt_ue", print_ue_info),
};

}  // namespace

QRN_UMBEL_MODULE(info_req, "info-req-msg", 'G', false, 17, cc_info_req, kInfoReqFields);
QRN_UMBEL_MODULE(info_rsp, "info-rsp-msg", 'G', true, 18, cc_info_rsp, kInfoRspFields);
QRN_UMBEL_MODULE(ho_req, "ho-req-msg", 'I', false, 9, cc_ho_req, kHoReqFields);
QRN_UMBEL_MODULE(ho_rsp, "ho-rsp-msg", 'I', true, 10, cc_ho_rsp, kHoRspFields);
// The media-candidate request has no fields, so its printer writes nothing.
extern const qrn_umbel_module_t qrn_umbel_mcp_req_module;
// Written out by hand because there is no table to pass: the last two members are the print table
// and its length, here null and 0. A const object at namespace scope has internal linkage in C++
// unless declared extern, and the kind table in another file needs its address.
const qrn_umbel_module_t qrn_umbel_mcp_req_module = {"mcp_req", "mcp-req-msg", 'J', false, 13,
                                                     &cc_mcp_req__descriptor, nullptr, 0};
QRN_UMBEL_MODULE(mcp_rsp, "mcp-rsp-msg", 'J', true, 14, cc_mcp_rsp, kMcpRspFields);
QRN_UMBEL_MODULE(dtass_req, "dtass-req-msg", 'V', false, 63, cc_dtass_req, kDtassReqFields);
QRN_UMBEL_MODULE(dtass_rsp, "dtass-rsp-msg", 'V', true, 64, cc_dtass_rsp, qrn_umbel_result_print_fields);

uint32_t qrn_umbel_chan_noti_type_convert(uint32_t wire) {
  switch (wire) {
    case CC_SUBSCRIBE_REQ__PUSH_TYPE__NONE:
    case CC_SUBSCRIBE_REQ__PUSH_TYPE__PUBLIC:
    case CC_SUBSCRIBE_REQ__PUSH_TYPE__PRIVATE:
      // Returning the wire number unchanged works only while both enumerations use the same
      // values, 0 to 2. If either is renumbered, this needs an explicit mapping like the one in
      // qrn_umbel_data_sess_req_convert.
      return wire;
    default:
      OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_MSG_TAG, "unsupported protobuf chan-push-type : %d", static_cast<int>(wire));
      // An unknown push type, say 7, falls back to 0, so callers never see a number outside the
      // enumeration.
      return QRN_UMBEL_CHAN_NOTI_NONE;
  }
}

const char* qrn_umbel_chan_noti_type_get_name(uint32_t value) {
  switch (value) {
    case QRN_UMBEL_CHAN_NOTI_NONE: return "NONE";
    case QRN_UMBEL_CHAN_NOTI_PUBLIC: return "PUBLIC";
    case QRN_UMBEL_CHAN_NOTI_PRIVATE: return "PRIVATE";
    default: return "undefined-chan-noti-type";
  }
}

uint32_t qrn_umbel_data_sess_req_convert(uint32_t wire) {
  // The numbers are swapped between the two sides, so the wire value must not be passed through:
  // wire 1 (START) becomes 0, and wire 0 (STOP) becomes 1.
  switch (wire) {
    case CC_DTASS_REQ__STATE__STOP: return QRN_UMBEL_DATA_SESS_REQ_STOP;
    case CC_DTASS_REQ__STATE__START: return QRN_UMBEL_DATA_SESS_REQ_START;
    default:
      OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_MSG_TAG, "unsupported protobuf data sess req state : %d", static_cast<int>(wire));
      return QRN_UMBEL_DATA_SESS_REQ_STOP;
  }
}

// Expects a converted value. Wire 1 converts to 0 and is named START; passing the raw 1 here would
// name it STOP.
const char* qrn_umbel_data_sess_req_get_name(uint32_t value) {
  switch (value) {
    case QRN_UMBEL_DATA_SESS_REQ_START: return "CC_DATA_SESS_REQ_START";
    case QRN_UMBEL_DATA_SESS_REQ_STOP: return "CC_DATA_SESS_REQ_STOP";
    default: return "undefined-cc-data-sess-req";
  }
}

QRN_UMBEL_OP_CREATE_REQ(info_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(info_req)
QRN_UMBEL_OP_CONTAINER(info_req)
QRN_UMBEL_OP_REFS(info_req)
QRN_UMBEL_GET_BYTES(info_req, body)
QRN_UMBEL_GET_STRING(info_req, body_type)
QRN_UMBEL_GET_STRING(info_req, source)
QRN_UMBEL_GET_STRING(info_req, source_svc_id)
QRN_UMBEL_SET_BYTES(info_req, body)
QRN_UMBEL_SET_STRING(info_req, body_type)
QRN_UMBEL_SET_STRING(info_req, source)
QRN_UMBEL_SET_STRING(info_req, source_svc_id)

void qrn_umbel_info_req_set_tgt_ue(qrn_umbel_info_req_t* m, qrn_ue_info_t* const* tgt_ue, size_t count) {
  if (!qrn_umbel_ops::msg_ok(m, "set", "tgt_ue", __func__, __LINE__)) return;
  // A null array is refused even when count is 0, so clearing the list takes a non-null pointer
  // together with count 0.
  if (tgt_ue == nullptr) {
    OSM_LOG_ASSERT("cannot set tgt_ue, tgt_ue is null");
    return;
  }
  // Holds borrowed protobuf pointers for the duration of this call only; the callers' objects keep
  // ownership of what they point to.
  std::vector<const QuarnUeInfo*> pbs(count);
  // A null object keeps its slot as a null pointer, so positions and count still agree: {a, null,
  // b} with count 3 becomes {a->pb, nullptr, b->pb}.
  for (size_t i = 0; i < count; ++i) pbs[i] = tgt_ue[i] != nullptr ? tgt_ue[i]->pb : nullptr;
  // With count 0 the vector is empty and data() may be null, so the count is what tells that there
  // are no entries.
  qrn_umbel_ops::set_messages(m, &CcInfoReq::n_tgt_ue, &CcInfoReq::tgt_ue, pbs.data(), count, "tgt_ue", __func__,
                              __LINE__);
}

QRN_UMBEL_OP_CREATE_RSP(info_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(info_rsp)
QRN_UMBEL_OP_CONTAINER(info_rsp)
QRN_UMBEL_OP_REFS(info_rsp)
QRN_UMBEL_OP_RESULT(info_rsp)
QRN_UMBEL_GET_BYTES(info_rsp, body)
QRN_UMBEL_GET_STRING(info_rsp, body_type)
QRN_UMBEL_SET_BYTES(info_rsp, body)
QRN_UMBEL_SET_STRING(info_rsp, body_type)

QRN_UMBEL_OP_CREATE_REQ(ho_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(ho_req)
QRN_UMBEL_OP_CONTAINER(ho_req)
QRN_UMBEL_OP_REFS(ho_req)
QRN_UMBEL_SET_VALUE(ho_req, net_type, uint32_t, qrn_convert_net_type_to_pb)
QRN_UMBEL_SET_VALUE(ho_req, ts, int64_t, nullptr)

QRN_UMBEL_OP_CREATE_RSP(ho_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(ho_rsp)
QRN_UMBEL_OP_CONTAINER(ho_rsp)
QRN_UMBEL_OP_REFS(ho_rsp)
QRN_UMBEL_OP_RESULT(ho_rsp)
QRN_UMBEL_SET_VALUE(ho_rsp, net_type, uint32_t, qrn_convert_net_type_to_pb)

QRN_UMBEL_OP_CREATE_REQ(mcp_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(mcp_req)
QRN_UMBEL_OP_CONTAINER(mcp_req)
QRN_UMBEL_OP_REFS(mcp_req)

QRN_UMBEL_OP_CREATE_RSP(mcp_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(mcp_rsp)
QRN_UMBEL_OP_CONTAINER(mcp_rsp)
QRN_UMBEL_OP_REFS(mcp_rsp)
QRN_UMBEL_OP_RESULT(mcp_rsp)
QRN_UMBEL_GET_BYTES(mcp_rsp, candidates)

QRN_UMBEL_OP_FROM_CMSG_REQ(dtass_req)
QRN_UMBEL_OP_REFS(dtass_req)

QRN_UMBEL_OP_FROM_CMSG_RSP(dtass_rsp)
QRN_UMBEL_OP_REFS(dtass_rsp)

qrn_result_t* qrn_umbel_dtass_rsp_result(qrn_umbel_dtass_rsp_t* m) {
  // Written out instead of using QRN_UMBEL_OP_RESULT: the header declares only this reader for the
  // DTASS response, with no result setters, since this body is wrapped from a received envelope
  // and not built here.
  return qrn_umbel_obj_result(qrn_umbel_ops::base(m), __func__, __LINE__);
}
