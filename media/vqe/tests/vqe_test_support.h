// Helpers of the voice-quality tests: speech made with espeak-ng and sox, raw
// sample files, and the reference tool (a separate process linking only
// webrtc-audio-processing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vqe_test {

// A per-process scratch directory, removed at exit.
const std::string& ScratchDir();

// About `seconds` of espeak-ng speech as 16-bit mono at `rate` Hz (the
// utterance repeated as needed), cached per rate. Empty when espeak-ng or sox
// fails.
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

}  // namespace vqe_test
