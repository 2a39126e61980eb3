// RTP payload descriptors of RVK video.
//
// RVK1 video carries the VP8 payload descriptor of RFC 7741; RVK3 video its own
// descriptor: a flags byte, then (each as the flags say) a 16-bit picture id, a
// layer byte, up to three reference bytes and a property byte followed by
// extension entries (PSNR, SSIM, resynchronisation reference, user data).
// The functions are pure: they keep no state and work on the caller's buffers
// and records, one caller at a time. Failures answer 0 (bytes) or false.
#pragma once

#include <cstdint>

// RVK3 flags byte.
#define RVK3_PD_R 0x80  // picture id present
#define RVK3_PD_V 0x40  // with E and B: references present
#define RVK3_PD_E 0x20  // layer byte present
#define RVK3_PD_B 0x10  // with E and V: references present
#define RVK3_PD_F 0x08  // first fragment of a coded frame
#define RVK3_PD_L 0x04  // last fragment of a coded frame
#define RVK3_PD_P 0x02  // property byte present
#define RVK3_PD_I 0x01  // carried as the caller sets it

// An empty reference slot.
#define RVK3_PD_NO_REF 255

// Extension entry ids.
#define RVK3_PD_EXT_PSNR 1
#define RVK3_PD_EXT_REFERENCE 2
#define RVK3_PD_EXT_SSIM 3
#define RVK3_PD_EXT_USER_DATA 128

#define RVK3_PD_EXT_MAX_LEN 127
#define RVK3_PD_USER_DATA_MAX 64

// A parsed or to-be-written RVK3 descriptor.
typedef struct rvk3_pd_info {
  uint8_t flags;
  uint16_t pid;
  uint8_t sync;  // 0 or 1
  int32_t tid;   // 0..7
  int32_t sid;   // 0..7
  uint8_t refs[3];  // signed 7-bit values as 8-bit patterns; RVK3_PD_NO_REF empty
  int32_t rotation;  // 0..3 (0, 90, 180, 270 degrees)
  uint8_t key;       // 0 or 1
  int32_t res_class;  // written into the property byte; the reader leaves it 0
  uint8_t has_ext;    // set by the reader; the writer derives the bit from its entries
} rvk3_pd_info_t;

// One extension entry.
typedef struct rvk3_pd_ext {
  uint8_t id;
  uint8_t length;  // 0..127
  uint8_t last;    // set by the reader; the writer marks its array's last entry
  uint8_t data[128];
} rvk3_pd_ext_t;

// Reads the descriptor at the start of a payload (info may be null: only
// measured). Returns the bytes before any extension entries, or 0.
uint32_t rvk3_pd_parse(const uint8_t* data, uint32_t len, rvk3_pd_info_t* info);
// Reads one extension entry; the caller starts at rvk3_pd_parse's result when
// has_ext is set, advances by 2 + length and stops after the entry marked last.
bool rvk3_pd_ext_parse(const uint8_t* data, uint32_t remaining, rvk3_pd_ext_t* ext);
// Writes the descriptor and its entries (entries only with RVK3_PD_P); returns
// the bytes written or 0. `dst` has room for 8 bytes plus 2 + length per entry.
uint32_t rvk3_pd_make(uint8_t* dst, const rvk3_pd_info_t* info, const rvk3_pd_ext_t* exts, uint32_t ext_cnt);
// The id plus one; 16-bit users hold 65536 as 0.
uint32_t rvk3_pd_next_pid(uint32_t pid);

// Value entries. Writers clamp the value to 0..255.99 (NaN and negatives to 0).
bool rvk3_pd_ext_make_psnr_value(rvk3_pd_ext_t* ext, double psnr);
bool rvk3_pd_ext_make_ssim_value(rvk3_pd_ext_t* ext, double ssim);
bool rvk3_pd_ext_make_user_data_value(rvk3_pd_ext_t* ext, const uint8_t* data, uint32_t len);
// Readers check kind and length; the output pointer may be null.
bool rvk3_pd_ext_parse_psnr_value(const rvk3_pd_ext_t* ext, double* psnr);
bool rvk3_pd_ext_parse_ssim_value(const rvk3_pd_ext_t* ext, double* ssim);
bool rvk3_pd_ext_parse_reference_value(const rvk3_pd_ext_t* ext, int32_t* pid);

// Fragment-type bits.
#define RVK3_FRAG_PD 1     // a descriptor was read
#define RVK3_FRAG_FIRST 2  // the packet starts a frame (F)
#define RVK3_FRAG_LAST 4   // the packet ends a frame (L)

// Classifies a packet of an RVK3 stream (codec type 3; the profile has no
// effect). Stores the picture id (0 without R; -1 for another codec type).
uint32_t rvk3_util_frag_get_type(const uint8_t* pkt, uint32_t len, int32_t codec, int32_t profile, int32_t* pid);

// RVK1 (VP8, RFC 7741) first byte.
#define RVK1_PD_X 0x80
#define RVK1_PD_N 0x20
#define RVK1_PD_S 0x10
#define RVK1_PD_PARTID 0x07
// Second byte.
#define RVK1_PD_I 0x80
#define RVK1_PD_L 0x40
#define RVK1_PD_T 0x20
#define RVK1_PD_K 0x10
// Picture-id byte: the two-byte form.
#define RVK1_PD_M 0x80

// A parsed or to-be-written RVK1 descriptor.
typedef struct rvk1_pd_info {
  uint8_t desc;       // first byte as on the wire
  uint8_t xdesc;      // second byte; 0 whenever X is clear
  uint8_t m;          // two-byte picture id (reader)
  uint16_t pid;       // 7 or 15 bits
  uint8_t tl0picidx;
  uint8_t tkdesc;     // TID (7-6), Y (5), KEYIDX (4-0)
} rvk1_pd_info_t;

// Returns the descriptor's length (1 without X), or 0.
uint32_t rvk1_pd_parse(const uint8_t* data, uint32_t len, rvk1_pd_info_t* info);
// Writes the descriptor (the picture id always in the two-byte form); returns its length, or 0.
uint32_t rvk1_pd_make(uint8_t* buf, uint32_t size, const rvk1_pd_info_t* info);
