// Whole raw sample files (native-endian arrays of T), as the voice-quality
// tests and their reference tool exchange them.
#pragma once

#include <cstdio>
#include <vector>

namespace vqe_raw {

// The whole file as values of T (a trailing partial value is dropped); false
// when it cannot be opened or read.
template <typename T>
bool Read(const char* path, std::vector<T>* out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  out->resize(size > 0 ? static_cast<size_t>(size) / sizeof(T) : 0);
  const size_t got = std::fread(out->data(), sizeof(T), out->size(), f);
  std::fclose(f);
  return got == out->size();
}

// Writes (replaces) the file; false when any of it could not be written.
template <typename T>
bool Write(const char* path, const std::vector<T>& data) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const size_t put = std::fwrite(data.data(), sizeof(T), data.size(), f);
  return std::fclose(f) == 0 && put == data.size();
}

}  // namespace vqe_raw
