// Call helpers: the argument pool "mArgPool" that carries a request to a
// task on the call's work queue, and the small reference-counted objects of
// the call layer (peer ids, video stream requests, conference member media,
// participant disconnect parameters and participant records, application-
// data targets, event argument objects, the feature-set container), the
// protobuf allocator under the engine's name and a few text helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call_param.h"
#include "callengine/manager/mrl_user.h"
#include "feature_share.pb.h"
#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "signalling/qrn_addr.h"
#include "signalling/proto/pb_msg.h"
#include "signalling/proto/qrn_pb_allocator.h"

// ---- argument pool ------------------------------------------------------

// Large enough for the largest task layout: a full copy of the call
// parameters with the peer block (user id, zone, service id, communication
// id) and the conference block (room id, hosts, port, zone, service id).
enum : size_t { MRL_CALL_ARG_SCRATCH = sizeof(mrl_call_param_t) + 4096 };

typedef struct mrl_call_arg {
  mrl_call_t* call;  // referenced while the record lives
  alignas(8) uint8_t scratch[MRL_CALL_ARG_SCRATCH];
} mrl_call_arg_t;

// A zeroed record holding a reference to `call`, or null: when the call is
// being released ("cannot alloc call arg, call is releasing") nothing is
// allocated. The pool is created on first use, 16 blocks per chunk.
mrl_call_arg_t* mrl_call_arg_alloc(mrl_call_t* call);
// Drops the record's call reference and returns the block to the pool.
void mrl_call_arg_free(mrl_call_arg_t* arg);

// ---- peer id -------------------------------------------------------------

typedef struct mrl_peer_id {
  osm_obj_t obj;          // label = the display text
  osm_ostr_t* userid;
  osm_ostr_t* svc_id;     // or null
  char display[128];      // user id, then "@" and the service id when there is one
} mrl_peer_id_t;

// Takes references to the texts; null without a user id or when a reference
// cannot be taken.
mrl_peer_id_t* mrl_peer_id_create(osm_ostr_t* userid, osm_ostr_t* svc_id);
// The same from plain strings (an empty or null service id means none).
mrl_peer_id_t* mrl_peer_id_create_with_str(const char* userid, const char* svc_id);
// Equal user ids, and both service ids absent or both present and equal.
bool mrl_peer_id_is_same(const mrl_peer_id_t* a, const mrl_peer_id_t* b);
// The same rule against plain strings (empty or null service id: none).
bool mrl_peer_id_match(const mrl_peer_id_t* peer, const char* userid, const char* svc_id);
void mrl_peer_id_release(mrl_peer_id_t* peer);

// ---- conference stream requests ------------------------------------------

typedef struct mrl_call_vid_strm_req {
  osm_obj_t obj;  // label = the user id
  osm_ostr_t* userid;
  osm_ostr_t* svc_id;  // or null
  osm_ostr_t* sub_grp;  // sub-group (channel) name, or null
  uint32_t res;  // mrl_video_res
  int32_t type;  // mrl_call_conf_strm_req_type
  int32_t media;  // MRL_MEDIA_AUDIO or MRL_MEDIA_VIDEO
} mrl_call_vid_strm_req_t;

// A video REQ_START request; null without a user id or on exhaustion.
mrl_call_vid_strm_req_t* mrl_call_vid_strm_req_create(osm_zone_t* zone, const char* userid, const char* svc_id,
                                                      const char* sub_grp, uint32_t res);
void mrl_call_vid_strm_req_set_type(mrl_call_vid_strm_req_t* req, int32_t type);
void mrl_call_vid_strm_req_set_media(mrl_call_vid_strm_req_t* req, int32_t media);
// Appends with a reference; the new count (-1 for a missing argument).
int32_t mrl_call_vid_strm_req_array_add(osm_array_t* array, mrl_call_vid_strm_req_t* req);
void mrl_call_vid_strm_req_release(mrl_call_vid_strm_req_t* req);
// Appends "req-cnt:%d\n" and one line per request of `reqs` to `out`.
void mrc_priv_print_conf_strm_reqs(osm_ostr_t* out, osm_array_t* reqs);

// ---- conference member media ---------------------------------------------

// `member` is a conference member (a runtime object); its label is its name.
typedef struct mrl_conf_member_media {
  osm_obj_t obj;
  osm_obj_t* member;  // referenced
  uint32_t media_type;
  uint32_t value;
} mrl_conf_member_media_t;

