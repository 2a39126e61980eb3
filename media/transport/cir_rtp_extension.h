// RTP header extensions: the one header-extension block of a packet in its
// three kinds (the engine's own QUARN kind and the RFC 8285 one-byte and
// two-byte kinds), element headers, adding and finding elements, the QUARN
// transport-method words, and the element codecs ALI, CVO, SDES, PLD, VFD and
// VSD.
//
// The block object is plain fixed storage (it lives inside every frame
// descriptor); no routine allocates, and none reads or writes past the lengths
// it is given. A failing routine leaves the block as it was before the failing
// step. Element decoders take the bytes at an element, which may begin with
// padding zeros, and return the padding plus the element's byte length, or 0.
#pragma once

#include <cstddef>
#include <cstdint>

enum cir_rtp_extension_type_e : int {
  CIR_RTP_EXTENSION_TYPE_UNKNOWN = 0,
  CIR_RTP_EXTENSION_TYPE_QUARN = 1,  // profile 0x02 <tm byte>, 2-byte element header: id, 16-bit units
  CIR_RTP_EXTENSION_TYPE_1BYTE = 2,  // profile 0xBE 0xDE, 1-byte element header: id << 4 | (len - 1)
  CIR_RTP_EXTENSION_TYPE_2BYTE = 3,  // profile 0x10 0x00, 2-byte element header: id, len
};

enum : int {
  CIR_RTP_EXTENSION_MAX_LEN = 160,   // whole block from the profile word on
  CIR_RTP_XTN_SDES_MAX_LEN = 64,     // text item bytes
  CIR_RTP_XTN_VFD_MAX_ENTRIES = 25,  // the most 6-byte entries that fit in a block
  CIR_RTP_XTN_PLD_MAX_VALUES = 160,  // a block cannot hold more one-byte values
  CIR_RTP_XTN_VSD_MAX_ST = 9,
  CIR_RTP_XTN_VSD_MAX_CSRC = 15,
};

// Fixed element ids of the QUARN kind.
enum : uint8_t {
  CIR_RTP_XTN_ID_VSD = 1,
  CIR_RTP_XTN_ID_VFD = 2,
  CIR_RTP_XTN_ID_PLD = 3,
};

// The header-extension block object.
typedef struct cir_rtp_extension {
  int type;  // cir_rtp_extension_type_e
  // Wire form from the profile word on: bytes 0-1 profile, bytes 2-3 length in
  // 32-bit words after this head (big-endian), then the data. Bytes behind the
  // block's length are zero.
  uint8_t buf[CIR_RTP_EXTENSION_MAX_LEN];
  uint8_t pad_flag;  // a QUARN block ends with a 2-byte padding element that the next add replaces
} cir_rtp_extension_t;

// One decoded element header.
typedef struct cir_rtp_xtn_elem_hdr {
  uint8_t id;        // 0 when only padding was found
  uint8_t byte_len;  // element length including its header
  uint8_t pad;       // zero bytes skipped in front of the element
} cir_rtp_xtn_elem_hdr_t;

// Transport method of a QUARN block. tm 0: no destination; 1 channel_media and
// 3 channel_xcast: a destination channel; 2 on_demand: maybe a destination source.
typedef struct cir_rtp_trans_method {
  uint32_t tm;
  bool has_src_channel_id;
  uint32_t src_channel_id;
  bool has_dst_channel_id;
  uint32_t dst_channel_id;
  bool has_dst_src_id;
  uint32_t dst_src_id;
} cir_rtp_trans_method_t;

// SDES text item; `text` is zero-terminated.
typedef struct cir_rtp_xtn_elem_sdes {
  uint32_t len;
  char text[CIR_RTP_XTN_SDES_MAX_LEN + 1];
} cir_rtp_xtn_elem_sdes_t;

// Packet length description: a run of 62-bit variable-length integers.
typedef struct cir_rtp_xtn_elem_pld {
  uint32_t cnt;
  uint64_t val[CIR_RTP_XTN_PLD_MAX_VALUES];
} cir_rtp_xtn_elem_pld_t;

// One VFD layer entry; flags are 0 or 1.
typedef struct cir_rtp_xtn_vfd_entry {
  uint8_t s;
  uint8_t b;
  uint8_t e;
  uint8_t sid;    // spatial layer, 0..7
  uint8_t tid;    // temporal layer, 0..7
  uint8_t res_x;  // resolution class, 0..3
  uint8_t p;
  uint8_t key;  // the layer flag in bit 2 of byte 1
  uint8_t codec_id;
  uint8_t target_br;  // target bit rate / 8
  uint16_t seq_num;   // the layer's sequence number
} cir_rtp_xtn_vfd_entry_t;

// Video fragmentation description.
typedef struct cir_rtp_xtn_elem_vfd {
  uint32_t cnt;
  cir_rtp_xtn_vfd_entry_t entry[CIR_RTP_XTN_VFD_MAX_ENTRIES];
} cir_rtp_xtn_elem_vfd_t;

