// ML noise suppressor: cleans 48 kHz mono speech in 10 ms blocks of 480
// FLOATS16 samples with three small networks inside a fixed frequency-domain
// frame, with a fixed delay of 1320 samples (27.5 ms). Below 7.7 kHz the
// signal is decimated to 16 kHz and cleaned by a time-domain network and a
// spectral-mask network; above, the input's spectrum is attenuated in 16 bands
// towards levels that a third network derives from the cleaned low band.
//
// The networks run on the inference layer of compat/mnn. Their bytes are
// loaded once per process by MlnsLoadModels and shared read-only; every
// suppressor owns its own sessions and recurrent states, so suppressors on
// different streams never affect each other's audio and may run on different
// threads. One suppressor is used by one thread at a time.
//
// The library carries no trained networks yet: MlnsLoadModels then returns
// false and every suppressor is unusable (state -1): MlnsProcess leaves the
// block unchanged, with no delay.
//
// States: -1 unusable, 0 active, 1 leaving (still active until the hold time
// has passed), 2 bypass (the input delayed by 1320 samples, no inference).
#pragma once

#include <cstddef>

struct MlnsNoiseSuppressor;

enum {
  MLNS_STATE_UNUSABLE = -1,
  MLNS_STATE_ACTIVE = 0,
  MLNS_STATE_LEAVING = 1,
  MLNS_STATE_BYPASS = 2,
};

// Samples per block (10 ms at 48 kHz) and the fixed delay in samples.
constexpr size_t kMlnsBlockSamples = 480;
constexpr size_t kMlnsDelaySamples = 1320;

// Builds the process-wide model set from the networks the library carries;
// true when all three load with their tensor interface. Once loaded, further
// calls return true at once; after a failure they try again.
bool MlnsLoadModels(void);

// A new suppressor. `level` is stored and reported only; `hold_time_ms`
// (>= 0) is how long processing goes on after MlnsSetBypass(true); the scale
// selector is 0 or 2 for samples on the 16-bit scale, 1 for samples on
// [-1, 1]. Without loaded models the suppressor is unusable (state -1). Null,
// with an assertion line, for a bad argument; null on allocation failure.
MlnsNoiseSuppressor* MlnsNoiseSuppressorCreate(int level, int hold_time_ms, int scale_selector);

// One 10 ms block of kMlnsBlockSamples samples, processed in place. 0, or -1
// (with an assertion line) for a null argument.
int MlnsProcess(MlnsNoiseSuppressor* ns, float* samples);

// Stores the level (the level factor is 0.5 for level 0, else the level).
// True; false (with an assertion line) for a null suppressor.
bool MlnsSetLevel(MlnsNoiseSuppressor* ns, int level);

// true: leave processing: with a hold time above 0 the suppressor keeps
// processing for that long (state 1) and switches to bypass at the next
// segment boundary after it; with 0 at once. false: resume processing (state
// 0); from bypass with reset recurrent states and no overlap tail. True when
// the state changed; false in state -1, for true in states 1 and 2 and for
// false in state 0.
bool MlnsSetBypass(MlnsNoiseSuppressor* ns, bool bypass);

// The suppressor's state (MLNS_STATE_*); -1 for null.
int MlnsGetState(const MlnsNoiseSuppressor* ns);

// Frees the suppressor, its sessions, plans and buffers; null is ignored.
void MlnsDestroy(MlnsNoiseSuppressor* ns);
