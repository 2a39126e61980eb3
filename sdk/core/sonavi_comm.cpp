/*
 * Holds the record that a call keeps from its start to its disconnection. sonavi_comm_init copies
 * the parties' ids, from which registration then builds the key of a process-wide map, so it has
 * to run first. While the call runs, peers, streams, data sessions and the engine call are looked
 * up and retained in one step under the record's lock, so other threads never work with a bare
 * pointer. Events leave through sonavi_comm_dispatch_evt; the disconnected one also unregisters
 * the record and answers starts still waiting. sonavi_comm_deinit then drops what is left.
 */
#include "sdk/core/sonavi_comm.h"

#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/mrl_call_param.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "runtime/osm_array.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_brask.h"
#include "sdk/core/sonavi_comm_feat_share.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_mctrl.h"
#include "sdk/core/sonavi_peer_info.h"
#include "sdk/core/sonavi_peer_info_int.h"
#include "signalling/proto/sonavi_util.h"

namespace {

constexpr const char* kTag = "Sonavi";
// Owner label given with the retains and releases in this file, so both sides of a reference carry
// the same name.
constexpr const char* kOwner = "comm";

// The process-wide map of running communication objects.
struct comm_map_t {
  osm_zone_t* zone;
  osm_hashmap_t* map;
  osm_mutex_t* mtx;
};
// Static storage starts these members as null, which is how comm_map() recognises a creation that
// failed.
comm_map_t g_comm_map;
osm_once_t g_comm_map_once;

void comm_map_create(void*) {
  g_comm_map.zone = osm_zone_create("com-exleak-zone");
  g_comm_map.map = osm_hashmap_create_with_zone(g_comm_map.zone, "comm-map", 3);
  g_comm_map.mtx = osm_mutex_create("comm-map-mtx", nullptr);
}

// Creates the map on first use, whichever thread comes first. The once guard does not run the
// creation again, so after a failure this keeps returning null and registration is refused from
// then on.
comm_map_t* comm_map() {
  osm_once(&g_comm_map_once, comm_map_create, nullptr);
  return (g_comm_map.map && g_comm_map.mtx) ? &g_comm_map : nullptr;
}

// Keeps a null text away from the "%s" of a format, where it would be undefined behaviour.
const char* or_empty(const char* s) { return s ? s : ""; }

// Key of the peer map; user "u1" of service "s" gives "u1@s", and a null user gives "@s". Lookup,
// insertion and removal must all build it here or they would miss each other's entries. The buffer
// behind out must have SONAVI_COMM_KEY_SIZE bytes.
void peer_key(char* out, const char* userid, const char* svc_id) {
  snprintf(out, SONAVI_COMM_KEY_SIZE, "%s@%s", or_empty(userid), or_empty(svc_id));
}

// Texts for log lines only. The value 3 is 1 and 2 combined, in line with peers taking their media
// type as flags.
const char* media_type_name(int32_t type) {
  switch (type) {
    case 1: return "AUDIO";
    case 2: return "VIDEO";
    case 3: return "AUDIOVIDEO";
    default: return "UNDEF";
  }
}

// Runs on the engine callback queue and unpacks what sonavi_comm_fire_result_async packed. The
// values must be read in the order and with the types they were put in: record, text, success,
// handler, user. The handler is not checked for null because the posting side returns early
// without one.
void task_fire_result(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* comm = osm_ova_next_as<sonavi_comm_t*>(pack);
  auto* desc = osm_ova_next_as<osm_ostr_t*>(pack);
  const uint8_t success = osm_ova_next_as<uint8_t>(pack);
  auto handler = osm_ova_next_as<sonavi_result_cb>(pack);
  void* user = osm_ova_next_as<void*>(pack);
  OSM_LOG(OSM_LOG_INFO, kTag, "processing async result for (%s). comm=%p", desc ? osm_ostr_get_str(desc) : "",
          static_cast<void*>(comm));
  // The handler sees exactly 1 or 0, whatever non-zero value was posted.
  handler(user, success != 0 ? 1 : 0);
  // The pack goes after the handler has returned, so what it holds of the record and the text
  // lasts through the callback.
  osm_ova_release(pack);
}

}  // namespace

