// Test helper for the audio utilities: runs reference computations in
// python3 with numpy (and sox) and moves float32 values in both directions as
// their exact bit patterns, so that comparisons can be exact.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

namespace cir_test {

inline uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

inline float FromBits(uint32_t u) {
  float f;
  memcpy(&f, &u, sizeof(f));
  return f;
}

// Shared by every script: float32 arrays to and from bit-pattern lines.
inline const char* PyPrelude() {
  return "import sys, numpy as np\n"
         "def f32(line):\n"
         "    return np.array([int(x) for x in line.split()], dtype=np.uint32).view(np.float32)\n"
         "def out_f32(a):\n"
         "    print(' '.join(str(int(x)) for x in np.asarray(a, dtype=np.float32).view(np.uint32)))\n"
         "def out_int(a):\n"
         "    print(' '.join(str(int(x)) for x in np.asarray(a)))\n"
         "lines = open(sys.argv[1]).read().split('\\n')\n";
}

// Runs `script` (after the prelude) with the input text as a file named by
// sys.argv[1]; returns stdout, one entry per output line. Fails the test when
// python3 with numpy cannot run.
// A temporary file name of this process: tests of one program run in
// parallel processes under ctest.
inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + name + "_" + std::to_string(getpid());
}

inline std::vector<std::string> RunPy(const std::string& name, const std::string& script, const std::string& input) {
  const std::string in_path = TempPath(name) + "_in.txt";
  const std::string py_path = TempPath(name) + ".py";
  std::ofstream(in_path) << input;
  std::ofstream(py_path) << PyPrelude() << script;
  const std::string cmd = std::string(CIR_TEST_PYTHON) + " " + py_path + " " + in_path;
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return lines;
  }
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  EXPECT_EQ(0, rc) << "python3 with numpy is needed (deps/apt/media_core.txt): " << cmd;
  std::istringstream s(out);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  std::remove(in_path.c_str());
  std::remove(py_path.c_str());
  return lines;
}

inline std::string BitsLine(const float* v, size_t n) {
  std::ostringstream s;
  for (size_t i = 0; i < n; ++i) s << (i ? " " : "") << Bits(v[i]);
  return s.str();
}

template <typename T>
std::string IntLine(const T* v, size_t n) {
  std::ostringstream s;
  for (size_t i = 0; i < n; ++i) s << (i ? " " : "") << static_cast<long long>(v[i]);
  return s.str();
}

inline std::vector<float> ParseBits(const std::string& line) {
  std::vector<float> v;
  std::istringstream s(line);
  uint64_t u;
  while (s >> u) v.push_back(FromBits(static_cast<uint32_t>(u)));
  return v;
}

inline std::vector<long long> ParseInts(const std::string& line) {
  std::vector<long long> v;
  std::istringstream s(line);
  long long x;
  while (s >> x) v.push_back(x);
  return v;
}

// Runs a shell command; its stdout (and stderr when asked), and the exit code.
inline int RunCmd(const std::string& cmd, std::string* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    if (out) out->append(buf, n);
  return pclose(p);
}

}  // namespace cir_test
