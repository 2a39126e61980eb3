// Mono 16-bit PCM WAV files for the virtual devices: the samples of a file
// read whole as floats, and a writer that appends samples as they come.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace w32 {

// The samples of a mono 16-bit PCM WAV file at `rate` Hz, as floats (-1 to
// 1); false (with `error` set) for another format or an unreadable file.
bool ReadMonoWav(const std::string& path, uint32_t rate, std::vector<float>* samples, std::string* error);

// A mono 16-bit PCM WAV file written as samples come, each Append flushed;
// the header's sizes are set at Close (a process killed before leaves sizes
// of 0, which the reader above takes as "to the end").
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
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

}  // namespace w32
