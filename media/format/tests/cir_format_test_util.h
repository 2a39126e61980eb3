// Shared helpers of the media-file tests: a temporary directory, running
// outside tools, whole-file reads and writes, and a frame zone fixture.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/core/cir_frame.h"
#include "runtime/tests/osm_test_log.h"

// A directory of its own under /tmp, removed with its files.
class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/cir_format_XXXXXX";
    path_ = mkdtemp(t) ? t : "/tmp";
  }
  ~TempDir() {
    if (path_ != "/tmp") {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command; its standard output, and its exit status in *rc.
inline std::string RunTool(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (rc) *rc = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A frame zone for the test's frames; every frame must be gone at the end.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { zone_ = cir_frame_zone_create(nullptr, "fmt_test_zone", 4, 0, 2); }
  void TearDown() override {
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }

  // An audio frame holding `bytes` (its payload length).
  cir_frame_t* AudioFrame(const std::vector<uint8_t>& bytes, uint32_t rate, uint32_t channels,
                          uint32_t type = CIR_AUDIO_SAMPLE_TYPE_SHORT) {
    const uint32_t per = cir_audio_sample_type_get_size(type) * channels;
    cir_frame_t* f = cir_audio_frame_create(zone_, static_cast<uint32_t>(bytes.size()), rate, channels,
                                            per ? static_cast<uint32_t>(bytes.size()) / per : 0, type, "--", 0);
    if (!f) return nullptr;
    if (!bytes.empty()) memcpy(cir_frame_get_payload(f), bytes.data(), bytes.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(bytes.size()));
    return f;
  }
  void Release(cir_frame_t* f) { cir_frame_release(f, nullptr, "test"); }

  LogCapture log_;
  TempDir dir_;
  cir_frame_zone_t* zone_ = nullptr;
};

// Deterministic bytes for payloads.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}
