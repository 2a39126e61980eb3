// Audio sample buffer: the media engine's first-in, first-out store of raw
// interleaved PCM samples. Producers append blocks of any length, consumers
// take exactly the samples they need. Beside the samples it keeps the audio
// contributors of the most recent write and a last audio level in dB set by
// its owner. Sample counts are samples per channel (sample instants).
//
// A buffer bound to a task queue runs every operation on its contents on that
// queue: writes, resets and level updates are posted (in posting order; a
// write copies the caller's samples first), reads and content getters run
// synchronously (inline when the caller already runs on the queue), so a read
// issued after a write by the same thread sees it. Without a queue the
// caller's thread runs them, under a spin lock when created with the lock.
// The format getters read their field directly. A reference-counted runtime
// object; log tag "ASB".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_taskqueue.h"

typedef struct cir_audio_sample_buff cir_audio_sample_buff_t;

// Zone, pool, name and queue may each be null; channels must not be 0 and
// the sample type must be known. Null on failure.
cir_audio_sample_buff_t* cir_audio_sample_buff_create(osm_zone_t* zone, osm_mempool_t* ova_pool, const char* name,
                                                      uint32_t channels, uint32_t sample_type, uint32_t sample_rate,
                                                      osm_taskqueue_t* taskq);
// The same, with direct accesses under the buffer's spin lock.
cir_audio_sample_buff_t* cir_audio_sample_buff_create_with_lock(osm_zone_t* zone, osm_mempool_t* ova_pool,
                                                                const char* name, uint32_t channels,
                                                                uint32_t sample_type, uint32_t sample_rate,
                                                                osm_taskqueue_t* taskq);
bool cir_audio_sample_buff_retain(cir_audio_sample_buff_t* asb);
void cir_audio_sample_buff_release(cir_audio_sample_buff_t* asb);

// Appends `count` interleaved sample instants. The buffer retains the
// contributors (may be null) in place of the stored ones; a write without
// contributors leaves none stored.
void cir_audio_sample_buff_write_with_contributors(cir_audio_sample_buff_t* asb, uint32_t count, const void* samples,
                                                   cir_audio_contributors_t* contributors);
void cir_audio_sample_buff_write(cir_audio_sample_buff_t* asb, uint32_t count, const void* samples);

// Takes exactly `count` sample instants into dst (dst_size bytes of room) and
// returns count; 0 when fewer are held (nothing consumed) or the room is too
// small. With an out-pointer, the stored contributors are written there (no
// reference added; left alone when none are stored).
uint32_t cir_audio_sample_buff_read_with_contributors(cir_audio_sample_buff_t* asb, uint32_t count,
                                                      uint32_t dst_size, void* dst,
                                                      cir_audio_contributors_t** contributors);
uint32_t cir_audio_sample_buff_read(cir_audio_sample_buff_t* asb, uint32_t count, uint32_t dst_size, void* dst);

// Drops all samples and takes the new format; the contributors stay and the
// level becomes -127. Invalid values change nothing.
void cir_audio_sample_buff_reset(cir_audio_sample_buff_t* asb, uint32_t channels, uint32_t sample_type,
                                 uint32_t sample_rate);

void cir_audio_sample_buff_set_last_audio_level(cir_audio_sample_buff_t* asb, float db);
float cir_audio_sample_buff_get_last_audio_level(cir_audio_sample_buff_t* asb);

uint32_t cir_audio_sample_buff_get_sample_count(cir_audio_sample_buff_t* asb);
double cir_audio_sample_buff_get_remain_length_ms(cir_audio_sample_buff_t* asb);
int32_t cir_audio_sample_buff_get_size(cir_audio_sample_buff_t* asb);
uint32_t cir_audio_sample_buff_get_channel_count(cir_audio_sample_buff_t* asb);
uint32_t cir_audio_sample_buff_get_sample_type(cir_audio_sample_buff_t* asb);
uint32_t cir_audio_sample_buff_get_sample_rate(cir_audio_sample_buff_t* asb);
