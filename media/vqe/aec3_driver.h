// AEC3 driver: one echo canceller for one capture stream and one render
// (far-end) stream, in 10 ms blocks of FLOATS16 samples, full band, behind the
// echo-canceller adapter's AEC3 type.
//
// On this platform the canceller underneath is the legacy echo canceller of
// webrtc-audio-processing (its C entry points), not AEC3, behind this
// unchanged interface: extended filter and delay-agnostic mode on, the
// moderate suppression mode, no clock-drift compensation, a stream delay of 0
// and 48000 Hz as the device rate. Before it, a second-order Butterworth
// high-pass at 80 Hz filters the capture's lowest band. Above 16 kHz the
// audio wrapper's band filter splits both directions into 160-sample bands
// (two at 32 kHz, three at 48 kHz) around the canceller and merges the
// capture again; at 16 kHz and below the canceller sees the full band. The
// level-change indication is accepted and has no effect: the legacy canceller
// takes none.
//
// Rates: 8000, 16000, 32000 and 48000 Hz, render and capture with the same
// lowest band (both 8000, or both 16000 and above). The canceller is mono:
// a block is one channel of rate / 100 samples (the first channel of a
// multi-channel configuration). Every block is checked against that count
// and refused (-1, the block unchanged) when it differs.
//
// Metrics (Aec3Metrics), as the canceller gives them: echo_return_loss and
// echo_return_loss_enhancement are its average ERL and ERLE in dB (-100 until
// it has measured them); delay_ms is the median of its delay estimate in ms,
// counted from its own buffered delay (about 12 ms below the echo path's
// delay with this set-up). The three further values have no counterpart in
// the legacy canceller and are 0.
//
// Calling order: Aec3CreateState, Aec3Init, then per 10 ms Aec3AnalyzeRender
// (when there is a far-end block), Aec3AnalyzeCapture, Aec3ProcessCapture;
// Aec3Init again rebuilds everything (and restarts the adaptation);
// Aec3ReleaseState at the end. One driver is used from one thread at a time.
#pragma once

#include <cstddef>
#include <memory>

struct AEC3StateStruct;

// What the echo-canceller adapter holds (zero-initialised before Aec3CreateState).
struct Aec3Driver {
  std::shared_ptr<AEC3StateStruct> state;
  int capture_rate;
  int render_rate;
};

struct Aec3Metrics {
  double echo_return_loss;
  double echo_return_loss_enhancement;
  double further[3];  // no counterpart in the legacy canceller: 0
  int delay_ms;
};

// A new empty state under shared ownership, replacing the driver's previous one.
void Aec3CreateState(Aec3Driver* driver);
// Drops the driver's reference; the last one destroys the state.
void Aec3ReleaseState(Aec3Driver* driver);
// (Re)builds the canceller, the high-pass filter and both directions' buffers
// and band filters. 0, or -1 (with an assertion line) for a driver without a
// state, rates or channel counts it does not take, or when the canceller
// cannot be made; after -1 the driver processes nothing until the next
// successful Aec3Init.
int Aec3Init(Aec3Driver* driver, int render_rate, int render_channels, int capture_rate, int capture_channels);
// One 10 ms far-end block. 0 or -1.
int Aec3AnalyzeRender(Aec3Driver* driver, const float* samples, size_t samples_per_channel);
// Takes in one 10 ms capture block for the following Aec3ProcessCapture. 0 or -1.
int Aec3AnalyzeCapture(Aec3Driver* driver, const float* samples, size_t samples_per_channel);
// Processes the capture block taken in last and writes the result into
// `samples`. 0, or -1 with `samples` unchanged.
extern "C" int Aec3ProcessCapture(Aec3Driver* driver, float* samples, size_t samples_per_channel, bool level_change);
// The canceller's metrics as described above. 0, or -1 (the record zeroed
// where the canceller gave nothing).
int Aec3GetMetrics(Aec3Driver* driver, Aec3Metrics* metrics);
