// Path estimators: measure one media path by sending probes (CHECK reports)
// over the path and reading their echoes. The path selector runs one
// estimator on its current path and one of the same type on the path it
// tries, then asks the type to compare the two.
//
// Types: DEFAULT (reachability and round-trip time: one probe a second
// until the first echo), BANDWIDTH (one train of three 1200-byte probes;
// round-trip time and packet-train bandwidth up and down from five echoes)
// and PASSIVE (the answering end: echoes every probe, never finishes by
// itself). An estimator knows nothing of channels: it sends probes and
// reports its end through the callbacks given at creation.
//
// Threads: no lock. Timers run on the work queue given at creation; begin,
// end, receive and compare are called on that queue.
#pragma once

#include <cstdint>

#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"
#include "signalling/lumo/qrn_lumo_msg.h"

enum qrn_lumo_estimator_type_e : uint32_t {
  QRN_LUMO_ESTIMATOR_UNDEFINED = 0,
  QRN_LUMO_ESTIMATOR_PASSIVE = 1,
  QRN_LUMO_ESTIMATOR_DEFAULT = 2,
  QRN_LUMO_ESTIMATOR_BANDWIDTH = 3,
};

// Verdicts of compare (a: the current path, b: the path tried).
enum qrn_lumo_estimator_verdict_e : uint32_t {
  QRN_LUMO_ESTIMATOR_UNDETERMINED = 0,
  QRN_LUMO_ESTIMATOR_B_BETTER = 1,
  QRN_LUMO_ESTIMATOR_EQUAL = 2,
  QRN_LUMO_ESTIMATOR_A_BETTER = 3,
};

// Probe commands; the command bits of a type are 1 << (cmmd - 1) of those it uses.
enum : uint32_t {
  QRN_LUMO_PROBE_ECHO = 1,        // one echo without padding
  QRN_LUMO_PROBE_ECHO_DUMMY = 2,  // one echo with the probe's padding
  QRN_LUMO_PROBE_PAIR = 4,        // `pair` echoes with the probe's padding
};

typedef struct qrn_lumo_estimator_cb {
  void* user;
  void (*send_probe)(const qrn_lumo_check_rpt_t* probe, void* user);
  void (*on_finish)(void* user);
} qrn_lumo_estimator_cb_t;

typedef struct qrn_lumo_estimator qrn_lumo_estimator_t;

// label (cut to 15 characters, empty when null), work queue and callbacks
// are used by the type's timers and probes; zone may be null. duration is in
// seconds. Null for an unknown type or when nothing could be allocated.
qrn_lumo_estimator_t* qrn_lumo_estimator_create(const char* label, osm_workqueue_t* wq, osm_zone_t* zone,
                                                uint32_t type, uint32_t to_server, uint32_t duration,
                                                const qrn_lumo_estimator_cb_t* cb);
// Starts measuring (from created or finished).
void qrn_lumo_estimator_begin(qrn_lumo_estimator_t* estimator);
// Stops measuring and computes the result (from started or probing).
void qrn_lumo_estimator_end(qrn_lumo_estimator_t* estimator);
// An echo (prober) or a probe (PASSIVE) that arrived; while started or probing.
void qrn_lumo_estimator_receive(qrn_lumo_estimator_t* estimator, const qrn_lumo_check_rpt_t* probe);
// The verdict of a against b, both of one type and ended; the verdict text
// replaces the content of `text` when given. 0 otherwise.
uint32_t qrn_lumo_estimator_compare(qrn_lumo_estimator_t* a, float wa, qrn_lumo_estimator_t* b, float wb,
                                    osm_ostr_t* text);
// The result text of the type into `text` (replaced); nothing for null.
void qrn_lumo_estimator_print(qrn_lumo_estimator_t* estimator, osm_ostr_t* text);
// The type's command bits; 0 for null.
uint32_t qrn_lumo_estimator_get_cmmd_spec(qrn_lumo_estimator_t* estimator);
uint32_t qrn_lumo_estimator_get_type(qrn_lumo_estimator_t* estimator);
void qrn_lumo_estimator_release(qrn_lumo_estimator_t* estimator);

// "undefined", "passive", "default", "bandwidth", else "undefined-estm-type".
const char* qrn_lumo_estimator_type_get_name(uint32_t type);
