// WAV files from outside: arbitrary file bytes through the WAV header parse
// (RIFF checks, fmt chunk, the chunk walk to "data") and, when the file is
// taken, reads of its samples and a seek. Every read stays within the frame.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/format/cir_fmt_wav.h"

namespace {

struct State {
  State() : zone(cir_frame_zone_create(nullptr, "fuzz_wav", 3, 0, 4)) {
    path = "/dev/shm/wav_fuzz_" + std::to_string(getpid()) + ".wav";
    if (access("/dev/shm", W_OK) != 0) path = "/tmp/wav_fuzz_" + std::to_string(getpid()) + ".wav";
  }
  ~State() { unlink(path.c_str()); }
  cir_frame_zone_t* zone;
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size > 65536) return 0;
  FILE* f = fopen(st.path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  cir_wav_t* w = cir_fmt_wav_create(st.path.c_str(), CIR_WAV_MODE_READ);
  if (!w) return 0;
  if (!cir_fmt_wav_get_desc(w)) abort();
  cir_frame_t* frame = cir_frame_create(st.zone, CIR_MEDIA_TYPE_AUDIO, 4096, "fuzz");
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i <= static_cast<int>(size); ++i) {
      const int32_t n = cir_fmt_wav_read(w, frame, 160);
      if (n <= 0) break;
      if (cir_frame_get_payload_len(frame) > cir_frame_get_payload_bufsize(frame)) abort();
    }
    cir_fmt_wav_seek(w, pass);
  }
  cir_frame_release(frame, nullptr, "fuzz");
  cir_fmt_wav_release(w);
  return 0;
}
