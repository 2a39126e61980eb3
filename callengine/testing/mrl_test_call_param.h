// The parameters the engine's tests give a call, and a conference join, that
// talk to a scripted signalling server on loopback (mrl_sig_server.h): the
// server's public key in the communication parameters, the test service's
// key and ticket, the audio bandwidth caps and codec complexity these tests
// use, the test's callbacks and its media. Test-only, header-only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_param.h"

namespace mrl_testing {

struct TestCallbacks {
  mrl_call_cst_cb cst = nullptr;
  mrl_call_mevt_cb mevt = nullptr;
  mrl_call_evt_cb evt = nullptr;
  mrl_call_data_evt_cb data = nullptr;
};

// `p` initialised for `user` (borrowed) and the server of `server_pub_key`
// (its Base64 text); `comm_extra` goes into the communication parameters
// after the key (more JSON members, each with its leading comma).
inline void InitTestCallParam(mrl_call_param_t* p, mrl_user_t* user, const std::string& server_pub_key,
                              const TestCallbacks& cb, uint32_t media, const std::string& comm_extra = ",\"cum\":0") {
  mrl_call_param_init(p);
  const std::string param = "{\"cv6b\":0,\"mpkey\":\"" + server_pub_key + "\"" + comm_extra + "}";
  snprintf(p->comm_param, sizeof(p->comm_param), "%s", param.c_str());
  p->user = user;
  snprintf(p->svc_key, sizeof(p->svc_key), "svc-key");
  snprintf(p->svc_ticket, sizeof(p->svc_ticket), "svc-ticket");
  p->audio.tx.max_bw = 3;
  p->audio.rx.max_bw = 1;
  p->audio.tx.codec_complexity = 5;
  p->cb.cst = cb.cst;
  p->cb.mevt = cb.mevt;
  p->cb.evt = cb.evt;
  p->data.cb_event = cb.data;
  p->media_capa_tx = p->media_capa_rx = p->media_init = media;
}

// A conference join's room fields: room `room` of type `conf_type` (0 a
// default room, 1 a sub-group room) on a room server and media server whose
// names the scripted server does not check.
inline void InitTestConfParam(mrl_conf_param_t* conf, const char* room, int32_t conf_type) {
  *conf = mrl_conf_param_t{};
  snprintf(conf->room_id, sizeof(conf->room_id), "%s", room);
  snprintf(conf->room_svr_zone, sizeof(conf->room_svr_zone), "rz");
  snprintf(conf->room_svr_hn, sizeof(conf->room_svr_hn), "rs");
  conf->room_svr_port = 1;
  snprintf(conf->mds_hn, sizeof(conf->mds_hn), "mds");
  conf->conf_type = conf_type;
}

}  // namespace mrl_testing
