// Placeholder until the big-data transfer lands.
#include "signalling/umbel/qrn_umbel_bd.h"

int32_t qrn_umbel_send_big_data(qrn_umbel_t*, struct qrn_sess*, uint32_t, const qrn_bytes_view_t*, uint32_t) {
  return -1;
}
void _qrn_umbel_bd_proc_rsp(qrn_umbel_t*, int32_t, uint32_t, qrn_result_t*) {}
void _qrn_umbel_bd_proc_req(qrn_umbel_t*, struct qrn_sess*, int32_t, uint32_t, qrn_umbel_msg_t*) {}
