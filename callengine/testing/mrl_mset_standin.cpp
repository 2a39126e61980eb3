// Stand-ins of the media-set layer and the data sessions for test programs
// (see mrl_mset_standin.h). Never linked into a product library.
#include "callengine/testing/mrl_mset_standin.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

namespace {

const char kOwner[] = "dflt-user";
std::mutex g_lock;

std::atomic<int32_t> g_stats{0}, g_confs{0}, g_trans{0}, g_rctrls{0}, g_sessions{0};

// A counted object of one kind: the counter goes down when the last
// reference goes.
struct Counted {
  osm_obj_t obj;
  std::atomic<int32_t>* alive;
};

void counted_destroy(void* arg) {
  auto* c = static_cast<Counted*>(arg);
  --*c->alive;
  delete c;
}

template <typename T>
T* counted_create(const char* label, std::atomic<int32_t>* alive) {
  auto* c = new Counted{};
  c->alive = alive;
  osm_obj_init(c, label, counted_destroy, c);
  ++*alive;
  return reinterpret_cast<T*>(c);
}

void counted_release(void* obj) {
  if (obj) osm_obj_release(obj, kOwner, __FILE__, __LINE__);
}

}  // namespace

struct mrl_stat {
  osm_obj_t obj;
  MrlStatRecord rec;
};

struct mrl_conf {
  osm_obj_t obj;
  osm_array_t* members;
  bool subscribe_taken = true;
  int32_t unsubscribe_result = 1;
  std::string last_chan;
  mrl_conf_subs_fn cb = nullptr;
  void* user_data = nullptr;
};

// ---- statistics -------------------------------------------------------------

mrl_stat_t* mrl_stat_create(void) {
  auto* s = new mrl_stat{};
  osm_obj_init(
      s, "mrl_stat",
      [](void* p) {
        delete static_cast<mrl_stat*>(p);
        --g_stats;
      },
      s);
  ++g_stats;
  return s;
}

bool mrl_stat_retain(mrl_stat_t* stat) { return stat && osm_obj_retain(stat, kOwner, __FILE__, __LINE__); }

void mrl_stat_release(mrl_stat_t* stat) { counted_release(stat); }

void mrl_stat_set_timestamp(mrl_stat_t* stat, int32_t evt) {
  if (!stat || evt < 0 || evt >= MRL_STAT_CALL_EVT_COUNT) return;
  std::lock_guard<std::mutex> g(g_lock);
  ++stat->rec.timestamps[evt];
}

void mrl_stat_set_rel_info(mrl_stat_t* stat, int32_t rel_code, const char* releaser) {
  if (!stat) return;
  std::lock_guard<std::mutex> g(g_lock);
  stat->rec.rel_code = rel_code;
  if (releaser) stat->rec.releaser = std::string(releaser).substr(0, 127);
  ++stat->rec.rel_info_cnt;
}

void mrl_stat_add_media_channel_histroy(mrl_stat_t* stat, const char* desc, const char* remote_addr) {
  if (!stat) return;
  std::lock_guard<std::mutex> g(g_lock);
  stat->rec.mchan_history.push_back(std::string(desc ? desc : "") + "|" + (remote_addr ? remote_addr : ""));
}

void mrl_stat_set_call_stat(mrl_stat_t* stat, const mrl_stat_call_stat_t* call_stat) {
  if (!stat || !call_stat) return;
  std::lock_guard<std::mutex> g(g_lock);
  stat->rec.call_stat = *call_stat;
  ++stat->rec.call_stat_cnt;
}

void mrl_stat_add_psess_info(mrl_stat_t* stat, const mrl_psess_info_t* info) {
  if (!stat || !info) return;
  std::lock_guard<std::mutex> g(g_lock);
  stat->rec.psess_infos.push_back(*info);
}

void mrl_stat_add_psess_failed_info(mrl_stat_t* stat, const mrl_psess_info_t* info) {
  if (!stat || !info) return;
  std::lock_guard<std::mutex> g(g_lock);
  stat->rec.psess_failed_infos.push_back(*info);
}

MrlStatRecord mrl_standin_stat_record(mrl_stat_t* stat) {
  std::lock_guard<std::mutex> g(g_lock);
  return stat ? stat->rec : MrlStatRecord{};
}

int32_t mrl_standin_stat_alive(void) { return g_stats.load(); }

// ---- conference ---------------------------------------------------------------

