// The conference room's member document (see mrl_conf_room_info.h).
//
// Everything runs on the call's work queue, except the two query functions
// that media threads call. The work queue is the only writer: it changes the
// member list, the source-id map and the members' stream entries under the
// writer lock, and calls no callback while it holds it; reads on the work
// queue itself need no lock. Channel updates gathered while a document is
// applied are posted to the work queue as one notice per channel.
#include "callengine/mediaset/mrl_conf_room_info.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "callengine/mediaset/mrl_conf_util.h"
#include "conference_info.pb.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_thread_annotations.h"
#include "signalling/qrn_codes.h"

namespace {

const char kTag[] = "mCONF_ROOM_INFO";
const char kOwner[] = "conf_room_info";
constexpr int kSrcidMapExp = 15;

// The members' channel changes of one channel, gathered while a document is
// applied.
struct chan_update {
  osm_obj_t obj;  // label = the channel name
  osm_ostr_t* name;
  osm_array_t* joined;  // mrl_peer_id_t
  osm_array_t* left;
};

}  // namespace

struct mrl_conf_room_info {
  osm_obj_t obj;
  osm_zone_t* zone;
  char label[64];
  osm_workqueue_t* wq;
  mrl_conf_room_strm_deleted_fn strm_deleted_cb;
  mrl_conf_room_data_svc_deleted_fn data_svc_deleted_cb;
  mrl_conf_room_chan_update_fn chan_update_cb;
  void* ctx;
  // Guards `members`, `srcid_map` and the stream entries of every member
  // record against the queries of media threads; the work queue writes
  // under it. The work queue's own reads go without it, so they are guarded
  // only part of the time and carry no annotation.
  osm::SharedMutex* lock;
  osm_array_t* members;      // mrl_conf_member_t, in order of arrival
  uint32_t total;
  osm_hashmap_t* srcid_map;  // 4-byte source id -> mrl_conf_member_t (retained)
  osm_array_t* chan_updates;  // chan_update, while a document is applied
  uint32_t last_ver;          // 0: none applied yet
};

