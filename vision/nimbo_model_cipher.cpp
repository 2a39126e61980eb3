#include "nimbo_model_cipher.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "nimbo_lea.h"
#include "nimbo_model_key.h"

namespace nimbo {

namespace {

constexpr uint8_t kHeader[kModelHeaderSize] = {'N', 'i', 'm', 'b', 'o', 'S', 'e', 'e', 'r',
                                               0x01, 0x00};

void putWord(uint8_t* bytes, size_t index, uint32_t word) {
  uint8_t* p = bytes + 4 * index;
  p[0] = static_cast<uint8_t>(word >> 24);
  p[1] = static_cast<uint8_t>(word >> 16);
  p[2] = static_cast<uint8_t>(word >> 8);
  p[3] = static_cast<uint8_t>(word);
}

bool hasHeader(std::span<const uint8_t> bytes) {
  return bytes.size() >= kModelHeaderSize && std::memcmp(bytes.data(), kHeader, kModelHeaderSize) == 0;
}

}  // namespace

ModelCipher::ModelCipher() {
  // Set word by word, so the values never stand as one block in the binary.
  putWord(key_.data(), 0, NIMBO_MODEL_KEY_WORD0);
  putWord(key_.data(), 1, NIMBO_MODEL_KEY_WORD1);
  putWord(key_.data(), 2, NIMBO_MODEL_KEY_WORD2);
  putWord(key_.data(), 3, NIMBO_MODEL_KEY_WORD3);
  putWord(key_.data(), 4, NIMBO_MODEL_KEY_WORD4);
  putWord(key_.data(), 5, NIMBO_MODEL_KEY_WORD5);
  putWord(key_.data(), 6, NIMBO_MODEL_KEY_WORD6);
  putWord(key_.data(), 7, NIMBO_MODEL_KEY_WORD7);
  putWord(counter_.data(), 0, NIMBO_MODEL_COUNTER_WORD0);
  putWord(counter_.data(), 1, NIMBO_MODEL_COUNTER_WORD1);
  putWord(counter_.data(), 2, NIMBO_MODEL_COUNTER_WORD2);
  putWord(counter_.data(), 3, NIMBO_MODEL_COUNTER_WORD3);
}

ModelCipher::ModelCipher(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 16>& counter)
    : key_(key), counter_(counter) {}

void ModelCipher::crypt(const uint8_t* in, size_t length, uint8_t* out) const {
  LeaRoundKeys roundKeys;
  leaSetKey(key_.data(), key_.size(), &roundKeys);
  std::array<uint8_t, 16> counter = counter_;
  // Every chunk but the last is whole blocks, so the chunks together are one
  // counter-mode pass over the body.
  for (size_t done = 0; done < length; done += kModelCipherChunk) {
    const size_t n = std::min(kModelCipherChunk, length - done);
    leaCtrCrypt(out + done, in + done, n, counter.data(), &roundKeys);
  }
}

void ModelCipher::decipher(std::span<const uint8_t> input, std::vector<uint8_t>* out) const {
  if (out == nullptr) throw std::invalid_argument("out is nullptr");
  if (isPlainModel(input)) {
    out->assign(input.begin(), input.end());
    return;
  }
  const std::span<const uint8_t> body = hasHeader(input) ? input.subspan(kModelHeaderSize) : input;
  out->resize(body.size());
  crypt(body.data(), body.size(), out->data());
}

void ModelCipher::encipher(std::span<const uint8_t> model, bool withHeader,
                           std::vector<uint8_t>* out) const {
  if (out == nullptr) throw std::invalid_argument("out is nullptr");
  const size_t offset = withHeader ? kModelHeaderSize : 0;
  out->resize(offset + model.size());
  if (withHeader) std::memcpy(out->data(), kHeader, kModelHeaderSize);
  crypt(model.data(), model.size(), out->data() + offset);
}

bool ModelCipher::isPlainModel(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data() + 4, "TFL3", 4) == 0;
}

}  // namespace nimbo
