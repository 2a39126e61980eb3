/*
 * Picks the module that owns a message body from the message id and forwards create, retain,
 * release and result calls to the generic qrn_umbel_obj functions. These operations go through the
 * id lookup first, so an id without a module ends there and the body pointer is not used. No state
 * is kept between calls; the table being searched is constant.
 */
#include "signalling/umbel/qrn_umbel_body.h"

#include "signalling/umbel/qrn_umbel_big_data.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_participate.h"
#include "signalling/umbel/qrn_umbel_pull_push.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_so.h"
#include "signalling/umbel/qrn_umbel_subscribe.h"
#include "signalling/umbel/qrn_umbel_unavail.h"
#include "signalling/umbel/qrn_umbel_verify.h"

namespace {

// One row per code with modules; a family adds its row here.
struct kind_row {
  uint32_t code;
  const qrn_umbel_module_t* req;
  const qrn_umbel_module_t* rsp;
};

// Codes must be distinct: the lookup stops at the first match, so a second row with the same code
// would never be reached. Row order has no other effect. The entries are plain addresses, so the
// table does not depend on when the modules in other files are initialised.
const kind_row kKinds[] = {
    {'A', &qrn_umbel_setup_req_module, &qrn_umbel_setup_rsp_module},
    {'B', &qrn_umbel_verify_req_module, &qrn_umbel_verify_rsp_module},
    {'D', &qrn_umbel_conn_req_module, &qrn_umbel_conn_rsp_module},
    {'E', &qrn_umbel_rel_req_module, &qrn_umbel_rel_rsp_module},
    {'H', &qrn_umbel_so_req_module, &qrn_umbel_so_rsp_module},
    {'Q', &qrn_umbel_conrx_req_module, &qrn_umbel_conrx_rsp_module},
    {'F', &qrn_umbel_upd_req_module, &qrn_umbel_upd_rsp_module},
    {'G', &qrn_umbel_info_req_module, &qrn_umbel_info_rsp_module},
    {'I', &qrn_umbel_ho_req_module, &qrn_umbel_ho_rsp_module},
    {'J', &qrn_umbel_mcp_req_module, &qrn_umbel_mcp_rsp_module},
    {'N', &qrn_umbel_participate_req_module, &qrn_umbel_participate_rsp_module},
    {'O', &qrn_umbel_pull_req_module, &qrn_umbel_pull_rsp_module},
    {'P', &qrn_umbel_push_req_module, &qrn_umbel_push_rsp_module},
    {'T', &qrn_umbel_unavail_req_module, &qrn_umbel_unavail_rsp_module},
    {'U', &qrn_umbel_big_data_req_module, &qrn_umbel_big_data_rsp_module},
    {'V', &qrn_umbel_dtass_req_module, &qrn_umbel_dtass_rsp_module},
    {'W', &qrn_umbel_subscribe_req_module, &qrn_umbel_subscribe_rsp_module},
    {'X', &qrn_umbel_subpush_req_module, &qrn_umbel_subpush_rsp_module},
};

}  // namespace

void* qrn_umbel_body_create_from_cmsg(qrn_umbel_msg_t* msg, uint32_t msg_id) {
  const qrn_umbel_module_t* mod = qrn_umbel_body_module(msg_id);
  if (mod == nullptr) return nullptr;
  // Only a final response sets this: 0x2244 gives true, while provisional 0x2344 and request
  // 0x2144 give false.
  bool is_final = ((msg_id >> 8) & 0xf) == QRN_MSG_TYPE_FRSP;
  return qrn_umbel_obj_create_from_cmsg(mod, msg, is_final, __func__, __LINE__);
}

qrn_result_t* qrn_umbel_body_get_result(qrn_umbel_msg_t* msg) {
  if (msg == nullptr || msg->submsg == nullptr) return nullptr;
  if (((msg->msg_id >> 8) & 0xf) != QRN_MSG_TYPE_FRSP || qrn_umbel_body_module(msg->msg_id) == nullptr)
    return nullptr;
  return qrn_umbel_obj_result(static_cast<qrn_umbel_body_t*>(msg->submsg), __func__, __LINE__);
}

const qrn_umbel_module_t* qrn_umbel_body_module(uint32_t msg_id) {
  // The id holds the class in bits 12-15, the type in bits 8-11 and the code in the low byte:
  // 0x2144 splits into 2, 1 and 0x44 ('D') and yields the conn_req module.
  if (((msg_id >> 12) & 0xf) != QRN_MSG_CLS_CC) return nullptr;
  uint32_t kind = (msg_id >> 8) & 0xf;
  uint32_t code = msg_id & 0xff;
  for (const kind_row& row : kKinds) {
    if (row.code != code) continue;
    if (kind == QRN_MSG_TYPE_REQ) return row.req;
    if (kind == QRN_MSG_TYPE_FRSP || kind == QRN_MSG_TYPE_PRSP) return row.rsp;
    return nullptr;
  }
  return nullptr;
}

void qrn_umbel_body_release(void* body, uint32_t msg_id) {
  const qrn_umbel_module_t* mod = qrn_umbel_body_module(msg_id);
  if (mod == nullptr) return;
  // The module name is derived from the id, not from the body, so pass the id the body was created
  // under.
  qrn_umbel_obj_release(static_cast<qrn_umbel_body_t*>(body), mod->name, __func__, __LINE__);
}

bool qrn_umbel_body_retain(void* body, uint32_t msg_id) {
  const qrn_umbel_module_t* mod = qrn_umbel_body_module(msg_id);
  if (mod == nullptr) return false;
  return qrn_umbel_obj_retain(static_cast<qrn_umbel_body_t*>(body), mod->name, __func__, __LINE__);
}