// Voice stream description.
typedef struct cir_rtp_xtn_elem_vsd {
  uint32_t st_cnt;                            // frames whose signal types follow, 0..9
  uint8_t st[CIR_RTP_XTN_VSD_MAX_ST];         // 2-bit signal types
  uint8_t has_max_level;                      // 1 when max_level is carried
  uint8_t max_level;                          // 7 bits
  uint8_t cnt_al_csrc;                        // 0..15
  uint8_t al_csrc[CIR_RTP_XTN_VSD_MAX_CSRC];  // 7-bit levels in CSRC order
  uint8_t high_prio;
} cir_rtp_xtn_elem_vsd_t;

// ---- block object --------------------------------------------------------

// Zeroes the object, sets the kind and writes its profile word with length 0.
bool cir_rtp_extension_init(cir_rtp_extension_t* ext, int type);
// Rebuilds the object from a block inside a received packet; the whole block
// (length word x 4 + 4 bytes) must be readable, as cir_rtp_parse_pkt ensures.
bool cir_rtp_extension_init_with_ptr(cir_rtp_extension_t* ext, const uint8_t* blk);
// Adds one element as an element encoder produced it (count = its byte length,
// or one less for a QUARN element of odd data length). `type` sets up an empty
// object.
bool cir_rtp_extension_add_elem(cir_rtp_extension_t* ext, const uint8_t* elem, uint32_t count, int type);
// Writes byte_len / 4 - 1 into the block's length word; -1 for a byte length
// that is not a positive multiple of 4, else the word written.
int cir_rtp_extension_set_len(uint8_t* blk, int byte_len);
// The first element with this id (its header byte) or null; null for an object
// that is not set up.
const uint8_t* cir_rtp_extension_get_elem(const cir_rtp_extension_t* ext, uint8_t id, cir_rtp_xtn_elem_hdr_t* out);
// The same over any block of blk_len readable bytes (at most 160).
const uint8_t* cir_rtp_extension_helper_get_elem_ptr(const uint8_t* blk, int blk_len, uint8_t id,
                                                     cir_rtp_xtn_elem_hdr_t* out);
// Kind of a received block from its profile word; 0 when unknown.
int cir_rtp_extension_helper_get_type(const uint8_t* blk);
// Decodes one element header within `count` bytes, skipping leading zeros.
bool cir_rtp_extension_elem_hdr_decode(int type, const uint8_t* bytes, uint32_t count, cir_rtp_xtn_elem_hdr_t* out);
// Writes an element header; the element's byte length, 0 on failure.
int cir_rtp_extension_elem_hdr_encode(int type, uint8_t id, uint32_t data_len, uint8_t* buf, uint32_t size);
const char* cir_rtp_extension_type_to_str(int type);

// ---- transport method (QUARN only) ------------------------------------

bool cir_rtp_extension_is_valid_trans_method(const cir_rtp_trans_method_t* tm);
// Writes the transport-method byte and words, keeping the elements behind them.
bool cir_rtp_extension_set_trans_method(cir_rtp_extension_t* ext, const cir_rtp_trans_method_t* tm);
// Reads them back; true when the block covers the words read.
bool cir_rtp_extension_get_trans_method(const cir_rtp_extension_t* ext, cir_rtp_trans_method_t* out);

// ---- element codecs ------------------------------------------------------

// ALI (RFC 6464): id, 1, V << 7 | level, 0 (needs 4 bytes); returns 3.
int cir_rtp_xtn_elem_ali_encode(uint8_t v, uint8_t level, uint8_t id, uint8_t* out, uint32_t size);
int cir_rtp_xtn_elem_ali_decode(const uint8_t* bytes, uint32_t count, uint8_t* v, uint8_t* level, int type);
// CVO: a 1BYTE element of one byte, rotation in bits 1-0; returns 2.
int cir_rtp_xtn_elem_cvo_encode(uint8_t value, uint8_t id, uint8_t* out, uint32_t size);
int cir_rtp_xtn_elem_cvo_decode(const uint8_t* bytes, uint32_t count, uint8_t* value, int type);
int cir_rtp_xtn_elem_sdes_decode(const uint8_t* bytes, uint32_t count, cir_rtp_xtn_elem_sdes_t* out, int type);
// QUARN kind only.
int cir_rtp_xtn_elem_pld_decode(const uint8_t* bytes, uint32_t count, cir_rtp_xtn_elem_pld_t* out);
int cir_rtp_xtn_elem_vfd_encode(const cir_rtp_xtn_elem_vfd_t* vfd, uint8_t* out, uint32_t size);
int cir_rtp_xtn_elem_vfd_decode(const uint8_t* bytes, uint32_t count, cir_rtp_xtn_elem_vfd_t* out);
// Returns the element's byte length (even); a padding byte is written when it fits.
int cir_rtp_xtn_elem_vsd_encode(const cir_rtp_xtn_elem_vsd_t* vsd, uint8_t* out, uint32_t size);
int cir_rtp_xtn_elem_vsd_decode(const uint8_t* bytes, uint32_t count, cir_rtp_xtn_elem_vsd_t* out);
