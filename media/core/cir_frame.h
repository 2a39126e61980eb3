// Media frames and frame zones.
//
// A frame is a reference-counted runtime object: a descriptor, buffer
// bookkeeping, a 512-byte extension area and, optionally, a buffer of one
// of the zone's eight size classes. A frame whose buffer is of class 0 or 1
// is one block, record and buffer together, from a cache of the creating
// thread (released on another thread, the block goes back to that cache
// through a lock-free list); other frames take their record from the zone's
// descriptor pool and their buffer from the zone's pool of its class.
// Pooled buffers keep 256 bytes of head room in front of the packet so that
// headers can be prepended in place. A frame holds its zone, so a zone
// outlives its frames; the zone's buffer pools are made on first use under
// the zone's spin lock. Reference counts and the live-frame count are atomic
// and a frame may be released on any thread; its content is written by one
// task queue at a time. Log tags "CIR-FRM" (frames) and "AUD-FRM" (audio
// fields).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_types.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"

enum : uint32_t {
  CIR_FRAME_HEADROOM = 256,
  CIR_FRAME_CLASS_COUNT = 8,
  CIR_FRAME_EXT_AREA_SIZE = 512,
};

// Buffer sizes of the size classes, head room included.
extern const uint32_t cir_frame_class_size[CIR_FRAME_CLASS_COUNT];

// Descriptor format flags.
enum : uint32_t {
  CIR_FRAME_FMT_RTP = 1u << 0,
  CIR_FRAME_FMT_AUDIO = 1u << 1,
  CIR_FRAME_FMT_VIDEO = 1u << 2,
  CIR_FRAME_FMT_SIGNAL = 1u << 3,
  CIR_FRAME_FMT_DATA = 1u << 4,
};

// Audio field flags: which optional audio fields are set.
enum : uint64_t {
  CIR_AUDIO_FLAG_SIGNAL_TYPE = 0x1,
  CIR_AUDIO_FLAG_SILENCE_INDICATION = 0x2,
  CIR_AUDIO_FLAG_NO_DATA = 0x4,
  CIR_AUDIO_FLAG_CHUNK_ID = 0x8,
  CIR_AUDIO_FLAG_PROCESSED_LEVEL = 0x10,
  CIR_AUDIO_FLAG_CONTRIBUTORS = 0x20,
  CIR_AUDIO_FLAG_HIGH_PRIO = 0x40,
  CIR_AUDIO_FLAG_INPUT_LEVEL = 0x80,
};

enum cir_signal_type_e : uint32_t {
  CIR_SIGNAL_TYPE_UNKNOWN = 0,
  CIR_SIGNAL_TYPE_START_DTX = 1,
  CIR_SIGNAL_TYPE_START_AUDIO_CHUNK = 2,
  CIR_SIGNAL_TYPE_REMOTE_RESTARTED = 3,
  CIR_SIGNAL_TYPE_EVENT = 4,
  CIR_SIGNAL_TYPE_REQ_RETRANS_RTP = 5,
  CIR_SIGNAL_TYPE_PING = 0xFFFF,
};

// The contributors list of mixed audio: a runtime object owned by the
// streams layer; frames only retain and release it.
typedef struct cir_audio_contributors cir_audio_contributors_t;

typedef struct cir_audio_format {
  uint32_t sample_rate;     // Hz
  uint32_t samples_per_ch;
  uint32_t channels;
  uint32_t sample_type;     // cir_audio_sample_type_e
} cir_audio_format_t;

typedef struct cir_frame_audio_desc {
  cir_audio_format_t format;
  uint64_t flags;  // CIR_AUDIO_FLAG_*
  uint32_t signal_type;  // cir_audio_signal_type_e
  uint8_t silence_indication;
  uint32_t chunk_id;
  uint8_t no_data;
  float audio_input_level;
  float audio_processed_level;  // dB
  uint8_t audio_mute_status;
  cir_audio_contributors_t* contributors;  // retained while the contributors flag is set
  uint8_t high_prio;
} cir_frame_audio_desc_t;

// Video part; (F) fields are written for every received fragment.
typedef struct cir_frame_video_desc {
  uint64_t flags;  // bit 0 fragment information present, bit 1 picture described
  uint16_t width;
  uint16_t height;
  uint32_t resolution_type;  // (F)
  int64_t pic_ts;            // (F) RTP clock ticks
  uint32_t rotation;         // cir_video_rotation_type_e
  uint32_t pic_id;           // (F) 16-bit picture id
  uint8_t user_data[64];
  int32_t user_data_len;
  uint8_t end_of_pic;        // (F)
  uint8_t key_frame;         // (F)
  int16_t tid;               // (F) with sid, read as one 32-bit layer id (tid low)
  int16_t sid;               // (F)
  uint8_t last_layer;        // (F)
  uint8_t first_layer;       // (F)
  uint32_t fit_mode;         // the extra video word
  uint32_t codec;            // cir_video_codec_type_e
  uint32_t frag_flags;       // (F)
  int32_t pic_size;          // (F)
  int64_t layer_seq;         // (F)
  uint32_t rx_bitrate_kbps;  // (F)
} cir_frame_video_desc_t;

