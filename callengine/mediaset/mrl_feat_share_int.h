// The feature share's record and the internals its sending and receiving
// halves share. Every field changes on the call's work queue only, except
// last_sent_ver and queued_cnt, which callers' threads change atomically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call_util.h"
#include "callengine/mediaset/mrl_feat_share.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_ostr.h"

// The call's internal events a share subscribes to ("call-evtq"); their data
// is an mrl_call_evt_arg_t whose pack holds, in order:
enum : uint32_t {
  // "rx-feat-set": message id (u32), the feature-set container (object),
  // result slot (int32_t*), release-code slot (int32_t*); delivered
  // synchronously so that the slots are written before call control answers.
  MRL_FEAT_SHARE_EVT_RX_FEAT_SET = 101,
  // "rx-feat-set-result": message id (u32), qrn_result_t (object).
  MRL_FEAT_SHARE_EVT_FEAT_SET_RESULT = 102,
  // "feat-query-rsp": request id (i32), qrn_result_t (object).
  MRL_FEAT_SHARE_EVT_FEAT_QUERY_RESULT = 103,
  // "feat-query": fid (u32), request-age flag (u8).
  MRL_FEAT_SHARE_EVT_FEAT_QUERY_RECV = 104,
  // "call-release": release code (i32).
  MRL_FEAT_SHARE_EVT_CALL_RELEASED = 105,
  // No data: the call's signalling session became active.
  MRL_FEAT_SHARE_EVT_SESS_ACTIVATED = 106,
  // "participants-update": the disconnect parameters of the members that
  // left (osm_array_t, or none).
  MRL_FEAT_SHARE_EVT_PARTICIPANTS_UPDATED = 108,
};

enum : int32_t {
  MRL_FEAT_SHARE_REQ_SET = 0,
  MRL_FEAT_SHARE_REQ_QUERY = 1,
};

extern const char* const kMrlFeatShareTag;  // "mFEAT_SHARE"

// A request waiting for the server's answer; holds a reference on the share.
typedef struct mrl_feat_share_req {
  osm_list_t link;
  uint8_t retry;  // a retry unset nobody waits for
  int32_t kind;
  int32_t req_id;  // message id of a set, request id of a query
  int64_t ver;  // -1 for queries and outside multi-setter mode
  mrl_feat_share_result_fn cb;
  void* user_data;
} mrl_feat_share_req_t;

struct mrl_feat_share {
  osm_obj_t obj;
  char name[256];  // "fs(%d):%p,%s"
  uint32_t fid;
  uint32_t mode;
  uint64_t seqno;  // of the next message built
  mrl_call_t* call;  // retained
  osm_workqueue_t* wq;  // the call's work queue
  osm_workqueue_t* cbq;  // the call's callback queue
  osm_mempool_t* data_pool;  // "fs-rx-data"
  osm_list_t reqs;  // mrl_feat_share_req_t
  osm_hashmap_t* peer_info_map;  // "%s@%s" -> source state
  osm_hashmap_t* pended_rx_map;  // "%s@%s" -> held-back value
  osm_hashmap_t* rx_data_map;  // "%s@%s" -> latest value
  mrl_feat_share_recv_fn recv_cb;
  void* recv_user_data;
  mrl_feat_share_finalizer_fn finalizer;
  void* finalizer_user_data;
  mrl_feat_share_release_fn release_fn;
  struct {
    uint8_t* buf;  // grown, never shrunk
    size_t cap;
    size_t len;
    int64_t stored_ns;
    uint8_t compressed;
    uint8_t is_set;  // the exclusive claim; cleared when the server refuses a set
    uint8_t stored;  // a value is held that an unset can withdraw
  } own;
  struct {
    uint8_t present;
    uint8_t* data;  // retained runtime block, or none for an unset
    size_t len;
    uint8_t compressed;
    uint32_t age_ms;
    int64_t pended_ns;
    uint8_t retry;
    int64_t ver;
    mrl_feat_share_result_fn cb;
    void* user_data;
  } pend_tx;
  struct {
    uint8_t present;
    uint8_t request_age;
    mrl_feat_share_result_fn cb;
    void* user_data;
  } pend_query;
  int64_t sync_ver;
  std::atomic<int32_t> last_sent_ver;  // set versions handed out on callers' threads
  std::atomic<int32_t> queued_cnt;     // own sets posted and not yet run
  int32_t discard_cnt;
  uint8_t subscribed;
};

struct mrl_feat_share_data {
  osm_obj_t obj;  // "feat-set-data"
  mrl_feat_set_msg_container_t* con;  // retained, or none
  uint32_t fid;
  osm_ostr_t* src_userid;
  osm_ostr_t* src_svc_id;  // or none
  const uint8_t* data;
  size_t len;
  uint32_t age_ms;
  int32_t owned;  // data is a runtime block of this object
  osm_mempool_t* pool;  // retained: the block goes back to it
};

// The map key of a source: "%s@%s" ("(null)" for a missing service id).
void _mrl_fs_src_key(char* out, size_t size, const char* userid, const char* svc_id);

// Completions, posted to the call's callback queue ("fs-result").
void _mrl_fs_fire_result(mrl_feat_share_t* fs, int32_t result, const char* desc, mrl_feat_share_result_fn cb,
                         void* user_data);

// Queues a set task (or, without data, an unset) with the data block (a
// runtime block, retained by the task) and the age; `answer` marks a query
// answer, which leaves the own value as it is. True when queued.
bool _mrl_fs_send_fs_data_with_comp_type(mrl_feat_share_t* fs, uint32_t age_ms, uint8_t compressed, uint8_t* data,
                                         size_t len, mrl_feat_share_result_fn cb, void* user_data, uint8_t answer);
// Drops the request entries that are retry unsets.
void _mrl_fs_clear_retry_reqs(mrl_feat_share_t* fs);

// Receiving half (on the call's work queue). The source state's last
// receive type of a peer, or -1 when nothing was received from it.
int32_t _mrl_fs_peer_last_recv_type(mrl_feat_share_t* fs, const char* userid, const char* svc_id);
void _mrl_fs_on_rx_feat_set(osm_evtq_event_t* event);
void _mrl_fs_on_feat_query_recv(osm_evtq_event_t* event);
void _mrl_fs_on_participants_updated(osm_evtq_event_t* event);
// Received values in storage (maps and pool), made once at creation.
bool _mrl_fs_rx_init(mrl_feat_share_t* fs);
void _mrl_fs_rx_fini(mrl_feat_share_t* fs);
