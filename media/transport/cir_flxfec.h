// FlexFEC-style forward error correction (after RFC 8627): the encoder XORs
// source RTP packets of a W x H grid into row and column repair packets
// (flexible mask or fixed row/column layout) and builds retransmission
// packets; the decoder keeps a window of received source packets and the
// repair packets of the current block and rebuilds lost packets, iterating
// over the stored repair packets until nothing more can be rebuilt. The
// length recovery field carries the XOR of whole RTP lengths. Runtime
// objects in a zone, used from one task queue. Log tags "FLXF.ENC" and
// "FLXF.DEC".
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_mem.h"

typedef struct cir_flxfec_enc cir_flxfec_enc_t;
typedef struct cir_flxfec_dec cir_flxfec_dec_t;

enum : int32_t {
  CIR_FLXFEC_MODE_FLEXIBLE = 0,
  CIR_FLXFEC_MODE_FIXED = 1,
  CIR_FLXFEC_MAX_PKT = 1496,
  CIR_FLXFEC_WINDOW = 30,
  CIR_FLXFEC_REPAIR_SLOTS = 20,
  CIR_FLXFEC_KIND_SOURCE = 1,
  CIR_FLXFEC_KIND_REPAIR = 2,
};

// Decoder status.
enum : int32_t {
  CIR_FLXFEC_ST_ALREADY_KEPT = 0,
  CIR_FLXFEC_ST_SOURCE_KEPT = 1,
  CIR_FLXFEC_ST_RESTORED = 2,
  CIR_FLXFEC_ST_RETRANS = 3,
  CIR_FLXFEC_ST_NO_LOSS = 4,
  CIR_FLXFEC_ST_NOT_YET = 5,
};

// A packet: bytes and length. Repair packets handed out by the encoder
// point into the encoder and stay valid until its next call.
typedef struct cir_flxfec_pkt {
  const uint8_t* data;
  size_t len;
} cir_flxfec_pkt_t;

typedef struct cir_flxfec_result {
  int32_t status;
  struct {
    uint8_t data[CIR_FLXFEC_MAX_PKT];
    size_t len;
  } pkts[CIR_FLXFEC_WINDOW];
  size_t count;
} cir_flxfec_result_t;

cir_flxfec_enc_t* cir_flxfec_enc_create(osm_zone_t* zone, const char* name);
void cir_flxfec_enc_release(cir_flxfec_enc_t* enc);  // null is ignored
// 0; -499 mode above 1, -4 W or H below 1, -3 W x H above 30 or a 2-D grid
// (W > 1 and H > 1) with W or H above 5 (five row and five column slots).
int32_t cir_flxfec_enc_set(cir_flxfec_enc_t* enc, int32_t mode, int32_t w, int32_t h);
// Adds a source packet (13..1496 bytes); *out gets a repair packet or
// {null, 0}; *complete is set when the block's last packet was added. 0;
// -1 for 12 bytes or less, -2 above 1496, -4 before cir_flxfec_enc_set.
int32_t cir_flxfec_enc_build(cir_flxfec_enc_t* enc, const cir_flxfec_pkt_t* src, cir_flxfec_pkt_t* out,
                             bool* complete);
// Hands out the pending row repair packet (or a retransmission of `src`
// when the row holds one packet) and restarts the block. 0, or -4.
int32_t cir_flxfec_enc_flush(cir_flxfec_enc_t* enc, const cir_flxfec_pkt_t* src, cir_flxfec_pkt_t* out);
void cir_flxfec_enc_clear_aggregated(cir_flxfec_enc_t* enc);
// The source packet in retransmission form (byte 0 bits 7-6 = 10). 0; -1/-2
// for a bad length; -4 for a null encoder.
int32_t cir_flxfec_enc_build_retrans(cir_flxfec_enc_t* enc, const cir_flxfec_pkt_t* src, cir_flxfec_pkt_t* out);

cir_flxfec_dec_t* cir_flxfec_dec_create(osm_zone_t* zone, const char* name, uint32_t ssrc);
void cir_flxfec_dec_reset(cir_flxfec_dec_t* dec);
void cir_flxfec_dec_release(cir_flxfec_dec_t* dec);  // null is ignored
// kind 1 source, 2 repair. 0 with the result filled, or -6 another kind, -7
// SSRC mismatch, -8 a source packet the window refuses, -9 a retransmission
// of a bad size, -499 an invalid repair header, -500 a decoding error.
int32_t cir_flxfec_dec_incoming_pkt(cir_flxfec_dec_t* dec, int32_t kind, const cir_flxfec_pkt_t* pkt,
                                    bool restore_now, cir_flxfec_result_t* result);