// Data part of reliable-stream frames; all zero in a new data frame. Its
// order is also the order of the own container's data-record header.
typedef struct cir_frame_data_desc {
  int64_t media_time;
  uint32_t keep_mark;  // 0 none, 1 keep start, 2 keep clean
  uint32_t csrc;
  uint32_t dst_src;    // destination source
  uint8_t last_mark;
  uint64_t stream_offset;
  uint64_t src_offset;
} cir_frame_data_desc_t;

// RTP part, valid when CIR_FRAME_FMT_RTP is set.
typedef struct cir_frame_rtp_desc {
  uint32_t sender_ssrc;  // first SSRC of a received packet (RTP SSRC or feedback sender)
  uint32_t ssrc;
  uint8_t pt;
  uint8_t marker;
  uint8_t x;
  uint32_t cc;  // CSRC count, 0..15
  uint32_t csrc[CIR_RTP_MAX_CSRC];
  cir_rtp_rx_status_t rx_status;  // decode status written by the RTP session
  int32_t seq_offset;             // offsets from the RTP session's base
  int32_t ts_offset;
  uint16_t seq;                   // sequence number and timestamp as received
  uint32_t ts;
  int64_t xseq;  // -1 until set
  int64_t xts;   // -1 until set
  uint32_t media_xod_ms;
  uint32_t rx_ecn;  // 0..3
  cir_rtp_extension_t ext;
  uint8_t restored;  // 1: rebuilt by the FEC receiver, not received; 0 in a new frame
  uint8_t auth;      // cir_rtp_auth_e: the SRTP receive node's verdict; 0 in a new frame
} cir_frame_rtp_desc_t;

// What the SRTP receive node made of a received packet. Modules in front of
// it that keep state from received packets wait for this verdict.
enum cir_rtp_auth_e : uint8_t {
  CIR_RTP_AUTH_UNCHECKED = 0,
  CIR_RTP_AUTH_ACCEPTED = 1,  // unprotected (or passed by a NULL-suite context)
  CIR_RTP_AUTH_REFUSED = 2,   // failed to unprotect (forged, replayed, altered) or not RTP
};

typedef struct cir_frame_desc {
  uint32_t media_type;  // cir_media_type_e
  int64_t media_time;   // monotonic ns; 0 in a new frame (also the frame's creation time)
  uint32_t ssrc;
  uint32_t format;      // CIR_FRAME_FMT_*
  union {
    cir_frame_audio_desc_t audio;
    cir_frame_video_desc_t video;
    cir_frame_data_desc_t data;
  } u;
  cir_frame_rtp_desc_t rtp_desc;
  uint32_t signal_type;     // cir_signal_type_e
  osm_ova_t* signal_pack;   // retained; SIGNAL frames only
} cir_frame_desc_t;

typedef struct cir_frame_zone cir_frame_zone_t;

typedef struct cir_frame {
  osm_obj_t obj;  // label given by the creator; destroy cir_frame_obj_release
  cir_frame_desc_t desc;
  cir_frame_zone_t* zone;  // retained for the frame's life
  uint8_t* buf_x;          // buffer start
  uint32_t buf_size;
  void* mem;               // the block holding the buffer (a pool's, or this frame's own), or null
  uint8_t* pkt;            // packet start inside the buffer
  uint32_t pkt_head_len;
  uint32_t payload_len;
  uint32_t x_flags;        // bit (id - 1) per extension present
  alignas(8) uint8_t ext[CIR_FRAME_EXT_AREA_SIZE];
  int32_t dup_cnt;
} cir_frame_t;

// ---- zones -------------------------------------------------------------

// largest_class 0..8 (8 is taken as 5); null for a dead memory zone or another class.
cir_frame_zone_t* cir_frame_zone_create(osm_zone_t* zone, const char* name, int32_t largest_class, int32_t option,
                                        int32_t per_chunk);
// Makes the default frame zone once per process.
void cir_frame_pool_init(void);
cir_frame_zone_t* cir_frame_pool_get_default_zone(void);
int32_t cir_frame_zone_get_live_frames(cir_frame_zone_t* zone);

// ---- frames ------------------------------------------------------------

extern "C" cir_frame_t* _cir_frame_create(cir_frame_zone_t* zone, uint32_t media_type, uint32_t size,
                                          const char* label);
cir_frame_t* cir_audio_frame_create(cir_frame_zone_t* zone, uint32_t size, uint32_t sample_rate, uint32_t channels,
                                    uint32_t samples_per_ch, uint32_t sample_type, const char* file, int line);
