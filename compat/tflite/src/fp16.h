// IEEE 754 binary16 to binary32, exact for every value (subnormals,
// infinities and NaNs included).
#ifndef KESTOV_COMPAT_TFLITE_FP16_H
#define KESTOV_COMPAT_TFLITE_FP16_H

#include <cstdint>
#include <cstring>

namespace tflite {
namespace impl {

inline float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t exp = (h >> 10) & 0x1fu;
  uint32_t mant = h & 0x3ffu;
  uint32_t bits;
  if (exp == 0x1f) {
    bits = sign | 0x7f800000u | (mant << 13);
  } else if (exp != 0) {
    bits = sign | ((exp + 112) << 23) | (mant << 13);
  } else if (mant == 0) {
    bits = sign;
  } else {
    // Subnormal: shift the mantissa up until its leading bit is the implicit one.
    exp = 113;
    while ((mant & 0x400u) == 0) {
      mant <<= 1;
      --exp;
    }
    bits = sign | (exp << 23) | ((mant & 0x3ffu) << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace impl
}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_FP16_H