namespace {

const char* str_or(osm_ostr_t* s, const char* none) { return s ? osm_ostr_get_str(s) : none; }

// ---- channel updates --------------------------------------------------------

void chan_update_destroy(void* p) {
  auto* u = static_cast<chan_update*>(p);
  osm_ostr_release(u->name);
  osm_array_release(u->joined);
  osm_array_release(u->left);
  osm_mem_release(u);
}

chan_update* find_or_add_chan_update(mrl_conf_room_info_t* room, const char* chan) {
  osm_array_elem_t* e = mrl_conf_find_obj_if(room->chan_updates, [&](void* o) {
    return osm_ostr_is_same(static_cast<chan_update*>(o)->name, chan);
  });
  if (e) return static_cast<chan_update*>(e->u.obj);
  auto* u = static_cast<chan_update*>(osm_mem_calloc(nullptr, 8, 1, sizeof(chan_update)));
  if (!u) return nullptr;
  osm_obj_init(u, chan, chan_update_destroy, u);
  u->name = osm_ostr_create_with_str(nullptr, chan);
  u->joined = osm_array_create(nullptr);
  u->left = osm_array_create(nullptr);
  if (!u->name || !u->joined || !u->left) {
    osm_obj_release(u, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  osm_array_obj_add(room->chan_updates, u);
  osm_obj_release(u, kOwner, __FILE__, __LINE__);
  return u;
}

void add_chan_change(mrl_conf_room_info_t* room, const char* chan, mrl_peer_id_t* id, bool joined) {
  chan_update* u = find_or_add_chan_update(room, chan);
  if (u) osm_array_obj_add(joined ? u->joined : u->left, id);
}

void task_chan_update(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* room = osm_ova_next_as<mrl_conf_room_info_t*>(ova);
  auto* u = osm_ova_next_as<chan_update*>(ova);
  if (room->chan_update_cb)
    room->chan_update_cb(room, osm_ostr_get_str(u->name), u->joined, u->left, room->ctx);
  osm_ova_release(ova);
}

void post_chan_updates(mrl_conf_room_info_t* room) {
  if (room->chan_update_cb) {
    mrl_conf_each_obj(room->chan_updates, [&](void* o) {
      osm_ova_t* ova = osm_ova_create(nullptr, 1, "room-chan-upd");
      if (!ova) return;
      osm_ova_put_obj(ova, room);
      osm_ova_put_obj(ova, o);
      osm_workqueue_async(room->wq, task_chan_update, ova);
    });
  }
  osm_array_clear(room->chan_updates);
}

// ---- member records -------------------------------------------------------

void member_clear_media(mrl_conf_member_t* m) {
  for (uint32_t i = 0; i < m->media_cnt; ++i) {
    osm_ostr_release(m->media[i].name);
    m->media[i] = {};
  }
  m->media_cnt = 0;
}

void member_destroy(void* p) {
  auto* m = static_cast<mrl_conf_member_t*>(p);
  member_clear_media(m);
  mrl_peer_id_release(m->id);
  osm_ostr_release(m->dis_phrase);
  osm_array_release(m->chan_names);
  osm_mem_release(m);
}

const char* member_name(const mrl_conf_member_t* m) { return m->id->display; }

bool chan_names_have(osm_array_t* names, const char* chan) {
  return mrl_conf_find_obj_if(names, [&](void* o) { return osm_ostr_is_same(static_cast<osm_ostr_t*>(o), chan); }) !=
         nullptr;
}

bool pb_chans_have(const MemberInfo* pb, const char* chan) {
  for (size_t i = 0; i < pb->n_chan_names; ++i)
    if (pb->chan_names[i] && strcmp(pb->chan_names[i], chan) == 0) return true;
  return false;
}

bool pb_src_valid(const MemberSrcid* s) { return s && s->has_src_id && s->m_name; }

// The stored member as the update log shows it.
void member_text(osm_ostr_t* out, mrl_conf_member_t* m) {
  osm_ostr_format(out, "[%s%s] %s ", m->connected ? "con" : "dis.", m->connected ? "" : str_or(m->dis_phrase, ""),
                  member_name(m));
  for (uint32_t i = 0; i < m->media_cnt; ++i)
    osm_ostr_add_format(out, -1, "(%s.%u) ", str_or(m->media[i].name, ""), m->media[i].srcid);
  mrl_conf_each_obj(m->chan_names,
                     [&](void* o) { osm_ostr_add_format(out, -1, "ch[%s] ", osm_ostr_get_str(static_cast<osm_ostr_t*>(o))); });
}

// The received member as the update log shows it.
void pb_member_text(osm_ostr_t* out, const MemberInfo* pb) {
  const bool con = pb->has_connect && pb->connect;
  osm_ostr_format(out, "[%s,%s%s] %s,svcid=%s ", qrn_comm_type_get_name(pb->comm_type_flags), con ? "con" : "dis.",
                  pb->dis_phrase ? pb->dis_phrase : "", pb->uid ? pb->uid : "(null)",
                  pb->svc_id ? pb->svc_id : "(null)");
  for (size_t i = 0; i < pb->n_src_list; ++i) {
    const MemberSrcid* s = pb->src_list[i];
    osm_ostr_add_format(out, -1, "(%s.%u) ", s && s->m_name ? s->m_name : "(null)", s ? s->src_id : 0);
  }
  for (size_t i = 0; i < pb->n_chan_names; ++i)
    osm_ostr_add_format(out, -1, "ch[%s] ", pb->chan_names[i] ? pb->chan_names[i] : "(null)");
}

void remove_data_svc(mrl_conf_room_info_t* room, mrl_conf_member_t* m) {
  if (!room->data_svc_deleted_cb) {
    OSM_LOG(OSM_LOG_DBG, kTag, "room[%s] no need to check data svc removal", room->label);
    return;
  }
  for (uint32_t t = 0; t < MRL_CONF_DATA_SVC_COUNT; ++t) {
    if (!m->data_svc[t]) continue;
    m->data_svc[t] = 0;
    OSM_LOG(OSM_LOG_INFO, kTag, "room[%s] member[%s] data svc deleted (data_svc=%s)", room->label, member_name(m),
            qrn_data_svc_type_get_name(t));
    room->data_svc_deleted_cb(room, m, t, room->ctx);
  }
}

bool pb_has_srcid(const MemberInfo* pb, uint32_t srcid) {
  for (size_t i = 0; i < pb->n_src_list; ++i)
    if (pb->src_list[i] && pb->src_list[i]->has_src_id && pb->src_list[i]->src_id == srcid) return true;
  return false;
}

// Brings the member in line with `pb` (whose connect is present).
void update_member_context(mrl_conf_room_info_t* room, mrl_conf_member_t* m, const MemberInfo* pb,
                           uint8_t reconnected) {
  if (!pb->has_connect) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot update member context, invalid pb");
    return;
  }
  // Streams gone from the document; reported before the entries change,
  // with no lock held (the callbacks remove the call's streams).
  if (room->strm_deleted_cb) {
    mrl_conf_member_stream_t gone[MRL_CONF_MEMBER_MAX_MEDIA];
    uint32_t n = 0;
    for (uint32_t i = 0; i < m->media_cnt; ++i)
      if (!pb_has_srcid(pb, m->media[i].srcid)) gone[n++] = m->media[i];
    bool data_gone = false;
    for (uint32_t i = 0; i < n; ++i) {
      const char* name = str_or(gone[i].name, "");
      if (strcmp(name, "D") == 0) {
        OSM_LOG(OSM_LOG_INFO, kTag, "room[%s] member[%s] data stream deleted (srcid=%u,name=%s)", room->label,
                member_name(m), gone[i].srcid, name);
        data_gone = true;
      } else {
        OSM_LOG(OSM_LOG_INFO, kTag, "room[%s] member[%s] stream deleted (srcid=%u,name=%s)", room->label,
                member_name(m), gone[i].srcid, name);
        room->strm_deleted_cb(room, gone[i].srcid, room->ctx);
      }
    }
    if (data_gone) remove_data_svc(room, m);
  } else {
    OSM_LOG(OSM_LOG_DBG, kTag, "room[%s] no need to check stream removal", room->label);
  }

  bool lost_data_svc = false;
  {
    osm::WriterLock w(*room->lock);
    for (uint32_t i = 0; i < m->media_cnt; ++i) {
      // Only this member's own key: another member may hold the id by now.
      void* holder = nullptr;
      const uint32_t id = m->media[i].srcid;
      if (osm_hashmap_get_objpt(room->srcid_map, &id, sizeof(id), &holder) && holder == m)
        osm_hashmap_remove(room->srcid_map, &id, sizeof(id));
    }
    member_clear_media(m);
    osm_ostr_release(m->dis_phrase);
    m->dis_phrase = nullptr;
    if (pb->connect) {
      for (size_t i = 0; i < pb->n_src_list && i < MRL_CONF_MEMBER_MAX_MEDIA; ++i) {
        const MemberSrcid* s = pb->src_list[i];
        if (!pb_src_valid(s)) {
          OSM_LOG(OSM_LOG_MAJ, kTag, "member[%s] cannot add stream info[%s] has_src_id invalid", member_name(m),
                  s && s->m_name ? s->m_name : "(null)");
          continue;
        }
        osm_ostr_t* name = osm_ostr_create_with_str(nullptr, s->m_name);
        if (!name) continue;
        m->media[m->media_cnt++] = {name, s->src_id};
        osm_hashmap_set_objpt(room->srcid_map, &s->src_id, sizeof(s->src_id), m);
      }
      m->connected = 1;
    } else {
      m->connected = 0;
      lost_data_svc = true;
    }
  }

  if (pb->connect) {
    mrl_conf_each_obj(m->chan_names, [&](void* o) {
      const char* chan = osm_ostr_get_str(static_cast<osm_ostr_t*>(o));
      if (pb_chans_have(pb, chan)) return;
      OSM_LOG(OSM_LOG_INFO, kTag, "member[%s] unsubscribed channel[%s]", member_name(m), chan);
      add_chan_change(room, chan, m->id, false);
    });
    for (size_t i = 0; i < pb->n_chan_names; ++i) {
      const char* chan = pb->chan_names[i];
      if (!chan || chan_names_have(m->chan_names, chan)) continue;
      OSM_LOG(OSM_LOG_INFO, kTag, "member[%s] subscribed channel[%s]", member_name(m), chan);
      add_chan_change(room, chan, m->id, true);
    }
    osm_array_clear(m->chan_names);
    for (size_t i = 0; i < pb->n_chan_names; ++i) {
      if (!pb->chan_names[i]) continue;
      osm_ostr_t* s = osm_ostr_create_with_str(nullptr, pb->chan_names[i]);
      if (!s) continue;
      osm_array_obj_add(m->chan_names, s);
      osm_ostr_release(s);
    }
  } else {
    m->dis_phrase = osm_ostr_create_with_str(nullptr, pb->dis_phrase ? pb->dis_phrase : "normal");
    if (lost_data_svc) remove_data_svc(room, m);
    mrl_conf_each_obj(m->chan_names, [&](void* o) {
      add_chan_change(room, osm_ostr_get_str(static_cast<osm_ostr_t*>(o)), m->id, false);
    });
  }
  m->reconnected = reconnected;
}

mrl_conf_member_t* create_member_context(mrl_conf_room_info_t* room, const MemberInfo* pb) {
  if (!pb) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s cannot create member context, no pb member", room->label);
    return nullptr;
  }
  if (!pb->uid || !pb->has_connect) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s cannot create member context, invalid pb", room->label);
    return nullptr;
  }
  auto* m = static_cast<mrl_conf_member_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_conf_member_t)));
  if (!m) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s cannot allocate member context", room->label);
    return nullptr;
  }
  snprintf(m->label, sizeof(m->label), "%s.in.%s", pb->uid, room->label);
  osm_obj_init(m, m->label, member_destroy, m);
  m->id = mrl_peer_id_create_with_str(pb->uid, pb->svc_id);
  m->chan_names = osm_array_create(nullptr);
  if (!m->id || !m->chan_names) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "member user info create failed");
    osm_obj_release(m, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  for (size_t i = 0; i < pb->n_fids && m->fid_cnt < MRL_CONF_MEMBER_MAX_FIDS; ++i) m->fids[m->fid_cnt++] = pb->fids[i];
  if (pb->connect) {
    update_member_context(room, m, pb, 0);
  } else {
    m->dis_phrase = osm_ostr_create_with_str(nullptr, pb->dis_phrase ? pb->dis_phrase : "normal");
    m->connected = 0;
  }
  return m;
}

