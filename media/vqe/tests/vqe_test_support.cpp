#include "media/vqe/tests/vqe_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace vqe_test {
namespace {

struct Scratch {
  std::string path;
  Scratch() {
    char tmpl[] = "/tmp/vqe_test_XXXXXX";
    const char* made = mkdtemp(tmpl);
    path = made != nullptr ? made : "/tmp";
  }
  ~Scratch() {
    std::error_code ec;
    if (path != "/tmp") std::filesystem::remove_all(path, ec);
  }
};

constexpr const char* kText =
    "The quick brown fox jumps over the lazy dog. A voice call carries speech from one room to another, "
    "and the echo of the far end must not come back to the talker. Seven silver spoons lay on the table.";

}  // namespace

const std::string& ScratchDir() {
  static Scratch scratch;
  return scratch.path;
}

bool Run(const std::string& command) {
  const int rc = std::system(command.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

bool RunReference(const std::string& args, std::string* output) {
  const std::string command = std::string(VQE_REFERENCE_TOOL) + " " + args;
  if (output == nullptr) return Run(command);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buf[4096];
  size_t n;
  output->clear();
  while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) output->append(buf, n);
  const int rc = pclose(pipe);
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

const std::vector<int16_t>& Speech(int rate, double seconds) {
  static std::map<std::pair<int, int>, std::vector<int16_t>> cache;
  const auto key = std::make_pair(rate, static_cast<int>(seconds * 1000));
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::vector<int16_t>& out = cache[key];
  const std::string wav = ScratchDir() + "/speech.wav";
  const std::string raw = ScratchDir() + "/speech_" + std::to_string(rate) + ".raw";
  if (!std::filesystem::exists(wav) &&
      !Run("espeak-ng -s 160 -w " + wav + " \"" + std::string(kText) + "\" >/dev/null 2>&1"))
    return out;
  if (!std::filesystem::exists(raw) &&
      !Run("sox " + wav + " -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer -t raw " + raw +
           " >/dev/null 2>&1"))
    return out;
  std::vector<int16_t> once;
  if (!ReadFile(raw, &once) || once.empty()) return out;
  const size_t want = static_cast<size_t>(seconds * rate);
  while (out.size() < want) out.insert(out.end(), once.begin(), once.end());
  out.resize(want);
  return out;
}

template <typename T>
bool WriteFile(const std::string& path, const std::vector<T>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const size_t put = std::fwrite(data.data(), sizeof(T), data.size(), f);
  return std::fclose(f) == 0 && put == data.size();
}

template <typename T>
bool ReadFile(const std::string& path, std::vector<T>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  data->resize(static_cast<size_t>(size) / sizeof(T));
  const size_t got = std::fread(data->data(), sizeof(T), data->size(), f);
  std::fclose(f);
  return got == data->size();
}

template bool WriteFile(const std::string&, const std::vector<int16_t>&);
template bool WriteFile(const std::string&, const std::vector<float>&);
template bool ReadFile(const std::string&, std::vector<int16_t>*);
template bool ReadFile(const std::string&, std::vector<int32_t>*);
template bool ReadFile(const std::string&, std::vector<uint8_t>*);
template bool ReadFile(const std::string&, std::vector<float>*);

std::vector<int16_t> Noise(size_t count, int amplitude, uint32_t seed) {
  std::vector<int16_t> out(count);
  uint32_t s = seed;
  for (auto& v : out) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int>((s >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude);
  }
  return out;
}

}  // namespace vqe_test
