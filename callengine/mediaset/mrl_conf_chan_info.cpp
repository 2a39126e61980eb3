// One subscribed conference channel (see mrl_conf_chan_info.h). Everything
// runs on the call's work queue: the subscription requests' results, the
// CHANNEL_INFO contents and the room's member changes all arrive there.
#include "callengine/mediaset/mrl_conf_chan_info.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_conf_util.h"
#include "conference_info.pb.h"
#include "runtime/osm_compress.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_subscribe.h"

namespace {

// Holds the state of one channel subscription, its members with their media sources, and the
// callbacks that report changes. The owner sends the requests and records them through the
// setters; a response is matched by request id and answered with flags on which the owner acts.
// Members arrive both from versioned CHANNEL_INFO contents and from the room, and one the channel
// announces before the room knows it waits in a pending list until the room catches up. Changes
// are gathered while an update is applied and then reported together, participants before media.
const char kTag[] = "mCONF_CHAN_INFO";
const char kOwner[] = "conf_chan_info";
// Limit for decompressed contents; a CHANNEL_INFO that does not fit is dropped whole. Contents
// that arrive uncompressed are not measured against it.
constexpr size_t kContentsMax = 4096;

}  // namespace

// A member's sources and the mask of its media kinds. The mask starts with audio even though no
// source is known yet, so media_cnt 0 with media_bits 1 is a normal state. With sources A/10 and
// V/20 the count is 2 and the mask 3.
struct mrl_conf_chan_member {
  osm_obj_t obj;
  mrl_peer_id_t* id;
  char label[128];  // "%s/%s" of identity and channel name
  struct {
    uint32_t bit;
    uint32_t srcid;
  } media[32];
  uint32_t media_cnt;
  uint32_t media_bits;  // 1 (audio) when created
};

// Owns the name and both member arrays and holds a reference to the call. The callbacks' context
// is a plain pointer without a reference, so it has to outlive the use of this object.
struct mrl_conf_chan_info {
  osm_obj_t obj;
  char label[64];  // "%s:%p"
  mrl_call_t* call;
  osm_ostr_t* name;
  int64_t chan_id;  // -1 until a SUBSCRIBE response carries one
  mrl_call_chan_participants_fn participants_cb;
  mrl_call_chan_media_update_fn media_cb;
  void* user_data;
  int32_t state;
  osm_array_t* members;  // mrl_conf_chan_member_t
  int64_t last_ver;      // -1 until a CHANNEL_INFO is applied
  mrl_conf_chan_media_removed_fn media_removed_cb;
  mrl_conf_chan_room_lookup_fn room_lookup_cb;
  void* ctx;
  osm_array_t* pending;  // members the channel announced before the room knew them
  // Id of the latest request, -1 before the first. It stays set after the answer, so the state,
  // not this field, tells whether a request is in flight.
  int32_t req_id;
  // Set while a requester waits for a result; complete() clears it when it reports.
  mrl_call_subscribe_fn req_cb;
  void* req_user_data;
};

namespace {

const char* name_of(mrl_conf_chan_info_t* chan) { return osm_ostr_get_str(chan->name); }
const char* svc_or_empty(const mrl_peer_id_t* id) { return id->svc_id ? osm_ostr_get_str(id->svc_id) : ""; }

// ---- channel members ---------------------------------------------------------

void member_destroy(void* p) {
  auto* m = static_cast<mrl_conf_chan_member_t*>(p);
  mrl_peer_id_release(m->id);
  osm_mem_release(m);
}

// The caller gets one reference and gives it up once an array has taken its own. The member starts
// with the default audio mask and an empty source table.
mrl_conf_chan_member_t* member_create(mrl_conf_chan_info_t* chan, const char* userid, const char* svc_id) {
  if (!userid) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create channel member. userid is null");
    return nullptr;
  }
  auto* m = static_cast<mrl_conf_chan_member_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_conf_chan_member_t)));
  if (!m) return nullptr;
  m->id = mrl_peer_id_create_with_str(userid, svc_id);
  if (!m->id) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "userinfo create failed");
    // The destructor is attached further down by osm_obj_init, so at this point the plain memory
    // is released directly.
    osm_mem_release(m);
    return nullptr;
  }
  // Cut at 127 characters, as every label of the module.
  if (snprintf(m->label, sizeof(m->label), "%s/%s", m->id->display, name_of(chan)) < 0) m->label[0] = '\0';
  osm_obj_init(m, m->label, member_destroy, m);
  m->media_bits = MRL_MEDIA_AUDIO;
  return m;
}

