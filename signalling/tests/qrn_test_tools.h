// Test helper: runs an outside tool (protoc, python3) with bytes on its
// standard input and collects its standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

struct ToolResult {
  int status = -1;     // exit status, -1 when the tool could not run
  std::string output;  // standard output as bytes
};

// Runs `command` through the shell with `input` on its standard input.
inline ToolResult RunTool(const std::string& command, const std::string& input) {
  ToolResult r;
  char path[] = "/tmp/qrn_tool_in_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return r;
  size_t off = 0;
  while (off < input.size()) {
    ssize_t n = write(fd, input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(fd);
  std::string full = command + " < " + path;
  FILE* p = popen(full.c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  unlink(path);
  return r;
}

inline std::string HexOf(const void* data, size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  const unsigned char* b = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < len; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}
