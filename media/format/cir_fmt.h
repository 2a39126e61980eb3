// Media file formatter: the one object through which the engine writes frames
// to files and reads frames back from them. A formatter has one file, one
// format type and one mode (read or write).
//
// | type  | write                                 | read                          |
// | RAW   | payload bytes appended                | fixed-size pieces (raw props) |
// | OPUS  | payload bytes appended, no framing    | none                          |
// | WAV   | WAV file (header at release)          | through an audio file player  |
// | SAD   | one 16-bit LE word per audio frame:   | none                          |
// |       | 1 unless its signal type is SILENCE   |                               |
// | CIR1  | own container (cir_fmt_cir1.h)        | own container                 |
// | MJPEG | refused (-100)                        | concatenated JPEG images      |
//
// Writes run on the caller's thread. A reader can replay its file by itself
// on a task queue: by a fixed period (a task timer) or, for CIR1, by the
// recorded times, delivering each frame to a target interface and each end of
// the file as an EVENT signal frame whose pack holds SOURCE_EOF or, after the
// last repetition, SOURCE_END_OF_PLAYING as its one 64-bit value. Reads and
// replay steps run on the reader's queue; stop finishes there. Log tag "FMTT".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "runtime/osm_taskqueue.h"

enum cir_format_type_e : uint32_t {
  CIR_FORMAT_TYPE_RAW = 0,
  CIR_FORMAT_TYPE_OPUS = 1,
  CIR_FORMAT_TYPE_WAV = 2,
  CIR_FORMAT_TYPE_SAD = 3,
  CIR_FORMAT_TYPE_CIR1 = 4,
  CIR_FORMAT_TYPE_MJPEG = 5,
  CIR_FORMAT_TYPE_UNKNOWN = 6,
};

typedef struct cir_fmt cir_fmt_t;

// "RAW" ... "UNKNOWN", "undef-cir_format_type_e" for other values.
const char* cir_format_type_to_str(uint32_t type);

// A reader of an existing file; CIR1 reads the file header. Null on failure.
cir_fmt_t* cir_fmt_create_reader(uint32_t type, const char* path, cir_frame_zone_t* zone);
// A writer (the file created or truncated); CIR1 writes the file header with
// the start time now. Null on failure.
cir_fmt_t* cir_fmt_create_writer(uint32_t type, const char* path, cir_frame_zone_t* zone);
bool cir_fmt_retain(cir_fmt_t* fmt);
// The last release closes the file (WAV writers write their header); null is ignored.
void cir_fmt_release(cir_fmt_t* fmt);

// Writes one frame with a monotonic time (ns): 0, or -100.
int32_t cir_fmt_write_frame_with_time(cir_fmt_t* fmt, cir_frame_t* frame, int64_t time_ns);
// Plain bytes of the file: bytes written or read, -1 on an error (WAV and MJPEG refuse).
int64_t cir_fmt_write_raw(cir_fmt_t* fmt, const void* buf, uint32_t len);
int64_t cir_fmt_read_raw(cir_fmt_t* fmt, void* buf, uint32_t len);

// Properties of RAW readers (audio, video) and MJPEG readers.
void cir_fmt_reader_set_raw_audio_property(cir_fmt_t* fmt, uint32_t ssrc, uint32_t sample_rate, uint32_t channels,
                                           uint32_t sample_type, uint32_t samples_per_ch);
void cir_fmt_reader_set_raw_video_property(cir_fmt_t* fmt, uint32_t ssrc, uint16_t width, uint16_t height,
                                           uint32_t rotation);
void cir_fmt_reader_set_mjpeg_video_property(cir_fmt_t* fmt, uint32_t ssrc, uint16_t width, uint16_t height,
                                             uint32_t rotation);
// RAW, MJPEG: the frames' SSRC; WAV: the player's; CIR1: the override (0 none).
void cir_fmt_reader_set_ssrc(cir_fmt_t* fmt, uint32_t ssrc);
// The replay period; a CIR1 file whose first record has a time replays by
// its recorded times unless force is set.
void cir_fmt_reader_set_sched(cir_fmt_t* fmt, int32_t period_ms, bool force);
// Starts the replay to target on queue (WAV may go without one); repeat N >= 1
// plays the file N times, 0 or less until stopped.
bool cir_fmt_reader_start_on_sched(cir_fmt_t* fmt, cir_iface_t* target, osm_taskqueue_t* queue, int32_t repeat);
// The same with a target "fmt_target" made for owner and on_media.
bool cir_fmt_reader_attach_target(cir_fmt_t* fmt, void* owner, cir_iface_media_fn on_media, osm_taskqueue_t* queue,
                                  int32_t repeat);
void cir_fmt_reader_stop(cir_fmt_t* fmt);
// Reads one frame into the given frame; *eof (when given) tells the end of the file.
bool cir_fmt_read_frame(cir_fmt_t* fmt, cir_frame_t* frame, bool* eof);
// Moves a reader to a time (ns) from the start of its file.
void cir_fmt_seek(cir_fmt_t* fmt, int64_t time_ns);

uint32_t cir_fmt_get_type(cir_fmt_t* fmt);
int64_t cir_fmt_get_file_size(cir_fmt_t* fmt);
