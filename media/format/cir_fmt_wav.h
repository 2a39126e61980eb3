// WAV files: a reader of 16-bit PCM and 32-bit float WAV files and a writer
// that writes the 44-byte header when it is released.
//
// A WAV object is a runtime object over a runtime file, opened either for
// reading or for writing. The reader accepts a RIFF file whose size field
// matches the file, "WAVE", a "fmt " chunk first with format tag 1 (16-bit)
// or 3 (32-bit float), any further chunks before "data" (each with its pad
// byte when its size is odd) and nothing else. The writer leaves room for the
// header, appends the payloads of the frames it is given and writes the
// header from the first format it was given at release; without a format it
// writes none. An object is used from one queue at a time. Log tag "VFWAV".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"

typedef struct cir_wav cir_wav_t;

enum : int32_t {
  CIR_WAV_MODE_READ = 1,
  CIR_WAV_MODE_WRITE = 2,
  CIR_WAV_HDR_LEN = 44,
};

// Opens path (extension "wav", any case) for reading (the file must exist)
// or writing (created or truncated); null on failure.
cir_wav_t* cir_fmt_wav_create(const char* path, int32_t mode);
// Takes the audio format once; later calls change nothing.
void cir_fmt_wav_set_desc(cir_wav_t* wav, const cir_audio_format_t* desc);
// The audio format, or null while it is not set.
const cir_audio_format_t* cir_fmt_wav_get_desc(cir_wav_t* wav);
// Appends the frame's payload; false on a write error.
bool cir_fmt_wav_write(cir_wav_t* wav, cir_frame_t* frame);
// Reads up to samples_per_ch samples per channel into the frame's payload and
// fills its audio part. Bytes read: fewer than asked at the end of the data,
// 0 once all was read, -1 on an error (also when the frame has no room).
int32_t cir_fmt_wav_read(cir_wav_t* wav, cir_frame_t* frame, uint32_t samples_per_ch);
// Moves to a byte offset inside the data; the offset, or -1.
int64_t cir_fmt_wav_seek(cir_wav_t* wav, int64_t offset);
// Bytes of samples in the data chunk (read: from the header; write: so far).
uint32_t cir_fmt_wav_get_data_size(cir_wav_t* wav);
bool cir_fmt_wav_retain(cir_wav_t* wav);
// The last release writes a writer's header and closes the file; null is ignored.
void cir_fmt_wav_release(cir_wav_t* wav);
