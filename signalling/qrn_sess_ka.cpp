#include "signalling/qrn_sess_ka.h"

#include "runtime/osm_log.h"

#define SESS_KA_TAG "QRN_SESS"

namespace {

constexpr uint64_t kPhraseSize = 256;
constexpr uint32_t kRelCodeNormal = 1;

}  // namespace

void qrn_sess_ka_add_rtt(qrn_sess_stat_t* stat, int64_t rtt_ms) {
  if (stat == nullptr) {
    OSM_LOG_ASSERT("cannot add rtt, stat is null");
    return;
  }
  stat->ka_rtt_last = rtt_ms;
  stat->ka_rtt_count += 1;
  if (stat->ka_rtt_count == 1) {
    stat->ka_rtt_min = rtt_ms;
    stat->ka_rtt_max = rtt_ms;
  } else {
    if (rtt_ms < stat->ka_rtt_min) stat->ka_rtt_min = rtt_ms;
    if (rtt_ms > stat->ka_rtt_max) stat->ka_rtt_max = rtt_ms;
  }
  float sample = static_cast<float>(rtt_ms);
  float delta = sample - stat->ka_rtt_mean;
  stat->ka_rtt_mean += delta / static_cast<float>(stat->ka_rtt_count);
  float dev = (sample - stat->ka_rtt_mean) * delta;
  stat->ka_rtt_m2 += static_cast<double>(dev);
}

qrn_scmsg_ka_rsp_t* qrn_sess_ka_make_rsp(qrn_sess_t* sess, qrn_msg_t* req, const qrn_sess_evt_handler_t* evt) {
  qrn_scmsg_ka_req_t* ka_req = req != nullptr ? qrn_scmsg_ka_req_create_from_msg(req) : nullptr;
  qrn_scmsg_ka_rsp_t* rsp = qrn_scmsg_ka_rsp_create();
  if (rsp == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_KA_TAG, "cannot generate ka rsp");
    qrn_scmsg_ka_req_release(ka_req);
    return nullptr;
  }
  if (ka_req != nullptr) {
    int64_t ts = qrn_scmsg_ka_req_get_ts(ka_req);
    if (ts != 0) qrn_scmsg_ka_rsp_set_ts(rsp, ts);
  }
  qrn_scmsg_ka_req_release(ka_req);
  if (evt != nullptr && evt->on_keepalive_req != nullptr) {
    uint8_t so = 0;
    uint32_t result = 0;
    uint32_t rel_code = kRelCodeNormal;
    char phrase[kPhraseSize] = {};
    evt->on_keepalive_req(sess, &so, &result, &rel_code, phrase, kPhraseSize, evt->user);
    phrase[kPhraseSize - 1] = '\0';  // whatever the handler wrote, the text ends here
    qrn_scmsg_ka_rsp_set_so(rsp, so);
    qrn_scmsg_ka_rsp_set_result(rsp, result);
    if (result != 0) {
      qrn_scmsg_ka_rsp_set_rel_code(rsp, rel_code);
      if (phrase[0] != '\0') qrn_scmsg_ka_rsp_set_rel_phrase(rsp, phrase);
    }
  } else {
    qrn_scmsg_ka_rsp_set_result(rsp, 0);
  }
  return rsp;
}

int64_t qrn_sess_ka_rtt_ms(int64_t now_ns, int64_t echoed_ts_ns) { return (now_ns - echoed_ts_ns) / 1000000; }
