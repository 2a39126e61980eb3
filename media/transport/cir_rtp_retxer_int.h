// Inside the RTP retransmitter: the record and the request-map steps.
#pragma once

#include <cstdint>

#include "media/transport/cir_rtp_retxer.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_obj.h"

struct cir_rtp_retxer {
  osm_obj_t obj;       // label = the creator's name
  osm_zone_t* zone;    // retained with owner "RTP.RETXER", may be null
  osm_hashmap_t* map;  // "map.req_seq": 8-byte xseq -> request time (ns)
  uint32_t max_req;
  uint32_t expire_ms;
  uint32_t queue_ms;  // the delay packets now wait on the way here, 0 = none known
};

// Records a request for xseq at now; false when it is already held or the
// map is full.
bool _rtp_retx_req_add_into_loss_pkt_list(cir_rtp_retxer_t* rt, int64_t xseq, int64_t now_ns);
// Forgets every request at least expire_ms old, or 1.5 x the queue delay
// the owner last reported when that is longer.
void _rtp_retx_req_remove_expired_requests(cir_rtp_retxer_t* rt, int64_t now_ns);
