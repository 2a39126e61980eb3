#include "signalling/qrn_sess_tap.h"

#include "runtime/osm_log.h"
#include "signalling/qrn_result.h"

#define SESS_TAP_TAG "QRN_SESS"

qrn_scmsg_tap_rsp_t* qrn_sess_tap_make_rsp(qrn_msg_t* req, qrn_addr_t* remote) {
  qrn_scmsg_tap_req_t* tap_req = req != nullptr ? qrn_scmsg_tap_req_create_from_msg(req) : nullptr;
  qrn_scmsg_tap_rsp_t* rsp = qrn_scmsg_tap_rsp_create();
  if (rsp == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAP_TAG, "cannot generate tap rsp");
    qrn_scmsg_tap_req_release(tap_req);
    return nullptr;
  }
  if (remote != nullptr) qrn_scmsg_tap_rsp_set_public_addr(rsp, remote);
  if (tap_req != nullptr) {
    int64_t ts = qrn_scmsg_tap_req_get_ts(tap_req);
    if (ts != 0) qrn_scmsg_tap_rsp_set_ts(rsp, ts);
  }
  qrn_scmsg_tap_req_release(tap_req);
  qrn_scmsg_tap_rsp_set_result(rsp, QRN_RESULT_OK);
  return rsp;
}

uint32_t qrn_sess_tap_read_result(qrn_msg_t* rsp, qrn_addr_t** public_addr) {
  if (public_addr != nullptr) *public_addr = nullptr;
  qrn_scmsg_tap_rsp_t* tap_rsp = rsp != nullptr ? qrn_scmsg_tap_rsp_create_from_msg(rsp) : nullptr;
  if (tap_rsp == nullptr) return QRN_RESULT_NOK;
  uint32_t result = qrn_scmsg_tap_rsp_get_result(tap_rsp);
  if (public_addr != nullptr) *public_addr = qrn_scmsg_tap_rsp_get_public_addr(tap_rsp);
  qrn_scmsg_tap_rsp_release(tap_rsp);
  return result;
}
