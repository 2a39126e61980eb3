// The virtual devices' WAV files against python's wave module: what the
// writer leaves, what the reader takes, and the formats it refuses.
#include "compat/win32/coreaudio/w32_wavfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/win32/tests/w32_test_support.h"

namespace {

bool HavePython() { return w32test::Run("command -v python3 >/dev/null 2>&1") == 0; }

std::string Python(const std::string& program) {
  std::string out;
  w32test::Run("python3 -c \"" + program + "\"", &out);
  return out;
}

// The writer's file as python reads it, and python's file as the reader
// reads it: format, length and samples.
TEST(WavFile, RoundTripsThroughPythonWave) {
  if (!HavePython()) GTEST_SKIP() << "python3 not installed";
  w32test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string ours = dir / "ours.wav", theirs = dir / "theirs.wav";
  std::vector<float> in = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f};
  {
    w32::WavWriter w;
    ASSERT_TRUE(w.Open(ours, 48000));
    ASSERT_TRUE(w.Append(in.data(), 3));
    ASSERT_TRUE(w.Append(in.data() + 3, in.size() - 3));
    EXPECT_EQ(w.frames(), in.size());
  }
  const std::string got = Python("import wave,struct; w=wave.open('" + ours +
                                 "'); n=w.getnframes(); print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
                                 "n, *struct.unpack('<%dh' % n, w.readframes(n)))");
  // Clipped to -1..1, rounded to 16 bits.
  EXPECT_EQ(got, "1 2 48000 7 0 16384 -16384 32767 -32767 32767 -32767\n");

  Python("import wave,struct; w=wave.open('" + theirs +
         "','wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000); "
         "w.writeframes(struct.pack('<4h', 0, 16384, -32768, 32767)); w.close()");
  std::vector<float> samples;
  std::string error;
  ASSERT_TRUE(w32::ReadMonoWav(theirs, 48000, &samples, &error)) << error;
  EXPECT_EQ(samples, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767 / 32768.0f}));
}

// A writer that never reached Close (a killed process) leaves sizes of 0:
// the samples written are still read.
TEST(WavFile, UnclosedFileIsReadToItsEnd) {
  w32test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "cut.wav";
  std::vector<float> in = {0.25f, -0.25f, 0.5f};
  {
    w32::WavWriter w;
    ASSERT_TRUE(w.Open(path, 48000));
    ASSERT_TRUE(w.Append(in.data(), in.size()));
    // A copy before Close, whose header still says 0.
    w32test::WriteFile(path + ".early", w32test::ReadFile(path));
  }
  std::vector<float> samples;
  std::string error;
  ASSERT_TRUE(w32::ReadMonoWav(path + ".early", 48000, &samples, &error)) << error;
  ASSERT_EQ(samples.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(samples[i], in[i], 1.0 / 32768);
}

TEST(WavFile, OtherFormatsAreRefused) {
  if (!HavePython()) GTEST_SKIP() << "python3 not installed";
  w32test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    int channels, width, rate;
  };
  const Case cases[] = {{2, 2, 48000}, {1, 1, 48000}, {1, 2, 16000}};
  for (const Case& c : cases) {
    const std::string path = dir / ("f" + std::to_string(c.channels) + std::to_string(c.width) + ".wav");
    Python("import wave; w=wave.open('" + path + "','wb'); w.setnchannels(" + std::to_string(c.channels) +
           "); w.setsampwidth(" + std::to_string(c.width) + "); w.setframerate(" + std::to_string(c.rate) +
           "); w.writeframes(bytes(8)); w.close()");
    std::vector<float> samples;
    std::string error;
    EXPECT_FALSE(w32::ReadMonoWav(path, 48000, &samples, &error)) << c.channels << " " << c.width << " " << c.rate;
  }
  std::vector<float> samples;
  std::string error;
  EXPECT_FALSE(w32::ReadMonoWav(dir / "missing.wav", 48000, &samples, &error));
  EXPECT_EQ(error, "cannot open " + (dir / "missing.wav"));
}

}  // namespace
