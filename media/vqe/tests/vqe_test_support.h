// Helpers of the voice-quality tests: speech made with espeak-ng and sox, raw
// sample files, and the reference tool (a separate process linking only
// webrtc-audio-processing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct legacy_agc;

namespace vqe_test {

// A per-process scratch directory, removed at exit.
const std::string& ScratchDir();

// About `seconds` of espeak-ng speech as 16-bit mono at `rate` Hz (the
// utterance repeated as needed), cached per rate; the same samples in every
// run (sox dithers with a fixed seed). Empty when espeak-ng or sox fails.
const std::vector<int16_t>& Speech(int rate, double seconds);

// Runs a shell command; true on exit status 0.
bool Run(const std::string& command);

// Runs the reference tool with `args`; true on success. `output` (if given)
// receives its standard output.
bool RunReference(const std::string& args, std::string* output = nullptr);

template <typename T>
bool WriteFile(const std::string& path, const std::vector<T>& data);
template <typename T>
bool ReadFile(const std::string& path, std::vector<T>* data);

// Deterministic uniform noise in [-amplitude, amplitude].
std::vector<int16_t> Noise(size_t count, int amplitude, uint32_t seed);

// Speech levels on the 16-bit scale (0 dBFS: a power of 32768^2). The
// active blocks of a signal are its 10 ms blocks whose power is at most
// 40 dB below its loudest block; levels of processed signals are taken over
// the blocks where their input was active.
std::vector<bool> ActiveBlocks(const std::vector<float>& x, size_t block);
// dBFS of the mean power of the active blocks from block `first` on; -200
// when there are none.
double ActiveLevelDb(const std::vector<float>& x, const std::vector<bool>& active, size_t block, size_t first = 0);
// `seconds` of Speech(rate) on the 16-bit scale with an active level of
// `dbfs`; empty when no speech could be made.
std::vector<float> SpeechAtLevel(int rate, double seconds, double dbfs);

// The library's AudioProcessing on mono `in` (16-bit scale, `rate` Hz),
// through the reference tool's `apm` command: gain-control `mode` (1
// adaptive digital, 2 fixed digital), target and compression gain in dB,
// and with `line` the library's stages of the voice-quality line as well.
bool RunLibraryProcessing(int rate, int mode, int target_db, int gain_db, bool line, const std::vector<float>& in,
                          std::vector<float>* out);

// Our changed gain-control core for one channel in the adaptive digital mode
// (limiter on), driven as the audio-processing library drives its own core:
// per 10 ms band-stacked block (rate / 16000 bands of 160 FLOATS16 samples)
// the 16-bit samples go through the virtual microphone at analog level 0,
// which scales them to the level it adapts, and the processing then takes
// the scaled samples with the level that returned, no echo and the voice flag
// given; the far end, when there is one, goes in before each block.
class AdaptiveDigitalCore {
 public:
  AdaptiveDigitalCore(int rate, int target_db, int gain_db);
  ~AdaptiveDigitalCore();
  AdaptiveDigitalCore(const AdaptiveDigitalCore&) = delete;
  AdaptiveDigitalCore& operator=(const AdaptiveDigitalCore&) = delete;
  bool ok() const { return ok_; }
  // The far end's lowest band (160 FLOATS16 samples) of the coming block;
  // false when the core refused it.
  bool AnalyzeRender(const float* band0);
  // In place; false when a core call failed.
  bool Process(float* bands, int voice);
  // The virtual microphone's level of the last block (127 at the start).
  int32_t level() const { return level_; }

 private:
  legacy_agc* core_ = nullptr;
  size_t num_bands_ = 0;
  bool ok_ = false;
  int32_t level_ = 127;
};

}  // namespace vqe_test
