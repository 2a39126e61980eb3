#include "sdk/core/sonavi_mctrl.h"

#include <cstring>

#include "callengine/manager/mrl_man.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_mctrl_int.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "mctrl";

void mctrl_destroy(void* arg) {
  auto* m = static_cast<sonavi_mctrl_t*>(arg);
  osm_obj_release(m->owner, kOwner, __FILE__, __LINE__);
  osm_ova_release(m->args);
  osm_mem_release(m);
}

// Puts the request's argument pack back to its first argument before `run`.
void rewind_and_run(sonavi_mctrl_t* m) {
  if (m->args->is_osm_ap != 1) {
    OSM_LOG_ASSERT("Ova must be created with TRUE is_osm_ap");
  } else {
    m->args->rpos = m->args->start;
  }
  m->run(m);
}

void clear_pended(osm_hashmap_t* map, const sonavi_mctrl_t* m) {
  void* old = nullptr;
  if (!osm_hashmap_get_objpt(map, m->name, m->name_len, &old) || !old) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "mctrl[%s] already exists. clearing..", m->name);
  sonavi_mctrl_fire_result(static_cast<sonavi_mctrl_t*>(old), 0);
  osm_hashmap_remove(map, m->name, m->name_len);
}

void task_run_mctrl(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* m = osm_ova_next_as<sonavi_mctrl_t*>(pack);
  auto* map = osm_ova_next_as<osm_hashmap_t*>(pack);
  if (m->is_ready && m->is_ready(m->comm)) {
    rewind_and_run(m);
  } else {
    clear_pended(map, m);
    osm_hashmap_set_objpt(map, m->name, m->name_len, m);
  }
  sonavi_mctrl_release(m);
  osm_hashmap_release(map);
  osm_ova_release(pack);
}

void task_fire_result(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* m = osm_ova_next_as<sonavi_mctrl_t*>(pack);
  const int32_t result = osm_ova_next_as<int32_t>(pack);
  if (m->result_handler) m->result_handler(m->result_user, result);
  if (m->share_result_handler) m->share_result_handler(m->share_result_user, result);
  sonavi_mctrl_release(m);
  osm_ova_release(pack);
}

void proc_one(void* ctx, const void*, size_t, void* obj) {
  auto* m = static_cast<sonavi_mctrl_t*>(obj);
  if (*static_cast<const uint8_t*>(ctx)) {
    sonavi_mctrl_fire_result(m, 0);
  } else {
    rewind_and_run(m);
  }
}

}  // namespace

sonavi_mctrl_t* sonavi_mctrl_create(const char* name, void* owner, sonavi_comm_t* comm, osm_ova_t* args,
                                    sonavi_mctrl_run_fn run, sonavi_mctrl_is_ready_fn is_ready, void* result_user,
                                    sonavi_result_cb result_handler, uint8_t share, void* share_result_user,
                                    sonavi_result_cb share_result_handler) {
  if (!name || name[0] == '\0' || !run || !is_ready) {
    OSM_LOG_ASSERT("invalid param");
    return nullptr;
  }
  const size_t len = strnlen(name, SONAVI_MCTRL_NAME_SIZE);
  if (len >= SONAVI_MCTRL_NAME_SIZE) {
    // The name is the key of the pended map: a cut one could meet another
    // request's name.
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create mctrl[%.31s...] name too long", name);
    return nullptr;
  }
  if (!osm_obj_retain(owner, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create mctrl[%s] owner retain failed", name);
    return nullptr;
  }
  if (!osm_ova_retain(args)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create mctrl[%s] args retain failed", name);
    osm_obj_release(owner, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  auto* m = static_cast<sonavi_mctrl_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(sonavi_mctrl_t)));
  if (!m) {
    OSM_LOG_ASSERT("cannot allocate mctrl[%s]", name);
    osm_ova_release(args);
    osm_obj_release(owner, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  memcpy(m->name, name, len + 1);
  m->name_len = static_cast<uint32_t>(len);
  m->owner = owner;
  m->args = args;
  m->comm = comm;
  m->run = run;
  m->is_ready = is_ready;
  m->result_handler = result_handler;
  m->result_user = result_user;
  m->share = share;
  m->share_result_handler = share_result_handler;
  m->share_result_user = share_result_user;
  osm_obj_init(m, name, mctrl_destroy, m);
  return m;
}

bool sonavi_mctrl_retain(sonavi_mctrl_t* mctrl) { return osm_obj_retain_default(mctrl); }

void sonavi_mctrl_release(sonavi_mctrl_t* mctrl) { osm_obj_release_default(mctrl); }

bool sonavi_mctrl_run(sonavi_mctrl_t* mctrl, osm_hashmap_t* pended) {
  const char* name = mctrl ? mctrl->name : "(null)";
  if (!osm_hashmap_retain(pended)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot retain hashmap. cannot run mctrl[%s]", name);
    return false;
  }
  if (!sonavi_mctrl_retain(mctrl)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot retain mctrl");
    osm_hashmap_release(pended);
    return false;
  }
  osm_workqueue_t* cbq = mrl_man_get_cbq();
  osm_ova_t* pack = cbq ? osm_ova_create(sonavi_env_get_ova_pool(), 1, mctrl->name) : nullptr;
  if (!pack) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot post mctrl[%s]", name);
    sonavi_mctrl_release(mctrl);
    osm_hashmap_release(pended);
    return false;
  }
  osm_ova_put(pack, mctrl);
  osm_ova_put(pack, pended);
  osm_workqueue_async(cbq, task_run_mctrl, pack);
  return true;
}

void sonavi_mctrl_fire_result(sonavi_mctrl_t* mctrl, int32_t result) {
  if (!mctrl || (!mctrl->result_handler && !mctrl->share_result_handler)) return;
  osm_workqueue_t* cbq = mrl_man_get_cbq();
  if (!cbq || !sonavi_mctrl_retain(mctrl)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot report the result of mctrl[%s]", mctrl->name);
    return;
  }
  osm_ova_t* pack = osm_ova_create(sonavi_env_get_ova_pool(), 1, "mctrl-async-result");
  if (!pack) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot report the result of mctrl[%s]", mctrl->name);
    sonavi_mctrl_release(mctrl);
    return;
  }
  osm_ova_put(pack, mctrl);
  osm_ova_put(pack, static_cast<int32_t>(result != 0 ? 1 : 0));
  osm_workqueue_async(cbq, task_fire_result, pack);
}

void sonavi_mctrl_proc_pended(osm_hashmap_t* pended, uint8_t fail) {
  if (!pended) {
    OSM_LOG_ASSERT("invalid param");
    return;
  }
  const uint8_t f = fail ? 1 : 0;
  osm_hashmap_foreach_obj(pended, proc_one, const_cast<uint8_t*>(&f));
  osm_hashmap_clear(pended);
}

const char* sonavi_mctrl_get_name(const sonavi_mctrl_t* mctrl) { return mctrl ? mctrl->name : nullptr; }
void* sonavi_mctrl_get_owner(const sonavi_mctrl_t* mctrl) { return mctrl ? mctrl->owner : nullptr; }
sonavi_comm_t* sonavi_mctrl_get_comm(const sonavi_mctrl_t* mctrl) { return mctrl ? mctrl->comm : nullptr; }
osm_ova_t* sonavi_mctrl_get_args(const sonavi_mctrl_t* mctrl) { return mctrl ? mctrl->args : nullptr; }
uint8_t sonavi_mctrl_get_share(const sonavi_mctrl_t* mctrl) { return mctrl ? mctrl->share : 0; }
