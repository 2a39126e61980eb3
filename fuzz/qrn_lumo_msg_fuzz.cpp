// Received media-channel bytes through the decoder under every identifier
// (the handled ones and one without a decoder): each input is refused or
// gives a message whose record can be walked in full and encoded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "signalling/lumo/qrn_lumo_msg.h"

namespace {

const uint16_t kIds[] = {
    QRN_LUMO_MSGID_OPEN_REQ,        QRN_LUMO_MSGID_OPEN_FRSP,       QRN_LUMO_MSGID_CLOSE_RPT,
    QRN_LUMO_MSGID_BRIDGE_REQ,      QRN_LUMO_MSGID_BRIDGE_FRSP,     QRN_LUMO_MSGID_REOPEN_REQ,
    QRN_LUMO_MSGID_REOPEN_FRSP,     QRN_LUMO_MSGID_JOIN_REQ,        QRN_LUMO_MSGID_JOIN_FRSP,
    QRN_LUMO_MSGID_CHANGE_REQ,      QRN_LUMO_MSGID_CHANGE_FRSP,     QRN_LUMO_MSGID_CHECK_RPT,
    QRN_LUMO_MSGID_P2P_REQ,         QRN_LUMO_MSGID_P2P_FRSP,        QRN_LUMO_MSGID_DATA_REQ,
    QRN_LUMO_MSGID_DATA_FRSP,       QRN_LUMO_MSGID_DATA_RPT,        QRN_LUMO_MSGID_STRM_REQ,
    QRN_LUMO_MSGID_STRM_FRSP,       QRN_LUMO_MSGID_RESET_REQ,       QRN_LUMO_MSGID_RESET_FRSP,
    QRN_LUMO_MSGID_NOTIFY_STRM_REQ, QRN_LUMO_MSGID_NOTIFY_STRM_FRSP, QRN_LUMO_MSGID_CH_CHG_REQ,
    QRN_LUMO_MSGID_CH_CHG_FRSP,     0x318A /* SOPEN REQ: no decoder */};

// Reads every byte a record points to, so a bad pointer or length shows.
volatile size_t g_sink;
void touch(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  size_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += b[i];
  g_sink = sum;
}
void touch_text(const char* s) {
  if (s != nullptr) g_sink = strlen(s);
}
void touch_addr(const qrn_lumo_addr_t* a) {
  touch(a, sizeof *a);
  if (a->addr.len > sizeof a->addr.addr) abort();
}
template <class N>
void touch_cands(qrn_lumo_addr_t* const* cands, N n) {
  if (n > 0 && cands == nullptr) abort();
  for (N i = 0; i < n; ++i) touch_addr(cands[i]);
}

void walk(uint16_t id, const void* body) {
  switch (id) {
    case QRN_LUMO_MSGID_OPEN_REQ: {
      auto* r = static_cast<const qrn_lumo_open_req_t*>(body);
      for (const char* s : {r->os_name, r->os_ver, r->dev_name, r->mcc_mnc, r->app_ver, r->engine_ver,
                            r->app_release_info, r->manufacturer})
        touch_text(s);
      break;
    }
    case QRN_LUMO_MSGID_OPEN_FRSP: {
      auto* r = static_cast<const qrn_lumo_open_rsp_t*>(body);
      touch_text(r->rel_phrase);
      touch_text(r->releaser);
      touch_addr(&r->bridge->addr);
      break;
    }
    case QRN_LUMO_MSGID_BRIDGE_REQ:
      touch_addr(&static_cast<const qrn_lumo_bridge_req_t*>(body)->bridge->addr);
      break;
    case QRN_LUMO_MSGID_JOIN_REQ: {
      auto* r = static_cast<const qrn_lumo_join_req_t*>(body);
      touch_text(r->desc);
      if (r->mq_addr != nullptr) touch_addr(r->mq_addr);
      touch_addr(&r->bridge->addr);
      touch_cands(r->cands, r->n_cands);
      touch(r->public_key, r->public_key_len);
      break;
    }
    case QRN_LUMO_MSGID_JOIN_FRSP: {
      auto* r = static_cast<const qrn_lumo_join_rsp_t*>(body);
      touch_text(r->rel_phrase);
      touch_addr(&r->bridge->addr);
      touch_cands(r->cands, r->n_cands);
      touch(r->public_key, r->public_key_len);
      break;
    }
    case QRN_LUMO_MSGID_DATA_REQ:
    case QRN_LUMO_MSGID_DATA_RPT: {
      auto* r = static_cast<const qrn_lumo_data_t*>(body);
      touch(r->data, r->len);
      break;
    }
    case QRN_LUMO_MSGID_DATA_FRSP: {
      auto* r = static_cast<const qrn_lumo_data_rsp_t*>(body);
      touch(r->data, r->len);
      break;
    }
    case QRN_LUMO_MSGID_STRM_REQ: {
      auto* r = static_cast<const qrn_lumo_strm_req_list_t*>(body);
      touch(r->reqs, r->count * sizeof *r->reqs);
      for (uint32_t i = 0; i < r->count; ++i)
        if (r->reqs[i].layer_count > QRN_LUMO_STRM_LAYER_MAX) abort();
      break;
    }
    case QRN_LUMO_MSGID_STRM_FRSP: {
      auto* r = static_cast<const qrn_lumo_strm_rsp_t*>(body);
      touch(r->infos, r->count * sizeof *r->infos);
      break;
    }
    case QRN_LUMO_MSGID_NOTIFY_STRM_REQ: {
      auto* r = static_cast<const qrn_lumo_strm_info_list_t*>(body);
      touch(r->infos, r->count * sizeof *r->infos);
      break;
    }
    case QRN_LUMO_MSGID_RESET_REQ: {
      auto* r = static_cast<const qrn_lumo_reset_req_t*>(body);
      touch(r->srcs, r->count * sizeof *r->srcs);
      break;
    }
    case QRN_LUMO_MSGID_CH_CHG_REQ: {
      auto* r = static_cast<const qrn_lumo_ch_chg_req_t*>(body);
      touch(r->states, r->count * sizeof *r->states);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qrn_lumo_packed_t packed{const_cast<uint8_t*>(data), size};
  for (uint16_t id : kIds) {
    qrn_lumo_msg_t* rx = qrn_lumo_msg_create_with_packed(nullptr, nullptr, id, &packed);
    if (rx == nullptr) continue;
    const void* body = qrn_lumo_msg_get_body(rx);
    if (body != nullptr) {
      walk(id, body);
      // A decoded record is a valid record to send.
      qrn_lumo_msg_t* tx = qrn_lumo_msg_create(nullptr, nullptr, id, qrn_lumo_msg_get_hdr(rx), body);
      if (tx == nullptr) abort();
      qrn_lumo_msg_release(tx);
    }
    qrn_lumo_msg_release(rx);
  }
  return 0;
}
