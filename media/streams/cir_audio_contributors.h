// Audio contributors: which sources went into one block of mixed audio. A
// reference-counted runtime object in one block of a memory pool, holding a
// reference on that pool; released with the runtime's release. Lists cross
// threads with the samples they describe. Log tag "AUD-CONTRIB".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"

enum : uint32_t { CIR_AUDIO_CONTRIBUTORS_MAX = 124 };

typedef struct cir_audio_contributor {
  uint32_t ssrc;
  float audio_level;  // dB; -127 when unknown
  uint32_t src_ch_id;
  uint32_t dst_ch_id;
} cir_audio_contributor_t;

struct cir_audio_contributors {
  osm_obj_t obj;         // label "contributors"; destroy cir_audio_contributors_obj_release
  osm_mempool_t* pool;   // the pool the block came from (retained)
  uint32_t count;        // at most 124
  cir_audio_contributor_t entries[CIR_AUDIO_CONTRIBUTORS_MAX];
};

// A new list (count 1) with the first 124 entries, or null.
cir_audio_contributors_t* cir_audio_contributors_create(osm_mempool_t* pool, uint32_t count,
                                                        const cir_audio_contributor_t* entries);
bool cir_audio_contributors_retain(cir_audio_contributors_t* contributors);
// Destroy function: gives the block back, then drops the pool reference.
void cir_audio_contributors_obj_release(void* contributors);
