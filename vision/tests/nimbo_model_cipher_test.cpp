// Model-file deciphering: the three forms, the 4096-byte chunks against one
// Crypto++ counter-mode pass, and the packaging tool's output.
#include <gtest/gtest.h>

#include <crypto++/lea.h>
#include <crypto++/modes.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_detector_model.h"
#include "nimbo_model_cipher.h"

namespace {

const uint8_t kHeader[] = {'N', 'i', 'm', 'b', 'o', 'S', 'e', 'e', 'r', 0x01, 0x00};

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

template <size_t N>
std::array<uint8_t, N> randomArray(std::mt19937& rng) {
  std::array<uint8_t, N> a;
  for (uint8_t& b : a) b = static_cast<uint8_t>(rng());
  return a;
}

std::vector<uint8_t> cryptoppCtr(const std::array<uint8_t, 32>& key,
                                 const std::array<uint8_t, 16>& iv,
                                 const std::vector<uint8_t>& in) {
  CryptoPP::CTR_Mode<CryptoPP::LEA>::Encryption ctr;
  ctr.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
  std::vector<uint8_t> out(in.size());
  if (!in.empty()) ctr.ProcessData(out.data(), in.data(), in.size());
  return out;
}

std::vector<uint8_t> withHeader(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> v(std::size(kHeader) + body.size());
  std::copy(std::begin(kHeader), std::end(kHeader), v.begin());
  std::copy(body.begin(), body.end(), v.begin() + static_cast<ptrdiff_t>(std::size(kHeader)));
  return v;
}

TEST(ModelCipher, BodiesDecipherLikeOneCryptoppPass) {
  std::mt19937 rng(5);
  for (size_t length : {0u, 5u, 16u, 4095u, 4096u, 4097u, 10000u}) {
    const auto key = randomArray<32>(rng);
    auto iv = randomArray<16>(rng);
    if (length == 4097) iv.fill(0xFF);  // wraps to zero inside the first chunk
    std::vector<uint8_t> body = randomBytes(rng, length);
    if (length >= 8) body[4] = 'X';  // not mistaken for a plain model
    const nimbo::ModelCipher cipher(key, iv);
    std::vector<uint8_t> plain;
    cipher.decipher(body, &plain);
    EXPECT_EQ(plain, cryptoppCtr(key, iv, body)) << length << " bytes";
    std::vector<uint8_t> fromHeader;
    cipher.decipher(withHeader(body), &fromHeader);
    EXPECT_EQ(fromHeader, plain) << length << " bytes behind the header";
  }
}

TEST(ModelCipher, PlainModelsAndShortInputs) {
  const nimbo::ModelCipher cipher;
  const std::vector<uint8_t> model = nimbo::testing::DetectorModel{}.build();
  ASSERT_TRUE(nimbo::ModelCipher::isPlainModel(model));
  std::vector<uint8_t> out = {1, 2, 3};
  cipher.decipher(model, &out);
  EXPECT_EQ(out, model);

  const std::vector<uint8_t> eight = {0, 0, 0, 0, 'T', 'F', 'L', '3'};
  cipher.decipher(eight, &out);
  EXPECT_EQ(out, eight);

  // Short inputs are bodies: five bytes give five deciphered bytes.
  const std::vector<uint8_t> five = {'T', 'F', 'L', '3', 0};
  cipher.decipher(five, &out);
  EXPECT_EQ(out.size(), 5u);
  EXPECT_NE(out, five);

  cipher.decipher({}, &out);
  EXPECT_TRUE(out.empty());
  // The header alone is an empty body.
  cipher.decipher(std::vector<uint8_t>(std::begin(kHeader), std::end(kHeader)), &out);
  EXPECT_TRUE(out.empty());

  try {
    cipher.decipher(model, nullptr);
    FAIL() << "no error for a null output";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "out is nullptr");
  }
}

TEST(ModelCipher, EncipherRoundTripsWithAndWithoutHeader) {
  const nimbo::ModelCipher cipher;
  const std::vector<uint8_t> model = nimbo::testing::DetectorModel{}.build();
  std::vector<uint8_t> headed, bare, back1, back2;
  cipher.encipher(model, true, &headed);
  cipher.encipher(model, false, &bare);
  ASSERT_EQ(headed.size(), model.size() + 11);
  EXPECT_TRUE(std::equal(std::begin(kHeader), std::end(kHeader), headed.begin()));
  EXPECT_TRUE(std::equal(bare.begin(), bare.end(), headed.begin() + 11));
  EXPECT_NE(bare, model);
  cipher.decipher(headed, &back1);
  cipher.decipher(bare, &back2);
  EXPECT_EQ(back1, model);
  EXPECT_EQ(back2, model);
}

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ModelCipherTool, OutputDeciphersBackToItsInput) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("nimbo_cipher_tool_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<uint8_t> model = nimbo::testing::DetectorModel{}.build();
  {
    std::ofstream out(dir / "plain.tflite", std::ios::binary);
    out.write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
  }
  const std::string tool = NIMBO_CIPHER_TOOL;
  const std::string in = (dir / "plain.tflite").string();
  for (const bool header : {true, false}) {
    const auto outPath = dir / (header ? "headed.bin" : "bare.bin");
    const std::string command = tool + (header ? "" : " --no-header") + " '" + in + "' '" +
                                outPath.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> enciphered = readFile(outPath);
    EXPECT_EQ(enciphered.size(), model.size() + (header ? 11 : 0));
    std::vector<uint8_t> back;
    nimbo::ModelCipher().decipher(enciphered, &back);
    EXPECT_EQ(back, model);
  }
  // Refuses an input that is not a plain model, and writes nothing.
  const auto refused = dir / "refused.bin";
  const std::string again = tool + " '" + (dir / "headed.bin").string() + "' '" +
                            refused.string() + "' 2>/dev/null";
  EXPECT_NE(std::system(again.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(refused));
  std::filesystem::remove_all(dir);
}

}  // namespace
