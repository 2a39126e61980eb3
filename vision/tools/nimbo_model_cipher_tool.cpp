// nimbo_model_cipher: enciphers a TensorFlow Lite model file for delivery,
// with the key and initial counter the library was built with.
//
//   nimbo_model_cipher [--no-header] INPUT OUTPUT
//
// The output is the 11-byte model-file header followed by the enciphered
// model, or with --no-header the enciphered model alone. The input must be a
// plain model; the output is written only when everything succeeded.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nimbo_model_cipher.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: nimbo_model_cipher [--no-header] INPUT OUTPUT\n");
  return 2;
}

bool readAll(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool withHeader = true;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-header") == 0) {
      withHeader = false;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage();
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.size() != 2) return usage();

  std::vector<uint8_t> model;
  if (!readAll(paths[0], &model)) {
    std::fprintf(stderr, "nimbo_model_cipher: cannot read %s\n", paths[0].c_str());
    return 1;
  }
  if (!nimbo::ModelCipher::isPlainModel(model)) {
    std::fprintf(stderr, "nimbo_model_cipher: %s is not a TensorFlow Lite model\n",
                 paths[0].c_str());
    return 1;
  }
  std::vector<uint8_t> enciphered;
  nimbo::ModelCipher().encipher(model, withHeader, &enciphered);
  if (!writeAll(paths[1], enciphered)) {
    std::fprintf(stderr, "nimbo_model_cipher: cannot write %s\n", paths[1].c_str());
    return 1;
  }
  return 0;
}