mrl_conf_t* mrl_standin_conf_create(osm_array_t* members) {
  auto* c = new mrl_conf{};
  if (members && osm_obj_retain(members, kOwner, __FILE__, __LINE__)) c->members = members;
  osm_obj_init(
      c, "conf",
      [](void* p) {
        auto* conf = static_cast<mrl_conf*>(p);
        if (conf->members) osm_obj_release(conf->members, kOwner, __FILE__, __LINE__);
        delete conf;
        --g_confs;
      },
      c);
  ++g_confs;
  return c;
}

void mrl_conf_release(mrl_conf_t* conf) { counted_release(conf); }

osm_array_t* mrl_conf_get_members(mrl_conf_t* conf) { return conf ? conf->members : nullptr; }

bool mrl_conf_subscribe_chann(mrl_conf_t* conf, const mrl_call_chan_subs_param_t* param, mrl_conf_subs_fn cb,
                              void* user_data) {
  if (!conf || !param) return false;
  std::lock_guard<std::mutex> g(g_lock);
  conf->last_chan.assign(reinterpret_cast<const char*>(param), strnlen(reinterpret_cast<const char*>(param), 16));
  if (!conf->subscribe_taken) return false;
  conf->cb = cb;
  conf->user_data = user_data;
  return true;
}

int32_t mrl_conf_unsubscribe_chann(mrl_conf_t* conf, const char* chan_name, mrl_conf_subs_fn cb, void* user_data) {
  if (!conf || !chan_name) return 517;
  std::lock_guard<std::mutex> g(g_lock);
  conf->last_chan = chan_name;
  if (conf->unsubscribe_result != 1) return conf->unsubscribe_result;
  conf->cb = cb;
  conf->user_data = user_data;
  return 1;
}

void mrl_standin_conf_set_answers(mrl_conf_t* conf, bool subscribe_taken, int32_t unsubscribe_result) {
  std::lock_guard<std::mutex> g(g_lock);
  conf->subscribe_taken = subscribe_taken;
  conf->unsubscribe_result = unsubscribe_result;
}

std::string mrl_standin_conf_last_chan(mrl_conf_t* conf) {
  std::lock_guard<std::mutex> g(g_lock);
  return conf->last_chan;
}

void mrl_standin_conf_complete(mrl_conf_t* conf, struct mrl_call* call, int32_t result, int32_t reason) {
  mrl_conf_subs_fn cb;
  void* user_data;
  {
    std::lock_guard<std::mutex> g(g_lock);
    cb = conf->cb;
    user_data = conf->user_data;
    conf->cb = nullptr;
  }
  if (cb) cb(call, result, reason, user_data);
}

int32_t mrl_standin_conf_alive(void) { return g_confs.load(); }

// ---- data transport, rate control --------------------------------------------

mrl_mxtp_trans_t* mrl_standin_mxtp_trans_create(void) {
  return counted_create<mrl_mxtp_trans_t>("mxtp_trans", &g_trans);
}
mrl_rate_control_t* mrl_standin_rate_control_create(void) {
  return counted_create<mrl_rate_control_t>("rctrl", &g_rctrls);
}
void mrl_mxtp_trans_release(mrl_mxtp_trans_t* trans) { counted_release(trans); }
bool mrl_mxtp_trans_retain(mrl_mxtp_trans_t* trans) { return trans && osm_obj_retain(trans, kOwner, __FILE__, __LINE__); }
void mrl_rate_control_release(mrl_rate_control_t* rctrl) { counted_release(rctrl); }
int32_t mrl_standin_mxtp_trans_alive(void) { return g_trans.load(); }
int32_t mrl_standin_rate_control_alive(void) { return g_rctrls.load(); }

// ---- data sessions --------------------------------------------------------------

mrl_data_sess_t* mrl_standin_data_sess_create(void) {
  return counted_create<mrl_data_sess_t>("data-sess", &g_sessions);
}
bool mrl_data_sess_retain(mrl_data_sess_t* sess) { return sess && osm_obj_retain(sess, kOwner, __FILE__, __LINE__); }
void mrl_data_sess_release(mrl_data_sess_t* sess) { counted_release(sess); }
int32_t mrl_standin_data_sess_alive(void) { return g_sessions.load(); }

const char* mrl_data_sess_evt_str(int32_t evt) {
  switch (evt) {
    case MRL_DATA_SESS_EVT_INCOMING: return "INCOMING";
    case MRL_DATA_SESS_EVT_STATUS_CHANGED: return "STATUS_CHANGED";
    case MRL_DATA_SESS_EVT_EXCEPTION: return "EXCEPTION";
    default: return "unknown-mrl-data-sess-evt";
  }
}