mrl_conf_member_media_t* mrl_conf_member_media_create(void* member, uint32_t media_type, uint32_t value);
void mrl_conf_member_media_release(mrl_conf_member_media_t* media);

// ---- conference participants -------------------------------------------

typedef struct mrl_call_conf_parti_disconn_param {
  osm_obj_t obj;  // label = the user id
  osm_ostr_t* userid;
  osm_ostr_t* svc_id;  // or null
  osm_ostr_t* reason;  // "normal" when the member gave none
} mrl_call_conf_parti_disconn_param_t;

mrl_call_conf_parti_disconn_param_t* _mrl_call_conf_parti_disconn_param_create(osm_zone_t* zone, osm_ostr_t* userid,
                                                                               osm_ostr_t* svc_id, osm_ostr_t* reason);
void _mrl_call_conf_parti_disconn_param_release(mrl_call_conf_parti_disconn_param_t* param);

enum : uint32_t { MRL_CALL_CONF_PARTI_MAX_FEATS = 31, MRL_CALL_CONF_PARTI_MAX_CHANS = 100 };

// One connected participant of a participants update; the conference fills
// the fields after the ids.
typedef struct mrl_call_conf_parti_info {
  osm_obj_t obj;  // label = the user id
  osm_ostr_t* userid;
  osm_ostr_t* svc_id;  // or null
  uint32_t avail_media;  // media bits
  uint32_t video;
  uint32_t feat_ids[MRL_CALL_CONF_PARTI_MAX_FEATS];
  uint32_t feat_cnt;
  uint8_t unsupported_media;
  uint8_t reconnected;
  char chan_names[MRL_CALL_CONF_PARTI_MAX_CHANS][16];
  uint32_t chan_cnt;
} mrl_call_conf_parti_info_t;

mrl_call_conf_parti_info_t* _mrl_call_conf_parti_info_create(osm_zone_t* zone, osm_ostr_t* userid, osm_ostr_t* svc_id);
void _mrl_call_conf_parti_info_release(mrl_call_conf_parti_info_t* info);

// ---- application data, event arguments, feature sets -------------------

typedef struct mrl_call_app_data_tgt {
  osm_obj_t obj;  // label "ad-tgt"
  osm_ostr_t* userid;
  osm_ostr_t* svc_id;  // or null
} mrl_call_app_data_tgt_t;

mrl_call_app_data_tgt_t* mrl_call_app_data_tgt_create(const char* userid, const char* svc_id);
void mrl_call_app_data_tgt_release(mrl_call_app_data_tgt_t* tgt);

typedef struct mrl_call_evt_arg {
  osm_obj_t obj;  // label = the name
  osm_ova_t* ova;  // argument pack labelled with the name
} mrl_call_evt_arg_t;

mrl_call_evt_arg_t* mrl_call_evt_arg_create(const char* name);
void mrl_call_evt_arg_release(mrl_call_evt_arg_t* arg);

typedef struct mrl_feat_set_msg_container {
  osm_obj_t obj;  // label "feat-set-con"
  FeatureSet* msg;  // unpacked with the engine's protobuf allocator
} mrl_feat_set_msg_container_t;

// Null when the bytes are no feature_set ("cannot unpack feat-set msg").
mrl_feat_set_msg_container_t* mrl_feat_set_msg_container_create(const uint8_t* data, size_t len);
void mrl_feat_set_msg_container_release(mrl_feat_set_msg_container_t* con);

// ---- protobuf allocator, texts, addresses -------------------------------

// The engine's protobuf allocator is the signalling layers' one.
ProtobufCAllocator* mrl_pb_allocator(void);
inline constexpr auto* mrl_pb_alloc = &qrn_pb_allocator_alloc;
inline constexpr auto* mrl_pb_free = &qrn_pb_allocator_free;

typedef struct mrl_str_view {
  const uint8_t* data;
  size_t len;  // without the terminator
} mrl_str_view_t;

void mrl_util_str_view(mrl_str_view_t* view, const char* text);

// True when `proxy` is the session's remote address `remote`: the same
// address text, or an IPv4 proxy whose address a NAT64-synthesised IPv6
// remote carries.
bool mrl_util_is_proxy_addr(const mrl_user_proxy_t* proxy, qrn_addr_t* remote);