// Returns a borrowed pointer. The index is written on a match and otherwise keeps the caller's
// value.
mrl_conf_chan_member_t* find_in(osm_array_t* a, const char* userid, const char* svc_id, int32_t* index) {
  const uint64_t n = osm_array_get_count(a);
  for (uint64_t i = 0; i < n; ++i) {
    auto* m = static_cast<mrl_conf_chan_member_t*>(osm_array_obj_get(a, static_cast<int32_t>(i)));
    if (m && mrl_peer_id_match(m->id, userid, svc_id)) {
      if (index) *index = static_cast<int32_t>(i);
      return m;
    }
  }
  return nullptr;
}

mrl_conf_chan_member_t* find_by_id(osm_array_t* a, const mrl_peer_id_t* id, int32_t* index) {
  return find_in(a, osm_ostr_get_str(id->userid), id->svc_id ? osm_ostr_get_str(id->svc_id) : nullptr, index);
}

uint32_t media_bit_of(const char* name) {
  if (!name) return 0;
  if (strcmp(name, "A") == 0) return MRL_MEDIA_AUDIO;
  if (strcmp(name, "V") == 0) return MRL_MEDIA_VIDEO;
  if (strcmp(name, "D") == 0) return MRL_MEDIA_DATA;
  return 0;
}

bool pb_src_valid(const MemberSrcid* s) { return s && s->has_src_id && s->m_name; }

// Audio, with the bits of the valid sources the member announces.
uint32_t announced_bits(const ChanmmInfo* pb) {
  // Starting from audio matches a newly created member, so one announced without sources compares
  // as unchanged. An announced V source gives 1 | 2 = 3; an unknown name adds 0.
  uint32_t bits = MRL_MEDIA_AUDIO;
  for (size_t i = 0; i < pb->n_src_list; ++i)
    if (pb_src_valid(pb->src_list[i])) bits |= media_bit_of(pb->src_list[i]->m_name);
  return bits;
}

void add_media_update(osm_array_t* updates, mrl_peer_id_t* id, uint32_t old_bits, uint32_t new_bits) {
  mrl_conf_member_media_t* u = mrl_conf_member_media_create(id, old_bits, new_bits);
  if (!u) return;
  osm_array_obj_add(updates, u);
  mrl_conf_member_media_release(u);
}

void update_member_media_from_pb(mrl_conf_chan_info_t* chan, mrl_conf_chan_member_t* m, const ChanmmInfo* pb) {
  // First pass: stored sources missing from the announcement are reported as removed, which has to
  // happen before the table is cleared below. With A/10 and V/20 stored and just A/10 announced,
  // 20 is reported and the rebuilt table holds A/10 with mask 1. For a new member the table is
  // empty and this pass does nothing.
  for (uint32_t i = 0; i < m->media_cnt; ++i) {
    bool kept = false;
    for (size_t k = 0; k < pb->n_src_list && !kept; ++k) {
      const MemberSrcid* s = pb->src_list[k];
      if (!pb_src_valid(s)) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "pb_member[%s] has invalid src [has_src_id:%d/src_id:%u/m_name:%s]", m->label,
                s ? s->has_src_id : 0, s ? s->src_id : 0, s && s->m_name ? s->m_name : "(null)");
        continue;
      }
      // Kind and source id must both agree, so a kind that comes back under another source id
      // counts as removed and is then stored anew.
      kept = media_bit_of(s->m_name) == m->media[i].bit && s->src_id == m->media[i].srcid;
    }
    if (kept) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, "chan[%s] member[%s] removed media (%s/%u)", chan->label, m->label,
            mrl_media_type_str(m->media[i].bit), m->media[i].srcid);
    if (chan->media_removed_cb) chan->media_removed_cb(chan, m->id, m->media[i].srcid, chan->ctx);
  }
  m->media_cnt = 0;
  m->media_bits = MRL_MEDIA_AUDIO;
  for (size_t k = 0; k < pb->n_src_list; ++k) {
    const MemberSrcid* s = pb->src_list[k];
    if (!pb_src_valid(s)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "chan[%s] pb_member[%s] has invalid src [has_src_id:%d/src_id:%u/m_name:%s]",
              chan->label, m->label, s ? s->has_src_id : 0, s ? s->src_id : 0, s && s->m_name ? s->m_name : "(null)");
      continue;
    }
    const uint32_t bit = media_bit_of(s->m_name);
    if (!bit) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "chan[%s] member[%s] has unknown media(%s)", chan->label, m->label, s->m_name);
      continue;
    }
    // Sources beyond the table's 32 slots are skipped, and their kind is not added to the mask
    // either.
    if (m->media_cnt >= 32) continue;
    m->media[m->media_cnt].bit = bit;
    m->media[m->media_cnt].srcid = s->src_id;
    ++m->media_cnt;
    m->media_bits |= bit;
  }
}

