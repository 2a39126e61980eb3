// Inside the path estimators: the descriptor table, the instance records of
// the three types and the packet-train arithmetic of BANDWIDTH. Included by
// the estimator module and its tests only.
#pragma once

#include <cstdint>

#include "runtime/osm_obj.h"
#include "signalling/lumo/qrn_lumo_estimator.h"

// States of an instance.
enum : uint32_t {
  QRN_LUMO_ESTM_CREATED = 0,
  QRN_LUMO_ESTM_STARTED = 1,
  QRN_LUMO_ESTM_PROBING = 2,
  QRN_LUMO_ESTM_FINISHED = 3,
};

enum : uint32_t {
  QRN_LUMO_BW_TRAIN_LEN = 3,     // probes of a train
  QRN_LUMO_BW_DUMMY_LEN = 1200,  // padding bytes of each
  QRN_LUMO_BW_ECHOES = 5,        // echoes one train brings back
};

typedef struct qrn_lumo_bw_result {
  uint32_t kbps;
  uint8_t reorder;
  uint8_t loss;
} qrn_lumo_bw_result_t;

typedef struct _lumo_estimator_stgy _lumo_estimator_stgy_t;

// One constant per type.
typedef struct qrn_lumo_estimator_desc {
  const char* name;  // 4 characters, in every log line as "estimator(%s)"
  uint32_t cmmd_bits;
  void (*begin)(_lumo_estimator_stgy_t* s);
  void (*end)(_lumo_estimator_stgy_t* s);
  void (*receive)(_lumo_estimator_stgy_t* s, const qrn_lumo_check_rpt_t* probe);
  uint32_t (*compare)(_lumo_estimator_stgy_t* a, float wa, _lumo_estimator_stgy_t* b, float wb, osm_ostr_t* text);
  void (*print)(_lumo_estimator_stgy_t* s, osm_ostr_t* text);
} qrn_lumo_estimator_desc_t;

// The common part of every instance.
struct _lumo_estimator_stgy {
  osm_obj_t obj;  // label of the type, destroy _lumo_estimator_stgy_obj_release
  osm_workqueue_t* wq;
  osm_zone_t* zone;
  uint32_t state;
  uint32_t to_server;
  const qrn_lumo_estimator_desc_t* desc;
  qrn_lumo_estimator_cb_t cb;
  uint32_t duration;  // seconds
  void (*destroy_hook)(_lumo_estimator_stgy_t* s);
};

typedef struct _lumo_estimator_default {
  _lumo_estimator_stgy_t base;
  osm_wqtimer_t* timer;
  uint64_t start_ns;
  uint8_t finished;
  uint32_t seq;
  float mean;  // ms
  uint32_t count;
  double sq_dev;
  uint32_t min;
  uint32_t max;
  uint32_t last;
  uint32_t rx;
} _lumo_estimator_default_t;

typedef struct _lumo_estimator_passive {
  _lumo_estimator_stgy_t base;
  uint32_t received;
  uint32_t sent;
} _lumo_estimator_passive_t;

typedef struct _lumo_estimator_bandwidth {
  _lumo_estimator_stgy_t base;
  osm_wqtimer_t* timer;
  uint64_t start_ns;
  uint8_t finished;
  uint32_t seq;
  qrn_lumo_check_rpt_t echoes[QRN_LUMO_BW_ECHOES];
  uint32_t stored;
  qrn_lumo_bw_result_t up;
  qrn_lumo_bw_result_t down;
  uint32_t rtt;  // ms
} _lumo_estimator_bandwidth_t;

struct qrn_lumo_estimator {
  osm_obj_t obj;  // the caller's label, destroy _lumo_estimator_obj_release
  osm_zone_t* zone;
  _lumo_estimator_stgy_t* stgy;
};

// The most echoes a PASSIVE estimator sends for one pair probe: the train
// of a BANDWIDTH prober asks for three.
enum : uint32_t { QRN_LUMO_PASSIVE_MAX_PAIR = 3 };

// Packet-train bandwidth from arrival times t[0..count-1] (ns) into result:
// fewer than three sets loss, a time earlier than its predecessor sets
// reorder; otherwise the mean of 9.6e9 / gap kbit/s when the samples
// spread by less than 0.3 of their maximum, else 0.
void _lumo_estimator_bandwidth_calc(const uint64_t* t, uint32_t count, qrn_lumo_bw_result_t* result);
// "reorder", "loss" or "%ukbps".
void _lumo_estimator_bandwidth_result_text(const qrn_lumo_bw_result_t* r, char* text, size_t size);