// The key has a direction: own side a@x and peer b@y give "a@x==>b@y", while the same two with the
// sides exchanged give "b@y==>a@x", a separate entry. The buffer behind out must have
// SONAVI_COMM_KEY_SIZE bytes.
void _sonavi_comm_map_key(char* out, const char* my_userid, const char* my_svc_id, const char* peer_userid,
                          const char* peer_svc_id) {
  snprintf(out, SONAVI_COMM_KEY_SIZE, "%s@%s==>%s@%s", or_empty(my_userid), or_empty(my_svc_id),
           or_empty(peer_userid), or_empty(peer_svc_id));
}

// Either handler alone counts as a waiting start; the two levels say nothing, since 0 can be a
// real value. These fields have no lock and rely on staying on the callback queue.
bool _sonavi_comm_iagc_is_pending(const sonavi_comm_t* comm) {
  OSM_ASSERT_ON_QUEUE(mrl_man_get_cbq());
  return comm->iagc_pend_lv_handler || comm->iagc_pend_result_handler;
}

// Forgets the waiting start without telling anyone. A caller that owes an answer must post it
// first, as the handler and its user are lost here.
void _sonavi_comm_iagc_clear_pending(sonavi_comm_t* comm) {
  comm->iagc_pend_mic_lv = 0.0f;
  comm->iagc_pend_spk_lv = 0.0f;
  comm->iagc_pend_lv_handler = nullptr;
  comm->iagc_pend_lv_user = nullptr;
  comm->iagc_pend_result_handler = nullptr;
  comm->iagc_pend_result_user = nullptr;
}

// The result is posted before the fields are cleared, because the handler and user are read from
// them. If only the level handler was set, posting does nothing and the start is just forgotten.
void _sonavi_comm_iagc_fail_pending(sonavi_comm_t* comm, const char* desc) {
  if (!_sonavi_comm_iagc_is_pending(comm)) return;
  sonavi_comm_fire_result_async(comm, 0, desc, comm->iagc_pend_result_user, comm->iagc_pend_result_handler);
  _sonavi_comm_iagc_clear_pending(comm);
}

// Acts only while a start is marked and its result handler is still stored. Both are reset
// afterwards, so calling this again posts no second answer.
void _sonavi_comm_scrn_shr_fail_start(sonavi_comm_t* comm, const char* desc) {
  if (!comm->scrn_started || !comm->scrn_result_handler) return;
  sonavi_comm_fire_result_async(comm, 0, desc, comm->scrn_result_user, comm->scrn_result_handler);
  comm->scrn_started = 0;
  comm->scrn_result_handler = nullptr;
  comm->scrn_result_user = nullptr;
}

// Drops a waiting hold request without calling its handler. The reason text is owned by the
// record, so it is released and set to null; init calls this on a zeroed record and deinit calls
// it again at the end.
void _sonavi_comm_clear_pended_hold(sonavi_comm_t* comm) {
  comm->hold_pending = 0;
  comm->hold_pended_psrx = 0;
  osm_ostr_release(comm->hold_pended_reason);
  comm->hold_pended_reason = nullptr;
  comm->hold_pended_user = nullptr;
  comm->hold_pended_handler = nullptr;
}

bool sonavi_comm_check_in_use(const sonavi_comm_t* comm) {
  if (!comm || !comm->in_use) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "instance is empty");
    return false;
  }
  return true;
}

