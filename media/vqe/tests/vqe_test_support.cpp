/*
 * Supplies the voice tests with speech, noise, level measurement and two ways to run gain control:
 * a separate reference process and the in-process core. Speech is made by command-line tools in
 * the scratch directory, cached in memory and scaled to a wanted active level. The reference
 * process exchanges samples with the tests through raw files in the same directory.
 */
#include "media/vqe/tests/vqe_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "media/vqe/legacy_agc.h"
#include "media/vqe/tools/vqe_raw_file.h"

namespace vqe_test {
namespace {

struct Scratch {
  std::string path;
  Scratch() {
    // mkdtemp writes the final name into this array, so it has to be writable and not a string
    // literal.
    char tmpl[] = "/tmp/vqe_test_XXXXXX";
    const char* made = mkdtemp(tmpl);
    path = made != nullptr ? made : "/tmp";
  }
  ~Scratch() {
    std::error_code ec;
    // When no directory could be made, path is the shared /tmp, which must not be deleted. The
    // error_code form keeps remove_all from throwing out of a destructor.
    if (path != "/tmp") std::filesystem::remove_all(path, ec);
  }
};

// Ends up between double quotes in a shell command, so it must not contain quotes, dollar signs,
// backticks or backslashes.
constexpr const char* kText =
    "The quick brown fox jumps over the lazy dog. A voice call carries speech from one room to another, "
    "and the echo of the far end must not come back to the talker. Seven silver spoons lay on the table.";

}  // namespace

const std::string& ScratchDir() {
  // Created on the first call and removed when the process runs its static destructors.
  static Scratch scratch;
  return scratch.path;
}

bool Run(const std::string& command) {
  const int rc = std::system(command.c_str());
  // Fails when the shell could not be started, when the command was ended by a signal, and on any
  // exit status but 0.
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

bool RunReference(const std::string& args, std::string* output) {
  const std::string command = std::string(VQE_REFERENCE_TOOL) + " " + args;
  if (output == nullptr) return Run(command);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buf[4096];
  size_t n;
  // Collects output until the tool closes its end, and pclose then yields the exit status. After a
  // failure `output` may hold part of the text.
  output->clear();
  while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) output->append(buf, n);
  const int rc = pclose(pipe);
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

const std::vector<int16_t>& Speech(int rate, double seconds) {
  static std::map<std::pair<int, int>, std::vector<int16_t>> cache;
  // The duration counts in whole milliseconds, so 2.5 s becomes 2500, and each pair of rate and
  // duration has its own entry.
  const auto key = std::make_pair(rate, static_cast<int>(seconds * 1000));
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // The entry exists before the speech is made, so a failure leaves an empty result that later
  // calls return without trying again. References into a std::map survive later insertions, so
  // callers may keep what they got.
  std::vector<int16_t>& out = cache[key];
  const std::string wav = ScratchDir() + "/speech.wav";
  const std::string raw = ScratchDir() + "/speech_" + std::to_string(rate) + ".raw";
  // One recording serves all rates, while the converted raw file is kept per rate. Files that
  // exist are reused.
  if (!std::filesystem::exists(wav) &&
      !Run("espeak-ng -s 160 -w " + wav + " \"" + std::string(kText) + "\" >/dev/null 2>&1"))
    return out;
  if (!std::filesystem::exists(raw) &&
      !Run("sox -R " + wav + " -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer -t raw " + raw +
           " >/dev/null 2>&1"))
    return out;
  std::vector<int16_t> once;
  // An empty utterance must stop here, or the loop below would never reach its length.
  if (!ReadFile(raw, &once) || once.empty()) return out;
  const size_t want = static_cast<size_t>(seconds * rate);
  while (out.size() < want) out.insert(out.end(), once.begin(), once.end());
  // Cuts the last repetition short: for 32000 wanted samples an utterance of 30000 goes in twice
  // and 60000 shrink to 32000.
  out.resize(want);
  return out;
}

template <typename T>
bool WriteFile(const std::string& path, const std::vector<T>& data) {
  return vqe_raw::Write(path.c_str(), data);
}

template <typename T>
bool ReadFile(const std::string& path, std::vector<T>* data) {
  return vqe_raw::Read(path.c_str(), data);
}

// The template bodies live in this source file, so other sources can link only the types listed
// here. A new sample type needs its own line.
template bool WriteFile(const std::string&, const std::vector<int16_t>&);
template bool WriteFile(const std::string&, const std::vector<float>&);
template bool ReadFile(const std::string&, std::vector<int16_t>*);
template bool ReadFile(const std::string&, std::vector<int32_t>*);
template bool ReadFile(const std::string&, std::vector<uint8_t>*);
template bool ReadFile(const std::string&, std::vector<float>*);

namespace {

// Mean square of each whole block. `block` must not be 0, and samples after the last whole block
// are ignored.
std::vector<double> BlockPowers(const std::vector<float>& x, size_t block) {
  std::vector<double> p(x.size() / block, 0.0);
  for (size_t b = 0; b < p.size(); ++b) {
    for (size_t k = 0; k < block; ++k) p[b] += static_cast<double>(x[b * block + k]) * x[b * block + k];
    p[b] /= static_cast<double>(block);
  }
  return p;
}

}  // namespace

std::vector<bool> ActiveBlocks(const std::vector<float>& x, size_t block) {
  const std::vector<double> p = BlockPowers(x, block);
  const double loudest = p.empty() ? 0.0 : *std::max_element(p.begin(), p.end());
  std::vector<bool> active(p.size());
  // A factor of 1e-4 in power is 40 dB: with a loudest block of RMS 1000, blocks from RMS 10 up
  // count. The test for loudest > 0 keeps pure silence from being marked active throughout.
  for (size_t b = 0; b < p.size(); ++b) active[b] = loudest > 0 && p[b] >= loudest * 1e-4;
  return active;
}

double ActiveLevelDb(const std::vector<float>& x, const std::vector<bool>& active, size_t block, size_t first) {
  const std::vector<double> p = BlockPowers(x, block);
  double sum = 0;
  size_t count = 0;
  // Stops at the shorter of signal and mask, which may come from different signals.
  for (size_t b = first; b < p.size() && b < active.size(); ++b) {
    if (!active[b]) continue;
    sum += p[b];
    ++count;
  }
  if (count == 0 || sum <= 0) return -200.0;
  // Averages powers, not decibels. An RMS of 3276.8 gives a ratio of 0.01 and so -20 dBFS.
  return 10.0 * std::log10(sum / static_cast<double>(count) / (32768.0 * 32768.0));
}

std::vector<float> SpeechAtLevel(int rate, double seconds, double dbfs) {
  const std::vector<int16_t>& s = Speech(rate, seconds);
  std::vector<float> x(s.begin(), s.end());
  if (x.empty()) return x;
  const size_t block = static_cast<size_t>(rate / 100);
  const double level = ActiveLevelDb(x, ActiveBlocks(x, block), block);
  // Divides by 20 because the factor applies to amplitudes: from -30 to -20 dBFS it is about 3.16.
  // Nothing is clipped, so peaks may pass the 16-bit range.
  const auto scale = static_cast<float>(std::pow(10.0, (dbfs - level) / 20.0));
  for (float& v : x) v *= scale;
  return x;
}

bool RunLibraryProcessing(int rate, int mode, int target_db, int gain_db, bool line, const std::vector<float>& in,
                          std::vector<float>* out) {
  const std::string dir = ScratchDir();
  // The file names are fixed, so each call overwrites the files of the one before, and calls must
  // not overlap.
  const std::string in_path = dir + "/apm_in.f32";
  const std::string out_path = dir + "/apm_out.f32";
  if (!WriteFile(in_path, in)) return false;
  const std::string args = "apm " + std::to_string(rate) + " " + std::to_string(mode) + " " +
                           std::to_string(target_db) + " " + std::to_string(gain_db) + " " + (line ? "1 " : "0 ") +
                           in_path + " " + out_path;
  return RunReference(args) && ReadFile(out_path, out);
}

AdaptiveDigitalCore::AdaptiveDigitalCore(int rate, int target_db, int gain_db)
    : core_(legacy_agc_create()), num_bands_(static_cast<size_t>(rate / 16000)) {
  const legacy_agc_config_t config = {static_cast<int16_t>(target_db), static_cast<int16_t>(gain_db), 1};
  // The order matters: the checks stop at the first failure, so a null core is never initialised,
  // and the configuration is set after the initialisation. A rate of 48000 gives 3 bands, while
  // 8000 gives 0 and is refused.
  ok_ = core_ != nullptr && num_bands_ >= 1 && num_bands_ <= 3 &&
        legacy_agc_init(core_, 0, 255, LEGACY_AGC_MODE_ADAPTIVE_DIGITAL, static_cast<uint32_t>(rate)) == 0 &&
        legacy_agc_set_config(core_, config) == 0;
}

// Freeing a null pointer does nothing, so a failed creation needs no check.
AdaptiveDigitalCore::~AdaptiveDigitalCore() { std::free(core_); }

bool AdaptiveDigitalCore::AnalyzeRender(const float* band0) {
  if (!ok_) return false;
  int16_t samples[160];
  audio_wrapper_float_s16_to_s16(band0, 160, samples);
  return legacy_agc_add_farend(core_, samples, 160) == 0;
}

bool AdaptiveDigitalCore::Process(float* bands, int voice) {
  if (!ok_) return false;
  int16_t samples[3 * 160];
  // The bands lie one after another in `samples`, so one conversion fills them all. With fewer
  // than three bands the last pointers go unused.
  int16_t* band[3] = {samples, samples + 160, samples + 320};
  audio_wrapper_float_s16_to_s16(bands, num_bands_ * 160, samples);
  // Changes the samples in place and stores the level that the processing call below takes as its
  // input, so the two calls must stay in this order.
  if (legacy_agc_virtual_mic(core_, band, num_bands_, 160, 0, &level_) != 0) return false;
  int32_t out_level = 0;
  uint8_t warning = 0;
  if (legacy_agc_process(core_, band, num_bands_, 160, band, level_, &out_level, nullptr, 0, 0, &warning,
                         static_cast<int16_t>(voice)) != 0)
    return false;
  // Reached only after both core calls succeeded, so after a failure the caller's samples are
  // untouched.
  for (size_t k = 0; k < num_bands_ * 160; ++k) bands[k] = samples[k];
  return true;
}

std::vector<int16_t> Noise(size_t count, int amplitude, uint32_t seed) {
  std::vector<int16_t> out(count);
  uint32_t s = seed;
  for (auto& v : out) {
    // Unsigned overflow wraps modulo 2^32, so a seed gives the same sequence on every platform.
    s = s * 1664525u + 1013904223u;
    // Leaves out the low 8 bits, which repeat with short periods in such a generator. With seed 0
    // and amplitude 100 the first step gives 1013904223, shifted 3960563, modulo 201 that is 59,
    // and the sample is -41. Amplitudes above 32767 would not fit the result type.
    v = static_cast<int16_t>(static_cast<int>((s >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude);
  }
  return out;
}

}  // namespace vqe_test