// Whether the member's streams differ from the document's source list.
bool media_differ(const mrl_conf_member_t* m, const MemberInfo* pb) {
  if (m->media_cnt != pb->n_src_list) return true;
  for (uint32_t i = 0; i < m->media_cnt; ++i) {
    bool same = false;
    for (size_t k = 0; k < pb->n_src_list && !same; ++k) {
      const MemberSrcid* s = pb->src_list[k];
      same = pb_src_valid(s) && osm_ostr_is_same(m->media[i].name, s->m_name) && s->src_id == m->media[i].srcid;
    }
    if (!same) return true;
  }
  return false;
}

bool chans_differ(mrl_conf_member_t* m, const MemberInfo* pb) {
  if (osm_array_get_count(m->chan_names) != pb->n_chan_names) return true;
  bool missing = false;
  mrl_conf_each_obj(m->chan_names, [&](void* o) {
    if (!pb_chans_have(pb, osm_ostr_get_str(static_cast<osm_ostr_t*>(o)))) missing = true;
  });
  return missing;
}

// A stream name that stays with a new (or no) source id.
bool is_reconnected(const mrl_conf_member_t* m, const MemberInfo* pb) {
  if (!pb->connect || pb->n_src_list == 0) return false;
  for (uint32_t i = 0; i < m->media_cnt; ++i) {
    for (size_t k = 0; k < pb->n_src_list; ++k) {
      const MemberSrcid* s = pb->src_list[k];
      if (!s || !s->m_name || !osm_ostr_is_same(m->media[i].name, s->m_name)) continue;
      if (!s->has_src_id || s->src_id != m->media[i].srcid) return true;
    }
  }
  return false;
}

