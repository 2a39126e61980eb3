// Inside the audio sample buffer: its record, the direct operations and the
// destroy function. Callers hold buffer pointers and use the functions of
// cir_audio_sample_buff.h; the module (and its tests) include this header.
#pragma once

#include <cstddef>

#include "media/util/cir_audio_sample_buff.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_stream_buffer.h"

// Entry size of the byte store: 20 ms of 96 kHz 4-byte samples. Entries split
// writes; they are no capacity limit.
enum : size_t { CIR_AUDIO_SAMPLE_BUFF_ENTRY_SIZE = 4 * 20 * 96000 / 1000 };

struct cir_audio_sample_buff {
  osm_obj_t obj;               // label = name cut to 15; destroy cir_audio_sample_buff_obj_release
  osm_zone_t* zone;            // retained with owner "ASB", may be null
  osm_taskqueue_t* taskq;      // owns the contents when set; retained
  char name[128];              // also names the byte store; all zero when none
  bool use_lock;
  int32_t lock;                // spin-lock word, used only with use_lock
  osm_mempool_t* ova_pool;     // packs of posted writes, resets, level updates; retained
  osm_stream_buffer_t* sbuf;   // the byte store; null when it could not be made
  size_t total_bytes;          // refreshed from the store after every read and write
  uint32_t channels;           // never 0
  uint32_t bytes_per_sample;
  uint32_t sample_rate;
  uint32_t sample_type;
  cir_audio_contributors_t* contributors;  // of the last write, retained; may be null
  float last_audio_level;      // dB; -127 after init and reset
};

cir_audio_sample_buff_t* _audio_sample_buff_create_impl(osm_zone_t* zone, osm_mempool_t* ova_pool, const char* name,
                                                        uint32_t channels, uint32_t sample_type,
                                                        uint32_t sample_rate, osm_taskqueue_t* taskq, bool use_lock);
// Takes the format and a fresh byte store; the old store is released on the
// runtime's global queue of default priority.
void _cir_audio_sample_buff_init(cir_audio_sample_buff_t* asb, uint32_t channels, uint32_t sample_type,
                                 uint32_t sample_rate);
void _audio_sample_buff_write(cir_audio_sample_buff_t* asb, uint32_t count, const void* samples,
                              cir_audio_contributors_t* contributors);
uint32_t _audio_sample_buff_read(cir_audio_sample_buff_t* asb, uint32_t count, size_t needed, void* dst,
                                 cir_audio_contributors_t** contributors);
// Destroy function of the record; not called directly.
void cir_audio_sample_buff_obj_release(void* asb);
