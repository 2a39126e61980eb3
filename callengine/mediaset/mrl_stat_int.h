// The record of the call statistics and the internals that the object's two
// sources (the object with the call-level document, the report blocks)
// share. Tests read the record through this header.
#pragma once

#include <cmath>
#include <cstdint>
#include <new>
#include <mutex>
#include <vector>

#include "callengine/mediaset/mrl_stat.h"
#include "callengine/manager/mrl_man.h"
#include "media/streams/cir_stat_rec.h"
#include "media/streams/cir_stream_audio_rx.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
#include "media/streams/cir_stream_audio_tx.h"
#include "media/streams/cir_stream_presentation.h"
#include "media/streams/cir_stream_video_rx.h"
#include "media/streams/cir_stream_video_tx.h"
#include "media/transport/cir_mxtp_sess.h"
#include "media/transport/cir_mxtp_trans.h"
#include "runtime/osm_json.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_thread_annotations.h"

enum : int32_t {
  MRL_STAT_NET_TYPES = 7,  // UNDEFINED .. 5G
  MRL_STAT_QD_BUCKETS = 20,
  MRL_STAT_BD_BUCKETS = 21,
  MRL_STAT_MUTE_DIRS = 2,
};

// A time of the document: whole seconds and milliseconds.
typedef struct mrl_stat_time {
  uint32_t sec;
  uint32_t msec;
} mrl_stat_time_t;

inline mrl_stat_time_t mrl_stat_time_from_ms(uint64_t ms) {
  return mrl_stat_time_t{static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000)};
}
inline mrl_stat_time_t mrl_stat_time_from_ns(int64_t ns) {
  return mrl_stat_time_from_ms(ns > 0 ? static_cast<uint64_t>(ns) / 1000000u : 0);
}

// A running summary by Welford's method: the mean as a float, the sum of
// squared deviations as a double, minimum and maximum of the value's type.
template <typename T>
struct mrl_stat_summary {
  float mean;
  uint32_t count;
  double m2;
  T min;
  T max;
};

template <typename T>
void mrl_stat_summary_add(mrl_stat_summary<T>* s, T x) {
  s->count++;
  if (s->count == 1 || x < s->min) s->min = x;
  if (s->count == 1 || x > s->max) s->max = x;
  const double d = static_cast<double>(x);
  const float old_mean = s->mean;
  s->mean = static_cast<float>(old_mean + (d - old_mean) / s->count);
  s->m2 += (d - s->mean) * (d - old_mean);
}

// One histogram bucket: the values up to and including `upper`, and the
// milliseconds booked there.
typedef struct mrl_stat_bucket {
  int32_t upper;
  uint64_t ms;
} mrl_stat_bucket_t;

// The congestion-control figures of one access-network type.
typedef struct mrl_stat_ccfs_block {
  mrl_stat_bucket_t qd[MRL_STAT_QD_BUCKETS];  // queuing delay, ms
  mrl_stat_bucket_t bd[MRL_STAT_BD_BUCKETS];  // target rate, kbit/s
  mrl_stat_summary<int32_t> tsk;              // estimated send rate, kbit/s
  mrl_stat_summary<double> lr;                // loss fraction
  mrl_stat_summary<uint32_t> rtt;             // ms
  bool has_data;
} mrl_stat_ccfs_block_t;

// The congestion-control sample held until the next one.
typedef struct mrl_stat_ccfs_sample {
  int32_t net;  // access-network type at the sample
  int32_t qdelay_ms;
  int32_t est_kbps;
  int32_t target_kbps;
  double loss;
  int64_t time_ns;  // monotonic
  bool timed;       // a sample was taken (the clock may read 0)
} mrl_stat_ccfs_sample_t;

typedef struct mrl_stat_hardnet {
  uint32_t count;
  uint64_t acc_ms;
  int64_t start_ns;  // monotonic, while running
  bool running;
} mrl_stat_hardnet_t;

// A mute period: a block of the mute pool.
typedef struct mrl_stat_mute {
  mrl_stat_time_t st;
  mrl_stat_time_t ed;
  bool ended;
} mrl_stat_mute_t;

typedef struct mrl_stat_mchan_entry {
  char desc[128];
  char remote[128];
  mrl_stat_time_t tm;
} mrl_stat_mchan_entry_t;

