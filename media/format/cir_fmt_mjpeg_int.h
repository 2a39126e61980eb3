// Inside the MJPEG reader: the object record.
#pragma once

#include "media/format/cir_fmt_mjpeg.h"
#include "runtime/osm_file.h"

enum : uint32_t { CIR_MJPEG_BUF_SIZE = 65536 };

struct cir_mjpeg {
  osm_obj_t obj;  // label "cir_mjpeg.%p" cut to 15
  char name[48];  // the full label, for log lines
  osm_file_t* file;
  osm_iov_t* iov;
  uint32_t buf_pos;  // next unread byte of buf
  uint32_t buf_len;  // bytes in buf
  uint8_t buf[CIR_MJPEG_BUF_SIZE];
};

// Destroy function of the record; not called directly.
void cir_fmt_mjpeg_obj_release(void* reader);
