// Own screen sharing. The entries post a task to the engine callback queue;
// the task answers at once or controls the presentation send stream and
// keeps the request's result pair until the stream's state change (or a
// failed control) answers it. Every request is answered once,
// asynchronously; the descriptions only reach the log.
#include "sdk/core/sonavi_comm_scrn_shr.h"

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_env.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "scrn-shr";

void answer(sonavi_comm_t* comm, uint8_t success, const char* desc, void* user, sonavi_result_cb handler) {
  sonavi_comm_fire_result_async(comm, success, desc, user, handler);
}

void clear_pair(sonavi_comm_t* comm) {
  comm->scrn_result_handler = nullptr;
  comm->scrn_result_user = nullptr;
}

// Stores the pair of a request that now waits for its confirmation. A pair
// still stored belongs to a request this one overtakes (a stop while
// starting, a start while stopping): it is answered with failure, so that
// it is not lost.
void store_pair(sonavi_comm_t* comm, void* user, sonavi_result_cb handler) {
  if (comm->scrn_result_handler)
    answer(comm, 0, "overtaken-scrn-shr-req", comm->scrn_result_user, comm->scrn_result_handler);
  comm->scrn_result_handler = handler;
  comm->scrn_result_user = user;
}

// Answers a start that waits for the path with failure.
void fail_waiting_start(sonavi_comm_t* comm) {
  if (comm->scrn_started && comm->scrn_result_handler)
    answer(comm, 0, "previous-pended-scrn-shr-start", comm->scrn_result_user, comm->scrn_result_handler);
}

bool post(const char* label, void (*task)(void*), sonavi_comm_t* comm, void* user, sonavi_result_cb handler,
          uint32_t reason) {
  osm_workqueue_t* cbq = mrl_man_get_cbq();
  osm_ova_t* pack = cbq ? osm_ova_create(sonavi_env_get_ova_pool(), 1, label) : nullptr;
  if (!pack) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot post %s", label);
    return false;
  }
  osm_ova_put_obj(pack, comm);
  osm_ova_put(pack, handler);
  osm_ova_put(pack, user);
  osm_ova_put(pack, reason);
  osm_workqueue_async(cbq, task, pack);
  return true;
}

struct request {
  sonavi_comm_t* comm;
  sonavi_result_cb handler;
  void* user;
  uint32_t reason;
};

request read_request(osm_ova_t* pack) {
  request r{};
  r.comm = osm_ova_next_as<sonavi_comm_t*>(pack);
  r.handler = osm_ova_next_as<sonavi_result_cb>(pack);
  r.user = osm_ova_next_as<void*>(pack);
  r.reason = osm_ova_next_as<uint32_t>(pack);
  return r;
}

void _cb_presn_stream_start_completion(int32_t result, void* user) {
  auto* comm = static_cast<sonavi_comm_t*>(user);
  OSM_LOG(OSM_LOG_INFO, kTag, "presentation stream start result : %s", mrl_result_str(result));
  if (result != MRL_RESULT_OK && comm->scrn_result_handler) {
    answer(comm, 0, "strm-start-failed", comm->scrn_result_user, comm->scrn_result_handler);
    comm->scrn_started = 0;
    clear_pair(comm);
  }
  osm_obj_release(comm, kOwner, __FILE__, __LINE__);
}

void _cb_presn_stream_stop_completion(int32_t result, void* user) {
  auto* comm = static_cast<sonavi_comm_t*>(user);
  OSM_LOG(OSM_LOG_INFO, kTag, "presentation stream stop result : %s", mrl_result_str(result));
  if (result != MRL_RESULT_OK && comm->scrn_result_handler) {
    answer(comm, 0, "strm-stop-failed", comm->scrn_result_user, comm->scrn_result_handler);
    clear_pair(comm);
  }
  osm_obj_release(comm, kOwner, __FILE__, __LINE__);
}

// Controls the presentation send stream with the completion; the comm is
// held for the completion.
bool control(sonavi_comm_t* comm, mrl_stream_t* presn, uint32_t ctrl, uint32_t reason,
             mrl_stream_completion_cb completion) {
  if (!osm_obj_retain(comm, kOwner, __FILE__, __LINE__)) return false;
  const mrl_stream_ctrl_param_t param{ctrl, reason};
  if (mrl_stream_ctrl(presn, &param, completion, comm)) return true;
  osm_obj_release(comm, kOwner, __FILE__, __LINE__);
  return false;
}

