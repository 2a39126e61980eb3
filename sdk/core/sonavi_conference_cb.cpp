// The conference's engine callbacks: the released state ends the
// conference, an established media path runs the hold and the screen-share
// start that waited for it, and media events go to the communication
// record. Every callback but the frame callbacks runs on the engine
// callback queue.
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/manager/mrl_man.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm_helper.h"
#include "sdk/core/sonavi_comm_mevent.h"
#include "sdk/core/sonavi_comm_scrn_shr.h"
#include "sdk/core/sonavi_conference_int.h"
#include "sdk/core/sonavi_event.h"
#include "signalling/proto/sonavi_util.h"

namespace {

constexpr const char* kTag = "Sonavi";

void on_released(sonavi_conference_t* conf, mrl_call_cst_t* cst) {
  const auto& r = cst->u.released;
  const int32_t role = mrl_call_get_role(cst->call);
  const auto rel_code = static_cast<uint32_t>(r.rel_code);
  OSM_LOG(OSM_LOG_INFO, kTag, "Released conference, role=%d, releaser=%s, term=%s/%s/%s", role, r.releaser,
          quarn_rel_code_to_str(rel_code), r.rel_phrase, r.user_rel_code);
  const bool by_remote = !(role == MRL_CALL_ROLE_PARTICIPANT && strcmp(r.releaser, "participant") == 0);
  int32_t reason;
  if (conf->bad_network && (rel_code == QUARN_REL_CODE_SESSION_FAIL || rel_code == QUARN_REL_CODE_NETWORK_UNREACHABLE)) {
    reason = SONAVI_END_REASON_BAD_NETWORK_IN_CONFERENCE;
  } else {
    reason = sonavi_comm_helper_get_end_reason_from_rel_code(rel_code, r.rel_phrase, by_remote);
  }
  _set_conf_disconnected(conf, reason, by_remote, r.user_rel_code[0] ? r.user_rel_code : nullptr);
}

void on_path_established(sonavi_conference_t* conf) {
  sonavi_comm_t* comm = &conf->comm;
  comm->connected = 1;
  _sonavi_conference_run_pended_hold(conf);
  if (comm->scrn_started) {
    // The screen-share start that waited for the path starts now, once.
    sonavi_result_cb handler = comm->scrn_result_handler;
    void* user = comm->scrn_result_user;
    comm->scrn_started = 0;
    comm->scrn_result_handler = nullptr;
    comm->scrn_result_user = nullptr;
    sonavi_comm_start_screen_sharing(comm, user, handler);
  }
}

}  // namespace

namespace sonavi_conf {

void _cb_call_state(mrl_call_cst_t* cst) {
  if (osm_workqueue_get_current() != mrl_man_get_cbq()) OSM_LOG_ASSERT("Not called on marlo api queue");
  auto* conf = static_cast<sonavi_conference_t*>(cst ? cst->user_data : nullptr);
  if (!conf) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "conference[%p] state : %s", static_cast<void*>(conf), mrl_call_state_str(cst->state));
  if (cst->state == MRL_CALL_STATE_RELEASED) on_released(conf, cst);
}

void _cb_event(mrl_call_evt_data_t* evt) {
  auto* conf = static_cast<sonavi_conference_t*>(evt ? evt->user_data : nullptr);
  if (!conf) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "conference[%p] evt: %s", static_cast<void*>(conf), mrl_call_evt_str(evt->evt));
  if (evt->evt == MRL_CALL_EVT_PATH_ESTABLISHED) on_path_established(conf);
}

void _cb_mevent(mrl_call_mevt_data_t* mevt) {
  auto* conf = static_cast<sonavi_conference_t*>(mevt ? mevt->user_data : nullptr);
  if (!conf) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "conference[%p] media kind[%s] mevt: %s", static_cast<void*>(conf),
          mrl_media_type_str(static_cast<int32_t>(mevt->media_type)),
          mrl_call_mevt_str(static_cast<int32_t>(mevt->kind)));
  sonavi_comm_handler_mevent(&conf->comm, mevt);
}

void _cb_recv_vfrm(struct mrl_vfrm*, void* conf) {
  OSM_LOG(OSM_LOG_DBG, kTag, "conference[%p] video frame not handled", conf);
}

void _cb_recv_pfrm(struct mrl_pfrm*, void* conf) {
  OSM_LOG(OSM_LOG_DBG, kTag, "conference[%p] screen-share frame not handled", conf);
}

void _cb_recv_appdata(mrl_call_t*, void*, void*, void* conf) {
  OSM_LOG(OSM_LOG_INFO, kTag, "conference[%p] short data not handled", conf);
}

}  // namespace sonavi_conf
