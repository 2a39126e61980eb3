// Round-trip-time requests sent and not yet answered. Feedback travels
// without authentication (the SRTP nodes drop RTCP), so a response is a
// measurement only when its T1 names a request of ours that is still open:
// each request is answered once, and one older than the longest round trip
// taken (CIR_FCI_RTT_MAX_MS) is given up. The table is a plain record kept by
// value in its owner and used on the owner's queue only; no lock.
#pragma once

#include <cstdint>

enum : uint32_t { CIR_RTT_PENDING_MAX = 8 };

typedef struct cir_rtt_pending_req {
  uint32_t t1;      // ms, as written into the request
  int64_t sent_ns;  // monotonic
} cir_rtt_pending_req_t;

typedef struct cir_rtt_pending {
  cir_rtt_pending_req_t req[CIR_RTT_PENDING_MAX];  // oldest first
  uint32_t count;
} cir_rtt_pending_t;

// Records a request sent at now_ns; a T1 already open is kept once; with the
// table full the oldest request is given up.
void cir_rtt_pending_add(cir_rtt_pending_t* pending, uint32_t t1, int64_t now_ns);
// True when t1 answers an open request, which is then forgotten; false for a
// response to nothing, to an answered request or to one given up.
bool cir_rtt_pending_take(cir_rtt_pending_t* pending, uint32_t t1, int64_t now_ns);
void cir_rtt_pending_clear(cir_rtt_pending_t* pending);