bool apply_member_info_array(mrl_conf_room_info_t* room, MemberInfo** members, size_t count) {
  bool changed = false;
  osm_ostr_t* a = osm_ostr_create(nullptr);
  osm_ostr_t* b = osm_ostr_create(nullptr);
  for (size_t i = 0; i < count; ++i) {
    const MemberInfo* pb = members[i];
    if (!pb || !pb->uid || !pb->has_connect) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s cannot create member context, invalid pb", room->label);
      continue;
    }
    mrl_conf_member_t* m = mrl_conf_room_info_find_member(room, pb->uid, pb->svc_id);
    if (m) {
      const bool connect = pb->connect;
      if ((m->connected != 0) == connect && !media_differ(m, pb) && !chans_differ(m, pb)) continue;
      const uint8_t rec = is_reconnected(m, pb) ? 1 : 0;
      if (a && b) {
        member_text(a, m);
        pb_member_text(b, pb);
        OSM_LOG(OSM_LOG_INFO, kTag, "room[%s] update member. member=%s   new=%s", room->label, osm_ostr_get_str(a),
                osm_ostr_get_str(b));
      }
      update_member_context(room, m, pb, rec);
      changed = true;
      continue;
    }
    m = create_member_context(room, pb);
    if (!m) continue;
    changed = true;
    if (m->connected) {
      {
        osm::WriterLock w(*room->lock);
        osm_array_obj_add(room->members, m);
      }
      if (a) {
        member_text(a, m);
        OSM_LOG(OSM_LOG_INFO, kTag, "room[%s] member added. member=%s", room->label, osm_ostr_get_str(a));
      }
    }
    osm_obj_release(m, kOwner, __FILE__, __LINE__);
  }
  osm_ostr_release(a);
  osm_ostr_release(b);
  post_chan_updates(room);
  return changed;
}