void remove_member_streams(mrl_conf_chan_info_t* chan, mrl_conf_chan_member_t* m) {
  for (uint32_t i = 0; i < m->media_cnt; ++i)
    if (chan->media_removed_cb) chan->media_removed_cb(chan, m->id, m->media[i].srcid, chan->ctx);
}

bool room_knows(mrl_conf_chan_info_t* chan, mrl_conf_chan_member_t* m) {
  // Without a lookup callback every member counts as known and none is put in the pending list.
  return !chan->room_lookup_cb || chan->room_lookup_cb(chan, m->id, chan->ctx) != nullptr;
}

void fire_participants(mrl_conf_chan_info_t* chan, osm_array_t* joined, osm_array_t* left) {
  if (osm_array_get_count(joined) == 0 && osm_array_get_count(left) == 0) return;
  _mrl_call_event_release_chan_participants_update(chan->call, name_of(chan), joined, left, chan->participants_cb,
                                                   chan->user_data);
}

void fire_media(mrl_conf_chan_info_t* chan, osm_array_t* updates) {
  if (osm_array_get_count(updates) == 0) return;
  _mrl_call_event_release_chan_media_update(chan->call, name_of(chan), updates, chan->media_cb, chan->user_data);
}

void complete(mrl_conf_chan_info_t* chan, int32_t result, int32_t reason) {
  // The completion is taken out of the object before it is reported, so each request gets one
  // result at most: a cancel that follows a reported time-out finds nothing left to call.
  mrl_call_subscribe_fn cb = chan->req_cb;
  void* user_data = chan->req_user_data;
  chan->req_cb = nullptr;
  chan->req_user_data = nullptr;
  if (cb) _mrl_call_event_release_subscribe_completion(chan->call, result, reason, cb, user_data);
}

