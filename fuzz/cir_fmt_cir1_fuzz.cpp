// CIR1 files from outside: arbitrary file bytes through the reader's header,
// its record walk (cir_fmt_cir1_read_frame_one) with and without an SSRC
// override, the formatter's frame reads and a seek by time. Every record read
// stays within the frame's buffer, and every walk ends.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/format/cir_fmt.h"
#include "media/format/cir_fmt_cir1.h"

namespace {

struct State {
  State() : zone(cir_frame_zone_create(nullptr, "fuzz_cir1", 3, 0, 4)) {
    path = "/dev/shm/cir1_fuzz_" + std::to_string(getpid()) + ".cir1";
    if (access("/dev/shm", W_OK) != 0) path = "/tmp/cir1_fuzz_" + std::to_string(getpid()) + ".cir1";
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
  cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, st.path.c_str(), st.zone);
  if (!r) return 0;
  cir_frame_t* frame = cir_frame_create(st.zone, CIR_MEDIA_TYPE_UNKNOWN, 4096, "fuzz");
  for (int pass = 0; pass < 2; ++pass) {
    cir_fmt_reader_set_ssrc(r, pass ? 0x01020304u : 0);
    cir_fmt_seek(r, 0);
    for (int i = 0; i <= static_cast<int>(size); ++i) {
      cir_fmt_cir1_frame_hdr_t hdr;
      const int32_t n = cir_fmt_cir1_read_frame_one(r, frame, &hdr);
      if (n <= 0) break;
      if (cir_frame_get_payload_len(frame) > cir_frame_get_payload_bufsize(frame)) abort();
      (void)cir_fmt_cir1_frame_time(r, &hdr);
    }
  }
  cir_fmt_seek(r, 1000000);
  bool eof = false;
  for (int i = 0; i <= static_cast<int>(size) && !eof; ++i)
    if (!cir_fmt_read_frame(r, frame, &eof)) break;
  cir_frame_release(frame, nullptr, "fuzz");
  cir_fmt_release(r);
  return 0;
}
