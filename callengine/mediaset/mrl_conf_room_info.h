// The conference room's member document (tag "mCONF_ROOM_INFO"): the members
// that CONFERENCE_INFO contents (versioned, FULL or PARTIAL) and CONFMM_INFO
// contents (answers to member-information queries, unversioned) announce,
// with their identities, connection state, streams by source id, feature
// ids, joined channels and started data services.
//
// Threads: every function runs on the call's work queue, which is the only
// writer. The source-id map, the member list and each member's streams are
// also read by the stream queries on media threads; those reads go through
// the two query functions below, which hold the room's reader lock and
// answer with copies or retained identities, never with a member record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call_util.h"
#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_conf_room_info mrl_conf_room_info_t;
typedef struct mrl_conf_member mrl_conf_member_t;

enum : uint32_t {
  MRL_CONF_MEMBER_MAX_MEDIA = 32,
  MRL_CONF_MEMBER_MAX_FIDS = 256,
  MRL_CONF_DATA_SVC_COUNT = 2,  // UNDEF 0, PRESENTATION 1
};

// A stream of the member left the document: (room, source id, context).
typedef void (*mrl_conf_room_strm_deleted_fn)(mrl_conf_room_info_t* room, uint32_t srcid, void* ctx);
// A started data service of the member ended: (room, member, type, context).
typedef void (*mrl_conf_room_data_svc_deleted_fn)(mrl_conf_room_info_t* room, mrl_conf_member_t* member,
                                                  uint32_t data_svc, void* ctx);
// Members joined and left a channel (mrl_peer_id_t lists), posted to the
// work queue once per channel after a document was applied.
typedef void (*mrl_conf_room_chan_update_fn)(mrl_conf_room_info_t* room, const char* chan, osm_array_t* joined,
                                             osm_array_t* left, void* ctx);

// One stream of a member: its name ("A", "V", "D" or another) and source id.
typedef struct mrl_conf_member_stream {
  osm_ostr_t* name;
  uint32_t srcid;
} mrl_conf_member_stream_t;

// A member record. Its fields change only on the work queue, and its
// streams only under the room's writer lock.
struct mrl_conf_member {
  osm_obj_t obj;
  char label[128];  // "%s.in.%s" of user id and room label
  mrl_peer_id_t* id;  // fixed for the record's life
  uint32_t media_cnt;
  mrl_conf_member_stream_t media[MRL_CONF_MEMBER_MAX_MEDIA];
  uint8_t connected;
  uint8_t reconnected;  // source ids of a stream name changed; cleared by each participants update
  osm_ostr_t* dis_phrase;  // none while connected
  uint32_t fids[MRL_CONF_MEMBER_MAX_FIDS];
  uint32_t fid_cnt;
  osm_array_t* chan_names;  // osm_ostr_t
  uint8_t data_svc[MRL_CONF_DATA_SVC_COUNT];
};

// None when the queue or the zone cannot be retained or on exhaustion.
mrl_conf_room_info_t* mrl_conf_room_info_create(osm_zone_t* zone, const char* conf_name, osm_workqueue_t* wq,
                                                mrl_conf_room_strm_deleted_fn strm_deleted_cb,
                                                mrl_conf_room_data_svc_deleted_fn data_svc_deleted_cb,
                                                mrl_conf_room_chan_update_fn chan_update_cb, void* ctx);
void mrl_conf_room_info_release(mrl_conf_room_info_t* room);
// Drops the three callbacks: notices still queued then reach nobody (their
// context may be gone once its owner let the room go).
void mrl_conf_room_info_clear_callbacks(mrl_conf_room_info_t* room);

// Applies CONFERENCE_INFO or CONFMM_INFO contents (qrn_content_type);
// whether the members changed. A refused document changes nothing.
bool mrl_conf_room_info_update(mrl_conf_room_info_t* room, uint32_t content_type, const uint8_t* contents,
                               size_t len);

// Borrowed; work queue only.
mrl_conf_member_t* mrl_conf_room_info_find_member(mrl_conf_room_info_t* room, const char* userid, const char* svc_id);
mrl_conf_member_t* mrl_conf_room_info_find_member_by_srcid(mrl_conf_room_info_t* room, uint32_t srcid);
// The member records in order of arrival (borrowed; work queue only).
osm_array_t* mrl_conf_room_info_get_members(mrl_conf_room_info_t* room);
uint32_t mrl_conf_room_info_get_total(mrl_conf_room_info_t* room);
const char* mrl_conf_room_info_get_label(mrl_conf_room_info_t* room);
// Drops the media entry of `srcid` from the member that holds it (the map
// keeps the key); that member (borrowed), or none.
mrl_conf_member_t* mrl_conf_room_info_remove_srcid(mrl_conf_room_info_t* room, uint32_t srcid);
void mrl_conf_room_info_remove_disconnected(mrl_conf_room_info_t* room);
// Whether the source-id map holds `srcid`.
bool mrl_conf_room_info_knows_srcid(mrl_conf_room_info_t* room, uint32_t srcid);

// Any thread: the identity of the member that sends under `srcid`, retained
// for the caller (mrl_peer_id_release), or none.
mrl_peer_id_t* mrl_conf_room_info_copy_peer_by_srcid(mrl_conf_room_info_t* room, uint32_t srcid);
// Any thread: the source id of the stream named `name` of the member with
// that identity; *found tells whether the member exists.
uint32_t mrl_conf_room_info_get_member_srcid(mrl_conf_room_info_t* room, const char* userid, const char* svc_id,
                                             const char* name, bool* found);

// The source id of the member's stream named `name`, or 0 (work queue).
uint32_t mrl_conf_member_get_srcid(mrl_conf_member_t* member, const char* name);
bool mrl_conf_member_has_chan(mrl_conf_member_t* member, const char* chan);