// A proxy-session entry: the connection record's fields and the time the
// entry was made.
typedef struct mrl_stat_psess_entry {
  char local_addr[128];
  uint16_t local_port;
  int32_t local_af;
  char server_addr[128];
  uint16_t server_port;
  int32_t tp_kind;
  char name[32];
  char net_type[32];
  bool has_net_type;
  mrl_stat_time_t ctm;
  mrl_stat_time_t ftm;  // connected time; for a failure record the time of the failure
  mrl_stat_time_t atm;
  uint64_t sent_sig_pkts;
  uint64_t sent_media_pkts;
} mrl_stat_psess_entry_t;

typedef struct mrl_stat_media_dur {
  int32_t kind;
  int32_t dir;
  uint64_t ms;
} mrl_stat_media_dur_t;

typedef struct mrl_stat_nego_sess {
  char name[64];
  uint32_t dir;
  bool initial_state;
  char pmap[64];
  int32_t tx_br, rx_br, tx_fps, rx_fps, tx_vres, rx_vres;
} mrl_stat_nego_sess_t;

typedef struct mrl_stat_nego {
  std::vector<mrl_stat_nego_sess_t> sessions;
  char suite[64];
  bool has_suite;
  mrl_stat_time_t tm;
  bool set;
} mrl_stat_nego_t;

// ---- report blocks ------------------------------------------------------------

typedef struct mrl_stat_loudness {
  bool set;
  uint32_t loudness;
  mrl_audio_stat_t stat;
} mrl_stat_loudness_t;

typedef struct mrl_stat_vqe {
  bool set;
  uint32_t loudness;
  uint32_t ns_type;
  uint32_t aec_type;
  cir_stat_aud_vqe_t rec;
} mrl_stat_vqe_t;

typedef struct mrl_stat_audio_tx_block {
  bool set;
  uint32_t dur_ms;
  cir_stream_audio_tx_stat_t rec;
  mrl_stat_loudness_t lal;
  mrl_stat_vqe_t vq;
  mrl_stat_summary<uint32_t> nsrc;
  uint32_t last_nsrc;
  uint32_t zsrc[6];  // zstm, tstm, mnzstm, mntstm, mfzstm, mftstm
} mrl_stat_audio_tx_block_t;

typedef struct mrl_stat_audio_rx_block {
  bool set;
  uint32_t dur_ms;
  int32_t variant;                     // 2: the mix stream's record
  cir_stream_audio_rx_stat_t rec;      // variant not 2
  cir_stream_audio_rx_mix_stat_t mix;  // variant 2
  mrl_stat_loudness_t lal;
  mrl_stat_summary<uint32_t> ndst;
  uint32_t last_ndst;
} mrl_stat_audio_rx_block_t;

template <typename R>
struct mrl_stat_block {
  bool set;
  uint32_t dur_ms;
  R rec;
};

typedef struct mrl_stat_data_sess {
  char name[1024];
  bool has_name;
  uint32_t stream_id;
  uint64_t du_ms;
  uint64_t dp_ms;
  uint64_t counters[5];
  uint32_t last;
} mrl_stat_data_sess_t;

typedef struct mrl_stat_data_block {
  bool set;
  cir_mxtp_trans_stat_t trans;
  std::vector<mrl_stat_data_sess_t> tx;
  std::vector<mrl_stat_data_sess_t> rx;
} mrl_stat_data_block_t;

// The environment copied at encoding: the manager's record and one further
// text that the manager does not keep (left empty).
typedef struct mrl_stat_env {
  mrl_man_env_t man;
  char extra[128];
} mrl_stat_env_t;

struct mrl_stat {
  osm_obj_t obj;
  // The report blocks are recorded from the streams' and the data
  // transport's own threads (their media events), their last reports also
  // after the call was released, while the document may be encoded: their
  // setters and the encoding hold this lock.
  mutable osm::Mutex report_mu;
  const char* engine;  // "qrn"

  mrl_stat_audio_tx_block_t at OSM_GUARDED_BY(report_mu);
  mrl_stat_audio_rx_block_t ar OSM_GUARDED_BY(report_mu);
  mrl_stat_block<cir_stream_video_tx_stat_t> vt OSM_GUARDED_BY(report_mu);
  mrl_stat_block<cir_stream_video_rx_stat_t> vr OSM_GUARDED_BY(report_mu);
  mrl_stat_block<cir_stream_presentation_tx_stat_t> pt OSM_GUARDED_BY(report_mu);
  mrl_stat_block<cir_stream_presentation_rx_stat_t> pr OSM_GUARDED_BY(report_mu);