// Relies on a zeroed record: the event and frame handlers, the engine call and the audio counters
// are not set here, and locks are created only where the pointer is null. Stale bytes in those
// fields would be taken for real objects.
void sonavi_comm_init(sonavi_comm_t* comm, const sonavi_comm_init_args_t* a) {
  if (!comm || !a) {
    OSM_LOG_ASSERT("invalid parameter");
    return;
  }
  // Register and unregister each rebuild the map key from these ids, so they must not change while
  // the record is registered, or its entry could no longer be found.
  sonavi_strcpy_checked(comm->my_userid, sizeof(comm->my_userid), a->my_userid);
  sonavi_strcpy_checked(comm->my_svc_id, sizeof(comm->my_svc_id), a->my_svc_id);
  sonavi_strcpy_checked(comm->my_country_code, sizeof(comm->my_country_code), a->my_country_code);
  sonavi_strcpy_checked(comm->peer_userid, sizeof(comm->peer_userid), a->peer_userid);
  sonavi_strcpy_checked(comm->peer_svc_id, sizeof(comm->peer_svc_id), a->peer_svc_id);
  sonavi_strcpy_checked(comm->peer_country_code, sizeof(comm->peer_country_code), a->peer_country_code);
  sonavi_strcpy_checked(comm->stid, sizeof(comm->stid), a->stid);

  comm->comm_param = a->comm_param;
  comm->vid_tx_capa = a->vid_tx_capa;
  comm->vid_rx_capa = a->vid_rx_capa;
  comm->scrn_tx_capa = a->scrn_tx_capa;
  // One value for each of the five resolution codes 0 to 4, which the call parameter later uses as
  // target bit rates; without a list all five are 0.
  for (int i = 0; i < 5; ++i) comm->res_values[i] = a->res_values ? a->res_values[i] : 0;

  comm->pended_aud_pause_reason = 0;
  comm->aud_tx_muted.store(0, std::memory_order_relaxed);
  comm->aud_rx_muted.store(0, std::memory_order_relaxed);
  comm->scrn_started = 0;
  comm->scrn_result_handler = nullptr;
  comm->scrn_result_user = nullptr;
  _sonavi_comm_iagc_clear_pending(comm);
  comm->iagc = nullptr;
  memset(&comm->dbg_mon, 0, sizeof(comm->dbg_mon));
  // The record is either audio or audio with video; video alone is not produced here.
  comm->media_type = a->with_video ? SONAVI_COMM_MEDIA_AUDIOVIDEO : SONAVI_COMM_MEDIA_AUDIO;
  comm->disconnected = 0;
  comm->connected = 0;
  // Three locks, so that a frame handler running under its gate does not hold up threads that only
  // need a stream, peer or session reference, and the two kinds of frame do not wait for each
  // other.
  if (!comm->lock) comm->lock = osm_mutex_create("comm-lock", nullptr);
  if (!comm->vfrm_gate) comm->vfrm_gate = osm_mutex_create("comm-vfrm-gate", nullptr);
  if (!comm->pfrm_gate) comm->pfrm_gate = osm_mutex_create("comm-pfrm-gate", nullptr);
  for (auto& s : comm->mstrm) s = nullptr;
  comm->fs_mic = nullptr;
  comm->fs_cam = nullptr;

  comm->peer_ctx_map = osm_hashmap_create("peer-ctx-map", 4);
  // The list is stored only when the retain succeeded, so that deinit releases no reference that
  // was not taken.
  if (a->fs_list && sonavi_fs_list_retain(a->fs_list)) comm->fs_list = a->fs_list;
  comm->pended_atctrl = osm_hashmap_create("pended-atctrl", 4);
  comm->pended_arctrl = osm_hashmap_create("pended-arctrl", 4);
  comm->pended_vctrl = osm_hashmap_create("pended-vctrl", 4);
  comm->hold_handler = a->hold_handler;
  comm->hold_user = a->hold_user;
  comm->on_hold = 0;
  _sonavi_comm_clear_pended_hold(comm);
  comm->ds_tx_map = osm_hashmap_create("ds-tx-map", 4);
  comm->ds_rx_map = osm_hashmap_create("ds-rx-map", 4);
  comm->ds_handler = a->ds_handler;
  comm->ds_user = a->ds_user;
  comm->ds_rx_handler = a->ds_rx_handler;
  comm->ds_rx_user = a->ds_rx_user;

  // This configuration is lent to the call parameter and used to make the engine user, so it has
  // to outlive both uses; only deinit releases it.
  comm->config = mrl_config_create("comm-mconfig");
  // Reused as the output of sonavi_comm_get_user_config instead of creating a string for each
  // query.
  comm->user_config = osm_ostr_create(nullptr);
}

