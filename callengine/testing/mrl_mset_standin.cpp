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

std::atomic<int32_t> g_stats{0}, g_confs{0}, g_sessions{0};

void drop_ref(void* obj) {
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

void mrl_stat_release(mrl_stat_t* stat) { drop_ref(stat); }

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

void mrl_conf_release(mrl_conf_t* conf) { drop_ref(conf); }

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

// ---- data sessions --------------------------------------------------------------

struct mrl_data_sess {
  osm_obj_t obj;
  std::string desc;
  MrlDataSessRecord rec;
};

mrl_data_sess_t* mrl_standin_data_sess_create(const char* desc) {
  auto* d = new mrl_data_sess{};
  d->desc = desc ? desc : "";
  osm_obj_init(
      d, "data-sess",
      [](void* p) {
        delete static_cast<mrl_data_sess*>(p);
        --g_sessions;
      },
      d);
  ++g_sessions;
  return d;
}
bool mrl_data_sess_retain(mrl_data_sess_t* sess) { return sess && osm_obj_retain(sess, kOwner, __FILE__, __LINE__); }
void mrl_data_sess_release(mrl_data_sess_t* sess) { drop_ref(sess); }
int32_t mrl_standin_data_sess_alive(void) { return g_sessions.load(); }

MrlDataSessRecord mrl_standin_data_sess_record(mrl_data_sess_t* sess) {
  std::lock_guard<std::mutex> g(g_lock);
  return sess ? sess->rec : MrlDataSessRecord{};
}

void _mrl_data_sess_register_userid_query_cb(mrl_data_sess_t* sess, mrl_mxtp_trans_userid_query_fn query, void* ctx) {
  if (!sess) return;
  std::lock_guard<std::mutex> g(g_lock);
  sess->rec.query_regs++;
  sess->rec.query = query;
  sess->rec.query_ctx = ctx;
}

void _mrl_data_sess_dispatch_cir_event(mrl_data_sess_t* sess, cir_event_t* event) {
  if (!sess || !event) return;
  std::lock_guard<std::mutex> g(g_lock);
  sess->rec.events.push_back(event->id);
}

void _mrl_data_sess_request_stat(mrl_data_sess_t* sess) {
  if (!sess) return;
  std::lock_guard<std::mutex> g(g_lock);
  sess->rec.stat_requests++;
}

osm_obj_t* mrl_data_sess_get_obj(mrl_data_sess_t* sess) { return sess ? &sess->obj : nullptr; }

const char* mrl_data_sess_get_desc(mrl_data_sess_t* sess) { return sess ? sess->desc.c_str() : nullptr; }

const char* mrl_data_sess_evt_str(int32_t evt) {
  switch (evt) {
    case MRL_DATA_SESS_EVT_INCOMING: return "INCOMING";
    case MRL_DATA_SESS_EVT_STATUS_CHANGED: return "STATUS_CHANGED";
    case MRL_DATA_SESS_EVT_EXCEPTION: return "EXCEPTION";
    default: return "unknown-mrl-data-sess-evt";
  }
}
