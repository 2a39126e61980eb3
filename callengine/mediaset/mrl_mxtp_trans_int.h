// The data transport's record and session holders (see mrl_mxtp_trans.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "media/core/cir_types.h"
#include "media/transport/cir_mxtp_sess.h"
#include "runtime/osm_array.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_hashmap.h"

struct mrl_mxtp_trans {
  osm_obj_t obj;                    // label = the name cut to 15; destroy _release_obj
  osm_zone_t* zone;                 // retained with owner "mMXTP", or null
  osm_workqueue_t* wq;              // the call's, retained
  osm_evtq_t* evtq;                 // "mxtp-evtq", delivering on wq
  cir_frame_zone_t* fzone;          // the engine transport's, retained
  mrl_call_mchan_t* mchan;          // retained at open
  uint32_t mode;                    // MRL_MXTP_TRANS_MODE_*
  uint32_t data_flags;              // MRL_MXTP_TRANS_FLAG_*
  cir_media_attr_t tx_attr;         // made at open; key bytes are wiped at destruction
  cir_media_attr_t rx_attr;
  osm_bytes_t* tx_key;              // derived keys, or null
  osm_bytes_t* rx_key;
  uint32_t suite;                   // 0 NULL, 1 AES_CM_128_HMAC_SHA1_80
  cir_mxtp_trans_t* cir;            // "mxtp_trans"
  osm_array_t* sessions;            // attached data sessions' objects
  uint32_t max_kbps;
  char name[32];
  mrl_rctrl_unit_iface_t rc_iface;
  uint8_t svc_activated[2];         // per data-service type
  std::atomic<uint32_t> status;     // mrl_mxtp_trans_status
  mrl_mxtp_trans_last_stat_t last_stat;
  mrl_mxtp_trans_cb_t cb;
  mrl_mxtp_trans_data_svc_cb_t cb_data_svc;
  void* user;
  mrl_mxtp_trans_userid_query_fn query;
  void* query_ctx;
  osm_hashmap_t* tx_sess;           // "map.tx.sess": stream id -> session holder
  osm_hashmap_t* rx_sess;           // "map.rx.sess"
};

// One engine session, held by a map ("sess_tx_ctx" or "sess_rx_ctx").
typedef struct mrl_mxtp_sess_ctx {
  osm_obj_t obj;  // destroy _release_sess_ctx
  cir_mxtp_sess_t* sess;
} mrl_mxtp_sess_ctx_t;
