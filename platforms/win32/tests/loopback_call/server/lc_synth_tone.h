// A steady sine as one-frame Opus packets (libopus, 48 kHz mono, 20 ms a
// packet), for the conference relay's synthetic talkers: the relay replays
// such packets in a loop, so they are made to loop without a seam.
#pragma once

#include <cstdint>
#include <vector>

namespace lcall {

inline constexpr int kSynthToneRate = 48000;
inline constexpr int kSynthToneFrameMs = 20;
inline constexpr int kSynthToneFrameSamples = kSynthToneRate * kSynthToneFrameMs / 1000;  // 960

// `ms` milliseconds of a sine at `hz` whose peak amplitude is
// 32768 * 10^(dbfs / 20) on the 16-bit scale (1.0 full scale for float), as
// ms / 20 one-frame Opus packets (TOC code 0, what the relay's mixer
// decodes).
//
// The packets are meant to be played round and round: they are encoded
// after one whole pass over the same loop, so the first packet carries on
// from what the last one leaves in the decoder rather than from the
// encoder's silent start. The loop is without a seam when it holds a whole
// number of periods (hz * ms / 1000 a whole number: any whole hz for a
// second); otherwise the sine's phase jumps where the loop starts again.
//
// Empty when hz is not within (0, 24000), dbfs is above 0 or not finite,
// ms is not a positive multiple of 20 (or longer than a minute), or
// libopus fails.
std::vector<std::vector<uint8_t>> SynthTonePackets(double hz, double dbfs, int ms);

}  // namespace lcall