// Each pointer is set to null once released, so a later accessor finds nothing instead of a dead
// object. The engine call is not released here: its reference passes out through
// sonavi_comm_exchange_call.
void sonavi_comm_deinit(sonavi_comm_t* comm) {
  if (!comm) return;
  if (comm->peer_ctx_map) {
    // The map is detached under the lock, so a concurrent sonavi_comm_retain_peer sees either the
    // whole map or null. Releasing it can end peers and therefore happens after the unlock.
    osm_mutex_lock(comm->lock);
    osm_hashmap_t* peers = comm->peer_ctx_map;
    comm->peer_ctx_map = nullptr;
    osm_mutex_unlock(comm->lock);
    osm_hashmap_release(peers);
  }
  osm_hashmap_release(comm->ds_tx_map);
  comm->ds_tx_map = nullptr;
  osm_hashmap_release(comm->ds_rx_map);
  comm->ds_rx_map = nullptr;
  _sonavi_comm_clear_pended_hold(comm);
  osm_ostr_release(comm->user_config);
  comm->user_config = nullptr;
  if (comm->config) mrl_config_release(comm->config);
  comm->config = nullptr;
  osm_hashmap_release(comm->pended_atctrl);
  comm->pended_atctrl = nullptr;
  osm_hashmap_release(comm->pended_arctrl);
  comm->pended_arctrl = nullptr;
  osm_hashmap_release(comm->pended_vctrl);
  comm->pended_vctrl = nullptr;
  if (comm->iagc) osm_obj_release(comm->iagc, kOwner, __FILE__, __LINE__);
  comm->iagc = nullptr;
  if (comm->fs_list) sonavi_fs_list_release(comm->fs_list);
  comm->fs_list = nullptr;
  // The stream references normally went with the stream events; whatever
  // is left goes with the record, and so does the record's lock.
  for (int i = 0; i < SONAVI_COMM_STRM_COUNT; ++i) sonavi_comm_set_stream(comm, i, nullptr);
  // Has to come after the loop above, as sonavi_comm_set_stream takes this lock to empty each
  // slot.
  osm_mutex_release(comm->lock);
  comm->lock = nullptr;
  osm_mutex_release(comm->vfrm_gate);
  comm->vfrm_gate = nullptr;
  osm_mutex_release(comm->pfrm_gate);
  comm->pfrm_gate = nullptr;
}

// Search and insertion share one locked section, so of two threads registering the same parties
// exactly one can succeed. The other gets false and the first entry stays as it was.
bool sonavi_comm_register(sonavi_comm_t* comm) {
  comm_map_t* m = comm_map();
  if (!comm || !m) {
    OSM_LOG_ASSERT("invalid parameter");
    return false;
  }
  char key[SONAVI_COMM_KEY_SIZE];
  _sonavi_comm_map_key(key, comm->my_userid, comm->my_svc_id, comm->peer_userid, comm->peer_svc_id);
  osm_mutex_lock(m->mtx);
  void* found = nullptr;
  if (osm_hashmap_get_objpt(m->map, key, strlen(key), &found) && found) {
    osm_mutex_unlock(m->mtx);
    OSM_LOG(OSM_LOG_MAJ, kTag, "comm[%s] is already registered", key);
    return false;
  }
  osm_hashmap_set_objpt(m->map, key, strlen(key), comm);
  osm_mutex_unlock(m->mtx);
  OSM_LOG(OSM_LOG_INFO, kTag, "comm[%s] is registered", key);
  return true;
}

// May run more than once, since a second call finds no entry of this record. The closing log line
// is written whether or not an entry was removed.
void sonavi_comm_unregister(sonavi_comm_t* comm) {
  comm_map_t* m = comm_map();
  if (!comm || !m) return;
  char key[SONAVI_COMM_KEY_SIZE];
  _sonavi_comm_map_key(key, comm->my_userid, comm->my_svc_id, comm->peer_userid, comm->peer_svc_id);
  osm_mutex_lock(m->mtx);
  // Only this record's own entry goes: a failed second registration of the
  // same ids must not take the running one out of the map.
  void* found = nullptr;
  if (osm_hashmap_get_objpt(m->map, key, strlen(key), &found) && found == comm) {
    osm_hashmap_remove(m->map, key, strlen(key));
  }
  osm_mutex_unlock(m->mtx);
  OSM_LOG(OSM_LOG_INFO, kTag, "comm[%s] is unregistered", key);
}

// The answer can be outdated as soon as the lock is dropped. To claim a pair of parties, go by the
// result of sonavi_comm_register.
bool sonavi_comm_is_registered(const char* my_userid, const char* my_svc_id, const char* peer_userid,
                               const char* peer_svc_id) {
  comm_map_t* m = comm_map();
  if (!m) return false;
  char key[SONAVI_COMM_KEY_SIZE];
  _sonavi_comm_map_key(key, my_userid, my_svc_id, peer_userid, peer_svc_id);
  osm_mutex_lock(m->mtx);
  void* found = nullptr;
  const bool present = osm_hashmap_get_objpt(m->map, key, strlen(key), &found) && found;
  osm_mutex_unlock(m->mtx);
  return present;
}