  mrl_stat_env_t env;
  mrl_stat_nego_t nego;
  mrl_stat_call_stat_t counters;
  mrl_stat_call_info_t info;
  int32_t rel_code;
  char releaser[128];
  mrl_stat_time_t call_dur;
  mrl_stat_time_t timestamps[MRL_STAT_CALL_EVT_COUNT];

  osm_mempool_t* mute_pool;  // "mute_data_pool"
  std::vector<mrl_stat_mute_t*> mutes[MRL_STAT_MUTE_DIRS];  // send, receive; pool blocks
  std::vector<mrl_stat_mchan_entry_t> mchan;
  std::vector<mrl_stat_psess_entry_t> psess;
  std::vector<mrl_stat_psess_entry_t> psess_failed;

  mrl_stat_ccfs_block_t ccfs[MRL_STAT_NET_TYPES];
  mrl_stat_ccfs_sample_t held;
  mrl_stat_hardnet_t hardnet[MRL_STAT_NET_TYPES];

  uint32_t longest_concur_vrx;
  uint32_t video_rx_drops;
  std::vector<mrl_stat_media_dur_t> media_durs;
  mrl_stat_data_block_t data OSM_GUARDED_BY(report_mu);
};

// ---- shared by the two sources ---------------------------------------------------

// Appends a list entry; an entry that cannot be allocated is not recorded.
template <typename T>
bool mrl_stat_append(std::vector<T>* list, const T& entry) {
  try {
    list->push_back(entry);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Copies a text into a fixed field, cut to fit (none counts as empty). The
// object keeps no library strings: its texts are plain fields.
template <size_t N>
void mrl_stat_set_text(char (&dst)[N], const char* src, size_t max = N - 1) {
  size_t len = 0;
  if (src)
    while (len < max && len < N - 1 && src[len]) ++len;
  for (size_t i = 0; i < len; ++i) dst[i] = src[i];
  dst[len] = '\0';
}

// Time since the manager's initialisation as a document time.
mrl_stat_time_t _mrl_stat_now(void);
// Adders that log a failure and leave the key out. A real that JSON cannot
// carry (NaN, infinity) is left out too, so that one bad figure does not cost
// the whole document.
void _mrl_stat_json_add_time(osm_json_t* json, const char* key, mrl_stat_time_t t);
void _mrl_stat_json_add_real(osm_json_t* json, const char* key, double v);
// Adds `child` under `key` and drops the caller's reference.
void _mrl_stat_json_add_obj(osm_json_t* json, const char* key, osm_json_t* child);
void _mrl_stat_json_add_arr(osm_json_t* json, const char* key, osm_json_array_t* arr);
void _mrl_stat_json_arr_add_obj(osm_json_array_t* arr, osm_json_t* child);
// A summary object {"n","mn","mx","ag","sd"} under `key`, only when its count
// is not 0; `real` emits "mn" and "mx" as reals.
void _mrl_stat_json_add_summary(osm_json_t* json, const char* key, uint32_t count, float mean, double m2, double min,
                                double max, int64_t imin, int64_t imax, bool real);
template <typename T>
void _mrl_stat_json_add_summary_of(osm_json_t* json, const char* key, const mrl_stat_summary<T>& s, bool real) {
  _mrl_stat_json_add_summary(json, key, s.count, s.mean, s.m2, static_cast<double>(s.min), static_cast<double>(s.max),
                             static_cast<int64_t>(s.min), static_cast<int64_t>(s.max), real);
}

// The report blocks of the document: "at", "ar" (between the call-level
// keys and "cf"), then "vt", "vr", "pt", "pr" and, later, "pds".
void _mrl_stat_encode_audio_blocks(const mrl_stat_t* stat, osm_json_t* json) OSM_REQUIRES(stat->report_mu);
void _mrl_stat_encode_video_blocks(const mrl_stat_t* stat, osm_json_t* json) OSM_REQUIRES(stat->report_mu);
void _mrl_stat_encode_data_block(const mrl_stat_t* stat, osm_json_t* json) OSM_REQUIRES(stat->report_mu);

// Builds the document's object as the encoder does, without the size key
// and without stamping or touching the manager's flag (the encoder and the
// benchmark's comparison use it); none on allocation failure.
osm_json_t* _mrl_stat_build_json(mrl_stat_t* stat, bool with_dm);