void process_chan_info(mrl_conf_chan_info_t* chan, const ChannelInfo* msg) {
  // Versions must rise strictly. After version 7, another 7 or a 6 is dropped and an 8 is applied;
  // the initial -1 lets version 0 through. The comparison is in 64 bits so that -1 is not taken
  // for a large unsigned number.
  if (!msg->has_ver || static_cast<int64_t>(msg->ver) <= chan->last_ver) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s] skipping subpush. ver too low (cur=%lld received=%u)", chan->label,
            static_cast<long long>(chan->last_ver), msg->ver);
    return;
  }
  osm_array_t* joined = osm_array_create(nullptr);
  osm_array_t* left = osm_array_create(nullptr);
  osm_array_t* updates = osm_array_create(nullptr);
  if (!joined || !left || !updates) {
    osm_array_release(joined);
    osm_array_release(left);
    osm_array_release(updates);
    return;
  }
  for (size_t i = 0; i < msg->n_members; ++i) {
    const ChanmmInfo* pb = msg->members[i];
    if (!pb) continue;
    const char* uid = pb->uid ? pb->uid : "(null)";
    const char* svc = pb->svc_id ? pb->svc_id : "(null)";
    const uint32_t st = qrn_pb_enum_value(pb->member_state);
    int32_t index = -1;
    mrl_conf_chan_member_t* m = pb->uid ? find_in(chan->members, pb->uid, pb->svc_id, &index) : nullptr;
    // Both states are handled alike: a media change for a member not known here adds the member,
    // and a subscription notice for a known one updates its media.
    if (st == CHANMM_INFO__STATE__SUBS || st == CHANMM_INFO__STATE__MSCHG) {
      if (m) {
        const uint32_t bits = announced_bits(pb);
        if (bits == m->media_bits) continue;
        OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] member(%s@%s) media update (%s --> %s)", chan->label, uid, svc,
                mrl_media_type_str(m->media_bits), mrl_media_type_str(bits));
        add_media_update(updates, m->id, m->media_bits, bits);
        update_member_media_from_pb(chan, m, pb);
        continue;
      }
      // A pended member is left as first announced; creating it again would put it in the list
      // twice.
      if (pb->uid && find_in(chan->pending, pb->uid, pb->svc_id, nullptr)) continue;  // waits already
      m = member_create(chan, pb->uid, pb->svc_id);
      if (!m) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s] failed to create channel member (%s@%s)", chan->label, uid, svc);
        continue;
      }
      update_member_media_from_pb(chan, m, pb);
      OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] member added (%s) media=%s", chan->label, m->label,
              mrl_media_type_str(m->media_bits));
      if (room_knows(chan, m)) {
        osm_array_obj_add(chan->members, m);
        osm_array_obj_add(joined, m->id);
        // The joined event carries just the id and implies audio. Other kinds need an update of
        // their own, counted from audio: a member that arrives with audio and video is reported as
        // joined and then as a change from 1 to 3.
        if (m->media_bits != MRL_MEDIA_AUDIO) {
          OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] member(%s) has more than default media (%s)", chan->label,
                  m->label, mrl_media_type_str(m->media_bits));
          add_media_update(updates, m->id, MRL_MEDIA_AUDIO, m->media_bits);
        }
      } else {
        OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] room does not have member(%s), pending add for this member..",
                chan->label, m->label);
        osm_array_obj_add(chan->pending, m);
      }
      osm_obj_release(m, kOwner, __FILE__, __LINE__);
    } else if (st == CHANMM_INFO__STATE__UNSUBS) {
      if (m) {
        OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] member removed (%s@%s)", chan->label, uid, svc);
        // The streams go first, while the member still has its source table, and the id is put in
        // the left list before the deletion can drop the member's last reference.
        remove_member_streams(chan, m);
        osm_array_obj_add(left, m->id);
        osm_array_obj_del(chan->members, index);
      } else if (pb->uid && find_in(chan->pending, pb->uid, pb->svc_id, &index)) {
        // The pended member was not reported as joined, so its departure causes no event.
        OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] member (%s@%s) removed from pended array", chan->label, uid, svc);
        osm_array_obj_del(chan->pending, index);
      } else {
        OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] member (%s@%s) is already removed", chan->label, uid, svc);
      }
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s] member (%s@%s) received invalid member state(%d)", chan->label, uid,
              svc, static_cast<int32_t>(st));
    }
  }
  // Stored before the events go out, so the object already carries the new version and member list
  // when they are issued. Participants come before media so that a listener knows a new member by
  // the time its media change arrives.
  chan->last_ver = msg->ver;
  fire_participants(chan, joined, left);
  fire_media(chan, updates);
  osm_array_release(joined);
  osm_array_release(left);
  osm_array_release(updates);
}

void chan_destroy(void* p) {
  // Also runs when creation fails halfway, so the name and the arrays can still be null here.
  auto* chan = static_cast<mrl_conf_chan_info_t*>(p);
  osm_array_release(chan->members);
  osm_array_release(chan->pending);
  osm_ostr_release(chan->name);
  osm_obj_release(chan->call, kOwner, __FILE__, __LINE__);
  osm_mem_release(chan);
}

}  // namespace

// Gives up on the request locally without sending anything: a waiting requester is told OK and the
// channel becomes idle. The object stays in the owner's map until the owner removes it.
void mrl_conf_chan_info_cancel_req(mrl_conf_chan_info_t* chan) {
  if (!chan) return;
  complete(chan, MRL_RESULT_OK, QUARN_REL_CODE_NORMAL);
  chan->state = MRL_CONF_CHAN_STATE_IDLE;
}

