// TQA2, the audio payload format for Opus: a packetizer gathers up to
// ptime / 20 one-frame Opus packets (20 ms each) into one payload, sharing
// TOC bytes where frames agree and carrying a voice flag per frame; a
// depacketizer splits a payload back into one-frame Opus packets, one audio
// frame each. A one-byte audio payload header (chunk id, silence
// indication) goes in front of every payload. Only the 48 kHz clock is
// accepted. Log tags "A_PACK", "A_DPACK", "PACK_TQA2" and "DEPACK_TQA2".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "runtime/osm_array.h"

typedef struct cir_adio_packetizer cir_adio_packetizer_t;
typedef struct cir_adio_depacketizer cir_adio_depacketizer_t;

enum : int32_t {
  CIR_OPUS_MODE_SILK_ONLY = 1000,
  CIR_OPUS_MODE_HYBRID = 1001,
  CIR_OPUS_MODE_CELT_ONLY = 1002,
  CIR_TQA2_MAX_FRAMES = 48,
  CIR_TQA2_MAX_FRAME_LEN = 1275,   // an Opus frame without its TOC byte
  CIR_TQA2_MAX_PAYLOAD = 61351,
};

// Output of the packetizer: the packed frame (borrowed for the call) and the
// frames it holds, in order.
typedef void (*cir_adio_packetizer_out_fn)(void* user, cir_frame_t* packed, cir_frame_t** frames, uint32_t count);

// Packetizer over `zone` (retained): null for a clock other than 48000, a
// null zone or ptime / 20 of 49 or more.
cir_adio_packetizer_t* cir_adio_packetizer_tqa2_create(cir_frame_zone_t* zone, uint32_t clock, uint32_t ptime_ms,
                                                       cir_adio_packetizer_out_fn out, void* user);
// Offers one encoded 20 ms frame (a one-frame Opus packet with the audio
// fields signal type, silence indication, chunk id, no-data, processed
// level and high priority set). True when taken (pending or sent).
bool cir_adio_packetizer_add_frame(cir_adio_packetizer_t* pk, cir_frame_t* frame);
// 20..120 ms in steps of 20; pending frames stay pending.
bool cir_adio_packetizer_change_ptime(cir_adio_packetizer_t* pk, uint32_t ptime_ms);
void cir_adio_packetizer_release(cir_adio_packetizer_t* pk);  // null is ignored

cir_adio_depacketizer_t* cir_adio_depacketizer_tqa2_create(cir_frame_zone_t* zone, uint32_t clock, void* user);
// Appends one retained audio frame per Opus frame of the packed frame's
// payload to `out` (the packed frame needs silence indication and chunk id).
bool cir_adio_depacketizer_depack_frame(cir_adio_depacketizer_t* dpk, cir_frame_t* packed, osm_array_t* out);
void cir_adio_depacketizer_release(cir_adio_depacketizer_t* dpk);  // null is ignored

// The audio payload header byte: chunk id in bits 7-4, silence indication in
// bit 3. Both return the header length, 1.
int cir_adio_tqa2_make_hdr(uint32_t chunk_id, uint8_t sid, uint8_t* out);
int cir_adio_tqa2_parse_hdr(uint8_t byte, uint32_t* chunk_id, uint8_t* sid);

// Opus TOC helpers. Mode of a configuration byte (a TOC with its low three
// bits clear): CIR_OPUS_MODE_*, or -1 when either of the two low bits is set.
int32_t cir_opus_toc_mode(uint8_t cfg);
// The first VAD bit of a SILK-only or hybrid frame (its bytes after the
// TOC), read with the Opus range decoder. False for no bytes, a set low bit
// or a CELT-only configuration.
bool cir_opus_toc_first_vad(uint8_t cfg, const uint8_t* data, uint32_t len, uint8_t* vad);
