// Selector statistics: every estimation the path selector attempts, as a
// round (which path was current, which was tried, start and end, estimator
// type, how it ended), kept for the selector's life and rendered as a text
// table after every change.
//
// Threads: used from the selector's work queue only; no lock.
#pragma once

#include <cstdint>

#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"

enum qrn_lumo_selector_stat_result_e : uint32_t {
  QRN_LUMO_STAT_FAILED = 0,  // also the result of a round still open
  QRN_LUMO_STAT_SKIP = 1,
  QRN_LUMO_STAT_CANCELED = 2,
  QRN_LUMO_STAT_KEEP = 3,
  QRN_LUMO_STAT_CHANGED = 4,
};

// One per distinct (cand type, desc) pair, desc compared ignoring letter case.
typedef struct qrn_lumo_selector_stat_path {
  uint32_t id;  // from 1
  uint32_t cand_type;
  osm_ostr_t* desc;
  osm_list_t link;
} qrn_lumo_selector_stat_path_t;

typedef struct qrn_lumo_selector_stat_round {
  uint32_t result;
  uint64_t start_ns;  // monotonic clock
  uint64_t end_ns;    // 0 while open
  uint32_t estm_type;  // 0 while open
  qrn_lumo_selector_stat_path_t* curr;
  qrn_lumo_selector_stat_path_t* temp;
  osm_ostr_t* reason;  // null when none was given
  osm_list_t link;
} qrn_lumo_selector_stat_round_t;

typedef struct qrn_lumo_path_cand qrn_lumo_path_cand_t;
typedef struct qrn_lumo_selector_stat qrn_lumo_selector_stat_t;

// Null when the zone cannot be retained or nothing can be allocated.
qrn_lumo_selector_stat_t* qrn_lumo_selector_stat_create(const char* label, osm_zone_t* zone);
// Opens a round for the two paths (only their desc is read); with a round
// open already, the assertion line and nothing else.
void qrn_lumo_selector_stat_start(qrn_lumo_selector_stat_t* stat, uint32_t curr_type,
                                  const qrn_lumo_path_cand_t* curr, uint32_t temp_type,
                                  const qrn_lumo_path_cand_t* temp);
// Closes the open round (nothing when none is open); reason is optional.
void qrn_lumo_selector_stat_end(qrn_lumo_selector_stat_t* stat, uint32_t result, uint32_t estm_type,
                                const char* reason);
// The open round, or null.
const qrn_lumo_selector_stat_round_t* qrn_lumo_selector_stat_get_open(qrn_lumo_selector_stat_t* stat);
// The table text (CR LF lines); "" for null. Valid until the next change.
const char* qrn_lumo_selector_stat_get_text(qrn_lumo_selector_stat_t* stat);
void qrn_lumo_selector_stat_release(qrn_lumo_selector_stat_t* stat);

// "FAILED", "SKIP", "CANCELED", "KEEP", "CHANGED", else "undefined-res-type".
const char* qrn_lumo_selector_stat_result_get_name(uint32_t result);