void _task_start_screen_sharing(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const request r = read_request(pack);
  sonavi_comm_t* comm = r.comm;
  mrl_stream_t* presn = comm->mstrm[SONAVI_COMM_STRM_PRESN_TX];  // this queue alone changes it
  if (!comm->connected) {
    OSM_LOG(OSM_LOG_INFO, kTag, "starting screen sharing is pended since comm is not connected");
    fail_waiting_start(comm);
    comm->scrn_started = 1;
    comm->scrn_result_handler = r.handler;
    comm->scrn_result_user = r.user;
  } else if (comm->scrn_started) {
    OSM_LOG(OSM_LOG_INFO, kTag, "screen sharing is already started.");
    answer(comm, 1, "already started", r.user, r.handler);
  } else if (presn) {
    if (control(comm, presn, MRL_STREAM_CTRL_START, 0, _cb_presn_stream_start_completion)) {
      comm->scrn_started = 1;
      store_pair(comm, r.user, r.handler);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot start presentation stream");
      answer(comm, 0, "strm-start failed", r.user, r.handler);
    }
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "there is no available presentation stream");
    answer(comm, 0, "no-scrn-shr-strm", r.user, r.handler);
  }
  osm_ova_release(pack);
}

void _task_stop_screen_sharing(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const request r = read_request(pack);
  sonavi_comm_t* comm = r.comm;
  mrl_stream_t* presn = comm->mstrm[SONAVI_COMM_STRM_PRESN_TX];
  if (!comm->connected) {
    OSM_LOG(OSM_LOG_INFO, kTag, "cancelling screen sharing since comm is not connected yet");
    fail_waiting_start(comm);
    comm->scrn_started = 0;
    clear_pair(comm);
    answer(comm, 1, "cancel-scrn-shr-start", r.user, r.handler);
  } else if (!comm->scrn_started) {
    OSM_LOG(OSM_LOG_INFO, kTag, "screen sharing is not started.");
    answer(comm, 1, nullptr, r.user, r.handler);
  } else if (presn) {
    if (control(comm, presn, MRL_STREAM_CTRL_STOP, r.reason, _cb_presn_stream_stop_completion)) {
      comm->scrn_started = 0;
      store_pair(comm, r.user, r.handler);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot stop presentation stream");
      answer(comm, 0, "strm-stop failed", r.user, r.handler);
    }
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "there is no available presentation stream");
    answer(comm, 0, "no-scrn-shr-strm", r.user, r.handler);
  }
  osm_ova_release(pack);
}

}  // namespace

uint8_t sonavi_comm_start_screen_sharing(sonavi_comm_t* comm, void* result_user, sonavi_result_cb result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  return post("start-scrn-shr", _task_start_screen_sharing, comm, result_user, result_handler, 0) ? 1 : 0;
}

uint8_t sonavi_comm_stop_screen_sharing(sonavi_comm_t* comm, uint32_t reason, void* result_user,
                                        sonavi_result_cb result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  return post("stop-scrn-shr", _task_stop_screen_sharing, comm, result_user, result_handler, reason) ? 1 : 0;
}

void _sonavi_comm_scrn_shr_on_started(sonavi_comm_t* comm) {
  if (!comm->scrn_started || !comm->scrn_result_handler) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "screen sharing start succeed");
  answer(comm, 1, nullptr, comm->scrn_result_user, comm->scrn_result_handler);
  clear_pair(comm);
}

void _sonavi_comm_scrn_shr_on_stopped(sonavi_comm_t* comm) {
  if (comm->scrn_result_handler) {
    OSM_LOG(OSM_LOG_INFO, kTag, "screen sharing stop succeed");
    // Still marked started: the stream stopped by itself, not on request.
    if (comm->scrn_started) {
      answer(comm, 0, "start-scrn-shr-failed", comm->scrn_result_user, comm->scrn_result_handler);
    } else {
      answer(comm, 1, nullptr, comm->scrn_result_user, comm->scrn_result_handler);
    }
    clear_pair(comm);
  }
  // The stream no longer sends: a later start must start it again.
  comm->scrn_started = 0;
}