// Returns true when the id is this channel's, even if the state then ignores the answer. The owner
// removes the channel on *failed, which a finished unsubscription sets too, and unsubscribes it on
// *timed_out. At most one of the two is set.
bool mrl_conf_chan_info_complete_req(mrl_conf_chan_info_t* chan, int32_t req_id, qrn_umbel_subscribe_rsp_t* rsp,
                                     bool* failed, bool* timed_out) {
  if (failed) *failed = false;
  if (timed_out) *timed_out = false;
  if (!chan || chan->req_id != req_id) return false;
  // These values describe the case without a response. A response that lacks a result counts as
  // NOK, and one that lacks a release code gets 0, so it is not mistaken for a time-out.
  uint32_t result = MRL_RESULT_NOK, code = QUARN_REL_CODE_REQ_TIMEOUT;
  const char* phrase = "req-time-out";
  if (rsp) {
    if (!qrn_umbel_subscribe_rsp_get_result(rsp, &result)) result = MRL_RESULT_NOK;
    if (!qrn_umbel_subscribe_rsp_get_rel_code(rsp, &code)) code = 0;
    phrase = qrn_umbel_subscribe_rsp_get_rel_phrase(rsp);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] received subscribe rsp req_id=%d  rsp=%s", chan->label, req_id,
          rsp ? mrl_result_str(static_cast<int32_t>(result)) : "(none)");
  // A time-out shows either as no response at all or as a refusal carrying the time-out code; both
  // lead to the same handling.
  const bool is_timeout = !rsp || (result != MRL_RESULT_OK && code == QUARN_REL_CODE_REQ_TIMEOUT);
  bool fail = false, tmo = false;
  switch (chan->state) {
    case MRL_CONF_CHAN_STATE_SUBSCRIBING:
      if (result != MRL_RESULT_OK) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s] failed to subscribe. code=%s/%d phrase=%s", chan->label,
                quarn_rel_code_to_str(code), static_cast<int32_t>(code), phrase ? phrase : "(null)");
        // The requester hears of the failure now, also on a time-out, so the automatic
        // unsubscription that follows has nobody left to report to. The state is left at
        // SUBSCRIBING; the owner either moves it on or drops the channel.
        complete(chan, MRL_RESULT_NOK, static_cast<int32_t>(code));
        if (is_timeout)
          tmo = true;
        else
          fail = true;
        chan->participants_cb = nullptr;
        chan->media_cb = nullptr;
        chan->user_data = nullptr;
        break;
      }
      {
        // Here the result is OK, which takes an actual response, so rsp is not null in this block.
        uint32_t id = 0, ctype = 0, comp = 0;
        if (qrn_umbel_subscribe_rsp_get_chan_id(rsp, &id))
          chan->chan_id = id;
        else
          OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s] received subscribe rsp does not have channel id", chan->label);
        if (!qrn_umbel_subscribe_rsp_get_contents_type(rsp, &ctype)) ctype = 0;
        if (!qrn_umbel_subscribe_rsp_get_comp_contents_type(rsp, &comp)) comp = 0;
        OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] subscribed. id=%lld", chan->label,
                static_cast<long long>(chan->chan_id));
        // The state and the requester's completion come before the contents, so the success is
        // issued ahead of the first participants event that the contents may cause.
        chan->state = MRL_CONF_CHAN_STATE_SUBSCRIBED;
        complete(chan, MRL_RESULT_OK, QUARN_REL_CODE_NORMAL);
        const qrn_bytes_view_t body = qrn_umbel_subscribe_rsp_get_contents(rsp);
        if (body.data && body.length) mrl_conf_chan_info_set_contents(chan, ctype, comp, body.data, body.length);
        // Registers the channel with the call's media for receiving;
        // mrl_conf_chan_info_set_unsubscribing takes the registration back.
        if (chan->chan_id > 0)
          mrl_media_arr_add_recv_chan_info(_mrl_call_get_media_arr(chan->call), static_cast<uint32_t>(chan->chan_id));
      }
      break;
    case MRL_CONF_CHAN_STATE_UNSUBSCRIBING:
      if (result != MRL_RESULT_OK && is_timeout) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s/%lld] unsubscription timeout", chan->label,
                static_cast<long long>(chan->chan_id));
        // The completion is kept, so the requester gets the result of the repeated UNSUBSCRIBE
        // instead of this time-out.
        tmo = true;
      } else {
        OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s/%lld] unsubscribe completed", chan->label,
                static_cast<long long>(chan->chan_id));
        // Any answer other than a time-out ends the channel, a refusal included, and the requester
        // is told OK. The flag set here tells the owner to remove the channel; it does not mean
        // the request failed.
        complete(chan, MRL_RESULT_OK, QUARN_REL_CODE_NORMAL);
        fail = true;
      }
      break;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s/%lld] is not proper state of processing subscribe rsp (%s)", chan->label,
              static_cast<long long>(chan->chan_id), mrl_conf_chan_info_state_str(chan->state));
      break;
  }
  if (failed) *failed = fail;
  if (timed_out) *timed_out = tmo;
  return true;
}

