// Internals of the FlexFEC encoder and decoder.
#pragma once

#include "media/transport/cir_flxfec.h"
#include "runtime/osm_obj.h"

enum : uint32_t {
  CIR_FLXFEC_MAX_HDR = 24,
  CIR_FLXFEC_SLOT_PAYLOAD = 1484,
  CIR_FLXFEC_SLOT_SIZE = CIR_FLXFEC_MAX_HDR + CIR_FLXFEC_SLOT_PAYLOAD,
  CIR_FLXFEC_ROW_SLOTS = 5,
  CIR_FLXFEC_COL_SLOTS = 5,
  CIR_FLXFEC_MAX_MASK_BITS = 110,
};

typedef struct cir_flxfec_slot {
  uint8_t buf[CIR_FLXFEC_SLOT_SIZE];
  uint32_t len;  // longest source RTP length XORed in (0: empty)
} cir_flxfec_slot_t;

struct cir_flxfec_enc {
  osm_obj_t obj;
  int32_t mode;
  uint8_t hdr_bits;     // written into byte 0 bits 7-6
  uint32_t pl_offset;   // payload offset after the 8-byte base header
  uint16_t snb;
  cir_flxfec_slot_t row[CIR_FLXFEC_ROW_SLOTS];
  cir_flxfec_slot_t col[CIR_FLXFEC_COL_SLOTS];
  cir_flxfec_slot_t retrans;
  int32_t last_row;
  int32_t cnt;          // packets added in the current block
  int32_t w, h, wh;     // 0 until set
  void (*first)(cir_flxfec_enc_t* enc, cir_flxfec_slot_t* slot, const uint8_t* pkt, uint32_t len);
  void (*add)(cir_flxfec_enc_t* enc, cir_flxfec_slot_t* slot, const uint8_t* pkt, uint32_t len);
};

typedef struct cir_flxfec_src_slot {
  uint8_t buf[CIR_FLXFEC_MAX_PKT];
  uint32_t len;
  uint16_t seq;
  bool present;
} cir_flxfec_src_slot_t;

typedef struct cir_flxfec_repair_slot {
  uint8_t buf[CIR_FLXFEC_MAX_PKT];
  uint32_t len;
} cir_flxfec_repair_slot_t;

struct cir_flxfec_dec {
  osm_obj_t obj;
  uint32_t ssrc;
  cir_flxfec_src_slot_t win[CIR_FLXFEC_WINDOW];
  cir_flxfec_repair_slot_t repair[CIR_FLXFEC_REPAIR_SLOTS];
  int32_t repair_cnt;
  int32_t recv_cnt;
  int32_t lowest;   // 65536 when none
  int32_t highest;  // -1 when none
  int32_t base;     // sequence number the window slots count from; -1 when none
  uint8_t layout;   // byte 0 bits 7-6 of the latest repair packet
};
