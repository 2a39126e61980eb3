// A started presentation send stream of the call engine for the SDK core's
// media-data tests: the real stream over the media engine's stream doubles,
// at 1,000,000 ticks per second, with MXTP session 4 reported open so that
// frames reach the media engine's input (mrl_cir_double_input_frames).
#pragma once

#include <utility>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_presn.h"
#include "callengine/stream/mrl_stream_presn_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "media/transport/cir_mxtp_sess.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_wait.h"

template <typename F>
void sonavi_test_on_wq(osm_workqueue_t* wq, F fn) {
  osm_workqueue_sync(wq, [](void* a) { (*static_cast<F*>(a))(); }, &fn);
}

// One reference for the caller; close it on `wq` (mrl_stream_close) before
// the last release. Null when it cannot be made or started.
inline mrl_stream_t* sonavi_test_presn_tx(osm_workqueue_t* wq, mrl_config_t* config, uint32_t max_fps = 30) {
  mrl_stream_param_t p{};
  p.cir = mrl_cir_double_engine();
  p.kind = MRL_MEDIA_DATA;
  p.data_svc_type = MRL_DATA_SVC_TYPE_PRESENTATION;
  p.src_userid = "me";
  p.dst_userid = "you";
  p.dir = MRL_DIR_SEND;
  p.config = config;
  p.comm_type = MRL_CALL_COMM_TYPE_CALL;
  p.wq = wq;
  mrl_stream_t* s = mrl_stream_presn_create(&p, 1000000, nullptr, nullptr);
  if (!s) return nullptr;
  mrl_stream_open_param_t op{};
  op.codec = max_fps;
  op.extra[0] = 3;
  op.srcid = 5151;
  bool ok = false;
  sonavi_test_on_wq(wq, [&] { ok = mrl_stream_open(s, &op, true); });
  osm_ova_t* opened = osm_ova_create(nullptr, 1, "test-sess-evt");
  osm_ova_put<uint32_t>(opened, 0);
  osm_ova_put<uint32_t>(opened, CIR_MXTP_SESS_OPENED);
  osm_ova_put<void*>(opened, nullptr);
  sonavi_test_on_wq(wq, [&] { mrl_stream_mxtp_put_sess_event(s, MRL_PRESN_SESS_VIDEO, opened); });
  osm_ova_release(opened);
  if (!ok || !WaitFor([&] { return mrl_stream_get_state(s) == MRL_STREAM_STATE_STARTED; })) {
    sonavi_test_on_wq(wq, [&] { mrl_stream_close(s, 0); });
    mrl_stream_release(s);
    return nullptr;
  }
  return s;
}
