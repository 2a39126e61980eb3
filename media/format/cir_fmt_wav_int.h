// Inside the WAV files: the object record.
#pragma once

#include "media/format/cir_fmt_wav.h"
#include "runtime/osm_file.h"

struct cir_wav {
  osm_obj_t obj;             // label "cir_wav.%s.%p" cut to 15
  char name[96];             // the full label, for log lines
  int32_t mode;              // CIR_WAV_MODE_*
  osm_file_t* file;
  osm_iov_t* iov;            // one entry, reused for every transfer
  int64_t data_start;        // offset of the first sample byte
  char data_id[4];
  uint32_t data_size;        // bytes of samples
  uint32_t read_pos;         // bytes of the data already read
  int64_t file_end;          // size at open; for writers the largest end written
  bool header_present;
  bool desc_set;
  cir_audio_format_t desc;
};

// Destroy function of the record; not called directly.
void cir_fmt_wav_obj_release(void* wav);
