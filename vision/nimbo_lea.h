// The LEA block cipher (128-bit block; 128-, 192- and 256-bit keys with 24,
// 28 and 32 rounds) and its counter mode with a 16-byte big-endian counter.
// Pure functions over caller memory; safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nimbo {

inline constexpr size_t kLeaBlockSize = 16;

// Six 32-bit round keys per round.
struct LeaRoundKeys {
  int rounds = 0;  // 0 until leaSetKey succeeded
  std::array<uint32_t, 32 * 6> words{};
};

// The key schedule. False (and *out untouched) for a null argument or a key
// length other than 16, 24 or 32 bytes.
bool leaSetKey(const uint8_t* key, size_t length, LeaRoundKeys* out);

// One block; in and out may be the same memory.
void leaEncryptBlock(const LeaRoundKeys& roundKeys, const uint8_t* in, uint8_t* out);

// Enciphers or deciphers length bytes. Each whole block XORs the cipher of the
// counter and then increments the counter as one 128-bit big-endian number
// (wrapping to zero); a trailing partial block uses the current counter without
// incrementing it. Does nothing with a null counter or round keys, or with a
// null input or output while length is not 0. in and out may be the same memory.
void leaCtrCrypt(uint8_t* out, const uint8_t* in, size_t length, uint8_t* counter,
                 const LeaRoundKeys* roundKeys);

}  // namespace nimbo
