// Inside the media file formatter: the record, shared by the formatter and
// its CIR1 operations, and the file helpers both use.
#pragma once

#include <atomic>

#include "media/format/cir_audio_file_player.h"
#include "media/format/cir_fmt.h"
#include "media/format/cir_fmt_mjpeg.h"
#include "media/format/cir_fmt_wav.h"
#include "runtime/osm_file.h"
#include "runtime/osm_tasktimer.h"

struct cir_fmt_cir1_frame_hdr;

struct cir_fmt {
  osm_obj_t obj;  // "fmt." and the file's base name, cut to 15
  uint32_t type;  // cir_format_type_e
  bool write_mode;
  // The medium: one of these.
  osm_file_t* file;  // RAW, OPUS, SAD, CIR1
  cir_wav_t* wav;    // WAV writers
  cir_audio_file_player_t* player;  // WAV readers
  cir_mjpeg_t* mjpeg;               // MJPEG
  osm_iov_t* iov;    // two entries, reused for every transfer of file
  int64_t file_size;  // at open (files only)
  // Raw properties (RAW and MJPEG readers).
  uint32_t ssrc;
  uint32_t media_type;  // 0 until a property setter ran
  uint32_t samples;
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t sample_type;
  uint16_t width;
  uint16_t height;
  uint32_t rotation;
  // CIR1 file header.
  char magic[4];
  uint32_t version;
  char tag[4];
  int64_t start_time_ns;
  uint32_t ssrc_override;  // 0 = none
  cir_frame_zone_t* frame_zone;  // retained, may be null
  // Scheduling.
  osm_taskqueue_t* task_queue;  // retained
  cir_iface_t* target;          // retained
  std::atomic<osm_tasktimer_t*> timer;  // swapped whole by start and stop, which may run on two threads
  int32_t period_ms;  // 0 not set, -1 replay by recorded times
  int32_t repeat;
  int64_t replay_start_ns;
  bool running;
};

// Transfers of the formatter's file: bytes, 0 at the end, -1 on an error.
int64_t _cir_fmt_file_read(cir_fmt_t* fmt, void* buf, size_t len);
int64_t _cir_fmt_file_write(cir_fmt_t* fmt, const void* head, size_t head_len, const void* body, size_t body_len);
// Position moves: the new position, or -1.
int64_t _cir_fmt_file_seek_set(cir_fmt_t* fmt, int64_t offset);
int64_t _cir_fmt_file_seek_cur(cir_fmt_t* fmt, int64_t offset);
int64_t _cir_fmt_file_get_offset(cir_fmt_t* fmt);
// Destroy function of the record; not called directly.
void cir_fmt_obj_release(void* fmt);
// The full size of a record's headers as the file's version lays them out.
int32_t _cir_fmt_cir1_hdr_size(cir_fmt_t* fmt, uint8_t payload_type);
