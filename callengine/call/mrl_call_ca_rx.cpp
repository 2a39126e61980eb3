// The call's handlers of what the participant-protocol server sends: they
// run on the call's work queue and, for now, only log what arrives (the
// contents by size only). A received request stays unanswered and a big-data
// transfer is answered OK.
#include "callengine/call/mrl_call_ca_rx.h"

#include "callengine/call/mrl_call.h"
#include "runtime/osm_log.h"
#include "signalling/qrn_codes.h"

namespace {

const char kTag[] = "mCALL";

}  // namespace

void mrc_on_ca_rx_req_handler(qrn_umbel_t* umbel, int32_t req_id, uint32_t tsx_seq, qrn_sess* sess,
                              qrn_umbel_msg_t* msg, void* call) {
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() call[%s] umbel=%p sess=%p req_id=%d tsx_seq=%u msg_id=0x%x: not handled",
          __func__, mrl_call_get_name(static_cast<mrl_call_t*>(call)), static_cast<void*>(umbel),
          static_cast<void*>(sess), req_id, tsx_seq, qrn_umbel_msg_get_msg_id(msg));
}

void mrc_on_ca_rx_big_data(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type, const qrn_bytes_view_t* data,
                           int* failed, int* rel_code, void* call) {
  (void)umbel;
  (void)failed;
  (void)rel_code;
  (void)call;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() msg_id:%u  content_type:%s  data_size:%zu", __func__, msg_id,
          qrn_content_type_get_name(content_type), data ? data->length : size_t{0});
}