// With a null handler, dispatch skips the callback but still does all of its clean-up on
// disconnection.
void sonavi_comm_set_event_handler(sonavi_comm_t* comm, void* user, sonavi_event_cb handler) {
  if (!comm) return;
  comm->evt_user = user;
  comm->evt_handler = handler;
}

// Because of the gate, the replaced pair is no longer in use when this returns, so its user object
// can then be let go. Handler and user change together, and no frame can see one without the
// other.
bool sonavi_comm_set_vfrm_handler(sonavi_comm_t* comm, void* user, sonavi_video_rx_cb handler) {
  if (!comm) return false;
  // Engine threads call the pair under the gate for each received frame:
  // taking it waits for a frame in flight.
  if (comm->vfrm_gate) osm_mutex_lock(comm->vfrm_gate);
  comm->vfrm_user = user;
  comm->vfrm_handler = handler;
  if (comm->vfrm_gate) osm_mutex_unlock(comm->vfrm_gate);
  return true;
}

// Works like the handler for video frames but with its own gate, so it waits only for a
// presentation frame in flight.
bool sonavi_comm_set_pfrm_handler(sonavi_comm_t* comm, void* user, sonavi_video_rx_cb handler) {
  if (!comm) return false;
  if (comm->pfrm_gate) osm_mutex_lock(comm->pfrm_gate);
  comm->pfrm_user = user;
  comm->pfrm_handler = handler;
  if (comm->pfrm_gate) osm_mutex_unlock(comm->pfrm_gate);
  return true;
}

void sonavi_comm_reset_event_handler(sonavi_comm_t* comm) { sonavi_comm_set_event_handler(comm, nullptr, nullptr); }
// Goes through the setter, so the reset also waits for a frame in flight before it returns.
void sonavi_comm_reset_vfrm_handler(sonavi_comm_t* comm) { sonavi_comm_set_vfrm_handler(comm, nullptr, nullptr); }
void sonavi_comm_reset_pfrm_handler(sonavi_comm_t* comm) { sonavi_comm_set_pfrm_handler(comm, nullptr, nullptr); }

// Takes no lock itself, because sonavi_comm_retain_peer calls it with the lock already held. Other
// callers stay on the callback queue, where the map is changed, and get a borrowed pointer that
// ends with the peer's removal.
sonavi_peer_info_t* sonavi_comm_get_peer(sonavi_comm_t* comm, const char* userid, const char* svc_id) {
  if (!comm || !comm->peer_ctx_map) return nullptr;
  char key[SONAVI_COMM_KEY_SIZE];
  peer_key(key, userid, svc_id);
  void* found = nullptr;
  if (!osm_hashmap_get_objpt(comm->peer_ctx_map, key, strlen(key), &found)) return nullptr;
  return static_cast<sonavi_peer_info_t*>(found);
}

sonavi_peer_info_t* sonavi_comm_get_peer_by_ostr(sonavi_comm_t* comm, osm_ostr_t* userid, osm_ostr_t* svc_id) {
  return sonavi_comm_get_peer(comm, userid ? osm_ostr_get_str(userid) : nullptr,
                              svc_id ? osm_ostr_get_str(svc_id) : nullptr);
}

// Adding a known peer again creates no second entry; it only brings the media type up to date. A
// change from 1 to 3, for instance, is logged as AUDIO -> AUDIOVIDEO and returns the same object
// as before.
sonavi_peer_info_t* sonavi_comm_add_peer(sonavi_comm_t* comm, const char* userid, const char* svc_id,
                                         int32_t media_type) {
  if (!comm || !comm->peer_ctx_map) return nullptr;
  sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, userid, svc_id);
  if (peer) {
    const int32_t old_type = sonavi_peer_info_get_media_type(peer);
    if (old_type != media_type) {
      OSM_LOG(OSM_LOG_INFO, kTag, "peer media is updated (%s@%s %s -> %s)", or_empty(userid), or_empty(svc_id),
              media_type_name(old_type), media_type_name(media_type));
      sonavi_peer_info_set_media_flags(peer, static_cast<uint32_t>(media_type));
    }
    return peer;
  }
  peer = sonavi_peer_info_create(userid, svc_id, static_cast<uint32_t>(media_type));
  if (!peer) return nullptr;
  char key[SONAVI_COMM_KEY_SIZE];
  peer_key(key, userid, svc_id);
  // The search above needs no lock on the queue that changes the map, but this insertion does, as
  // other threads may be reading.
  osm_mutex_lock(comm->lock);
  osm_hashmap_set_objpt(comm->peer_ctx_map, key, strlen(key), peer);
  osm_mutex_unlock(comm->lock);
  // Gives up the creation reference. The map holds its own, which is what keeps the returned
  // pointer valid.
  osm_obj_release(peer, kOwner, __FILE__, __LINE__);
  OSM_LOG(OSM_LOG_INFO, kTag, "peer added (%s@%s  %s)", or_empty(userid), or_empty(svc_id),
          media_type_name(media_type));
  return peer;
}

