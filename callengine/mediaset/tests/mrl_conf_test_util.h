// Test helpers of the conference modules: documents packed by protoc itself
// from text fixtures, and outside programs run over temporary files.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mrl_conf_test {

// A file name of this process alone (process id and a running number), so
// that tests running side by side never share one.
inline std::string TempPath(const char* tag) {
  static std::atomic<uint32_t> next{0};
  char path[96];
  snprintf(path, sizeof(path), "/tmp/mrl-conf-%ld-%u.%s", static_cast<long>(getpid()), next.fetch_add(1), tag);
  return path;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// Runs `cmd` through the shell; its exit status.
inline int Run(const std::string& cmd) { return system(cmd.c_str()); }

// The message `type` of conference_info.proto given in protobuf text form,
// packed by protoc --encode; empty (with a test failure left to the caller)
// when protoc refuses it.
inline std::vector<uint8_t> Encode(const char* type, const std::string& text) {
  const std::string in = TempPath("txt"), out = TempPath("bin");
  WriteFile(in, std::vector<uint8_t>(text.begin(), text.end()));
  const std::string cmd = std::string(QRN_TEST_PROTOC) + " " + QRN_TEST_PROTO_INCLUDES + " -I" + QRN_TEST_PROTO_DIR +
                          " --encode=" + type + " conference_info.proto < " + in + " > " + out;
  std::vector<uint8_t> bytes;
  if (Run(cmd) == 0) bytes = ReadFile(out);
  unlink(in.c_str());
  unlink(out.c_str());
  return bytes;
}

// protoc --decode_raw of `bytes`.
inline std::string DecodeRaw(const std::vector<uint8_t>& bytes) {
  const std::string in = TempPath("bin"), out = TempPath("txt");
  WriteFile(in, bytes);
  std::string text;
  if (Run(std::string(QRN_TEST_PROTOC) + " --decode_raw < " + in + " > " + out) == 0) {
    const auto b = ReadFile(out);
    text.assign(b.begin(), b.end());
  }
  unlink(in.c_str());
  unlink(out.c_str());
  return text;
}

}  // namespace mrl_conf_test