mrl_conf_chan_info_t* mrl_conf_chan_info_create(mrl_call_t* call, const char* name,
                                                mrl_call_chan_participants_fn participants_cb,
                                                mrl_call_chan_media_update_fn media_cb, void* user_data,
                                                mrl_conf_chan_media_removed_fn media_removed_cb,
                                                mrl_conf_chan_room_lookup_fn room_lookup_cb, void* ctx) {
  if (!name) return nullptr;
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create channel, call retain failed");
    return nullptr;
  }
  auto* chan = static_cast<mrl_conf_chan_info_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_conf_chan_info_t)));
  if (!chan) {
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  osm_obj_init(chan, name, chan_destroy, chan);
  // Set before the first failure path that releases the object, because the destructor gives back
  // the call reference. Until osm_obj_init has run, that reference has to be returned by hand, as
  // above.
  chan->call = call;
  chan->name = osm_ostr_create_with_str(nullptr, name);
  chan->members = osm_array_create(nullptr);
  chan->pending = osm_array_create(nullptr);
  if (!chan->name || !chan->members || !chan->pending) {
    osm_obj_release(chan, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  snprintf(chan->label, sizeof(chan->label), "%s:%p", name, static_cast<void*>(chan));
  chan->chan_id = -1;
  chan->last_ver = -1;
  chan->req_id = -1;
  chan->participants_cb = participants_cb;
  chan->media_cb = media_cb;
  chan->user_data = user_data;
  chan->media_removed_cb = media_removed_cb;
  chan->room_lookup_cb = room_lookup_cb;
  chan->ctx = ctx;
  return chan;
}

mrl_conf_chan_member_t* mrl_conf_chan_info_find_member(mrl_conf_chan_info_t* chan, const char* userid,
                                                       const char* svc_id) {
  return chan && userid ? find_in(chan->members, userid, svc_id, nullptr) : nullptr;
}

int64_t mrl_conf_chan_info_get_chan_id(mrl_conf_chan_info_t* chan) { return chan ? chan->chan_id : -1; }
osm_array_t* mrl_conf_chan_info_get_members(mrl_conf_chan_info_t* chan) { return chan ? chan->members : nullptr; }
const char* mrl_conf_chan_info_get_name(mrl_conf_chan_info_t* chan) { return chan ? name_of(chan) : ""; }
osm_array_t* mrl_conf_chan_info_get_pending(mrl_conf_chan_info_t* chan) { return chan ? chan->pending : nullptr; }
int32_t mrl_conf_chan_info_get_req_id(mrl_conf_chan_info_t* chan) { return chan ? chan->req_id : -1; }
int32_t mrl_conf_chan_info_get_state(mrl_conf_chan_info_t* chan) {
  return chan ? chan->state : MRL_CONF_CHAN_STATE_IDLE;
}
bool mrl_conf_chan_info_has_completion(mrl_conf_chan_info_t* chan) { return chan && chan->req_cb; }

void mrl_conf_chan_info_notify_room_member_update(mrl_conf_chan_info_t* chan) {
  if (!chan || !chan->room_lookup_cb) return;
  osm_array_t* joined = osm_array_create(nullptr);
  osm_array_t* updates = osm_array_create(nullptr);
  if (!joined || !updates) {
    osm_array_release(joined);
    osm_array_release(updates);
    return;
  }
  // Runs from the end because entries are deleted on the way: taking out index 2 moves only higher
  // entries, which have been visited, so 1 and 0 keep their places.
  for (int32_t i = static_cast<int32_t>(osm_array_get_count(chan->pending)) - 1; i >= 0; --i) {
    auto* m = static_cast<mrl_conf_chan_member_t*>(osm_array_obj_get(chan->pending, i));
    if (!m || !chan->room_lookup_cb(chan, m->id, chan->ctx)) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, "chan[%s] has pended member add (%s)", chan->label, m->label);
    // The member enters the new list before it leaves the pending one, so a reference to it exists
    // throughout.
    osm_array_obj_add(chan->members, m);
    osm_array_obj_add(joined, m->id);
    if (m->media_bits != MRL_MEDIA_AUDIO) add_media_update(updates, m->id, MRL_MEDIA_AUDIO, m->media_bits);
    osm_array_obj_del(chan->pending, i);
  }
  if (osm_array_get_count(joined)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "chan[%s] has some pended members add", chan->label);
    fire_participants(chan, joined, nullptr);
  }
  if (osm_array_get_count(updates)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "chan[%s] pended member has media update", chan->label);
    fire_media(chan, updates);
  }
  osm_array_release(joined);
  osm_array_release(updates);
}

bool mrl_conf_chan_info_retain(mrl_conf_chan_info_t* chan) { return osm_obj_retain(chan, kOwner, __FILE__, __LINE__); }
void mrl_conf_chan_info_release(mrl_conf_chan_info_t* chan) { osm_obj_release(chan, kOwner, __FILE__, __LINE__); }