void sonavi_comm_remove_peer(sonavi_comm_t* comm, const char* userid, const char* svc_id) {
  sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, userid, svc_id);
  if (!peer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot remove peer(%s@%s). peer does not exist.", or_empty(userid),
            or_empty(svc_id));
    return;
  }
  // The stop event is sent while the peer is still in the map, because the event borrows its id
  // texts from the peer. Afterwards the owner could not learn whose screen sharing ended.
  if (sonavi_peer_info_has_presentation_stream(peer)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "peer(%s@%s) has presentation stream. firing screen sharing stop event.",
            or_empty(userid), or_empty(svc_id));
    sonavi_event_t evt{};
    evt.type = SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING;
    evt.peer_stopped_screen_sharing.user_id = sonavi_peer_info_get_user_id(peer);
    evt.peer_stopped_screen_sharing.service_id = sonavi_peer_info_get_service_id(peer);
    evt.peer_stopped_screen_sharing.has_reason = 0;
    sonavi_comm_dispatch_evt(comm, &evt);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "removing peer (%s@%s)", or_empty(userid), or_empty(svc_id));
  char key[SONAVI_COMM_KEY_SIZE];
  peer_key(key, userid, svc_id);
  // The map's reference goes outside the lock; a reader that retained the
  // peer under the lock keeps it alive.
  osm_obj_retain(peer, kOwner, __FILE__, __LINE__);
  osm_mutex_lock(comm->lock);
  const bool removed = osm_hashmap_remove(comm->peer_ctx_map, key, strlen(key));
  osm_mutex_unlock(comm->lock);
  osm_obj_release(peer, kOwner, __FILE__, __LINE__);
  if (!removed) OSM_LOG(OSM_LOG_MIN, kTag, "peer(%s@%s) cannot be removed", or_empty(userid), or_empty(svc_id));
}

// Lookup and retain share one locked section. Between two separate steps, the queue could remove
// the peer and leave a dead pointer. If the retain is refused, the caller gets null, as for an
// unknown peer.
sonavi_peer_info_t* sonavi_comm_retain_peer(sonavi_comm_t* comm, const char* userid, const char* svc_id) {
  if (!comm || !comm->lock) return nullptr;
  osm_mutex_lock(comm->lock);
  sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, userid, svc_id);
  if (peer && !osm_obj_retain(peer, kOwner, __FILE__, __LINE__)) peer = nullptr;
  osm_mutex_unlock(comm->lock);
  return peer;
}

void sonavi_comm_release_peer(sonavi_peer_info_t* peer) {
  if (peer) osm_obj_release(peer, kOwner, __FILE__, __LINE__);
}

// Valid slots are 0 to 3; any other index gives null, just like an empty slot, so callers need
// only one check.
mrl_stream_t* sonavi_comm_retain_stream(sonavi_comm_t* comm, int32_t which) {
  if (!comm || !comm->lock || which < 0 || which >= SONAVI_COMM_STRM_COUNT) return nullptr;
  osm_mutex_lock(comm->lock);
  mrl_stream_t* s = comm->mstrm[which];
  if (s && !osm_obj_retain(s, kOwner, __FILE__, __LINE__)) s = nullptr;
  osm_mutex_unlock(comm->lock);
  return s;
}

void sonavi_comm_release_stream(mrl_stream_t* stream) {
  if (stream) osm_obj_release(stream, kOwner, __FILE__, __LINE__);
}

