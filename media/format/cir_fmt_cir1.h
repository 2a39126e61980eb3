// Own media container (CIR1 files): a 32-byte file header ("ric!", version,
// tag "2010", start time) and one record per frame: a common header with the
// version's time fields, a payload header by payload type (audio 16, video
// 12, data 40 bytes, RTP none) and the payload. Integers are big-endian.
// Writers write version 3; readers read versions 0 to 3 and files without a
// header (version 0). These operations work on formatters of type CIR1 (see
// cir_fmt.h); other formatters get -1. Log tag "CIR1".
//
// Record layout: 0 payload_len (u32), 4 payload_type (u8), 8 ssrc (u32),
// 12 time_us (u32, versions 0-2), 16 media_time_ns (i64, version 2 and up),
// 24 nsec_from_start (i64, version 3 and up), then the payload header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/format/cir_fmt.h"

enum : int32_t {
  CIR_FMT_CIR1_FILE_HDR_LEN = 32,
  CIR_FMT_CIR1_VERSION = 3,
  CIR_FMT_CIR1_AUDIO_HDR_LEN = 16,
  CIR_FMT_CIR1_VIDEO_HDR_LEN = 12,
  CIR_FMT_CIR1_DATA_HDR_LEN = 40,
  CIR_FMT_CIR1_MAX_HDR_LEN = 32 + 40,
};

enum cir_fmt_cir1_payload_type_e : uint8_t {
  CIR_FMT_CIR1_PT_RTP = 0,
  CIR_FMT_CIR1_PT_AUDIO = 1,
  CIR_FMT_CIR1_PT_VIDEO = 2,
  CIR_FMT_CIR1_PT_DATA = 3,
};

// A record's headers as read.
typedef struct cir_fmt_cir1_frame_hdr {
  uint32_t payload_len;
  uint8_t payload_type;
  uint32_t ssrc;
  uint32_t time_us;
  int64_t media_time_ns;
  int64_t time_ns;  // the record time: time_us x 1000 before version 3, else nsec_from_start
  struct {
    uint32_t samples_per_ch;
    uint32_t sample_rate;
    uint32_t channels;
    uint8_t sample_type;
  } audio;
  struct {
    uint8_t rotation;
    uint16_t width;
    uint16_t height;
    uint32_t reserved;
  } video;
  cir_frame_data_desc_t data;
} cir_fmt_cir1_frame_hdr_t;

// Writes the 32-byte file header from the formatter's header fields: 32, or -1.
int32_t cir_fmt_cir1_write_header(cir_fmt_t* fmt);
// Writes one record: header and payload bytes written, or -1.
int32_t cir_fmt_cir1_write_frame_with_time(cir_fmt_t* fmt, cir_frame_t* frame, int64_t time_ns);
// Fill the payload headers from a frame into out (at least their size): their size, or -1.
int32_t cir_fmt_cir1_make_audio_hdr(cir_frame_t* frame, uint8_t* out, size_t size);
int32_t cir_fmt_cir1_make_video_hdr(cir_frame_t* frame, uint8_t* out, size_t size);
int32_t cir_fmt_cir1_make_data_hdr(cir_frame_t* frame, uint8_t* out, size_t size);
// Reads the file header at the current position (a file without the magic
// is stepped back and read as version 0): true when something was read.
bool cir_fmt_cir1_read_header(cir_fmt_t* fmt);
// After a rewind: the header bytes consumed (0 for a headerless file), or -1.
int32_t cir_fmt_cir1_skip_header(cir_fmt_t* fmt);
// A record's headers: their total size, 0 at the end of the file, a short
// count or -1 on an error.
int32_t cir_fmt_cir1_read_frame_hdr(cir_fmt_t* fmt, cir_fmt_cir1_frame_hdr_t* hdr);
// The same, stepping back over what was read.
int32_t cir_fmt_cir1_peek_frame_hdr(cir_fmt_t* fmt, cir_fmt_cir1_frame_hdr_t* hdr);
// Reads the payload into the frame and rebuilds its descriptor: bytes read, or -1.
int32_t cir_fmt_cir1_read_payload(cir_fmt_t* fmt, cir_frame_t* frame, const cir_fmt_cir1_frame_hdr_t* hdr);
// Headers then payload: the sum of both sizes (0 at the end, negative or short on an error).
int32_t cir_fmt_cir1_read_frame_one(cir_fmt_t* fmt, cir_frame_t* frame, cir_fmt_cir1_frame_hdr_t* hdr);
// The record time in ns.
int64_t cir_fmt_cir1_frame_time(cir_fmt_t* fmt, const cir_fmt_cir1_frame_hdr_t* hdr);