bool process_conference_info(mrl_conf_room_info_t* room, const uint8_t* contents, size_t len) {
  ConferenceInfo* msg = contents ? conference_info__unpack(mrl_pb_allocator(), len, contents) : nullptr;
  if (!msg || !msg->has_state_type || !msg->has_ver) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "room[%s] received incorrenct CONFRENCE_INFO msg. (no state/ver)", room->label);
    if (msg) conference_info__free_unpacked(msg, mrl_pb_allocator());
    return false;
  }
  if (room->last_ver != 0 && msg->ver <= room->last_ver) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "room[%s] ignore conf info due to invalid doc version (last_ver=%u  msg_ver=%u)",
            room->label, room->last_ver, msg->ver);
    conference_info__free_unpacked(msg, mrl_pb_allocator());
    return false;
  }
  if (qrn_pb_enum_value(msg->state_type) == CONFERENCE_INFO__TYPE__FULL) {
    OSM_LOG(OSM_LOG_INFO, kTag, "room[%s] received full member list", room->label);
    // The source-id map keeps its entries (and so their records) until
    // their keys are set again.
    osm::WriterLock w(*room->lock);
    osm_array_clear(room->members);
  }
  bool changed = apply_member_info_array(room, msg->members, msg->n_members);
  if (msg->count && msg->count->has_whole) {
    room->total = msg->count->whole;
    OSM_LOG(OSM_LOG_INFO, kTag, "room[%s] total members in room : %u", room->label, room->total);
    changed = true;
  }
  room->last_ver = msg->ver;
  OSM_LOG(OSM_LOG_INFO, kTag, "room[%s] applied new conf info. (ver=%u)", room->label, msg->ver);
  conference_info__free_unpacked(msg, mrl_pb_allocator());
  return changed;
}