// Drops a source from the table after its stream is gone and reports the media change. It does not
// call the removal callback, since that callback is what asks the owner to remove streams.
void mrl_conf_chan_info_remove_stream(mrl_conf_chan_info_t* chan, uint32_t srcid) {
  if (!chan) return;
  const uint64_t n = osm_array_get_count(chan->members);
  for (uint64_t i = 0; i < n; ++i) {
    auto* m = static_cast<mrl_conf_chan_member_t*>(osm_array_obj_get(chan->members, static_cast<int32_t>(i)));
    for (uint32_t k = 0; m && k < m->media_cnt; ++k) {
      if (m->media[k].srcid != srcid) continue;
      const uint32_t old_bits = m->media_bits;
      OSM_LOG(OSM_LOG_INFO, kTag, "chan[%s] member[%s] removing media %s (%u)", chan->label, m->label,
              mrl_media_type_str(m->media[k].bit), srcid);
      m->media_bits &= ~m->media[k].bit;
      // Closes the gap so the used entries stay contiguous. From A/10, V/20, D/30, removing 20
      // leaves A/10, D/30, and the update goes from 7 to 5.
      for (uint32_t j = k + 1; j < m->media_cnt; ++j) m->media[j - 1] = m->media[j];
      --m->media_cnt;
      osm_array_t* updates = osm_array_create(nullptr);
      if (updates) {
        add_media_update(updates, m->id, old_bits, m->media_bits);
        fire_media(chan, updates);
        osm_array_release(updates);
      }
      return;
    }
  }
}

// Leaves a stored completion in place: a requester whose answer was lost when the session changed
// then receives the result of this unsubscription. The participants and media callbacks are
// cleared, as the channel is on its way out.
void mrl_conf_chan_info_set_auto_unsubscribing(mrl_conf_chan_info_t* chan, int32_t req_id) {
  if (!chan) return;
  chan->participants_cb = nullptr;
  chan->media_cb = nullptr;
  chan->user_data = nullptr;
  chan->req_id = req_id;
  chan->state = MRL_CONF_CHAN_STATE_UNSUBSCRIBING;
}

void mrl_conf_chan_info_set_contents(mrl_conf_chan_info_t* chan, uint32_t content_type, uint32_t comp_type,
                                     const uint8_t* contents, size_t len) {
  if (!chan) return;
  if (content_type != QRN_CONTENT_TYPE_CHANNEL_INFO) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s] cannot process contents. not channel info (%s/%d)", chan->label,
            qrn_content_type_get_name(content_type), static_cast<int32_t>(content_type));
    return;
  }
  uint32_t kind = 0;
  uint8_t* plain = nullptr;
  // A compression type that does not convert, or converts to 0, leaves the bytes as they are, and
  // they are unpacked directly.
  if (qrn_convert_comp_type_from_pb_checked(static_cast<int32_t>(comp_type), &kind) && kind != 0) {
    plain = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, kContentsMax));
    // A failed allocation is turned into -1, so it shares the exit for contents that do not
    // decompress or come out empty.
    const int n = plain ? osm_compress_decompress(static_cast<int>(kind), contents, len, plain, kContentsMax) : -1;
    if (n <= 0) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s] cannot decompress contents (%zd)", chan->label,
              static_cast<ssize_t>(n));
      osm_mem_release(plain);
      return;
    }
    contents = plain;
    len = static_cast<size_t>(n);
  }
  ChannelInfo* msg = contents ? channel_info__unpack(mrl_pb_allocator(), len, contents) : nullptr;
  // Released after unpacking because contents may point into this buffer; the unpacked message has
  // its own copies.
  osm_mem_release(plain);
  if (!msg) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s] cannot unpack channel info", chan->label);
    return;
  }
  process_chan_info(chan, msg);
  channel_info__free_unpacked(msg, mrl_pb_allocator());
}

void mrl_conf_chan_info_set_subscribing(mrl_conf_chan_info_t* chan, int32_t req_id, mrl_call_subscribe_fn cb,
                                        void* user_data) {
  if (!chan) return;
  chan->req_id = req_id;
  chan->req_cb = cb;
  chan->req_user_data = user_data;
  chan->state = MRL_CONF_CHAN_STATE_SUBSCRIBING;
}

void mrl_conf_chan_info_set_unsubscribing(mrl_conf_chan_info_t* chan, int32_t req_id, mrl_call_subscribe_fn cb,
                                          void* user_data) {
  if (!chan) return;
  // From here on the events of this channel carry no callback of the subscriber, even before the
  // UNSUBSCRIBE is answered.
  chan->participants_cb = nullptr;
  chan->media_cb = nullptr;
  chan->user_data = nullptr;
  chan->req_id = req_id;
  chan->req_cb = cb;
  chan->req_user_data = user_data;
  chan->state = MRL_CONF_CHAN_STATE_UNSUBSCRIBING;
  // Receiving is withdrawn when the request goes out, not when it is answered. Without a valid id
  // nothing was registered.
  if (chan->chan_id > 0)
    mrl_media_arr_remove_recv_chan_info(_mrl_call_get_media_arr(chan->call), static_cast<uint32_t>(chan->chan_id));
}