// The new stream is retained before the old one is let go, so storing the stream already in the
// slot cannot end it. If that retain is refused, the slot becomes empty and does not keep the old
// stream.
void sonavi_comm_set_stream(sonavi_comm_t* comm, int32_t which, mrl_stream_t* stream) {
  if (!comm || which < 0 || which >= SONAVI_COMM_STRM_COUNT) return;
  if (stream && !osm_obj_retain(stream, kOwner, __FILE__, __LINE__)) stream = nullptr;
  if (comm->lock) osm_mutex_lock(comm->lock);
  mrl_stream_t* old = comm->mstrm[which];
  comm->mstrm[which] = stream;
  if (comm->lock) osm_mutex_unlock(comm->lock);
  if (old) osm_obj_release(old, kOwner, __FILE__, __LINE__);
}

sonavi_data_sess_head_t* sonavi_comm_retain_data_sess(sonavi_comm_t* comm, bool tx, uint32_t stream_id,
                                                      mrl_data_sess_t** engine) {
  // Cleared first, so that on every early return the caller can pass both results straight to the
  // release function.
  if (engine) *engine = nullptr;
  if (!comm || !comm->lock) return nullptr;
  osm_mutex_lock(comm->lock);
  osm_hashmap_t* map = tx ? comm->ds_tx_map : comm->ds_rx_map;
  void* found = nullptr;
  // The key is the raw bytes of a 32-bit id, so whatever fills these maps must use the same type
  // and not a text or a wider integer.
  auto* sess = map && osm_hashmap_get_objpt(map, &stream_id, sizeof(stream_id), &found)
                   ? static_cast<sonavi_data_sess_head_t*>(found)
                   : nullptr;
  if (sess && !osm_obj_retain(sess, kOwner, __FILE__, __LINE__)) sess = nullptr;
  // A session can come back with a null engine, either because it has let go of it or because the
  // retain was refused; callers must check the two separately.
  if (sess && engine && sess->sess && mrl_data_sess_retain(sess->sess)) *engine = sess->sess;
  osm_mutex_unlock(comm->lock);
  return sess;
}

// Lets go of the engine session first, the reverse of the order in which they were taken. Either
// argument may be null.
void sonavi_comm_release_data_sess(sonavi_data_sess_head_t* sess, mrl_data_sess_t* engine) {
  if (engine) mrl_data_sess_release(engine);
  if (sess) osm_obj_release(sess, kOwner, __FILE__, __LINE__);
}

// Although the pointer itself is exchanged atomically, reading and retaining it are two steps. The
// lock joins them, so the call cannot be taken out and released in between.
mrl_call_t* sonavi_comm_retain_call(sonavi_comm_t* comm) {
  if (!comm || !comm->lock) return nullptr;
  osm_mutex_lock(comm->lock);
  mrl_call_t* call = comm->call;
  if (call && !osm_obj_retain(call, kOwner, __FILE__, __LINE__)) call = nullptr;
  osm_mutex_unlock(comm->lock);
  return call;
}