bool process_member_info(mrl_conf_room_info_t* room, const uint8_t* contents, size_t len) {
  ConfmmInfo* msg = contents ? confmm_info__unpack(mrl_pb_allocator(), len, contents) : nullptr;
  if (!msg) {
    OSM_LOG_ASSERT("member info unpack failed");
    return false;
  }
  const bool changed = apply_member_info_array(room, msg->members, msg->n_members);
  confmm_info__free_unpacked(msg, mrl_pb_allocator());
  return changed;
}

void room_destroy(void* p) {
  auto* room = static_cast<mrl_conf_room_info_t*>(p);
  osm_array_release(room->members);
  osm_array_release(room->chan_updates);
  osm_hashmap_release(room->srcid_map);
  if (room->wq) osm_workqueue_release(room->wq);
  delete room->lock;
  osm_zone_t* zone = room->zone;
  osm_mem_release(room);
  if (zone) osm_obj_release(zone, kOwner, __FILE__, __LINE__);
}

}  // namespace

mrl_conf_room_info_t* mrl_conf_room_info_create(osm_zone_t* zone, const char* conf_name, osm_workqueue_t* wq,
                                                mrl_conf_room_strm_deleted_fn strm_deleted_cb,
                                                mrl_conf_room_data_svc_deleted_fn data_svc_deleted_cb,
                                                mrl_conf_room_chan_update_fn chan_update_cb, void* ctx) {
  if (!wq || !osm_workqueue_retain(wq)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot retain workqueue, room info create failed");
    return nullptr;
  }
  if (zone && !osm_obj_retain(zone, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf-room-info zone retain failed(%p)", static_cast<void*>(zone));
    osm_workqueue_release(wq);
    return nullptr;
  }
  auto* room = static_cast<mrl_conf_room_info_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_conf_room_info_t)));
  auto* lock = new (std::nothrow) osm::SharedMutex;
  osm_array_t* members = osm_array_create(nullptr);
  osm_array_t* updates = osm_array_create(nullptr);
  osm_hashmap_t* map = osm_hashmap_create("srcid-member-map", kSrcidMapExp);
  if (!room || !lock || !members || !updates || !map) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot allocate conf_room_info");
    osm_mem_release(room);
    delete lock;
    osm_array_release(members);
    osm_array_release(updates);
    osm_hashmap_release(map);
    osm_workqueue_release(wq);
    if (zone) osm_obj_release(zone, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  osm_obj_init(room, "conf_room_info", room_destroy, room);
  room->zone = zone;
  snprintf(room->label, sizeof(room->label), "rinfo(%s)", conf_name ? conf_name : "");
  room->wq = wq;
  room->strm_deleted_cb = strm_deleted_cb;
  room->data_svc_deleted_cb = data_svc_deleted_cb;
  room->chan_update_cb = chan_update_cb;
  room->ctx = ctx;
  room->lock = lock;
  room->members = members;
  room->chan_updates = updates;
  room->srcid_map = map;
  return room;
}

void mrl_conf_room_info_clear_callbacks(mrl_conf_room_info_t* room) {
  if (!room) return;
  room->strm_deleted_cb = nullptr;
  room->data_svc_deleted_cb = nullptr;
  room->chan_update_cb = nullptr;
  room->ctx = nullptr;
}

mrl_peer_id_t* mrl_conf_room_info_copy_peer_by_srcid(mrl_conf_room_info_t* room, uint32_t srcid) {
  if (!room) return nullptr;
  osm::ReaderLock r(*room->lock);
  void* m = nullptr;
  if (!osm_hashmap_get_objpt(room->srcid_map, &srcid, sizeof(srcid), &m) || !m) return nullptr;
  mrl_peer_id_t* id = static_cast<mrl_conf_member_t*>(m)->id;
  return osm_obj_retain(id, "peer-id", __FILE__, __LINE__) ? id : nullptr;
}

mrl_conf_member_t* mrl_conf_room_info_find_member(mrl_conf_room_info_t* room, const char* userid, const char* svc_id) {
  if (!room || !userid) return nullptr;
  osm_array_elem_t* e = mrl_conf_find_obj_if(
      room->members, [&](void* o) { return mrl_peer_id_match(static_cast<mrl_conf_member_t*>(o)->id, userid, svc_id); });
  return e ? static_cast<mrl_conf_member_t*>(e->u.obj) : nullptr;
}

