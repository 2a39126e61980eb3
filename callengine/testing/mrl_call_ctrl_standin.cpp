// Stand-ins of call control's participant-protocol client, application
// data and media start and stop entry points; see mrl_call_ctrl_standin.h.
#include "callengine/testing/mrl_call_ctrl_standin.h"

#include <map>
#include <mutex>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_util.h"
#include "runtime/osm_error.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

namespace {

struct OpenReq {
  mrl_call_t* call;
  mrl_call_app_data_result_fn cb;
  void* user_data;
};

std::mutex g_mu;
std::map<mrl_call_t*, qrn_umbel*> g_umbels;
std::vector<MrlAppDataSent> g_sent;
std::vector<OpenReq> g_open;
bool g_refuse = false;

struct Completion {
  OpenReq req;
  int32_t result;
};

struct OpenMediaCtrl {
  mrl_call_t* call;  // retained
  mrl_call_media_ctrl_fn cb;
  void* user_data;
};
std::vector<MrlMediaCtrl> g_media_ctrls;
std::vector<OpenMediaCtrl> g_open_media;
bool g_refuse_media = false;

struct MediaCompletion {
  OpenMediaCtrl req;
  int32_t result;
};

void media_complete_task(void* arg) {
  auto* c = static_cast<MediaCompletion*>(arg);
  if (c->req.cb) c->req.cb(c->req.call, c->result, c->req.user_data);
  osm_obj_release(c->req.call, "media-standin", __FILE__, __LINE__);
  delete c;
}

bool take_media_ctrl(mrl_call_t* call, bool start, int32_t media_type, int32_t rel_code, mrl_call_media_ctrl_fn cb,
                     void* user_data, osm_error_t* err) {
  if (!call) {
    osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  std::lock_guard<std::mutex> g(g_mu);
  if (g_refuse_media) {
    osm_error_set(err, 500, 2, "refused by the test");
    return false;
  }
  g_media_ctrls.push_back({call, start, media_type, rel_code, cb != nullptr});
  osm_obj_retain(call, "media-standin", __FILE__, __LINE__);
  g_open_media.push_back({call, cb, user_data});
  return true;
}

void complete_task(void* arg) {
  auto* c = static_cast<Completion*>(arg);
  if (c->req.cb) c->req.cb(c->req.call, nullptr, c->result, c->req.user_data);
  osm_obj_release(c->req.call, "ad-standin", __FILE__, __LINE__);
  delete c;
}

struct RegCtx {
  mrl_call_t* call;
  const char* type;
  mrl_call_app_data_rx_fn cb;
  void* user_data;
  bool ok;
};

void reg_task(void* arg) {
  auto* r = static_cast<RegCtx*>(arg);
  if (mrc_priv_get_app_data_cb(r->call, r->type)) {
    r->ok = false;
    return;
  }
  r->ok = _mrl_call_add_app_data_cb(r->call, r->type, r->cb, r->user_data);
}

}  // namespace

void mrl_call_standin_set_umbel(mrl_call_t* call, qrn_umbel* umbel) {
  std::lock_guard<std::mutex> g(g_mu);
  if (umbel)
    g_umbels[call] = umbel;
  else
    g_umbels.erase(call);
}

qrn_umbel* _mrl_call_get_umbel(mrl_call_t* call) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_umbels.find(call);
  return it == g_umbels.end() ? nullptr : it->second;
}

bool mrl_call_app_data_target_array_add(osm_array_t* targets, const char* userid, const char* svc_id) {
  if (!targets || !userid) {
    OSM_LOG_ASSERT("invalid param. targets=%p userid=%p", static_cast<void*>(targets),
                   static_cast<const void*>(userid));
    return false;
  }
  mrl_call_app_data_tgt_t* t = mrl_call_app_data_tgt_create(userid, svc_id);
  if (!t) return false;
  osm_array_obj_add(targets, t);
  mrl_call_app_data_tgt_release(t);
  return true;
}

