// The AEC3 driver's state record: private to aec3_driver.cpp and its tests.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "media/vqe/aec3_driver.h"
#include "media/vqe/audio_wrapper/audio_wrapper.h"

// One direction's stream configuration.
struct Aec3StreamConfig {
  int rate = 0;
  int channels = 0;
  bool keyboard = false;  // never: no keyboard channel
  size_t frames = 0;      // rate / 100
};

// Second-order high-pass on the capture's lowest band (transposed direct form II).
struct Aec3HighPass {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;
};

// One direction's block: the full band and, above 16 kHz, its bands.
struct Aec3Buffer {
  size_t frames = 0;       // samples of the one channel the canceller sees
  size_t bands = 1;        // 1, 2 or 3 bands of frames / bands samples
  std::vector<float> full;
  std::vector<float> split;  // band-stacked; the full band itself when bands == 1
  audio_wrapper_band_filter_t* filter = nullptr;  // only when bands > 1

  ~Aec3Buffer();
};

struct Aec3CancellerFree {
  void operator()(void* canceller) const;
};

// Destroyed in reverse order: capture buffer, render buffer, high-pass filter,
// canceller.
struct AEC3StateStruct {
  std::unique_ptr<void, Aec3CancellerFree> canceller;
  std::unique_ptr<Aec3HighPass> high_pass;
  std::unique_ptr<Aec3Buffer> render;
  std::unique_ptr<Aec3Buffer> capture;
  Aec3StreamConfig render_config;
  Aec3StreamConfig capture_config;
  bool scrubbed = false;  // the non-finite-output line was logged
};

// The high-pass filter's cut-off in Hz.
constexpr double kAec3HighPassHz = 80.0;