mrl_conf_member_t* mrl_conf_room_info_find_member_by_srcid(mrl_conf_room_info_t* room, uint32_t srcid) {
  if (!room) return nullptr;
  void* m = nullptr;
  return osm_hashmap_get_objpt(room->srcid_map, &srcid, sizeof(srcid), &m) ? static_cast<mrl_conf_member_t*>(m)
                                                                           : nullptr;
}

const char* mrl_conf_room_info_get_label(mrl_conf_room_info_t* room) { return room ? room->label : ""; }

uint32_t mrl_conf_room_info_get_member_srcid(mrl_conf_room_info_t* room, const char* userid, const char* svc_id,
                                             const char* name, bool* found) {
  if (found) *found = false;
  if (!room || !userid || !name) return 0;
  osm::ReaderLock r(*room->lock);
  mrl_conf_member_t* m = mrl_conf_room_info_find_member(room, userid, svc_id);
  if (!m) return 0;
  if (found) *found = true;
  return mrl_conf_member_get_srcid(m, name);
}

osm_array_t* mrl_conf_room_info_get_members(mrl_conf_room_info_t* room) { return room ? room->members : nullptr; }

uint32_t mrl_conf_room_info_get_total(mrl_conf_room_info_t* room) { return room ? room->total : 0; }

bool mrl_conf_room_info_knows_srcid(mrl_conf_room_info_t* room, uint32_t srcid) {
  return mrl_conf_room_info_find_member_by_srcid(room, srcid) != nullptr;
}

void mrl_conf_room_info_release(mrl_conf_room_info_t* room) { osm_obj_release(room, kOwner, __FILE__, __LINE__); }

void mrl_conf_room_info_remove_disconnected(mrl_conf_room_info_t* room) {
  if (!room) return;
  osm::WriterLock w(*room->lock);
  for (int32_t i = static_cast<int32_t>(osm_array_get_count(room->members)) - 1; i >= 0; --i) {
    auto* m = static_cast<mrl_conf_member_t*>(osm_array_obj_get(room->members, i));
    if (m && !m->connected) osm_array_obj_del(room->members, i);
  }
}

mrl_conf_member_t* mrl_conf_room_info_remove_srcid(mrl_conf_room_info_t* room, uint32_t srcid) {
  mrl_conf_member_t* m = mrl_conf_room_info_find_member_by_srcid(room, srcid);
  if (!m) return nullptr;
  osm::WriterLock w(*room->lock);
  uint32_t n = 0;
  for (uint32_t i = 0; i < m->media_cnt; ++i) {
    if (m->media[i].srcid == srcid) {
      osm_ostr_release(m->media[i].name);
      continue;
    }
    m->media[n++] = m->media[i];
  }
  for (uint32_t i = n; i < m->media_cnt; ++i) m->media[i] = {};
  m->media_cnt = n;
  return m;
}

bool mrl_conf_room_info_update(mrl_conf_room_info_t* room, uint32_t content_type, const uint8_t* contents,
                               size_t len) {
  if (!room) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "room[%s] update users list by %s", room->label, qrn_content_type_get_name(content_type));
  switch (content_type) {
    case QRN_CONTENT_TYPE_CONFERENCE_INFO:
      return process_conference_info(room, contents, len);
    case QRN_CONTENT_TYPE_MEMBER_INFO:
      return process_member_info(room, contents, len);
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "[%s] unsupported content type(%s) to set conference info", room->label,
              qrn_content_type_get_name(content_type));
      return false;
  }
}

uint32_t mrl_conf_member_get_srcid(mrl_conf_member_t* member, const char* name) {
  if (!member || !name) return 0;
  for (uint32_t i = 0; i < member->media_cnt; ++i)
    if (osm_ostr_is_same(member->media[i].name, name)) return member->media[i].srcid;
  return 0;
}

bool mrl_conf_member_has_chan(mrl_conf_member_t* member, const char* chan) {
  return member && chan && chan_names_have(member->chan_names, chan);
}
