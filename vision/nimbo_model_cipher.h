// Model files as they are delivered: a plain TensorFlow Lite flat buffer
// ("TFL3" at bytes 4-7), or a body enciphered with LEA-256 in counter mode,
// optionally behind the 11-byte header "NimboSeer" 0x01 0x00. The key and the
// initial counter are build settings (NIMBO_MODEL_KEY, NIMBO_MODEL_COUNTER)
// that every library and the packaging tool share; they are never logged.
// Deciphering cannot tell a wrong key: the model build that follows fails.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace nimbo {

inline constexpr size_t kModelHeaderSize = 11;
inline constexpr size_t kModelCipherChunk = 4096;

class ModelCipher {
 public:
  // The configured key and initial counter.
  ModelCipher();
  // Other values, for tools and tests.
  ModelCipher(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 16>& counter);

  // out receives the flat buffer: a copy of a plain one, else the deciphered
  // body (after the header when there is one). The input is not changed.
  // Throws std::invalid_argument("out is nullptr") for a null out.
  void decipher(std::span<const uint8_t> input, std::vector<uint8_t>* out) const;

  // The packaging direction: the enciphered body, behind the header when
  // withHeader. Throws std::invalid_argument("out is nullptr") for a null out.
  void encipher(std::span<const uint8_t> model, bool withHeader, std::vector<uint8_t>* out) const;

  // True when bytes 4-7 are "TFL3".
  static bool isPlainModel(std::span<const uint8_t> bytes);

 private:
  // Counter mode over the body in 4096-byte chunks sharing one counter.
  void crypt(const uint8_t* in, size_t length, uint8_t* out) const;

  std::array<uint8_t, 32> key_{};
  std::array<uint8_t, 16> counter_{};
};

}  // namespace nimbo
