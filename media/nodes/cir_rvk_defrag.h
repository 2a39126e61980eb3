// Video defragmenters: collect the RTP payloads of one picture of the
// in-house video codec family, in arrival order, into one buffer, check that
// the picture can be decoded (its first packet carries the mandatory
// descriptor fields, the pictures it references were decoded, a key picture
// was seen since the last reset) and tell the decoder node when the picture
// is complete. cir_rvk_defrag_t serves the camera decoder (completion by the
// RTP marker, loss detection by extended sequence numbers); cir_pt_defrag_t
// the presentation decoder (completion by the descriptor's L bit, no
// sequence numbers). Each embeds the decoder statistics block of
// cir_rvk_stat.h.
//
// Every packet is outside input: nothing is read past the payload handed in
// or written past the buffer, which never grows beyond 1 MiB. A
// defragmenter belongs to its decoder node and is used on the node's queue
// only. Log tag "N.RVKDF".
#pragma once

#include <cstdint>

#include "codecs/rvk_pd.h"
#include "media/nodes/cir_rvk_stat.h"

enum : uint32_t {
  CIR_RVK_DEFRAG_MAX_BUF = 0x100000,  // largest buffer: 1 MiB
  CIR_RVK_DEFRAG_MAX_EXTS = 4,        // extension entries kept per picture
  CIR_RVK_DEFRAG_MAX_REF_DIST = 127,  // farthest reference behind the last decoded picture
};

// Results of the update functions.
enum : int32_t {
  CIR_RVK_DEFRAG_DROPPED = 1,   // the packet was dropped and its picture failed
  CIR_RVK_DEFRAG_WAITING = 2,   // stored; more fragments are needed
  CIR_RVK_DEFRAG_COMPLETE = 4,  // the picture is complete
};

// State of the current picture.
enum cir_rvk_defrag_state_e : int32_t {
  CIR_RVK_DEFRAG_ST_COLLECTING = 0,
  CIR_RVK_DEFRAG_ST_FAILED = 1,
  CIR_RVK_DEFRAG_ST_WAITING = 2,
  CIR_RVK_DEFRAG_ST_COMPLETE = 4,
};

// The record of the picture being collected; cleared whenever a new picture
// id arrives.
typedef struct cir_rvk_defrag_desc {
  int32_t pid;  // -1 none
  int64_t rtp_ts;
  bool started;  // a valid first packet was seen
  bool key;
  bool sync;
  uint32_t rotation;   // 2-bit rotation code of the descriptor's property byte
  int32_t res_class;   // resolution class of the property byte
  uint16_t tid;
  uint16_t sid;
  int64_t first_pkt_ns;
  uint32_t upstream_delay_ms;
  bool complete;
  uint32_t len;  // bytes written; the write position is buf + len
  uint32_t ext_cnt;
  rvk3_pd_ext_t exts[CIR_RVK_DEFRAG_MAX_EXTS];  // PSNR (1), SSIM (3) and user data (128) entries
} cir_rvk_defrag_desc_t;

// What both defragmenters hold. The decoded-status mask covers the 128
// pictures before and including the last decoded one: bit k (word k / 64,
// bit k % 64) is set when the picture k ids before it decoded successfully.
typedef struct cir_vid_defrag_core {
  uint8_t* buf;
  uint32_t cap;
  cir_rvk_defrag_desc_t desc;
  bool wait_key;  // set by every reset, cleared by the first successful completion
  int32_t last_pid;          // last picture id seen, -1 none
  int32_t last_decoded_pid;  // -1 none
  uint64_t status[2];
  int32_t state;  // cir_rvk_defrag_state_e
  cir_rvk_dec_stat_t stat;
} cir_vid_defrag_core_t;

typedef struct cir_rvk_defrag {
  cir_vid_defrag_core_t c;
  int64_t last_xseq;  // -1 none
} cir_rvk_defrag_t;

typedef struct cir_pt_defrag {
  cir_vid_defrag_core_t c;
} cir_pt_defrag_t;

// Reads the RVK3 payload descriptor at the start of a packet, as
// rvk3_pd_parse does, and also the resolution class of its property byte.
// Returns the descriptor's length (its extension entries follow), 0 when it
// does not parse.
uint32_t cir_rvk_defrag_parse_pd(const uint8_t* data, uint32_t len, rvk3_pd_info_t* pd);

// Initialise with a buffer of `bufsz` bytes (at most 1 MiB, else an
// assertion and nothing is set up); false on failure. The defragmenter must
// be zeroed or released before.
bool cir_rvk_defrag_init(cir_rvk_defrag_t* d, uint32_t bufsz);
bool cir_pt_defrag_init(cir_pt_defrag_t* d, uint32_t bufsz);
// Frees the buffer and the statistics; the record is zeroed.
void cir_rvk_defrag_release(cir_rvk_defrag_t* d);
void cir_pt_defrag_release(cir_pt_defrag_t* d);

// Forget every picture: the next picture must be a key picture. The plain
// reset also starts a fresh statistics block.
void cir_rvk_defrag_reset_without_stat(cir_rvk_defrag_t* d);
void cir_pt_defrag_reset_without_stat(cir_pt_defrag_t* d);
void cir_rvk_defrag_reset(cir_rvk_defrag_t* d);
void cir_pt_defrag_reset(cir_pt_defrag_t* d);

// One packet: `payload` is what follows the parsed descriptor `pd` (its
// extension entries first). Returns a CIR_RVK_DEFRAG_* result, -99 for a
// null argument.
int32_t cir_rvk_defrag_update(cir_rvk_defrag_t* d, const uint8_t* payload, uint32_t len, const rvk3_pd_info_t* pd,
                              int64_t xseq, int64_t rtp_ts, uint32_t upstream_delay_ms, int64_t frame_ns, bool marker);
int32_t cir_pt_defrag_update(cir_pt_defrag_t* d, const uint8_t* payload, uint32_t len, const rvk3_pd_info_t* pd,
                             uint32_t upstream_delay_ms, int64_t frame_ns);

// Closes the current picture, which must be `pid` and complete: ok when it
// decoded. Moves the decoded-status mask on to `pid`.
void cir_rvk_defrag_complete(cir_rvk_defrag_t* d, int32_t pid, bool ok, int64_t frame_ns, int32_t width, int32_t height,
                             int64_t now_ns);
void cir_pt_defrag_complete(cir_pt_defrag_t* d, int32_t pid, bool ok, int64_t frame_ns, int32_t width, int32_t height,
                            int64_t now_ns);

// Both of the above close their picture through this one.
void cir_vid_defrag_complete(cir_vid_defrag_core_t* c, int32_t pid, bool ok, int64_t frame_ns, int32_t width,
                             int32_t height, int64_t now_ns);

// The kept extension entry with `key` of a picture record, or null.
const rvk3_pd_ext_t* cir_rvk_defrag_desc_get_pd_ext(const cir_rvk_defrag_desc_t* desc, uint8_t key);
const rvk3_pd_ext_t* cir_pt_defrag_desc_get_pd_ext(const cir_rvk_defrag_desc_t* desc, uint8_t key);

// Reallocates the buffer to `cap` bytes (at most 1 MiB), keeping what was
// written; false when it cannot.
bool cir_rvk_defrag_grow(cir_vid_defrag_core_t* c, uint32_t cap);

// Whether the picture `dist` ids before the last decoded one decoded
// (false beyond the mask).
bool cir_vid_defrag_decoded(const cir_vid_defrag_core_t* c, uint32_t dist);
