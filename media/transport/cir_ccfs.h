// CCFS congestion controller: the sender-side, delay-based controller built
// on the rate-control sender base. After every feedback message it measures
// the delivered rate, the loss ratio, the one-way queueing delay and its
// trend, picks one control action, moves its four-state machine (DEFAULT,
// COMPETING, PROBING, THROTTLED) and produces the estimated forward bandwidth
// and the target send rate. Rates are floats in bytes/s inside, parameters in
// bit/s. It runs only on the sender agent's task queue and reads time only
// from the `now` it is given. Log tag "CCFS".
#pragma once

#include <cstdint>

#include "media/streams/cir_stat.h"
#include "runtime/osm_mem.h"

typedef float osm_float_t;
typedef uint32_t osm_uint_t;

// The controller's parameters: 51 four-byte fields in this order.
typedef struct cir_ccfs_param {
  osm_uint_t kCcfsMinBwBitPerSec;
  osm_uint_t kCcfsMaxBwBitPerSec;
  osm_uint_t kCcfsInitBwBitPerSec;
  osm_uint_t kCcfsProbingBitPerSecMax;
  osm_float_t kCcfsProbingBwRatio;
  osm_uint_t kCcfsTargetQDelayMsMin;
  osm_uint_t kCcfsTargetQDelayMsMax;
  osm_uint_t kCcfsQIncrDetectorMinDurationMs;
  osm_uint_t kCcfsProbingTimeoutMs;
  osm_uint_t kCcfsTargetQDelayMs;
  osm_uint_t kCcfsTrigCompQIncrTimeMs;
  osm_uint_t kCcfsCompeteMaintainMs;
  osm_float_t kCcfsTrigStopCompQDFractMax;
  osm_uint_t kCcfsBrFractionWindowTimeMs;
  osm_uint_t kCcfsQDelayWindowTimeMs;
  osm_uint_t kCcfsBaseDelayUpdateTimeMs;
  osm_uint_t kCcfsBaseDelayBufferCount;
  osm_uint_t kCcfsInitWaitToProbeMs;
  osm_uint_t kCcfsTrigProbQDelayMax;
  osm_float_t kCcfsTrigProbBrFractMin;
  osm_uint_t kCcfsTrigProbQMRangeMax;
  osm_float_t kCcfsTrigStopProbQDFractMin;
  osm_float_t kCcfsTrigStopProbBrFractMax;
  osm_float_t kCcfsTrigStopProbLossRatioMax;
  osm_float_t kCcfsCompTargetBrUpRate;
  osm_float_t kCcfsThroTargetBrRate;
  osm_float_t kCcfsCompBrCtrlIncrRate;
  osm_float_t kCcfsCompBrCtrlDecrRate;
  osm_float_t kCcfsFwdBwdRoom;
  osm_float_t kCcfsFwdBwdEstMAFactor;
  osm_float_t kCcfsTrigThroQDFractMin;
  osm_float_t kCcfsTrigThroBrFractMax;
  osm_uint_t kCcfsTrigCompQMRangeMin;
  osm_uint_t kCcfsTrigCompQDelayMin;
  osm_uint_t kCcfsLossWindowTimeMs;
  osm_uint_t kCcfsTrigThroQIncrMsMin;
  osm_float_t kCcfsRapidQIncrDetcQDelayRatio;
  osm_float_t kCcfsRapidQIncrQDelayMAFactor;
  osm_float_t kCcfsNormalQIncrQDelayMAFactor;
  osm_float_t kCcfsTrigProbLossRatioMax;
  osm_float_t kCcfsEstFwdBwAcceptFactor;
  osm_float_t kCcfsEstFwdBwQdFracMin;
  osm_uint_t kCcfsCrossTrafficTargetQDelayMs;
  osm_uint_t kCcfsCompeteTargetQDelayMs;
  osm_float_t kCcfsDfltEstBwIncrRate;
  osm_float_t kCcfsDfltEstBwDecrRate;
  osm_float_t kCcfsDfltBrCtrlIncrRate;
  osm_float_t kCcfsDfltBrCtrlDecrRate;
  osm_float_t kCcfsDfltBrCtrlQDFractLow;
  osm_float_t kCcfsDfltBrCtrlQDFractHi;
  osm_uint_t kCcfsDfltFbIntvMs;
} cir_ccfs_param_t;
static_assert(sizeof(cir_ccfs_param_t) == 51 * 4);

typedef enum cir_ccfs_state {
  CIR_CCFS_STATE_DEFAULT = 0,
  CIR_CCFS_STATE_COMPETING = 1,
  CIR_CCFS_STATE_PROBING = 2,
  CIR_CCFS_STATE_THROTTLED = 3,
} cir_ccfs_state_e;

typedef enum cir_ccfs_ctrl_send {
  CIR_CCFS_NOTHING = 0,
  CIR_CCFS_START_COMPETE = 1,
  CIR_CCFS_START_PROBING = 2,
  CIR_CCFS_DETECT_THROTTLE = 3,
  CIR_CCFS_STOP_COMPETE = 4,
  CIR_CCFS_STOP_PROBING = 5,
  CIR_CCFS_RESOLVE_THROTTLE = 6,
} cir_ccfs_ctrl_send_e;

// The status record copied out by the status operation.
typedef struct cir_ccfs_stat {
  char status[32];
  float target_bps;
  float est_bps;
  int32_t qdelay_ms;
  uint32_t fbm_seq;
  float qd_fraction;
  float br_fraction;
  float loss_ratio;
} cir_ccfs_stat_t;

// The result of one feedback cycle.
typedef struct cir_ccfs_fb_result {
  uint32_t state;
  uint8_t changed;
  uint32_t target_bps;
  uint32_t est_bps;
  int32_t qdelay_ms;
  double loss_ratio;
} cir_ccfs_fb_result_t;

typedef struct cir_ccfs cir_ccfs_t;

// A controller inside a sender base labelled "ccfs"; drive it through the
// sender base (start, stop, sent packets, feedback, status).
cir_ccfs_t* cir_ccfs_create(osm_zone_t* zone);
void cir_ccfs_param_set_default(cir_ccfs_param_t* param);
const char* cir_ccfs_ctrl_send_name(uint32_t action);
const char* cir_ccfs_state_name(uint32_t state);
