// The call's receive path for what the peer sends: the input as one media
// packet through mrc_on_recv_media (RTP to the streams by SSRC, feedback to
// the stream of its media source), then as the payload of a data request of
// dispatch id 1 (feedback over the channel) or 2 (media command), chosen by
// the first byte. A 1:1 call in COMM with audio and video sets of recording
// streams, one of them on the SSRC the seeds use.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_media.h"
#include "callengine/call/mrl_call_media_cb.h"
#include "callengine/call/mrl_call_param.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/testing/mrl_media_standin.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"

namespace {

template <typename F>
void on_queue(mrl_call_t* call, F fn) {
  osm_workqueue_sync(_mrl_call_get_wq(call), [](void* c) { (*static_cast<F*>(c))(); }, &fn);
}

mrl_call_t* make_call() {
  osm_init();
  osm_log_param_t lp{4096, 1, 0};
  osm_log_init(&lp);
  mrl_standin_stream_set_recording(false);
  osm_zone_t* zone = osm_zone_create("recv-fuzz");
  osm_workqueue_t* cbq = osm_workqueue_create(nullptr, "mrl-cbq", OSM_WQ_PRIO_DEFAULT);
  static int inst;
  mrl_call_t* call = _mrl_call_create(zone, cbq, reinterpret_cast<cir_inst_t*>(&inst), nullptr);
  if (!call) return nullptr;
  mrl_user_param_t up{};
  snprintf(up.userid, sizeof(up.userid), "me");
  snprintf(up.ctoken, sizeof(up.ctoken), "tok");
  snprintf(up.zone, sizeof(up.zone), "z");
  up.proxies = osm_array_create(nullptr);
  mrl_user_proxy_t* px = mrl_user_proxy_create("127.0.0.1", 1, 1);
  osm_array_obj_add(up.proxies, px);
  osm_obj_release(px, "fuzz", __FILE__, __LINE__);
  mrl_user_t* user = mrl_user_create(&up, nullptr);
  osm_obj_release(up.proxies, "fuzz", __FILE__, __LINE__);
  on_queue(call, [&] {
    mrl_call_param_init(&call->param);
    call->param.user = user;
    call->param.media_capa_tx = call->param.media_capa_rx = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO;
    call->state = MRL_CALL_STATE_I_SETUP;
    if (!call->config) call->config.adopt(mrl_config_create("recv-fuzz"));
    mrl_call_set_comm_type(call, MRL_CALL_COMM_TYPE_CALL);
    mrc_priv_create_media(call, "A", MRL_MEDIA_KIND_AUDIO);
    mrc_priv_create_media(call, "V", MRL_MEDIA_KIND_VIDEO);
    const uint32_t ids[4] = {0x1000, 0x1001, 0x2000, 0x2001};
    for (uint32_t i = 0; i < 4; ++i) {
      const bool send = i & 1;
      mrl_stream_release(_mrl_call_add_stream(call, i < 2 ? MRL_MEDIA_KIND_AUDIO : MRL_MEDIA_KIND_VIDEO, 0,
                                              send ? "me" : "peer", nullptr, send ? "peer" : "me", nullptr, nullptr,
                                              0, ids[i], 0, false));
    }
    call->state = MRL_CALL_STATE_COMM;
  });
  return call;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static mrl_call_t* call = make_call();
  if (!call) return 0;
  on_queue(call, [&] {
    mrc_on_recv_media(data, size, call);
    if (size == 0) return;
    const qrn_lumo_data_t req{false, false, (data[0] & 1) ? 2u : 1u, data + 1, size - 1};
    mrc_priv_on_recv_data_msg(nullptr, 1, 7, &req, nullptr, call);
  });
  return 0;
}
