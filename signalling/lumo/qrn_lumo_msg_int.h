// Inside the media-channel messages: the message record with its zone,
// allocator and pack buffer. Callers hold message pointers and use the
// functions of qrn_lumo_msg.h; the module (and its tests) include this header.
#pragma once

#include "signalling/lumo/qrn_lumo_msg.h"

struct qrn_lumo_msg {
  osm_obj_t obj;  // label: the caller's, else the identifier's name (15 characters)
  uint16_t msg_id;
  uint32_t req_id;   // transaction of the request this message belongs to, 0 until set
  bool user_msg;
  osm_zone_t* zone;  // retained for the message's whole life; may be null (no zone)
  qrn_lumo_msg_hdr_t hdr;  // filled only in messages made from received bytes
  QuarnMcMsg* unpacked;    // received messages only
  ProtobufCAllocator allocator;  // blocks from `zone`, alignment 8
  ProtobufCBufferSimple pack_buf;
  void* payload;  // built: qrn_lumo_packed_t; received: the body record or null
};
