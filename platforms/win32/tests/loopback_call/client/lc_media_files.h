// The loopback call client's media files: the microphone's WAV input, the
// speaker's WAV output (mono, 16-bit, 48 kHz) and the frame-number stamp
// that the sender writes into each video frame and the analysis reads back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lcall {

// The samples of a mono 16-bit PCM WAV file at `rate` Hz, as floats (-1 to
// 1); false (with `error` set) for another format or an unreadable file.
bool ReadMonoWav(const std::string& path, uint32_t rate, std::vector<float>* samples, std::string* error);

// A mono 16-bit PCM WAV file written as samples come, each Append flushed;
// the header's sizes are set at Close (a process killed before leaves sizes
// of 0, which the reader above takes as "to the end").
class WavWriter {
 public:
  ~WavWriter() { Close(); }
  bool Open(const std::string& path, uint32_t rate);
  // Floats are clipped to -1..1 and rounded to 16 bits.
  bool Append(const float* samples, size_t count);
  void Close();
  uint64_t frames() const { return frames_; }

 private:
  bool WriteHeader();
  std::FILE* file_ = nullptr;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;
};

// The frame number in the top-left luma blocks of a packed I420 picture:
// 16 blocks of 16 x 16 pixels in a row (x = 16 i, y = 0..15), block i 235
// when bit i of `number` is 1 and 16 when it is 0, the chroma under the
// blocks 128. Pictures narrower than 256 or lower than 16 pixels are left as
// they are (false).
bool StampFrameNumber(uint8_t* i420, int width, int height, uint32_t number);
// The number read back: each block's mean luma against the midpoint; -1
// when the picture is too small.
int64_t ReadFrameNumber(const uint8_t* i420, int width, int height);

}  // namespace lcall
