// Media files from outside through the formatter's readers: MJPEG files
// (concatenated JPEG images cut at their end markers), RAW files (fixed-size
// audio or video pieces) and SAD files (no frame reader: plain bytes only).
// The first input byte picks the type, the next ones the reader's properties
// and the size of the frame it reads into, and for MJPEG how much filler goes
// in front of the rest (so that images straddle the reader's 64 KiB buffer);
// the rest is the file. Each input is written to a file first.
//
// Every piece read equals what a plain model cuts from the file at that
// place (for MJPEG: up to and including the first FF D9 after its start, at
// most the frame's room; for RAW: the next piece of the configured size);
// the pieces cover the file exactly, and a second pass after a seek to the
// start reads the same pieces.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/core/cir_types.h"
#include "media/format/cir_fmt.h"

namespace {

struct State {
  State() : zone(cir_frame_zone_create(nullptr, "fuzz_fmt", 8, 0, 4)) {
    path = "/dev/shm/fmt_fuzz_" + std::to_string(getpid());
    if (access("/dev/shm", W_OK) != 0) path = "/tmp/fmt_fuzz_" + std::to_string(getpid());
  }
  ~State() { unlink(path.c_str()); }
  cir_frame_zone_t* zone;
  std::string path;
};

using Bytes = std::vector<uint8_t>;

// The next MJPEG piece from `pos`: to the first end marker, at most `room`.
size_t ModelMjpeg(const Bytes& file, size_t pos, size_t room) {
  static const uint8_t kEnd[2] = {0xFF, 0xD9};
  const void* hit = memmem(file.data() + pos, file.size() - pos, kEnd, sizeof(kEnd));
  const size_t end = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - file.data()) + 2 : file.size();
  return std::min(end - pos, room);
}

// Reads the whole file piece by piece and checks each piece against the model.
std::vector<Bytes> ReadAll(cir_fmt_t* fmt, cir_frame_t* frame, const Bytes& file, uint32_t type, size_t piece) {
  std::vector<Bytes> pieces;
  size_t pos = 0;
  const size_t room = cir_frame_get_payload_bufsize(frame);
  for (size_t guard = 0; guard <= file.size() + 1; ++guard) {
    bool eof = false;
    cir_frame_set_payload_len(frame, 0);
    const bool ok = cir_fmt_read_frame(fmt, frame, &eof);
    const uint32_t n = cir_frame_get_payload_len(frame);
    if (!ok || n == 0) {
      // The end: nothing read (an MJPEG read at the end answers true with
      // an empty frame and the end-of-file flag).
      if (n != 0 || (ok && !eof)) abort();
      break;
    }
    if (pos + n > file.size()) abort();
    const size_t want = type == CIR_FORMAT_TYPE_MJPEG ? ModelMjpeg(file, pos, room) : std::min(piece, file.size() - pos);
    if (n != want || memcmp(cir_frame_get_payload(frame), file.data() + pos, n) != 0) abort();
    pieces.emplace_back(file.begin() + static_cast<ptrdiff_t>(pos), file.begin() + static_cast<ptrdiff_t>(pos + n));
    pos += n;
    if (eof && pos != file.size()) abort();
    if (type == CIR_FORMAT_TYPE_RAW && eof != (n < piece)) abort();
  }
  if (pos != file.size()) abort();
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size < 4 || size > 8192) return 0;
  const uint8_t pick = data[0], a = data[1], b = data[2], filler = data[3];
  // Filler only for MJPEG, whose reader refills a buffer of 64 KiB.
  Bytes file((pick & 3) == 3 ? static_cast<size_t>(pick >> 3) * 4093 : 0, filler);
  file.insert(file.end(), data + 4, data + size);
  FILE* f = fopen(st.path.c_str(), "wb");
  if (!f) abort();
  if (!file.empty() && fwrite(file.data(), 1, file.size(), f) != file.size()) abort();
  fclose(f);

  static const uint32_t kTypes[4] = {CIR_FORMAT_TYPE_RAW, CIR_FORMAT_TYPE_RAW, CIR_FORMAT_TYPE_SAD,
                                     CIR_FORMAT_TYPE_MJPEG};
  const uint32_t type = kTypes[pick & 3];
  cir_fmt_t* fmt = cir_fmt_create_reader(type, st.path.c_str(), st.zone);
  if (!fmt) abort();
  // The size is taken for the plain files the formatter opens itself.
  if (type != CIR_FORMAT_TYPE_MJPEG && cir_fmt_get_file_size(fmt) != static_cast<int64_t>(file.size())) abort();
  size_t piece = 0;    // the RAW piece size
  uint32_t room = 0;   // the frame the reader fills
  uint32_t media = CIR_MEDIA_TYPE_VIDEO;
  switch (pick & 3) {
    case 0: {
      const uint32_t sample_type = 1 + a % 3;
      const uint32_t channels = 1 + (a >> 2) % 4;
      const uint32_t samples = 1 + b;
      cir_fmt_reader_set_raw_audio_property(fmt, 7, 48000, channels, sample_type, samples);
      piece = static_cast<size_t>(samples) * channels * cir_audio_sample_type_get_size(sample_type);
      room = static_cast<uint32_t>(piece) + ((pick & 4) ? 128 : 0);
      media = CIR_MEDIA_TYPE_AUDIO;
      break;
    }
    case 1: {
      const uint16_t w = static_cast<uint16_t>(2 + a % 64), h = static_cast<uint16_t>(2 + b % 64);
      cir_fmt_reader_set_raw_video_property(fmt, 7, w, h, 0);
      piece = static_cast<size_t>(w) * h * 3 / 2;
      room = static_cast<uint32_t>(piece) + ((pick & 4) ? 128 : 0);
      break;
    }
    case 3:
      cir_fmt_reader_set_mjpeg_video_property(fmt, 7, 640, 480, 0);
      room = 1 + (static_cast<uint32_t>(a) << 8 | b) % 70000;
      break;
    default:
      room = 64;
      break;
  }
  cir_frame_t* frame = cir_frame_create(st.zone, media, room, "fuzz");
  if (!frame) abort();
  if (type == CIR_FORMAT_TYPE_SAD) {
    // No frame reader: the bytes come back as they are.
    bool eof = true;
    if (cir_fmt_read_frame(fmt, frame, &eof) || eof) abort();
    Bytes back(file.size() + 1);
    if (cir_fmt_read_raw(fmt, back.data(), static_cast<uint32_t>(back.size())) != static_cast<int64_t>(file.size()))
      abort();
    if (!file.empty() && memcmp(back.data(), file.data(), file.size()) != 0) abort();
  } else if (cir_frame_get_payload_bufsize(frame) < piece) {
    // A frame too small for a RAW piece reads nothing.
    bool eof = false;
    if (cir_fmt_read_frame(fmt, frame, &eof)) abort();
  } else {
    const std::vector<Bytes> first = ReadAll(fmt, frame, file, type, piece);
    cir_fmt_seek(fmt, 0);
    if (ReadAll(fmt, frame, file, type, piece) != first) abort();
  }
  cir_frame_release(frame, nullptr, "fuzz");
  cir_fmt_release(fmt);
  return 0;
}
