/*
 * Fixed-point gain control on 10 ms blocks, with a digital compressor and a slower loop that
 * recommends a microphone level. For each block legacy_agc_add_mic, directly or through
 * legacy_agc_virtual_mic, measures envelopes, energies and speech statistics; legacy_agc_process
 * then applies the digital gain and lets the analog loop consume those measurements. Far-end
 * blocks only feed a second speech detector, which lowers the near-end speech decision.
 * legacy_agc_init must come before any configuration, and each configuration rebuilds the
 * thresholds and the gain table. All state lives in the instance and nothing here locks it, so
 * calls on one instance must be serialised.
 */
#include "media/vqe/legacy_agc.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"
#include "media/vqe/legacy_agc_internal.h"

namespace {

// Stored in init_flag by legacy_agc_init. A freshly created instance holds 0 there, so
// legacy_agc_set_config refuses it.
constexpr int16_t kInitCheck = 42;
constexpr int kSubframes = 10;
// The ring holds ten 2 ms energies, 20 ms in all; the level limits are multiplied by the same
// length to be comparable with its sum.
constexpr int kRingLength = 10;
// Speech time outside the limits before the level moves. The counters grow by 2 per 2 ms subframe
// and must exceed the value, so 520 triggers at 522 ms.
constexpr int16_t kInnerChangeMs = 520;
constexpr int16_t kOuterChangeMs = 340;
// A log likelihood ratio in Q10: 800 is about 0.78.
constexpr int16_t kNormalVadThreshold = 800;
// The averaging constants are right shifts: each 2 ms subframe moves the short-term energy by 1/64
// of the difference and the long-term energy by 1/1024, the latter a time constant of about 2 s of
// speech.
constexpr int16_t kAlphaShortTerm = 6;
constexpr int16_t kAlphaLongTerm = 10;
constexpr int16_t kDefaultTargetLevel = 3;
constexpr int16_t kDefaultCompressionGain = 9;
// Analog target in the envelope scale plus the offset to the RMS scale.
constexpr int16_t kAnalogTargetIndex = 11 + 9;
constexpr int16_t kDigitalRefAtZeroGain = 4;
// Ceiling of the detector's block counter: 250 blocks of 10 ms, so the long-term statistics
// remember about 2.5 s.
constexpr int16_t kAvgDecayTime = 250;
constexpr int kAnalogGainTableLength = 32;

// Volume-curve slopes (Q13) and offsets (Q14) of the analog raise steps.
constexpr int16_t kSlope1[8] = {21793, 12517, 7189, 4129, 2372, 1362, 472, 78};
// The raise factor is offset - slope x volume, so quiet settings rise faster. In the first pair of
// tables it falls from 25395 / 16384 = 1.55 at volume 0 to about 1.05 at full volume.
constexpr int16_t kOffset1[8] = {25395, 23911, 22206, 20737, 19612, 18805, 17951, 17367};
constexpr int16_t kSlope2[8] = {2063, 1731, 1452, 1218, 1021, 857, 597, 337};
constexpr int16_t kOffset2[8] = {18432, 18379, 18290, 18177, 18052, 17920, 17670, 17286};

// The constant tables of the legacy algorithm, each generated from the
// closed form it was designed with.
struct Tables {
  uint16_t analog_gain[kAnalogGainTableLength];  // Q12, 0..10 dB in 32 steps
  // Entry 0 is already one step (0.23 dB) above unity; unity itself is entry 0 of the suppression
  // table.
  uint16_t virtual_gain[128];                    // Q10, 30 dB over 128 steps
  uint16_t virtual_suppression[128];             // Q10, 0..-20 dB over 127 steps
  uint16_t generator[128];                       // Q8, log2(1 + e^x)
  // Indexed by dB below full scale, so a smaller index means a higher energy.
  int32_t target_level[64];                      // Q(-7) energy of a 16-block at -x dB
};

// Rounds halves up. The argument must be non-negative and below 65535.5, which holds for the
// tables built here; the largest, generator[127], is about 46900.
uint16_t RoundU16(double v) { return static_cast<uint16_t>(std::floor(v + 0.5)); }

const Tables& GetTables() {
  // A function-local static is built once, on the first call, and concurrent first calls wait for
  // it.
  static const Tables tables = [] {
    Tables t{};
    for (int i = 0; i < kAnalogGainTableLength; ++i)
      t.analog_gain[i] = RoundU16(std::pow(10.0, (i * 10.0 / 31.0) / 20.0) * 4096.0);
    for (int i = 0; i < 128; ++i) {
      t.virtual_gain[i] = RoundU16(1024.0 * std::pow(10.0, (i + 1) * 30.0 / 128.0 / 20.0));
      t.virtual_suppression[i] = RoundU16(1024.0 * std::pow(10.0, -i / 127.0));
      t.generator[i] = RoundU16(256.0 * std::log2(1.0 + std::exp(static_cast<double>(i))));
    }
    for (int i = 0; i < 64; ++i) {
      const double amplitude = 32767.0 * std::pow(10.0, -i / 20.0);
      // 16 samples of this amplitude, divided by 128: a factor of 16 matches the scaling of the
      // dot product in legacy_agc_add_mic and a factor of 8 the shift applied when the energy
      // enters frame_energy.
      t.target_level[i] = static_cast<int32_t>(std::floor(amplitude * amplitude * 16.0 / 128.0 + 0.5));
    }
    return t;
  }();
  return tables;
}

// 32-bit arithmetic that wraps as the fixed-point algorithm expects.
inline int32_t MulW(int32_t a, int32_t b) {
  // The product is formed unsigned because signed overflow is undefined in C++, while unsigned
  // arithmetic wraps modulo 2^32.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t AddW(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t SubW(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// Left shift as the hardware does it (count taken modulo 32).
inline int32_t ShlW(int32_t a, int s) { return static_cast<int32_t>(static_cast<uint32_t>(a) << (s & 31)); }
// Shift left for a non-negative count, arithmetic right for a negative one.
inline int32_t ShiftW32(int32_t x, int c) { return c >= 0 ? ShlW(x, c) : x >> ((-c) & 31); }

// Leading zeros of an unsigned word; 0 for 0.
inline int16_t NormU32(uint32_t a) { return a == 0 ? 0 : static_cast<int16_t>(__builtin_clz(a)); }
// Left shifts that keep a signed word normalised; 0 for 0.
inline int16_t NormW32(int32_t a) {
  if (a == 0) return 0;
  // Inverting a negative value turns its leading ones into leading zeros, so both signs share one
  // count. For -1 nothing is left to count and the result is 31.
  const uint32_t v = a < 0 ? ~static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  // One less than the leading zeros, because the sign bit must stay free: 1 has 31 leading zeros
  // and can be shifted by 30.
  return v == 0 ? 31 : static_cast<int16_t>(__builtin_clz(v) - 1);
}
inline int16_t AddSatW16(int16_t a, int16_t b) {
  const int32_t s = a + b;
  return static_cast<int16_t>(std::clamp<int32_t>(s, -32768, 32767));
}
// The 32 most significant bits of A(19) x B(26) >> 13.
inline int32_t Mul32(int32_t a, int32_t b) { return AddW(MulW(b >> 13, a), MulW(0x1FFF & b, a) >> 13); }
// C plus the 32 most significant bits of A x B.
inline int32_t ScaleDiff32(int32_t a, int32_t b, int32_t c) {
  // B is split into a signed high half and an unsigned low half, which avoids a 64-bit product.
  // With B equal to C this is a proportional decay: A = -1000 removes 1000/65536, about 1.5
  // percent.
  return AddW(AddW(c, MulW(b >> 16, a)), MulW(0xFFFF & b, a) >> 16);
}

// Means are in Q10. The variance fields hold mean squares in Q8, from which VadProcess subtracts
// the squared mean.
void VadInit(legacy_agc_vad* vad) {
  vad->hp_state = 0;
  vad->log_ratio = 0;
  vad->mean_long_term = 15 << 10;
  vad->variance_long_term = 500 << 8;
  vad->std_long_term = 0;
  vad->mean_short_term = 15 << 10;
  vad->variance_short_term = 500 << 8;
  vad->std_short_term = 0;
  // VadProcess increments the counter before using it, so the first block enters the long-term
  // statistics with weight 1/5 and later ones with less, down to 1/251.
  vad->counter = 3;
  std::memset(vad->down_state, 0, sizeof(vad->down_state));
}

// Speech detector: level statistics of 10 ms at 4 kHz after a high-pass filter;
// returns the log likelihood ratio of speech (Q10, limited to +-2048).
int16_t VadProcess(legacy_agc_vad* vad, const int16_t* in, size_t samples) {
  int32_t energy = 0;
  int16_t hp = vad->hp_state;
  int16_t half[8];
  int16_t quarter[4];
  for (int sub = 0; sub < 10; ++sub) {
    // 160 samples are first averaged in pairs down to 8 kHz, then both paths halve the rate again,
    // giving 4 samples per millisecond. The filter state carries over between blocks.
    if (samples == 160) {
      for (int k = 0; k < 8; ++k) half[k] = static_cast<int16_t>((in[2 * k] + in[2 * k + 1]) >> 1);
      in += 16;
      WebRtcSpl_DownsampleBy2(half, 8, quarter, vad->down_state);
    } else {
      WebRtcSpl_DownsampleBy2(in, 8, quarter, vad->down_state);
      in += 8;
    }
    for (int k = 0; k < 4; ++k) {
      const int32_t out = quarter[k] + hp;
      // High-pass with feedback 600/1024: out = in - previous in + 0.586 x previous out, so a
      // constant input decays to zero.
      hp = static_cast<int16_t>(((600 * out) >> 10) - quarter[k]);
      // Dividing each square by 64 leaves room for the sum: forty squares of magnitude 2^30 add up
      // to 40 x 2^24, which fits in 32 bits.
      energy = AddW(energy, MulW(out, out) >> 6);
    }
  }
  vad->hp_state = hp;

  const uint32_t e = static_cast<uint32_t>(energy);
  // Counts the leading zeros of the energy by halving the search range; an energy of 0 ends at 31.
  int16_t zeros = (e & 0xFFFF0000u) ? 0 : 16;
  if (!(0xFF000000u & (e << zeros))) zeros += 8;
  if (!(0xF0000000u & (e << zeros))) zeros += 4;
  if (!(0xC0000000u & (e << zeros))) zeros += 2;
  if (!(0x80000000u & (e << zeros))) zeros += 1;
  // One doubling of the energy is 2048. An energy of 2^16 has 15 leading zeros and gives 0; zero
  // energy gives -16 x 2048 = -32768, which just fits.
  const int16_t db = static_cast<int16_t>((15 - zeros) * 2048);  // Q10

  if (vad->counter < kAvgDecayTime) vad->counter++;

  vad->mean_short_term = static_cast<int16_t>((vad->mean_short_term * 15 + db) >> 4);
  // Q10 squared is Q20, and the shift by 12 stores it as Q8.
  vad->variance_short_term = AddW((db * db) >> 12, MulW(vad->variance_short_term, 15)) / 16;
  // Mean square back in Q20 minus the squared mean is the variance, whose square root is a
  // deviation in Q10.
  int32_t t = SubW(ShlW(vad->variance_short_term, 12), vad->mean_short_term * vad->mean_short_term);
  vad->std_short_term = static_cast<int16_t>(WebRtcSpl_Sqrt(t));

  // The old mean is weighted by the counter and the new level by one, so the divisor is the
  // counter plus one.
  const int16_t next = AddSatW16(vad->counter, 1);
  vad->mean_long_term = WebRtcSpl_DivW32W16ResW16(vad->mean_long_term * vad->counter + db, next);
  vad->variance_long_term =
      WebRtcSpl_DivW32W16(AddW((db * db) >> 12, MulW(vad->variance_long_term, vad->counter)), next);
  t = SubW(ShlW(vad->variance_long_term, 12), vad->mean_long_term * vad->mean_long_term);
  vad->std_long_term = static_cast<int16_t>(WebRtcSpl_Sqrt(t));

  // The distance from the long-term mean, in long-term deviations, moves the ratio: new = 13/16 of
  // the old + 3/16 of that distance. With an old ratio of 1024 and a level one deviation above the
  // mean, (12288 + 53248) >> 6 is again 1024.
  t = (3 << 12) * static_cast<int16_t>(db - vad->mean_long_term);
  t = WebRtcSpl_DivW32W16(t, vad->std_long_term);
  const int32_t decayed = vad->log_ratio * static_cast<int32_t>(13 << 12);
  t = AddW(t, decayed >> 10);
  vad->log_ratio = static_cast<int16_t>(t >> 6);
  if (vad->log_ratio > 2048) vad->log_ratio = 2048;
  if (vad->log_ratio < -2048) vad->log_ratio = -2048;
  return vad->log_ratio;
}

// Resets both speech detectors along with the envelopes, so the far-end statistics also have to be
// gathered anew after an init.
void DigitalInit(legacy_agc_digital* d, int16_t mode) {
  // Fixed digital starts at the minimum to find its gain quickly; the adaptive
  // modes start at 0 dB.
  d->capacitor_slow = mode == LEGACY_AGC_MODE_FIXED_DIGITAL ? 0 : 134217728;
  d->capacitor_fast = 0;
  // 1.0 in Q16, the gain from which the first block is interpolated.
  d->gain = 65536;
  d->gate_previous = 0;
  d->mode = mode;
  VadInit(&d->vad_nearend);
  VadInit(&d->vad_farend);
}

// Computes one gain per millisecond from band 0 and applies it to every band. The steps are
// envelope tracking, table lookup, noise gate, limiter and interpolation; their order matters,
// since the limiter must see the gains the gate has changed. Returns -1 for an unknown rate,
// before any output is written.
int DigitalProcess(legacy_agc_digital* d, const int16_t* const* in, size_t num_bands, int16_t* const* out,
                   uint32_t rate, int16_t low_level_signal) {
  // l is the number of samples in one millisecond and l2 its base-2 logarithm, which scales the
  // interpolation step.
  size_t l;
  int16_t l2;
  if (rate == 8000) {
    l = 8;
    l2 = 3;
  } else if (rate == 16000 || rate == 32000 || rate == 48000) {
    l = 16;
    l2 = 4;
  } else {
    return -1;
  }
  for (size_t b = 0; b < num_bands; ++b) {
    // Input and output may be the same buffers. From here on only the output is read and modified.
    if (in[b] != out[b]) std::memcpy(out[b], in[b], 10 * l * sizeof(int16_t));
  }

  int16_t log_ratio = VadProcess(&d->vad_nearend, out[0], l * 10);
  // The far-end counter starts at 3, so its detector counts from the eighth far-end block on.
  // Active far-end speech then lowers the near-end ratio: near 1024 and far 2048 give (3072 -
  // 2048) >> 2 = 256.
  if (d->vad_farend.counter > 10) {
    log_ratio = static_cast<int16_t>((3 * log_ratio - d->vad_farend.log_ratio) >> 2);
  }

  // Decay of the slow envelope: full above a log ratio of 1.0 (Q10), none below 0.
  int16_t decay;
  if (log_ratio > 1024) {
    decay = -65;
  } else if (log_ratio < 0) {
    decay = 0;
  } else {
    // Linear in between, in units of 1/65536 per millisecond: a ratio of 512 gives -33, about half
    // of the full decay.
    decay = static_cast<int16_t>(((0 - log_ratio) * 65) >> 10);
  }
  if (d->mode != LEGACY_AGC_MODE_FIXED_DIGITAL) {
    // No decay through long silences (low level deviation) or low-level signals.
    if (d->vad_nearend.std_long_term < 4000) {
      decay = 0;
    } else if (d->vad_nearend.std_long_term < 8096) {
      // Fades the decay in over 4096 steps of deviation, so it reaches its full value without a
      // jump at 8096: a deviation of 6048 lets half of it through.
      decay = static_cast<int16_t>(((d->vad_nearend.std_long_term - 4000) * decay) >> 12);
    }
    if (low_level_signal != 0) decay = 0;
  }

  // Squared peak of each millisecond in band 0. The capacitors and the gain table's index work on
  // the same squared scale.
  int32_t env[10];
  for (int k = 0; k < 10; ++k) {
    int32_t peak = 0;
    for (size_t n = 0; n < l; ++n) {
      const int32_t e = out[0][k * l + n] * out[0][k * l + n];
      if (e > peak) peak = e;
    }
    env[k] = peak;
  }

  int32_t gains[11];
  // Eleven gains mark the edges of ten milliseconds; the first is where the previous block ended,
  // so the gain is continuous across blocks.
  gains[0] = d->gain;
  int16_t zeros = 0;
  int16_t frac = 0;
  for (int k = 0; k < 10; ++k) {
    // The fast envelope jumps to a new peak at once and falls by about 1.5 percent per
    // millisecond.
    d->capacitor_fast = ScaleDiff32(-1000, d->capacitor_fast, d->capacitor_fast);
    if (env[k] > d->capacitor_fast) d->capacitor_fast = env[k];
    if (env[k] > d->capacitor_slow) {
      // The slow envelope closes 500/65536 of the gap per millisecond when rising; when falling,
      // it uses the decay chosen from the speech decision.
      d->capacitor_slow = ScaleDiff32(500, SubW(env[k], d->capacitor_slow), d->capacitor_slow);
    } else {
      d->capacitor_slow = ScaleDiff32(decay, d->capacitor_slow, d->capacitor_slow);
    }
    const int32_t level = std::max(d->capacitor_fast, d->capacitor_slow);
    // Piecewise-linear lookup on the level's leading zeros.
    zeros = NormU32(static_cast<uint32_t>(level));
    // NormU32 gives 0 for a zero level, which would make the index zeros - 1 below negative. 31
    // selects the entry for the quietest level instead.
    if (level == 0) zeros = 31;
    // Removing the leading one leaves the position within the octave. A level of 3 x 2^28 has 2
    // leading zeros and a fraction of 2048 in Q12, so the gain lies halfway between entries 2 and
    // 1.
    const int32_t mantissa = ShlW(level, zeros) & 0x7FFFFFFF;
    frac = static_cast<int16_t>(mantissa >> 19);  // Q12
    const int32_t step = MulW(SubW(d->gain_table[zeros - 1], d->gain_table[zeros]), frac);
    gains[k + 1] = AddW(d->gain_table[zeros], step >> 12);
  }

  // Gate: lower the gain while the signal looks like stationary noise.
  zeros = static_cast<int16_t>((zeros << 9) - (frac >> 3));
  int16_t zeros_fast = NormU32(static_cast<uint32_t>(d->capacitor_fast));
  if (d->capacitor_fast == 0) zeros_fast = 31;
  const int32_t fast_mantissa = ShlW(d->capacitor_fast, zeros_fast) & 0x7FFFFFFF;
  zeros_fast = static_cast<int16_t>(zeros_fast << 9);
  zeros_fast = static_cast<int16_t>(zeros_fast - static_cast<int16_t>(fast_mantissa >> 22));
  // The gate grows when the fast envelope lies far below the tracked level and shrinks when the
  // level varies strongly over a short time, as speech does.
  int16_t gate = static_cast<int16_t>(1000 + zeros_fast - zeros - d->vad_nearend.std_short_term);
  if (gate < 0) {
    // A negative value opens the gate at once and clears its memory, while positive values are
    // smoothed with a weight of 1/8.
    d->gate_previous = 0;
  } else {
    gate = static_cast<int16_t>((gate + d->gate_previous * 7) >> 3);
    d->gate_previous = gate;
  }
  if (gate > 0) {
    // Scales the gain's excess over the table's first entry by (178 + adjustment) / 256: a gate of
    // 1 gives 178 + 78 = 256, no change, and from 2500 on 178/256 remains.
    const int16_t gain_adj = gate < 2500 ? static_cast<int16_t>((2500 - gate) >> 5) : 0;
    for (int k = 0; k < 10; ++k) {
      const int32_t above = SubW(gains[k + 1], d->gain_table[0]);
      int32_t t;
      // A large excess is shifted before the multiplication, since the full product would not fit
      // in 32 bits.
      if (above > 8388608) {
        t = MulW(above >> 8, 178 + gain_adj);
      } else {
        t = MulW(above, 178 + gain_adj) >> 8;
      }
      gains[k + 1] = AddW(d->gain_table[0], t);
    }
  }

  // Limiter: step each gain down by 253/256 until the envelope no longer overloads.
  for (int k = 0; k < 10; ++k) {
    int16_t shift = 10;
    // Larger gains are shifted so that 15 bits remain, which keeps the square below in 32 bits.
    if (gains[k + 1] > 47453132) shift = static_cast<int16_t>(16 - NormW32(gains[k + 1]));
    int32_t g = (gains[k + 1] >> shift) + 1;
    g = MulW(g, g);
    // Compares envelope x gain squared with full scale; the limit moves two bits for each bit of
    // shift because the gain is squared. With shift 10 and unity gain, g is 65 x 65 = 4225, and a
    // peak of 2^30 gives 135200 against a limit of 131068, so the gain is lowered.
    while (Mul32((env[k] >> 12) + 1, g) > ShiftW32(32767, 2 * (1 - shift + 10))) {
      // Above this value a multiplication by 253 would overflow, so the division comes first.
      if (gains[k + 1] > 8388607) {
        gains[k + 1] = (gains[k + 1] / 256) * 253;
      } else {
        gains[k + 1] = (gains[k + 1] * 253) / 256;
      }
      g = (gains[k + 1] >> shift) + 1;
      g = MulW(g, g);
    }
  }
  // Gain reductions take effect one millisecond earlier than increases.
  for (int k = 1; k < 10; ++k) {
    if (gains[k] > gains[k + 1]) gains[k] = gains[k + 1];
  }
  // Saved after limiting, so the next block starts from the gain really applied.
  d->gain = gains[10];

  // Apply, interpolating across each millisecond; the first one saturates.
  int32_t delta = MulW(SubW(gains[1], gains[0]), 1 << (4 - l2));
  int32_t g32 = MulW(gains[0], 16);
  for (size_t n = 0; n < l; ++n) {
    for (size_t b = 0; b < num_bands; ++b) {
      // Forms the result at one eighth of its size to detect clipping without overflow. A sample
      // of 20000 at gain 2.0 gives 20000 x 16384 >> 16 = 5000, above 4095, and is set to 32767.
      const int32_t probe = MulW(out[b][n], AddW(g32, 127) >> 7) >> 16;
      if (probe > 4095) {
        out[b][n] = 32767;
      } else if (probe < -4096) {
        out[b][n] = -32768;
      } else {
        out[b][n] = static_cast<int16_t>(MulW(out[b][n], g32 >> 4) >> 16);
      }
    }
    g32 = AddW(g32, delta);
  }
  // No clipping test here: the limiter bounded the gain at the end of each millisecond by that
  // millisecond's peak, and the start was lowered to at most the same gain. Only gains[0] lies
  // outside that bound.
  for (int k = 1; k < 10; ++k) {
    delta = MulW(SubW(gains[k + 1], gains[k]), 1 << (4 - l2));
    g32 = MulW(gains[k], 16);
    for (size_t n = 0; n < l; ++n) {
      for (size_t b = 0; b < num_bands; ++b) {
        out[b][k * l + n] = static_cast<int16_t>(MulW(out[b][k * l + n], g32 >> 4) >> 16);
      }
      g32 = AddW(g32, delta);
    }
  }
  return 0;
}

// Derives the analog target and the energy limits. It needs mode and compression_gain_db already
// set, and its analog_target is an input of the gain table.
void UpdateThresholds(legacy_agc* agc) {
  const Tables& t = GetTables();
  // A compression gain of 9 dB gives (45 + 5) / 11 = 4 and thus an analog target of 8.
  int16_t target = static_cast<int16_t>(5 * agc->compression_gain_db + 5);
  target = WebRtcSpl_DivW32W16ResW16(target, 11);
  agc->analog_target = static_cast<int16_t>(kDigitalRefAtZeroGain + target);
  if (agc->analog_target < kDigitalRefAtZeroGain) agc->analog_target = kDigitalRefAtZeroGain;
  if (agc->mode == LEGACY_AGC_MODE_FIXED_DIGITAL) agc->analog_target = agc->compression_gain_db;
  agc->target_idx = kAnalogTargetIndex;
  const int idx = agc->target_idx;
  // Limits lie 1, 2 and 5 dB on either side of the target. Subtracting from the index raises the
  // energy, and any other target index must leave room for five entries both ways.
  agc->analog_target_level = kRingLength * t.target_level[idx];
  agc->start_upper_limit = kRingLength * t.target_level[idx - 1];
  agc->start_lower_limit = kRingLength * t.target_level[idx + 1];
  agc->upper_primary_limit = kRingLength * t.target_level[idx - 2];
  agc->lower_primary_limit = kRingLength * t.target_level[idx + 2];
  agc->upper_secondary_limit = kRingLength * t.target_level[idx - 5];
  agc->lower_secondary_limit = kRingLength * t.target_level[idx + 5];
  // The loop starts with the narrow 1 dB limits; ProcessAnalog widens them to the primary ones
  // once the level has settled.
  agc->upper_limit = agc->start_upper_limit;
  agc->lower_limit = agc->start_lower_limit;
}

// Picks one of eight segments for a volume in Q14, matching the eight entries of the slope and
// offset tables. 6000 lies between 5243 and 6554 and selects segment 4.
int16_t CurveIndex(int16_t volume) {
  if (volume > 5243) {
    if (volume > 7864) return volume > 12124 ? 7 : 6;
    return volume > 6554 ? 5 : 4;
  }
  if (volume > 2621) return volume > 3932 ? 3 : 2;
  return volume > 1311 ? 1 : 0;
}

// The volume normalised to the initial range, Q14.
int16_t NormalisedVolume(const legacy_agc* agc, int32_t level) {
  // An empty range counts as full volume, which also avoids a division by zero.
  int16_t norm = 16384;
  if (agc->max_init != agc->min_level) {
    // Uses the range fixed at init, not max_level, which moves while running. With levels 0 to
    // 318, level 127 becomes 6543.
    norm = static_cast<int16_t>(ShlW(level - agc->min_level, 14) / (agc->max_init - agc->min_level));
  }
  return norm;
}

// Writes the reason of a level change to the caller's buffer, truncated to fit. A later decision
// in the same block overwrites an earlier one; without a decision the buffer stays untouched.
__attribute__((format(printf, 3, 4))) void Decide(char* text, size_t size, const char* fmt, ...) {
  if (text == nullptr || size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, size, fmt, ap);
  va_end(ap);
}

// Reads the oldest queued measurements (slot 0) and recommends the next microphone level. The
// level first is reconciled with what the caller reports, then raised on prolonged silence, then
// moved when the long-term speech energy stays outside the limits. Returns -1, leaving the state
// alone, when the reported level is outside the range.
int ProcessAnalog(legacy_agc* agc, int32_t in_level, int32_t* out_level, int16_t log_ratio, int16_t echo,
                  char* text, size_t text_size, int16_t voice) {
  int32_t level = in_level << agc->scale;
  if (level > agc->max_analog || level < agc->min_level) return -1;

  if (agc->first_call == 0) {
    agc->first_call = 1;
    // About 12 percent of the range: for levels 0 to 318 the start is 19716 >> 9 = 38.
    const int32_t start = agc->min_level + (((agc->max_level - agc->min_level) * 62) >> 9);
    if (agc->mode == LEGACY_AGC_MODE_ADAPTIVE_ANALOG && level < start) {
      Decide(text, text_size, "micLvl:%u < initLevel:%d. raise vol to %u", static_cast<unsigned>(level), start,
             static_cast<unsigned>(start));
      level = start;
    }
    agc->mic_vol = level;
  }

  // Above the analog range the previous output carries the digital part.
  if (level == agc->max_analog && agc->mic_vol > agc->max_analog) level = agc->mic_vol;

  // The reported level differs from the last recommendation, either because somebody moved it or
  // because the device could not take the exact value.
  if (level != agc->mic_vol) {
    if (level < agc->min_output) {
      agc->mic_vol = agc->min_level + (((agc->max_level - agc->min_level) * 62) >> 9);
      Decide(text, text_size, "micLvl:%u < minLevel:%u by manual. raise vol to %u", static_cast<unsigned>(level),
             static_cast<unsigned>(agc->min_output), static_cast<unsigned>(agc->mic_vol));
      level = agc->mic_vol;
    }
    if (level != agc->mic_vol) {
      // A changed reading is adopted as the new level. An unchanged one means the device rounded
      // the recommendation away, so the internal value is kept and small steps can add up until
      // the device follows.
      if (in_level != agc->last_in_mic_level) {
        agc->mic_vol = level;
        Decide(text, text_size, "coarse quantization but level changed. inMicLevel:%d, lastInMicLevel:%d. micVol:%d",
               in_level, agc->last_in_mic_level, level);
      } else {
        Decide(text, text_size, "coarse quantization. inMicLevel:%d does not changed. inMicLevelTmp:%d, micVol:%d",
               in_level, level, agc->mic_vol);
        level = agc->mic_vol;
      }
    }
  }
  if (level > agc->max_level) agc->max_level = level;
  agc->last_in_mic_level = in_level;
  // Reference for the rest of the call: the minimum step sizes and the echo hold are measured
  // against it.
  const int32_t last_vol = agc->mic_vol;

  // Zero control: raise the level after 500 ms of (near) zero input.
  int32_t env_sum = 0;
  for (int i = 0; i < kSubframes; ++i) env_sum = AddW(env_sum, agc->envelope[0][i]);
  // The sum is over ten squared peaks: a constant peak of 7 gives 490 and counts as zero input, a
  // peak of 8 gives 640 and does not.
  if (env_sum >= 500) {
    agc->ms_zero = 0;
  } else {
    agc->ms_zero = static_cast<int16_t>(agc->ms_zero + 10);
    if (agc->ms_zero > 500) {
      agc->ms_zero = 0;
      const int32_t mid = (agc->max_analog + agc->min_level + 1) / 2;
      if (level < mid) {
        // Raises by about 20 percent in the lower two thirds below the middle and by 10 percent
        // above that. A level of 60 with a range of 0 to 255 becomes 71.
        int32_t raised = level < 2 * mid / 3 ? (1228 * level) >> 10 : (1126 * level) >> 10;
        // Capped at the level at which speech was last found too loud, so silence cannot push the
        // volume past it; the next line keeps the cap from lowering it.
        raised = std::min(raised, agc->zero_ctrl_max);
        raised = std::max(raised, level);
        agc->mic_vol = raised;
        Decide(text, text_size, "zero over than 500ms. raise vol. micVol:%d->%d, zeroCtrlMax:%d", level, raised,
               agc->zero_ctrl_max);
        level = raised;
      }
      agc->active_speech = 0;
      agc->max_short_term_energy = 0;
    }
  }

  // Speech threshold: higher after long inactivity of the near end.
  if (agc->vad_mic.std_long_term < 2500) {
    // The strict threshold applies at once but is left slowly, by 1/32 of the difference per
    // block: from 1500 toward 800 the first step gives 1478.
    agc->vad_threshold = 1500;
  } else {
    int16_t threshold = kNormalVadThreshold;
    // Below a deviation of 4500 the target rises linearly: 3500 gives 800 + 500 = 1300.
    if (agc->vad_mic.std_long_term < 4500) threshold = static_cast<int16_t>(threshold + (4500 - agc->vad_mic.std_long_term) / 2);
    agc->vad_threshold = static_cast<int16_t>((threshold + 31 * agc->vad_threshold) >> 5);
  }

  // Both the internal detector and the caller's voice flag must agree.
  const bool speech = log_ratio > agc->vad_threshold && voice != 0;
  // Echo hold: latched by echo, released by a speech frame without echo.
  const int32_t hold_before = agc->echo_hold;
  if (agc->echo_hold == 1 && echo == 0 && speech) {
    agc->echo_hold = 0;
  } else if (agc->echo_hold == 0 && echo == 1) {
    agc->echo_hold = 1;
  }
  // Time and peaks gathered under the other echo state must not trigger a step, so the counters
  // and the warm-up start over on each change.
  if (agc->echo_hold != hold_before) {
    agc->active_speech = 0;
    agc->max_short_term_energy = 0;
    agc->ms_too_low = 0;
    agc->ms_too_high = 0;
  }

  for (int i = 0; i < 5; ++i) {
    const int32_t e = agc->subframe_energy[0][i];
    // Running sum over the ring: the new energy replaces the oldest one, scaled by 1/8 as in the
    // target table.
    agc->frame_energy = AddW(agc->frame_energy, SubW(e, agc->energy_ring[agc->ring_pos]) >> 3);
    agc->energy_ring[agc->ring_pos] = e;
    if (++agc->ring_pos == kRingLength) agc->ring_pos = 0;
    agc->short_term_energy = AddW(agc->short_term_energy, SubW(e, agc->short_term_energy) >> kAlphaShortTerm);

    // Subframes without speech update the ring and the short-term energy but leave the long-term
    // energy and the timers as they are.
    if (!speech) continue;
    // Warm-up over the first 250 ms of speech, which records the highest short-term energy.
    if (agc->active_speech < 250) {
      agc->active_speech = static_cast<int16_t>(agc->active_speech + 2);
      if (agc->short_term_energy > agc->max_short_term_energy) agc->max_short_term_energy = agc->short_term_energy;
    } else if (agc->active_speech == 250) {
      // Moving on to 252 makes the seeding below happen once per warm-up.
      agc->active_speech = static_cast<int16_t>(agc->active_speech + 2);
      // Seeds the long-term energy, which would otherwise take seconds to converge, and converts
      // it to the ring's scale of ten blocks divided by 8.
      agc->long_term_energy = MulW(agc->max_short_term_energy >> 3, kRingLength);
    }
    agc->long_term_energy =
        AddW(agc->long_term_energy, SubW(agc->frame_energy, agc->long_term_energy) >> kAlphaLongTerm);
    const int64_t short10 = static_cast<int64_t>(agc->short_term_energy) * 10;

    // More than 5 dB too loud. A step needs enough time out of range and a short-term energy that
    // confirms it.
    if (agc->long_term_energy > agc->upper_secondary_limit) {
      agc->ms_too_high = static_cast<int16_t>(agc->ms_too_high + 2);
      agc->ms_too_low = 0;
      agc->ms_in_range = 0;
      if (agc->ms_too_high > agc->outer_change_ms && short10 > agc->upper_secondary_limit) {
        agc->ms_too_high = 0;
        // Remembered as the ceiling for raises during silence.
        agc->zero_ctrl_max = agc->mic_vol;
        // Scales the average by 53/64 in advance of the lower volume, so the old loudness does not
        // trigger the next step as well.
        agc->long_term_energy = (agc->long_term_energy >> 6) * 53;
        // Draws the maximum 1/16 of the way toward the level that was too loud, but not below the
        // analog range: level 200 and maximum 318 give 310.
        agc->max_level = std::max((agc->mic_vol + 15 * agc->max_level) / 16, agc->max_analog);
        const uint32_t scaled = 31130u * static_cast<uint32_t>(level - agc->min_level);
        // 31130/32768 is 0.95, so level 200 becomes 190.
        agc->mic_vol = static_cast<int32_t>(scaled >> 15) + agc->min_level;
        // Forces a step of at least one, which rounding could otherwise swallow at low levels.
        if (agc->mic_vol > last_vol - 1) agc->mic_vol = last_vol - 1;
        agc->active_speech = 0;
        agc->max_short_term_energy = 0;
        Decide(text, text_size, "frame energy > 2ndUpperLim");
        level = agc->mic_vol;
      }
    } else if (agc->long_term_energy > agc->upper_limit) {
      agc->ms_too_high = static_cast<int16_t>(agc->ms_too_high + 2);
      agc->ms_too_low = 0;
      agc->ms_in_range = 0;
      if (agc->ms_too_high > agc->inner_change_ms && short10 > agc->upper_limit) {
        agc->ms_too_high = 0;
        agc->zero_ctrl_max = agc->mic_vol;
        // Kept because the next line changes the value that the step size depends on.
        const int32_t before = agc->long_term_energy;
        agc->long_term_energy = (agc->long_term_energy / 64) * 53;
        agc->max_level = std::max((agc->mic_vol + 15 * agc->max_level) / 16, agc->max_analog);
        // The step grows with the distance above the upper limit, relative to
        // the gap up to the secondary limit.
        const uint32_t scaled = 31621u * static_cast<uint32_t>(level - agc->min_level);
        // The full step is 3.5 percent: level 200 gives 192, a reach of 8. Halfway between the two
        // limits the level then falls by 4.
        const int32_t reach = level - (static_cast<int32_t>(scaled >> 15) + agc->min_level);
        const float step = static_cast<float>(reach) * static_cast<float>(before - agc->upper_limit) /
                           static_cast<float>(agc->upper_secondary_limit - agc->upper_limit);
        agc->mic_vol = agc->mic_vol - static_cast<int32_t>(step);
        if (agc->mic_vol > last_vol - 1) agc->mic_vol = last_vol - 1;
        Decide(text, text_size, "frame energy > UpperLim");
        level = agc->mic_vol;
      }
    } else if (agc->long_term_energy < agc->lower_secondary_limit) {
      agc->ms_too_high = 0;
      agc->ms_in_range = 0;
      agc->ms_too_low = static_cast<int16_t>(agc->ms_too_low + 2);
      // Mirror image of the loud case, except that the step comes from the volume curve and the
      // maximum level is left alone.
      if (agc->ms_too_low > agc->outer_change_ms && short10 < agc->lower_secondary_limit) {
        agc->ms_too_low = 0;
        const int16_t norm = NormalisedVolume(agc, level);
        const int16_t index = CurveIndex(norm);
        const int16_t weight = static_cast<int16_t>(kOffset1[index] - static_cast<int16_t>((kSlope1[index] * norm) >> 13));
        agc->long_term_energy = (agc->long_term_energy / 64) * 67;
        const uint32_t scaled = static_cast<uint32_t>(weight) * static_cast<uint32_t>(level - agc->min_level);
        // Level 127 in a range of 0 to 318 has the factor 17718 / 16384 = 1.08 and rises to 137.
        agc->mic_vol = static_cast<int32_t>(scaled >> 14) + agc->min_level;
        if (agc->mic_vol < last_vol + 2) agc->mic_vol = last_vol + 2;
        Decide(text, text_size, "frame energy < 2ndLowerLim");
        level = agc->mic_vol;
      }
    } else if (agc->long_term_energy < agc->lower_limit) {
      agc->ms_too_high = 0;
      agc->ms_in_range = 0;
      agc->ms_too_low = static_cast<int16_t>(agc->ms_too_low + 2);
      if (agc->ms_too_low > agc->inner_change_ms && short10 < agc->lower_limit) {
        agc->ms_too_low = 0;
        const int16_t norm = NormalisedVolume(agc, level);
        const int16_t index = CurveIndex(norm);
        const int16_t weight = static_cast<int16_t>(kOffset2[index] - static_cast<int16_t>((kSlope2[index] * norm) >> 13));
        const int32_t before = agc->long_term_energy;
        agc->long_term_energy = (agc->long_term_energy / 64) * 67;
        const uint32_t scaled = static_cast<uint32_t>(weight) * static_cast<uint32_t>(level - agc->min_level);
        // The second pair of tables is flatter: level 127 would rise to 133, and halfway between
        // the limits by 3 of those 6.
        const int32_t raised = static_cast<int32_t>(scaled >> 14) + agc->min_level;
        // The step grows with the distance below the lower limit, relative to
        // the gap down to the secondary limit.
        const float step = static_cast<float>(raised - level) * static_cast<float>(agc->lower_limit - before) /
                           static_cast<float>(agc->lower_limit - agc->lower_secondary_limit);
        agc->mic_vol = agc->mic_vol + static_cast<int32_t>(step);
        if (agc->mic_vol < last_vol + 1) agc->mic_vol = last_vol + 1;
        Decide(text, text_size, "frame energy < LowerLim");
        level = agc->mic_vol;
      }
    } else {
      // After 4 s of speech in range the loop becomes calmer, with longer waits and limits 2 dB
      // away. Leaving the range does not undo this; the limits return to 1 dB with the next
      // configuration and the waits with the next init.
      if (agc->ms_in_range > 4000) {
        agc->inner_change_ms = 1000;
        agc->outer_change_ms = 500;
        agc->upper_limit = agc->upper_primary_limit;
        agc->lower_limit = agc->lower_primary_limit;
      } else {
        agc->ms_in_range = static_cast<int16_t>(agc->ms_in_range + 2);
      }
      agc->ms_too_low = 0;
      agc->ms_too_high = 0;
      agc->mic_vol = level;
    }
  }

  // While echo holds the level, it may fall but never rise.
  if (agc->echo_hold == 1 && agc->mic_vol > last_vol) agc->mic_vol = last_vol;

  if (agc->mic_vol > agc->max_level) {
    agc->mic_vol = agc->max_level;
  } else if (agc->mic_vol < agc->min_output) {
    agc->mic_vol = agc->min_output;
  }
  *out_level = std::min(agc->mic_vol, agc->max_analog) >> agc->scale;
  return 0;
}

int AddFarendError(const legacy_agc* agc, size_t samples) {
  if (agc == nullptr) return -1;
  if (agc->rate == 8000) return samples == 80 ? 0 : -1;
  if (agc->rate == 16000 || agc->rate == 32000 || agc->rate == 48000) return samples == 160 ? 0 : -1;
  return -1;
}

}  // namespace

// Only updates the far-end statistics that DigitalProcess reads; the samples are not changed.
// Blocks must hold 10 ms at the rate given to init, at most 160 samples.
int legacy_agc_add_farend(legacy_agc_t* agc, const int16_t* samples, size_t count) {
  if (AddFarendError(agc, count) != 0 || samples == nullptr) return -1;
  VadProcess(&agc->digital.vad_farend, samples, count);
  return 0;
}

// Must run before legacy_agc_process for the same block, because the analog loop reads what is
// measured here. It changes the samples in place when the level lies above the analog range.
int legacy_agc_add_mic(legacy_agc_t* agc, int16_t* const* bands, size_t num_bands, size_t samples) {
  if (agc == nullptr || bands == nullptr) return -1;
  const Tables& t = GetTables();
  size_t l;
  if (agc->rate == 8000) {
    l = 8;
    if (samples != 80) return -1;
  } else {
    l = 16;
    if (samples != 160) return -1;
  }

  // Above the analog range, step through the gain table toward the level's gain.
  if (agc->mic_vol > agc->max_analog) {
    const int16_t above = static_cast<int16_t>(agc->mic_vol - agc->max_analog);
    const int16_t range = static_cast<int16_t>(agc->max_level - agc->max_analog);
    if (range <= 0) return -1;  // cannot happen: the level never exceeds the maximum level
    // Maps the part above the analog range to the 32 gain entries: level 280 with an analog
    // maximum of 255 and a maximum of 318 gives 31 x 25 / 63 = 12.
    const uint16_t target = static_cast<uint16_t>(((kAnalogGainTableLength - 1) * above) / range);
    if (agc->gain_table_idx < target) {
      // One entry per block, about 0.3 dB, so the gain glides toward its target.
      agc->gain_table_idx++;
    } else if (agc->gain_table_idx > target) {
      agc->gain_table_idx--;
    }
    const uint16_t gain = t.analog_gain[agc->gain_table_idx];
    for (size_t i = 0; i < samples; ++i) {
      for (size_t b = 0; b < num_bands; ++b) {
        const int32_t s = (bands[b][i] * gain) >> 12;
        bands[b][i] = static_cast<int16_t>(std::clamp<int32_t>(s, -32768, 32767));
      }
    }
  } else {
    agc->gain_table_idx = 0;
  }

  // The first queued block goes to slot 0 and a second to slot 1. A third before the next process
  // call overwrites slot 1.
  int32_t* env = agc->envelope[agc->in_queue > 0 ? 1 : 0];
  for (int i = 0; i < kSubframes; ++i) {
    int32_t peak = 0;
    for (size_t n = 0; n < l; ++n) {
      const int32_t e = bands[0][i * l + n] * bands[0][i * l + n];
      if (e > peak) peak = e;
    }
    env[i] = peak;
  }

  int32_t* energy = agc->subframe_energy[agc->in_queue > 0 ? 1 : 0];
  int16_t block[16];
  for (int i = 0; i < kSubframes / 2; ++i) {
    if (agc->rate == 16000) {
      WebRtcSpl_DownsampleBy2(&bands[0][i * 32], 32, block, agc->filter_state);
    } else {
      std::memcpy(block, &bands[0][i * 16], sizeof(block));
    }
    // The shift by 4 divides by the 16 samples, so even a full-scale block fits in 32 bits.
    energy[i] = WebRtcSpl_DotProductWithScale(block, block, 16, 4);
  }
  agc->in_queue = agc->in_queue == 0 ? 1 : 2;

  // Runs on the samples after the gain above, as the energies do.
  VadProcess(&agc->vad_mic, bands[0], samples);
  return 0;
}

// Fills 32 gains in Q16, indexed by the leading zeros of the squared level, so neighbouring
// entries lie 3 dB apart and entry 1 stands for full scale. Each gain is worked out as a
// logarithm, from a smooth compressor curve or the limiter line, and then converted with a power
// of two.
int32_t legacy_agc_calculate_gain_table(int32_t* gain_table, int16_t compression_gain_db, int16_t target_level_dbfs,
                                        uint8_t limiter_enable, int16_t analog_target) {
  if (gain_table == nullptr) return -1;
  const Tables& t = GetTables();
  constexpr uint16_t kLog10 = 54426;    // log2(10), Q14
  constexpr uint16_t kLog10_2 = 49321;  // 10 log10(2), Q14
  constexpr uint16_t kLogE_1 = 23637;   // log2(e), Q14
  constexpr int16_t kCompRatio = 3;
  constexpr int16_t kConstLinApprox = 22817;  // fractional part of 2^x, piecewise linear, Q14
  // The soft limiter starts at the analog target (no offset).
  constexpr int16_t limiter_offset = 0;

  // Maximum digital gain and the level of zero gain.
  int32_t t32 = (compression_gain_db - analog_target) * (kCompRatio - 1);
  int16_t t16 = static_cast<int16_t>(analog_target - target_level_dbfs);
  // With the default gain 9, target 3 and analog target 8, the base is 5 and the compressor adds
  // (2 + 1) / 3 = 1, so quiet input gets at most 6 dB.
  t16 = static_cast<int16_t>(t16 + WebRtcSpl_DivW32W16ResW16(t32 + (kCompRatio >> 1), kCompRatio));
  const int16_t max_gain = std::max<int16_t>(t16, static_cast<int16_t>(analog_target - target_level_dbfs));

  // Difference between the maximum gain and the gain at 0 dBov.
  t32 = compression_gain_db * (kCompRatio - 1);
  const int16_t diff_gain = WebRtcSpl_DivW32W16ResW16(t32 + (kCompRatio >> 1), kCompRatio);
  // diff_gain indexes the generator table below, so values outside its 128 entries are refused.
  if (diff_gain < 0 || diff_gain >= 128) return -1;

  const int16_t limiter_lvl_x = static_cast<int16_t>(analog_target - limiter_offset);
  // Number of loud entries given to the limiter: an analog target of 8 dB gives 2 + 2 = 4, entries
  // 0 to 3.
  const int16_t limiter_idx =
      static_cast<int16_t>(2 + WebRtcSpl_DivW32W16ResW16(ShlW(limiter_lvl_x, 13), kLog10_2 / 2));
  const int16_t limiter_level_q0 = WebRtcSpl_DivW32W16ResW16(limiter_offset + (kCompRatio >> 1), kCompRatio);
  const int32_t limiter_level = target_level_dbfs + limiter_level_q0;

  const uint16_t const_max_gain = t.generator[diff_gain];  // Q8
  const int32_t den = 20 * const_max_gain;                  // Q8

  for (int16_t i = 0; i < 32; ++i) {
    // Scaled input level of the compressor.
    const int16_t q0 = static_cast<int16_t>((kCompRatio - 1) * (i - 1));
    int32_t in_level = WebRtcSpl_DivW32W16(q0 * static_cast<int32_t>(kLog10_2) + 1, kCompRatio);  // Q14
    in_level = SubW(ShlW(diff_gain, 14), in_level);
    const uint32_t abs_in = static_cast<uint32_t>(in_level < 0 ? -static_cast<int64_t>(in_level) : in_level);

    // log2(1 + 2^x) by table interpolation.
    uint16_t int_part = static_cast<uint16_t>(abs_in >> 14);
    uint16_t frac_part = static_cast<uint16_t>(abs_in & 0x3FFF);
    const uint16_t slope = static_cast<uint16_t>(t.generator[int_part + 1] - t.generator[int_part]);
    uint32_t u1 = static_cast<uint32_t>(slope) * frac_part;
    u1 += static_cast<uint32_t>(t.generator[int_part]) << 14;
    uint32_t log_approx = u1 >> 8;  // Q14
    // The table covers only non-negative arguments, so negative ones use the identity for 1 +
    // e^-x: the value at x less x times log2(e).
    if (in_level < 0) {
      // log2(1 + 2^-x) = log2(1 + 2^x) - x
      const int zeros = NormU32(abs_in);
      int zeros_scale = 0;
      uint32_t u2;
      if (zeros < 15) {
        // Drops low bits so that the product with the 15-bit constant fits in 32 bits. The shift
        // still owed to reach Q22 is applied afterwards, to u2, or to u1 when u2 has already lost
        // more than 6 bits.
        u2 = abs_in >> (15 - zeros);
        u2 = u2 * kLogE_1;
        if (zeros < 9) {
          zeros_scale = 9 - zeros;
          u1 >>= zeros_scale;
        } else {
          u2 >>= zeros - 9;
        }
      } else {
        u2 = (abs_in * kLogE_1) >> 6;
      }
      log_approx = 0;
      // Table rounding can make the difference negative; it then counts as 0 instead of wrapping
      // as unsigned.
      if (u2 < u1) log_approx = (u1 - u2) >> (8 - zeros_scale);
    }
    // Gain in dB times the curve's value at diff_gain; dividing by den, which holds that value
    // times 20, leaves dB / 20, the base-10 exponent of the gain.
    int32_t num = MulW(max_gain * const_max_gain, 1 << 6);  // Q14
    num = SubW(num, MulW(static_cast<int32_t>(log_approx), diff_gain));

    // Ratio, with the numerator shifted as far as it goes.
    int zeros;
    if (num > (den >> 8)) {
      zeros = NormW32(num);
    } else {
      zeros = NormW32(den) + 8;
    }
    num = ShlW(num, zeros);
    const int32_t den_shifted = ShiftW32(den, zeros - 8);
    if (num < 0) {
      // Adding or subtracting half the divisor rounds to nearest for both signs, because integer
      // division truncates toward zero.
      num = SubW(num, den_shifted / 2);
    } else {
      num = AddW(num, den_shifted / 2);
    }
    int32_t y32 = num / den_shifted;  // Q14
    if (limiter_enable && i < limiter_idx) {
      // The limiter gain cancels the difference between input and target, so the output stays at
      // the target: with target 3, entry 1 at full scale gets -3 dB.
      int32_t lim = (i - 1) * static_cast<int32_t>(kLog10_2);
      lim = SubW(lim, ShlW(limiter_level, 14));
      y32 = WebRtcSpl_DivW32W16(lim + 10, 20);
    }
    int32_t exp2;
    // Above 39000 the product with 54426 nears the 32-bit limit, so one bit is given up first.
    if (y32 > 39000) {
      exp2 = AddW(MulW(y32 >> 1, kLog10), 4096) >> 13;
    } else {
      exp2 = AddW(MulW(y32, kLog10), 8192) >> 14;
    }
    // Adding 16 to the exponent turns unity, 2^0, into 65536.
    exp2 = AddW(exp2, 16 << 14);  // Q14, so that the table ends in Q16

    if (exp2 > 0) {
      int_part = static_cast<uint16_t>(static_cast<int16_t>(exp2 >> 14));
      frac_part = static_cast<uint16_t>(exp2 & 0x3FFF);
      int32_t f;
      // The fraction of 2^x is approximated by two straight lines that meet at x = 0.5 with the
      // value 0.39; this branch is the upper half.
      if ((frac_part >> 13) != 0) {
        const int16_t a = static_cast<int16_t>((2 << 14) - kConstLinApprox);
        f = (1 << 14) - frac_part;
        f = (f * a) >> 13;
        f = (1 << 14) - f;
      } else {
        const int16_t a = static_cast<int16_t>(kConstLinApprox - (1 << 14));
        f = (frac_part * a) >> 13;
      }
      frac_part = static_cast<uint16_t>(f);
      gain_table[i] = AddW(ShlW(1, int_part), ShiftW32(frac_part, int_part - 14));
    } else {
      gain_table[i] = 0;
    }
  }
  return 0;
}

// The memory comes zeroed from calloc and so must be returned with free, not delete. The instance
// is unusable until legacy_agc_init has run.
extern "C" legacy_agc_t* legacy_agc_create(void) {
  auto* agc = static_cast<legacy_agc_t*>(std::calloc(1, sizeof(legacy_agc_t)));
  if (agc == nullptr) return nullptr;
  // The library's signal-processing routines pick their implementations here.
  WebRtcSpl_Init();
  agc->init_flag = 0;
  agc->last_error = 0;
  return agc;
}

int32_t legacy_agc_get_last_error(const legacy_agc_t* agc) { return agc == nullptr ? 0 : agc->last_error; }

// Resets the whole state and applies the default configuration, so a caller's own settings must be
// made again afterwards. The rate is only stored here; an unsupported one is refused by
// legacy_agc_process.
int legacy_agc_init(legacy_agc_t* agc, int32_t minimum_level, int32_t maximum_level, int16_t mode, uint32_t rate) {
  if (agc == nullptr) return -1;
  DigitalInit(&agc->digital, mode);
  agc->env_sum = 0;
  if (mode < LEGACY_AGC_MODE_UNCHANGED || mode > LEGACY_AGC_MODE_FIXED_DIGITAL) return -1;
  agc->mode = mode;
  agc->rate = rate;
  VadInit(&agc->vad_mic);

  agc->scale = 0;
  if (agc->mode == LEGACY_AGC_MODE_ADAPTIVE_DIGITAL) {
    minimum_level = 0;
    maximum_level = 255;
  }
  // Room above the analog range for the digital part.
  const int32_t max_add = (maximum_level - minimum_level) / 4;
  agc->min_level = minimum_level;
  agc->max_analog = maximum_level;
  agc->max_level = maximum_level + max_add;
  agc->max_init = agc->max_level;
  agc->zero_ctrl_max = agc->max_analog;
  agc->last_in_mic_level = 0;
  // 127 is unity gain on the virtual microphone's scale, which runs from 0 to 255.
  agc->mic_vol = agc->mode == LEGACY_AGC_MODE_ADAPTIVE_DIGITAL ? 127 : agc->max_analog;
  agc->mic_ref = agc->mic_vol;
  agc->mic_gain_idx = 127;
  // About 4 percent of the range, 12 for levels 0 to 318; the analog loop does not recommend less.
  agc->min_output = agc->min_level + (((agc->max_level - agc->min_level) * 10) >> 8);

  agc->ms_too_low = 0;
  agc->ms_too_high = 0;
  agc->ms_in_range = 0;
  agc->first_call = 0;
  agc->ms_zero = 0;
  agc->gain_table_idx = 0;
  agc->inner_change_ms = kInnerChangeMs;
  agc->outer_change_ms = kOuterChangeMs;
  agc->active_speech = 0;
  agc->max_short_term_energy = 0;
  agc->vad_threshold = kNormalVadThreshold;
  for (int i = 0; i < kRingLength; ++i) agc->energy_ring[i] = 1000;
  // Must equal the sum of the ring divided by 8, here 10 x 1000 / 8 = 1250, because the sum is
  // only ever updated by differences.
  agc->frame_energy = 125 * kRingLength;
  agc->ring_pos = 0;
  agc->short_term_energy = 16284;
  std::memset(agc->subframe_energy, 0, sizeof(agc->subframe_energy));
  std::memset(agc->envelope, 0, sizeof(agc->envelope));
  agc->in_queue = 0;
  std::memset(agc->filter_state, 0, sizeof(agc->filter_state));

  // Set before the configuration call below, which would otherwise refuse the instance.
  agc->init_flag = kInitCheck;
  agc->default_config.limiter_enable = 1;
  agc->default_config.target_level_dbfs = kDefaultTargetLevel;
  agc->default_config.compression_gain_db = kDefaultCompressionGain;
  if (legacy_agc_set_config(agc, agc->default_config) == -1) {
    agc->last_error = LEGACY_AGC_UNSPECIFIED_ERROR;
    return -1;
  }
  // Starts the average at the target, which only exists after the configuration, so the loop
  // begins in range.
  agc->long_term_energy = agc->analog_target_level;
  agc->low_level_signal = 0;
  agc->analog_hold = 0;
  agc->echo_hold = 0;

  // Only positive levels that are not too large.
  if (minimum_level >= maximum_level || (static_cast<uint32_t>(maximum_level) & 0xFC000000u)) return -1;
  return 0;
}

// Runs the digital stage on every block and the analog loop only where the mode allows it. The
// outputs are preset, so a skipped analog loop returns the incoming level. On -1 from the analog
// loop the samples have already been processed, but the measurement queue has not advanced.
int legacy_agc_process(legacy_agc_t* agc, const int16_t* const* in, size_t num_bands, size_t samples,
                       int16_t* const* out, int32_t in_level, int32_t* out_level, char* text, size_t text_size,
                       int16_t echo, uint8_t* saturation_warning, int16_t voice) {
  if (agc == nullptr || in == nullptr || out == nullptr || out_level == nullptr || saturation_warning == nullptr)
    return -1;
  if (agc->rate == 8000) {
    if (samples != 80) return -1;
  } else if (agc->rate == 16000 || agc->rate == 32000 || agc->rate == 48000) {
    if (samples != 160) return -1;
  } else {
    return -1;
  }
  *saturation_warning = 0;
  *out_level = in_level;

  if (DigitalProcess(&agc->digital, in, num_bands, out, agc->rate, agc->low_level_signal) == -1) return -1;
  // Skipped in fixed digital mode, while the caller holds the level, and for low-level signals in
  // adaptive digital mode.
  if (agc->mode < LEGACY_AGC_MODE_FIXED_DIGITAL && agc->analog_hold == 0 &&
      (agc->low_level_signal == 0 || agc->mode != LEGACY_AGC_MODE_ADAPTIVE_DIGITAL)) {
    if (ProcessAnalog(agc, in_level, out_level, agc->vad_mic.log_ratio, echo, text, text_size, voice) == -1) return -1;
  }

  // Moves the newer measurements forward so that the next call finds them in slot 0.
  if (agc->in_queue > 1) {
    std::memcpy(agc->envelope[0], agc->envelope[1], sizeof(agc->envelope[0]));
    std::memcpy(agc->subframe_energy[0], agc->subframe_energy[1], sizeof(agc->subframe_energy[0]));
  }
  if (agc->in_queue > 0) agc->in_queue--;
  return 0;
}

void legacy_agc_set_analog_hold(legacy_agc_t* agc, int16_t hold) {
  if (agc != nullptr) agc->analog_hold = hold;
}

// Parameters are checked before anything is stored, but a gain table that cannot be built returns
// -1 with the new settings already in place.
int legacy_agc_set_config(legacy_agc_t* agc, legacy_agc_config_t config) {
  if (agc == nullptr) return -1;
  if (agc->init_flag != kInitCheck) {
    agc->last_error = LEGACY_AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  if (config.limiter_enable > 1 || config.target_level_dbfs < 0 || config.target_level_dbfs > 31) {
    agc->last_error = LEGACY_AGC_BAD_PARAMETER_ERROR;
    return -1;
  }
  agc->limiter_enable = config.limiter_enable;
  agc->compression_gain_db = config.compression_gain_db;
  agc->target_level_dbfs = config.target_level_dbfs;
  // Fixed digital reads the gain relative to the target.
  if (agc->mode == LEGACY_AGC_MODE_FIXED_DIGITAL)
    agc->compression_gain_db = static_cast<int16_t>(agc->compression_gain_db + config.target_level_dbfs);
  // Has to precede the table, which takes analog_target from it.
  UpdateThresholds(agc);
  if (legacy_agc_calculate_gain_table(agc->digital.gain_table, agc->compression_gain_db, agc->target_level_dbfs,
                                      agc->limiter_enable, agc->analog_target) == -1)
    return -1;
  // Keeps the caller's values, without the shift made for fixed digital mode.
  agc->used_config = config;
  return 0;
}

// Imitates a microphone volume by scaling the samples with the current level, then passes them to
// legacy_agc_add_mic, so it replaces that call for the block. The caller should hand back the
// level it last received.
int legacy_agc_virtual_mic(legacy_agc_t* agc, int16_t* const* bands, size_t num_bands, size_t samples,
                           int32_t in_level, int32_t* out_level) {
  if (agc == nullptr || bands == nullptr || out_level == nullptr || samples == 0) return -1;
  const Tables& t = GetTables();

  // Decide first whether this is a low-level signal, which the digital stage
  // does not adapt to.
  uint32_t energy_limit = 5500;
  // 10 ms holds 160 samples instead of 80 at the other rates, so the limit doubles to 11000.
  if (agc->rate != 8000) energy_limit <<= 1;
  uint32_t energy = static_cast<uint32_t>(bands[0][0] * bands[0][0]);
  int16_t crossings = 0;
  for (size_t n = 1; n < samples; ++n) {
    // Stops adding once the limit is reached, which is all the decision needs and rules out
    // overflow.
    if (energy < energy_limit) energy += static_cast<uint32_t>(bands[0][n] * bands[0][n]);
    // The exclusive or of two samples is negative exactly when their signs differ.
    crossings = static_cast<int16_t>(crossings + ((bands[0][n] ^ bands[0][n - 1]) < 0));
  }
  // Very little energy or at most 5 sign changes count as low level, and so do 20 or more. Between
  // 6 and 15 the block is normal; from 16 to 19 the energy decides, so 18 changes with a sum above
  // the limit are normal.
  if (energy < 500 || crossings <= 5) {
    agc->low_level_signal = 1;
  } else if (crossings <= 15) {
    agc->low_level_signal = 0;
  } else if (energy <= energy_limit) {
    agc->low_level_signal = 1;
  } else if (crossings >= 20) {
    agc->low_level_signal = 1;
  } else {
    agc->low_level_signal = 0;
  }

  const int32_t level = in_level << agc->scale;
  // Only the analog part is applied here; a level above it is made up by the gain table in
  // legacy_agc_add_mic.
  int32_t gain_idx = std::min(agc->mic_vol, agc->max_analog);
  if (level != agc->mic_ref) {
    // The physical level changed: start over at the mid level.
    agc->mic_ref = level;
    agc->mic_vol = 127;
    *out_level = 127;
    agc->mic_gain_idx = 127;
    gain_idx = 127;
  }
  uint16_t gain = gain_idx > 127 ? t.virtual_gain[gain_idx - 128] : t.virtual_suppression[127 - gain_idx];
  for (size_t n = 0; n < samples; ++n) {
    int32_t v = (bands[0][n] * gain) >> 10;
    // A clipped sample steps the gain down one entry for the rest of the block.
    if (v > 32767) {
      v = 32767;
      gain_idx--;
      gain = gain_idx >= 127 ? t.virtual_gain[gain_idx - 127] : t.virtual_suppression[127 - gain_idx];
    }
    if (v < -32768) {
      v = -32768;
      gain_idx--;
      gain = gain_idx >= 127 ? t.virtual_gain[gain_idx - 127] : t.virtual_suppression[127 - gain_idx];
    }
    bands[0][n] = static_cast<int16_t>(v);
    // The other bands share the gain but only saturate; clipping there does not lower it.
    for (size_t b = 1; b < num_bands; ++b) {
      const int32_t w = (bands[b][n] * gain) >> 10;
      bands[b][n] = static_cast<int16_t>(std::clamp<int32_t>(w, -32768, 32767));
    }
  }
  agc->mic_gain_idx = gain_idx;
  *out_level = agc->mic_gain_idx >> agc->scale;
  // Measured after scaling, so the analog loop sees the effect of its own level.
  return legacy_agc_add_mic(agc, bands, num_bands, samples) != 0 ? -1 : 0;
}