void sonavi_comm_release_call(mrl_call_t* call) {
  if (call) osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

// Unlike the stream setter, this does not retain: the new call comes in with the reference the
// caller already has. With a null record nothing is stored, and the caller keeps its reference.
mrl_call_t* sonavi_comm_exchange_call(sonavi_comm_t* comm, mrl_call_t* call) {
  if (!comm) return nullptr;
  if (comm->lock) osm_mutex_lock(comm->lock);
  mrl_call_t* old = comm->call.exchange(call);
  if (comm->lock) osm_mutex_unlock(comm->lock);
  return old;
}

void sonavi_comm_dispatch_evt(sonavi_comm_t* comm, sonavi_event_t* evt) {
  if (!comm || !evt) {
    OSM_LOG_ASSERT("invalid parameter");
    return;
  }
  const char* name = sonavi_event_type_str(evt->type);
  OSM_LOG(OSM_LOG_INFO, kTag, "dispatching sonavi event : %s", name);
  // Decided before the handler runs, because the handler gets the event as a writable object.
  const bool disconnected = evt->type == SONAVI_EVENT_TYPE_DISCONNECTED;
  // Unregistering comes before the handler, so a handler that starts a new call between the same
  // parties is not refused because of the ended one.
  if (disconnected) sonavi_comm_unregister(comm);
  if (comm->evt_handler) comm->evt_handler(comm->evt_user, evt);
  // Set after the handler, so during the callback last_evt still names the event before this one.
  comm->last_evt = evt->type;
  if (disconnected) {
    sonavi_comm_release_feat_shares(comm);
    if (comm->pended_atctrl) sonavi_mctrl_proc_pended(comm->pended_atctrl, 1);
    if (comm->pended_arctrl) sonavi_mctrl_proc_pended(comm->pended_arctrl, 1);
    if (comm->pended_vctrl) sonavi_mctrl_proc_pended(comm->pended_vctrl, 1);
    // Starts that wait for a stream or for the media path would otherwise
    // never be answered.
    _sonavi_comm_iagc_fail_pending(comm, "iagc-start-cancelled");
    _sonavi_comm_scrn_shr_fail_start(comm, "scrn-shr-start-cancelled");
    const uint64_t first = comm->aput_first_ns.load(std::memory_order_relaxed);
    const uint64_t last = comm->aput_last_ns.load(std::memory_order_relaxed);
    OSM_LOG(OSM_LOG_INFO, kTag, "sonavi comm is disconnected. audio-put-cnt:%lld  dur:%lldmsec",
            static_cast<long long>(comm->aput_total.load(std::memory_order_relaxed)),
            static_cast<long long>(last >= first ? (last - first) / 1000000 : 0));
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "sonavi event dispatch completed : %s", name);
}

// The handler runs later from the callback queue, even if the caller is already on it, so callers
// may still change their state after posting. When there is no queue or no pack, the result is
// only logged and the handler does not run.
void sonavi_comm_fire_result_async(sonavi_comm_t* comm, uint8_t success, const char* desc, void* user,
                                   sonavi_result_cb handler) {
  if (!handler) return;
  osm_workqueue_t* cbq = mrl_man_get_cbq();
  osm_ova_t* pack = cbq ? osm_ova_create(sonavi_env_get_ova_pool(), 1, "async-result") : nullptr;
  if (!pack) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot post async result for (%s)", or_empty(desc));
    return;
  }
  // A null pointer is put where there is no record or text, since the task reads five values by
  // position and a skipped one would shift the rest.
  if (comm) {
    osm_ova_put_obj(pack, comm);
  } else {
    osm_ova_put(pack, static_cast<void*>(nullptr));
  }
  osm_ostr_t* d = desc ? osm_ostr_create_with_str(nullptr, desc) : nullptr;
  if (d) {
    osm_ova_put_obj(pack, d);
  } else {
    osm_ova_put(pack, static_cast<void*>(nullptr));
  }
  osm_ova_put(pack, success);
  osm_ova_put(pack, handler);
  osm_ova_put(pack, user);
  osm_workqueue_async(cbq, task_fire_result, pack);
  // Drops the local reference only; the pack keeps the text for the task.
  osm_ostr_release(d);
}

// A momentary answer that retains nothing. Code that goes on to use the stream must get it through
// sonavi_comm_retain_stream and handle null there. The next two functions work the same way.
bool sonavi_comm_is_atx_ready(sonavi_comm_t* comm) {
  return comm && !comm->disconnected && comm->mstrm[SONAVI_COMM_STRM_AUD_TX];
}
bool sonavi_comm_is_arx_ready(sonavi_comm_t* comm) {
  return comm && !comm->disconnected && comm->mstrm[SONAVI_COMM_STRM_AUD_RX];
}
bool sonavi_comm_is_vtx_ready(sonavi_comm_t* comm) {
  return comm && !comm->disconnected && comm->mstrm[SONAVI_COMM_STRM_VID_TX];
}

// Null covers both a record already torn down and a configuration without the key.
const char* sonavi_comm_get_user_config(sonavi_comm_t* comm) {
  if (!comm || !comm->config || !comm->user_config) return nullptr;
  if (!mrl_config_get_str_config(comm->config, MRL_CFG_USER_CONFIG, comm->user_config)) return nullptr;
  return osm_ostr_get_str(comm->user_config);
}

// Also accepts a half-built parameter, as when the user could not be created, since each member is
// checked. Members go before the block that points to them. The configuration inside it is
// borrowed from the record and stays untouched.
void sonavi_comm_release_call_param(sonavi_comm_t*, mrl_call_param_t* cparam) {
  if (!cparam) return;
  if (cparam->user) mrl_user_release(cparam->user);
  if (cparam->fs_register) osm_array_release(cparam->fs_register);
  osm_mem_release(cparam);
}