cir_frame_t* cir_frame_create_data(cir_frame_zone_t* zone, uint32_t size, const char* file, int line);
cir_frame_t* cir_frame_create_signal(cir_frame_zone_t* zone, uint32_t signal_type, const char* file, int line);
cir_frame_t* _cir_frame_dup(cir_frame_zone_t* zone, cir_frame_t* frame, const char* file, int line);
bool _cir_frame_retain(cir_frame_t* frame, void* owner, const char* label, const char* file, int line);
void _cir_frame_release(cir_frame_t* frame, void* owner, const char* label, const char* file, int line);
void cir_frame_obj_release(void* frame);

void cir_frame_copy_desc(cir_frame_t* dst, cir_frame_t* src);
void cir_frame_update_timestamp(cir_frame_t* dst, cir_frame_t* src);
cir_frame_desc_t* cir_frame_get_desc(cir_frame_t* frame);

uint32_t cir_frame_get_buffer_size(cir_frame_t* frame);
uint32_t cir_frame_get_pkt_bufsize(cir_frame_t* frame);
uint32_t cir_frame_get_payload_bufsize(cir_frame_t* frame);
uint8_t* cir_frame_get_pkt(cir_frame_t* frame);
uint32_t cir_frame_get_pkt_len(cir_frame_t* frame);
uint8_t* cir_frame_get_payload(cir_frame_t* frame);
uint32_t cir_frame_get_payload_len(cir_frame_t* frame);
void cir_frame_set_payload_len(cir_frame_t* frame, uint32_t len);
void cir_frame_set_pkt_layout(cir_frame_t* frame, uint32_t head_len, uint32_t payload_len);
bool cir_frame_has_pool_buffer(cir_frame_t* frame);
// Both return n, or 0xFFFFFFFF when the buffer cannot give the room.
uint32_t cir_frame_move_pkt_head_left(cir_frame_t* frame, uint32_t n);
uint32_t cir_frame_move_pkt_head_right(cir_frame_t* frame, uint32_t n);
// Attaches outside memory (not owned) as buffer and packet start.
bool cir_frame_set_buf_with_offset(cir_frame_t* frame, uint8_t* data, uint32_t size);

const char* cir_signal_type_to_str(uint32_t type);

#define cir_frame_create(zone, media_type, size, label) _cir_frame_create((zone), (media_type), (size), (label))
#define cir_frame_dup(zone, frame) _cir_frame_dup((zone), (frame), "--", __LINE__)
#define cir_frame_retain(frame, owner, label) _cir_frame_retain((frame), (owner), (label), "--", __LINE__)
#define cir_frame_release(frame, owner, label) _cir_frame_release((frame), (owner), (label), "--", __LINE__)

// ---- audio fields --------------------------------------------------------
// Getters write the field and return 0 when its flag is set, else -97.

int32_t cir_audio_frame_get_signal_type(cir_frame_t* frame, uint32_t* out);
void cir_audio_frame_set_signal_type(cir_frame_t* frame, uint32_t value);
int32_t cir_audio_frame_get_silence_indication(cir_frame_t* frame, uint8_t* out);
void cir_audio_frame_set_silence_indication(cir_frame_t* frame, uint8_t value);
int32_t cir_audio_frame_get_no_data(cir_frame_t* frame, uint8_t* out);
void cir_audio_frame_set_no_data(cir_frame_t* frame, uint8_t value);
int32_t cir_audio_frame_get_chunk_id(cir_frame_t* frame, uint32_t* out);
void cir_audio_frame_set_chunk_id(cir_frame_t* frame, uint32_t value);
int32_t cir_audio_frame_get_audio_processed_level(cir_frame_t* frame, float* out);  // null out: -100
void cir_audio_frame_set_audio_processed_level(cir_frame_t* frame, float value);
// No new reference for the caller.
int32_t cir_audio_frame_get_contributors(cir_frame_t* frame, cir_audio_contributors_t** out);
// Retains the new list and releases the one it replaces.
void cir_audio_frame_set_contributors(cir_frame_t* frame, cir_audio_contributors_t* contributors);
int32_t cir_audio_frame_get_high_prio(cir_frame_t* frame, uint8_t* out);
void cir_audio_frame_set_high_prio(cir_frame_t* frame, uint8_t value);
void cir_audio_frame_set_audio_input_level(cir_frame_t* frame, float value);
// Sticky: the stored value is ORed with the new one.
void cir_audio_frame_set_audio_mute_status(cir_frame_t* frame, uint8_t value);

// ---- audio sizes ---------------------------------------------------------

double cir_util_samples_to_ms(uint32_t rate, uint32_t samples);
uint32_t cir_util_ms_to_samples(uint32_t rate, uint32_t ms);
// A frame count and a byte count as "%s/%s" with unit letters, the form of
// cir_util_pkts_bytes_to_str (media/core/cir_types.h); returns buf.
char* cir_util_bitrate_to_str(uint32_t frames, uint32_t bytes, char* buf, size_t size);
uint32_t cir_audio_format_get_payload_size(const cir_audio_format_t* format);
