// Internals of the TQA2 packetizer and depacketizer.
#pragma once

#include "media/transport/cir_adio_tqa2.h"
#include "runtime/osm_obj.h"

typedef bool (*cir_adio_add_frame_fn)(cir_adio_packetizer_t* pk, cir_frame_t* frame);
typedef bool (*cir_adio_depack_fn)(cir_adio_depacketizer_t* dpk, cir_frame_t* packed, osm_array_t* out);

struct cir_adio_packetizer {
  osm_obj_t obj;  // "packetizer"
  osm_array_t* pending;
  cir_frame_zone_t* zone;
  cir_adio_packetizer_out_fn out;
  void* user;
  uint32_t max_frames;
  uint32_t clock;
  cir_adio_add_frame_fn add_frame;
  void (*finalize)(cir_adio_packetizer_t* pk);
  int64_t ts;      // running timestamp, samples
  int64_t pkt_ts;  // timestamp of the packet being gathered
};

struct cir_adio_depacketizer {
  osm_obj_t obj;  // "depacketizer"
  cir_frame_zone_t* zone;
  void* user;
  uint32_t clock;
  cir_adio_depack_fn depack;
  void (*finalize)(cir_adio_depacketizer_t* dpk);
};

// One Opus frame while packing or parsing.
typedef struct cir_adio_tqa2_frame {
  uint8_t cfg;     // TOC with its low three bits clear
  uint8_t stereo;
  const uint8_t* data;
  uint8_t voice;
  uint16_t len;    // without the TOC byte
} cir_adio_tqa2_frame_t;

// Writes the payload of `n` frames (1..48) into out; its length or -1.
int _cir_adio_tqa2_encode(const cir_adio_tqa2_frame_t* frames, uint32_t n, uint8_t* out, uint32_t cap);
// Parses a payload into at most 48 frame records pointing into it; the
// frame count, or -1. Never reads past len.
int _cir_adio_tqa2_parse(const uint8_t* payload, uint32_t len, cir_adio_tqa2_frame_t* frames);
