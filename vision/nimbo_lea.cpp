#include "nimbo_lea.h"

#include <bit>

namespace nimbo {

namespace {

// The key-schedule constants of the standard.
constexpr uint32_t kDelta[8] = {0xc3efe9dbu, 0x44626b02u, 0x79e27c8au, 0x78df30ecu,
                                0x715ea49eu, 0xc785da0au, 0xe04ef22au, 0xe5c40957u};

// Rotation of the six key-schedule words of one round.
constexpr int kKeyRotation[6] = {1, 3, 6, 11, 13, 17};

uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t rol(uint32_t v, int n) { return std::rotl(v, n & 31); }

void incrementCounter(uint8_t* counter) {
  for (int i = static_cast<int>(kLeaBlockSize) - 1; i >= 0; --i) {
    if (++counter[i] != 0) return;  // no carry into the byte before
  }
}

}  // namespace

void leaCtrCrypt(uint8_t* out, const uint8_t* in, size_t length, uint8_t* counter,
                 const LeaRoundKeys* roundKeys) {
  if (counter == nullptr || roundKeys == nullptr) return;
  if (length != 0 && (in == nullptr || out == nullptr)) return;
  uint8_t stream[kLeaBlockSize];
  size_t done = 0;
  for (; length - done >= kLeaBlockSize; done += kLeaBlockSize) {
    leaEncryptBlock(*roundKeys, counter, stream);
    for (size_t i = 0; i < kLeaBlockSize; ++i) out[done + i] = in[done + i] ^ stream[i];
    incrementCounter(counter);
  }
  if (done < length) {
    leaEncryptBlock(*roundKeys, counter, stream);
    for (size_t i = 0; done + i < length; ++i) out[done + i] = in[done + i] ^ stream[i];
  }
}

void leaEncryptBlock(const LeaRoundKeys& roundKeys, const uint8_t* in, uint8_t* out) {
  uint32_t x0 = loadLe32(in);
  uint32_t x1 = loadLe32(in + 4);
  uint32_t x2 = loadLe32(in + 8);
  uint32_t x3 = loadLe32(in + 12);
  const uint32_t* rk = roundKeys.words.data();
  for (int r = 0; r < roundKeys.rounds; ++r, rk += 6) {
    const uint32_t n0 = std::rotl((x0 ^ rk[0]) + (x1 ^ rk[1]), 9);
    const uint32_t n1 = std::rotr((x1 ^ rk[2]) + (x2 ^ rk[3]), 5);
    const uint32_t n2 = std::rotr((x2 ^ rk[4]) + (x3 ^ rk[5]), 3);
    x3 = x0;
    x0 = n0;
    x1 = n1;
    x2 = n2;
  }
  storeLe32(out, x0);
  storeLe32(out + 4, x1);
  storeLe32(out + 8, x2);
  storeLe32(out + 12, x3);
}

bool leaSetKey(const uint8_t* key, size_t length, LeaRoundKeys* out) {
  if (key == nullptr || out == nullptr) return false;
  if (length != 16 && length != 24 && length != 32) return false;
  const int keyWords = static_cast<int>(length / 4);
  uint32_t t[8] = {};
  for (int j = 0; j < keyWords; ++j) t[j] = loadLe32(key + 4 * j);

  LeaRoundKeys keys;
  keys.rounds = keyWords == 4 ? 24 : keyWords == 6 ? 28 : 32;
  for (int i = 0; i < keys.rounds; ++i) {
    uint32_t* rk = &keys.words[static_cast<size_t>(i) * 6];
    const uint32_t delta = kDelta[i % keyWords];
    if (keyWords == 4) {
      // A 128-bit key updates four words and repeats the second one.
      for (int j = 0; j < 4; ++j) t[j] = rol(t[j] + rol(delta, i + j), kKeyRotation[j]);
      rk[0] = t[0];
      rk[1] = t[1];
      rk[2] = t[2];
      rk[3] = t[1];
      rk[4] = t[3];
      rk[5] = t[1];
    } else {
      for (int j = 0; j < 6; ++j) {
        uint32_t& w = t[(6 * i + j) % keyWords];
        w = rol(w + rol(delta, i + j), kKeyRotation[j]);
        rk[j] = w;
      }
    }
  }
  *out = keys;
  return true;
}

}  // namespace nimbo
