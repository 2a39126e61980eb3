// MXTP payload format: the byte reader and writer over a buffer, the element
// type, ACK reason and stream control names, and the encode and decode
// operation of every element kind. An MXTP packet is the payload of one RTP
// packet: the packet number's hi part (its low 16 bits are the RTP sequence
// number), a NUL-terminated service id, element-flags words and one group per
// element type in descending type order. Integers are QUIC varints (62 bits).
// Nothing here allocates except the decoders, which take strings and lists
// from a memory zone and data frames from a frame zone. Log tag "MXTP.P".
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_mem.h"

struct cir_frame_zone;
typedef struct cir_mxtp_pkt_elem cir_mxtp_pkt_elem_t;

// One record for reading and writing: the bytes, their length (a writer's
// capacity) and the position (bytes consumed or written).
typedef struct cir_mxtp_rw {
  uint8_t* buf;
  size_t len;
  size_t pos;
} cir_mxtp_rw_t;

enum cir_mxtp_pkt_elem_type_e : uint32_t {
  CIR_MXTP_PKT_ELEM_X_STRM_DATA = 1,
  CIR_MXTP_PKT_ELEM_R_STRM_CLOSE = 2,
  CIR_MXTP_PKT_ELEM_R_STRM_CTRL = 3,
  CIR_MXTP_PKT_ELEM_R_INCLUDE_RETRANS = 9,
  CIR_MXTP_PKT_ELEM_R_SET_MAX_ACK_DELAY = 10,
  CIR_MXTP_PKT_ELEM_R_SWITCH_ACK_ALL_STRM = 11,
  CIR_MXTP_PKT_ELEM_R_FREQ_MAX_RECVABLE_BYTES = 12,
  CIR_MXTP_PKT_ELEM_N_FUP_MAX_RECVABLE_BYTES = 13,
  CIR_MXTP_PKT_ELEM_N_ACK = 15,
  CIR_MXTP_PKT_ELEM_TYPE_MAX = 15,
};

enum cir_mxtp_pkt_ack_reason_e : uint32_t {
  CIR_MXTP_PKT_ACK_UNDEFINED = 0,
  CIR_MXTP_PKT_ACK_LONG_DELAY_SCHEDULED = 1,
  CIR_MXTP_PKT_ACK_LARGE_SIZE = 2,
  CIR_MXTP_PKT_ACK_SHORT_DELAY_SCHEDULED = 3,
  CIR_MXTP_PKT_ACK_SHORT_DELAY_NOT_CONT_PKTS = 4,
  CIR_MXTP_PKT_ACK_RCVD_INC_RETRANS_PKT = 5,
  CIR_MXTP_PKT_ACK_RCVD_TX_CLOSE = 6,
};

enum cir_mxtp_pkt_ctrl_e : uint32_t {
  CIR_MXTP_PKT_CTRL_UNDEFINED = 0,
  CIR_MXTP_PKT_CTRL_PAUSE = 1,
  CIR_MXTP_PKT_CTRL_RESUME = 2,
  CIR_MXTP_PKT_CTRL_LAST = 3,
  CIR_MXTP_PKT_CTRL_KEEP_START = 4,
  CIR_MXTP_PKT_CTRL_KEEP_CLEAN = 5,
  CIR_MXTP_PKT_CTRL_REQ_PAUSE = 6,
  CIR_MXTP_PKT_CTRL_REQ_RESUME = 7,
  CIR_MXTP_PKT_CTRL_REQ_PAUSE_USER = 8,
  CIR_MXTP_PKT_CTRL_REQ_RESUME_USER = 9,
};

// Header flags of X_STRM_DATA (the first Header Flags byte).
enum : uint32_t {
  CIR_MXTP_STRMDATA_FLAG_TIMESTAMP = 0x01,
  CIR_MXTP_STRMDATA_FLAG_MESSAGE = 0x02,
  CIR_MXTP_STRMDATA_FLAG_END = 0x04,
  CIR_MXTP_STRMDATA_FLAG_START = 0x08,
  CIR_MXTP_STRMDATA_FLAG_RELIABLE = 0x10,
  CIR_MXTP_STRMDATA_FLAG_SOURCE_OFFSET = 0x20,
  CIR_MXTP_STRMDATA_FLAG_UNDEFINED = 0x40,
  CIR_MXTP_STRMDATA_FLAG_MORE = 0x80,
};

enum : uint32_t {
  CIR_MXTP_ELEM_ENCODE_BUF_SIZE = 900,
  CIR_MXTP_MAX_REASON_LEN = 15,
  CIR_MXTP_MAX_FLAG_WORDS = 8,
};

const char* cir_mxtp_pkt_elem_type_to_str(uint32_t type);
const char* cir_mxtp_pkt_ack_reason_to_str(uint32_t reason);
const char* cir_mxtp_pkt_ctrl_to_str(uint32_t ctrl);

// ---- reader (also sets up writers: len = capacity) ----------------------

void cir_mxtp_reader_init(cir_mxtp_rw_t* rw, uint8_t* buf, size_t len);
// Each returns false, leaving the position, when the bytes run out.
bool cir_mxtp_reader_bytes(cir_mxtp_rw_t* r, const uint8_t** out, size_t n);  // pointer into the buffer
bool cir_mxtp_reader_skip(cir_mxtp_rw_t* r, size_t n);
bool cir_mxtp_reader_string(cir_mxtp_rw_t* r, const char** out);  // text in place, NUL included in the step
bool cir_mxtp_reader_uint16(cir_mxtp_rw_t* r, uint16_t* out);      // big-endian
bool cir_mxtp_reader_uint8(cir_mxtp_rw_t* r, uint8_t* out);
bool cir_mxtp_reader_varint62(cir_mxtp_rw_t* r, uint64_t* out);

// ---- writer: false, writing nothing, when the room is short ------------

bool cir_mxtp_writer_bytes(cir_mxtp_rw_t* w, const uint8_t* src, size_t n);
bool cir_mxtp_writer_string(cir_mxtp_rw_t* w, const char* text);  // text and NUL
bool cir_mxtp_writer_uint16(cir_mxtp_rw_t* w, uint16_t value);
bool cir_mxtp_writer_uint8(cir_mxtp_rw_t* w, uint8_t value);
bool cir_mxtp_writer_varint62(cir_mxtp_rw_t* w, uint64_t value);  // shortest form
bool cir_mxtp_writer_varint62_with_len(cir_mxtp_rw_t* w, uint64_t value, size_t len);

// ---- element codecs -----------------------------------------------------

typedef bool (*cir_mxtp_elem_decode_fn)(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* r, osm_zone_t* zone,
                                        struct cir_frame_zone* fzone);
typedef bool (*cir_mxtp_elem_encode_fn)(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* w);

bool _strmdata_decode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone* fzone);
bool _strmclose_decode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone* fzone);
bool _strmctrl_decode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone* fzone);
bool _incretx_decode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone* fzone);
bool _smad_decode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone* fzone);
bool _saas_decode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone* fzone);
bool _frmrb_decode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone* fzone);
bool _fumrb_decode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone* fzone);
bool _ack_decode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone* fzone);

bool _strmdata_encode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* w);
bool _strmclose_encode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* w);
bool _strmctrl_encode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* w);
bool _incretx_encode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* w);
bool _smad_encode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* w);
bool _saas_encode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* w);
bool _frmrb_encode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* w);
bool _fumrb_encode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* w);
bool _ack_encode(cir_mxtp_pkt_elem_t* elem, cir_mxtp_rw_t* w);
