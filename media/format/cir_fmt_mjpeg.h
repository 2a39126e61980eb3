// MJPEG files: a reader that cuts a file of concatenated JPEG images into
// video frames. Each read stores bytes into the frame's payload up to and
// including the end-of-image marker (FF D9), or to the end of the file (the
// end-of-file flag then tells so), at most the frame's payload room. The file
// is read through a buffer of the reader's own, never one byte per call; it
// is opened read-only. A reader is used from one queue at a time. Log tag
// "VFMJPEG".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"

typedef struct cir_mjpeg cir_mjpeg_t;

// Opens an existing file; null on failure.
cir_mjpeg_t* cir_fmt_mjpeg_create(const char* path);
// Bytes of one image stored into the frame's payload (its payload length is
// set): 0 at the end of the file, -1 on a read error. *eof (when given) is
// set when the end of the file ended the image.
int32_t cir_fmt_mjpeg_read(cir_mjpeg_t* reader, cir_frame_t* frame, bool* eof);
// Moves to a byte offset of the file (the next read starts there); the
// offset, or -1.
int64_t cir_fmt_mjpeg_seek(cir_mjpeg_t* reader, int64_t offset);
bool cir_fmt_mjpeg_retain(cir_mjpeg_t* reader);
// The last release closes the file; null is ignored.
void cir_fmt_mjpeg_release(cir_mjpeg_t* reader);
