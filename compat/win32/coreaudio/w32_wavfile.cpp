#include "compat/win32/coreaudio/w32_wavfile.h"

#include <cmath>
#include <cstring>

namespace w32 {
namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool ReadMonoWav(const std::string& path, uint32_t rate, std::vector<float>* samples, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
    *error = path + " is not a RIFF WAVE file";
    return false;
  }
  bool have_fmt = false;
  // Chunks in any order; a data chunk's size of 0 or past the end (a writer
  // that never set it) stands for what is there.
  for (size_t pos = 12; pos + 8 <= data.size();) {
    const uint8_t* c = data.data() + pos;
    const size_t size = Le32(c + 4);
    const size_t avail = data.size() - pos - 8;
    if (std::memcmp(c, "fmt ", 4) == 0) {
      if (size < 16 || avail < 16) break;
      const uint16_t format = Le16(c + 8), channels = Le16(c + 10), bits = Le16(c + 22);
      const uint32_t file_rate = Le32(c + 12);
      if ((format != 1 && format != 0xfffe) || channels != 1 || bits != 16 || file_rate != rate) {
        *error = path + ": not mono 16-bit PCM at " + std::to_string(rate) + " Hz";
        return false;
      }
      have_fmt = true;
    } else if (std::memcmp(c, "data", 4) == 0) {
      if (!have_fmt) break;
      const size_t bytes = size == 0 || size > avail ? avail : size;
      samples->resize(bytes / 2);
      for (size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = static_cast<int16_t>(Le16(c + 8 + 2 * i)) / 32768.0f;
      return true;
    }
    pos += 8 + size + (size & 1);
  }
  *error = path + ": no format and data chunks";
  return false;
}

bool WavWriter::Open(const std::string& path, uint32_t rate) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  rate_ = rate;
  frames_ = 0;
  return file_ && WriteHeader();
}

bool WavWriter::WriteHeader() {
  uint8_t h[44];
  const uint64_t bytes64 = frames_ * 2;
  const uint32_t bytes = bytes64 > 0xffffffd3u ? 0xffffffd3u : static_cast<uint32_t>(bytes64);
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, 1);
  Put32(h + 24, rate_);
  Put32(h + 28, rate_ * 2);
  Put16(h + 32, 2);
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, bytes);
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof(h), file_) != sizeof(h)) return false;
  return std::fseek(file_, 0, SEEK_END) == 0;
}

bool WavWriter::Append(const float* samples, size_t count) {
  if (!file_) return false;
  std::vector<uint8_t> out(count * 2);
  for (size_t i = 0; i < count; ++i) {
    float v = samples[i];
    v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
    long s = std::lround(v * 32767.0f);
    Put16(&out[2 * i], static_cast<uint16_t>(static_cast<int16_t>(s)));
  }
  // Flushed each time: a client stopped by force still leaves its samples.
  if (std::fwrite(out.data(), 1, out.size(), file_) != out.size() || std::fflush(file_) != 0) return false;
  frames_ += count;
  return true;
}

void WavWriter::Close() {
  if (!file_) return;
  WriteHeader();
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace w32