const char* mrl_conf_chan_info_state_str(int32_t state) {
  switch (state) {
    case MRL_CONF_CHAN_STATE_IDLE:
      return "IDLE";
    case MRL_CONF_CHAN_STATE_SUBSCRIBING:
      return "SUBSCRIBING";
    case MRL_CONF_CHAN_STATE_SUBSCRIBED:
      return "SUBSCRIBED";
    case MRL_CONF_CHAN_STATE_UNSUBSCRIBING:
      return "UNSUBSCRIBING";
    default:
      return "unknown-chan-state";
  }
}

// Applies room changes to the channel. Either list may be null, and repeated entries do no harm,
// which lets the owner pass the room's full member list after the response's contents have already
// filled in some members.
void mrl_conf_chan_info_update_members(mrl_conf_chan_info_t* chan, osm_array_t* joined, osm_array_t* left) {
  if (!chan) return;
  osm_array_t* jl = osm_array_create(nullptr);
  osm_array_t* ll = osm_array_create(nullptr);
  if (!jl || !ll) {
    osm_array_release(jl);
    osm_array_release(ll);
    return;
  }
  mrl_conf_each_obj(joined, [&](void* o) {
    auto* id = static_cast<mrl_peer_id_t*>(o);
    if (find_by_id(chan->members, id, nullptr)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] already has member (%s)", chan->label, id->display);
      return;
    }
    mrl_conf_chan_member_t* m = member_create(chan, osm_ostr_get_str(id->userid), id->svc_id ? svc_or_empty(id) : nullptr);
    if (!m) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "conf_chan[%s] failed to create member for %s", chan->label, id->display);
      return;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] member added with default media(audio) (%s)", chan->label, m->label);
    osm_array_obj_add(chan->members, m);
    osm_array_obj_add(jl, m->id);
    int32_t index = -1;
    // The member is in the channel now, so a pended entry for the same id must go; otherwise the
    // next room notice would add it a second time.
    if (find_by_id(chan->pending, id, &index)) osm_array_obj_del(chan->pending, index);
    osm_obj_release(m, kOwner, __FILE__, __LINE__);
  });
  mrl_conf_each_obj(left, [&](void* o) {
    auto* id = static_cast<mrl_peer_id_t*>(o);
    int32_t index = -1;
    mrl_conf_chan_member_t* m = find_by_id(chan->members, id, &index);
    if (m) {
      OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] member removed (%s)", chan->label, id->display);
      // Removing the streams calls out to the owner, so the member is held meanwhile and its index
      // is looked up again afterwards instead of trusting the one found before the call.
      OSM_OBJ_HOLD(hold, m, kOwner);
      remove_member_streams(chan, m);
      osm_array_obj_add(ll, m->id);
      if (find_by_id(chan->members, id, &index)) osm_array_obj_del(chan->members, index);
    } else if (find_by_id(chan->pending, id, &index)) {
      // Dropped without an entry in the left list, because a pended member has not been reported
      // as joined.
      OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] removed member from pended array (%s)", chan->label, id->display);
      osm_array_obj_del(chan->pending, index);
    } else {
      OSM_LOG(OSM_LOG_INFO, kTag, "conf_chan[%s] already removed member (%s)", chan->label, id->display);
    }
  });
  fire_participants(chan, jl, ll);
  osm_array_release(jl);
  osm_array_release(ll);
}

uint32_t mrl_conf_chan_member_get_srcid(mrl_conf_chan_member_t* member, uint32_t media_bit) {
  if (!member) return 0;
  // Gives the first source of that kind, or 0. Audio can yield 0 although the mask contains it,
  // since the audio bit is set by default before a source is announced.
  for (uint32_t i = 0; i < member->media_cnt; ++i)
    if (member->media[i].bit == media_bit) return member->media[i].srcid;
  return 0;
}

uint32_t mrl_conf_chan_member_get_media(mrl_conf_chan_member_t* member) { return member ? member->media_bits : 0; }
mrl_peer_id_t* mrl_conf_chan_member_get_id(mrl_conf_chan_member_t* member) { return member ? member->id : nullptr; }