bool mrl_call_send_app_data(mrl_call_t* call, const mrl_call_app_data_t* data, osm_array_t* targets,
                            mrl_call_app_data_result_fn cb, void* user_data, osm_error_t* err) {
  if (!call) {
    osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  if (!data || !data->data || data->len == 0) {
    osm_error_set(err, 500, 1, "null-data");
    return false;
  }
  std::lock_guard<std::mutex> g(g_mu);
  if (g_refuse) {
    osm_error_set(err, 500, 2, "refused by the test");
    return false;
  }
  MrlAppDataSent s{call, data->data_type ? data->data_type : "",
                   std::string(reinterpret_cast<const char*>(data->data), data->len), {}};
  const int32_t n = targets ? static_cast<int32_t>(osm_array_get_count(targets)) : 0;
  for (int32_t i = 0; i < n; ++i) {
    auto* t = static_cast<mrl_call_app_data_tgt_t*>(osm_array_obj_get(targets, i));
    s.targets.emplace_back(osm_ostr_get_str(t->userid), t->svc_id ? osm_ostr_get_str(t->svc_id) : "");
  }
  g_sent.push_back(std::move(s));
  osm_obj_retain(call, "ad-standin", __FILE__, __LINE__);
  g_open.push_back({call, cb, user_data});
  return true;
}

bool mrl_call_set_rx_app_data_req_cb(mrl_call_t* call, const char* data_type, mrl_call_app_data_rx_fn cb,
                                     void* user_data) {
  if (!call || !cb) {
    OSM_LOG_ASSERT("invalid param");
    return false;
  }
  RegCtx r{call, data_type, cb, user_data, false};
  osm_workqueue_sync(_mrl_call_get_wq(call), reg_task, &r);
  return r.ok;
}

std::vector<MrlAppDataSent> mrl_call_standin_app_data_sent(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_sent;
}

void mrl_call_standin_refuse_app_data(bool refuse) {
  std::lock_guard<std::mutex> g(g_mu);
  g_refuse = refuse;
}

int32_t mrl_call_standin_complete_app_data(int32_t result) {
  std::vector<OpenReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open);
  }
  for (const OpenReq& r : open) osm_workqueue_async(_mrl_call_get_cbq(r.call), complete_task, new Completion{r, result});
  return static_cast<int32_t>(open.size());
}

void mrl_call_standin_app_data_reset(void) {
  std::vector<OpenReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open);
    g_sent.clear();
    g_refuse = false;
  }
  for (const OpenReq& r : open) osm_obj_release(r.call, "ad-standin", __FILE__, __LINE__);
}

bool mrl_call_media_start(mrl_call_t* call, int32_t media_type, mrl_call_media_ctrl_fn cb, void* user_data,
                          osm_error_t* err) {
  return take_media_ctrl(call, true, media_type, 0, cb, user_data, err);
}

bool mrl_call_media_stop(mrl_call_t* call, int32_t media_type, int32_t rel_code, mrl_call_media_ctrl_fn cb,
                         void* user_data, osm_error_t* err) {
  return take_media_ctrl(call, false, media_type, rel_code, cb, user_data, err);
}

std::vector<MrlMediaCtrl> mrl_call_standin_media_ctrls(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_media_ctrls;
}

void mrl_call_standin_refuse_media_ctrl(bool refuse) {
  std::lock_guard<std::mutex> g(g_mu);
  g_refuse_media = refuse;
}

int32_t mrl_call_standin_complete_media_ctrl(int32_t result) {
  std::vector<OpenMediaCtrl> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open_media);
  }
  for (const OpenMediaCtrl& r : open)
    osm_workqueue_async(_mrl_call_get_cbq(r.call), media_complete_task, new MediaCompletion{r, result});
  return static_cast<int32_t>(open.size());
}

void mrl_call_standin_media_ctrl_reset(void) {
  std::vector<OpenMediaCtrl> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open_media);
    g_media_ctrls.clear();
    g_refuse_media = false;
  }
  for (const OpenMediaCtrl& r : open) osm_obj_release(r.call, "media-standin", __FILE__, __LINE__);
}
