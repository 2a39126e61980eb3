// The client's WAV files against python's wave module, and the frame-number
// stamp written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compat/capturekit/ck_camera.h"
#include "platforms/win32/tests/loopback_call/client/lc_media_files.h"
#include "runtime/tests/osm_crypto_test_tools.h"

namespace {

using crypto_test::RunTool;
using crypto_test::ScratchDir;

// The writer's file as python reads it, and python's file as the reader
// reads it: format, length and samples.
TEST(ClientWav, RoundTripsThroughPythonWave) {
  if (!crypto_test::HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string ours = dir.file("ours.wav"), theirs = dir.file("theirs.wav");
  std::vector<float> in = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f};
  {
    lcall::WavWriter w;
    ASSERT_TRUE(w.Open(ours, 48000));
    ASSERT_TRUE(w.Append(in.data(), 3));
    ASSERT_TRUE(w.Append(in.data() + 3, in.size() - 3));
    EXPECT_EQ(w.frames(), in.size());
  }
  const std::string got = RunTool("python3 -c \"import wave,struct; w=wave.open('" + ours +
                                  "'); n=w.getnframes(); print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
                                  "n, *struct.unpack('<%dh' % n, w.readframes(n)))\"");
  // Clipped to -1..1, rounded to 16 bits.
  EXPECT_EQ(got, "1 2 48000 7 0 16384 -16384 32767 -32767 32767 -32767\n");

  RunTool("python3 -c \"import wave,struct; w=wave.open('" + theirs +
          "','wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000); "
          "w.writeframes(struct.pack('<4h', 0, 16384, -32768, 32767)); w.close()\"");
  std::vector<float> samples;
  std::string error;
  ASSERT_TRUE(lcall::ReadMonoWav(theirs, 48000, &samples, &error)) << error;
  EXPECT_EQ(samples, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767 / 32768.0f}));
}

// A writer that never reached Close (a killed client) leaves sizes of 0:
// the samples written are still read.
TEST(ClientWav, UnclosedFileIsReadToItsEnd) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("cut.wav");
  std::vector<float> in = {0.25f, -0.25f, 0.5f};
  {
    lcall::WavWriter w;
    ASSERT_TRUE(w.Open(path, 48000));
    ASSERT_TRUE(w.Append(in.data(), in.size()));
    // A copy before Close, whose header still says 0.
    crypto_test::WriteFile(path + ".early", RunTool("cat " + path));
  }
  std::vector<float> samples;
  std::string error;
  ASSERT_TRUE(lcall::ReadMonoWav(path + ".early", 48000, &samples, &error)) << error;
  ASSERT_EQ(samples.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(samples[i], in[i], 1.0 / 32768);
}

TEST(ClientWav, OtherFormatsAreRefused) {
  if (!crypto_test::HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    int channels, width, rate;
  };
  const Case cases[] = {{2, 2, 48000}, {1, 1, 48000}, {1, 2, 16000}};
  for (const Case& c : cases) {
    const std::string path = dir.file("f" + std::to_string(c.channels) + std::to_string(c.width) + ".wav");
    RunTool("python3 -c \"import wave; w=wave.open('" + path + "','wb'); w.setnchannels(" +
            std::to_string(c.channels) + "); w.setsampwidth(" + std::to_string(c.width) + "); w.setframerate(" +
            std::to_string(c.rate) + "); w.writeframes(bytes(8)); w.close()\"");
    std::vector<float> samples;
    std::string error;
    EXPECT_FALSE(lcall::ReadMonoWav(path, 48000, &samples, &error)) << c.channels << " " << c.width << " " << c.rate;
  }
  std::vector<float> samples;
  std::string error;
  EXPECT_FALSE(lcall::ReadMonoWav(dir.file("missing.wav"), 48000, &samples, &error));
}

// Numbers with every block's both values, written into a picture of
// mid-grey luma and read back; the blocks' luma and chroma as the pattern
// says; a picture too small is left alone.
TEST(FrameStamp, WritesAndReadsTheBlockPattern) {
  const int w = 640, h = 480;
  for (uint32_t number : {0u, 1u, 0x8000u, 0xa5a5u, 0xffffu, 12345u}) {
    std::vector<uint8_t> pic(ckit::I420Size(w, h), 100);
    ASSERT_TRUE(lcall::StampFrameNumber(pic.data(), w, h, number));
    EXPECT_EQ(lcall::ReadFrameNumber(pic.data(), w, h), number);
    for (int i = 0; i < 16; ++i) {
      const uint8_t want = (number >> i) & 1 ? 235 : 16;
      EXPECT_EQ(pic[15 * w + 16 * i + 15], want) << number << " block " << i;
    }
    EXPECT_EQ(pic[16 * w], 100) << "row 16 untouched";
    EXPECT_EQ(pic[256], 100) << "right of the blocks untouched";
    const size_t u = static_cast<size_t>(w) * h, v = u + static_cast<size_t>(w / 2) * (h / 2);
    EXPECT_EQ(pic[u], 128);
    EXPECT_EQ(pic[v + 7 * (w / 2) + 127], 128);
    EXPECT_EQ(pic[u + 8 * (w / 2)], 100) << "chroma below the blocks untouched";
  }
  std::vector<uint8_t> small(ckit::I420Size(255, 16), 7);
  EXPECT_FALSE(lcall::StampFrameNumber(small.data(), 255, 16, 3));
  EXPECT_EQ(small[0], 7);
  EXPECT_EQ(lcall::ReadFrameNumber(small.data(), 255, 16), -1);
}

}  // namespace
