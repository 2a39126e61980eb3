// The tone player over fixtures made with sox: looping and its counter, the
// end signal, resampling that keeps each request's rate and length, and the
// files it refuses. sox also decodes the fixtures for the reference samples.
#include "sonaviwavplayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sonavi_core_fake.h"

namespace Sonavi {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

std::vector<uint8_t> Chunk(const char* id, std::vector<uint8_t> body) {
  std::vector<uint8_t> c(id, id + 4);
  c.resize(8);
  PutLe32(c, 4, static_cast<uint32_t>(body.size()));
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

bool HasLog(const std::string& text) {
  for (const auto& log : sonavi_fake::Logs()) {
    if (log.text == text) return true;
  }
  return false;
}

// Zero crossings between consecutive samples.
int Crossings(const float* x, size_t n) {
  int c = 0;
  for (size_t i = 1; i < n; ++i) c += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
  return c;
}

class WavPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/wavplayer_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    s_dir = dir;
    const std::string tone = s_dir + "/t.wav";
    ASSERT_EQ(Sox("-n -r 16000 -b 16 -c 1 " + tone + " synth 0.0625 sine 1000"), 0);
    ASSERT_EQ(Sox(tone + " -t raw -e signed-integer -b 16 -L " + s_dir + "/t.raw"), 0);
    ASSERT_EQ(Sox("-n -r 16000 -b 8 -c 1 " + s_dir + "/t8.wav synth 0.0625 sine 1000"), 0);
    ASSERT_EQ(Sox("-n -r 48000 -b 16 -c 1 " + s_dir + "/t48.wav synth 0.0625 sine 1000"), 0);
    const std::vector<uint8_t> raw = ReadAll(s_dir + "/t.raw");
    s_samples.resize(raw.size() / 2);
    for (size_t i = 0; i < s_samples.size(); ++i) {
      s_samples[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    }
    // Variants of the sox file's chunks: RIFF header, fmt, data at 12, 36.
    const std::vector<uint8_t> wav = ReadAll(tone);
    const std::vector<uint8_t> riff(wav.begin(), wav.begin() + 12);
    const std::vector<uint8_t> fmt(wav.begin() + 12, wav.begin() + 36);
    const std::vector<uint8_t> data(wav.begin() + 36, wav.end());
    const std::vector<uint8_t> list = Chunk("LIST", {'I', 'N', 'F', 'O', 'x', 'y'});
    auto join = [&](std::initializer_list<std::vector<uint8_t>> parts) {
      std::vector<uint8_t> out;
      for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
      return out;
    };
    WriteAll(s_dir + "/listfirst.wav", join({riff, list, fmt, data}));
    WriteAll(s_dir + "/listbetween.wav", join({riff, fmt, list, data}));
    WriteAll(s_dir + "/nodata.wav", join({riff, fmt, list}));
    // Ten samples in a data chunk that claims twenty.
    std::vector<uint8_t> shortData(data.begin(), data.begin() + 8 + 20);
    PutLe32(shortData, 4, 40);
    WriteAll(s_dir + "/short.wav", join({riff, fmt, shortData}));
    PutLe32(shortData, 4, 0xFFFFFFFF);  // a size near 4 GiB must not wrap around
    WriteAll(s_dir + "/short4g.wav", join({riff, fmt, shortData}));
    WriteAll(s_dir + "/T.WAV", wav);
    // A sample rate no audio file has.
    std::vector<uint8_t> absurd = wav;
    PutLe32(absurd, 24, 0x3E000080);
    WriteAll(s_dir + "/absurdrate.wav", absurd);
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + s_dir).c_str()); }
  void SetUp() override { sonavi_fake::Reset(); }

  static int Sox(const std::string& args) { return std::system(("sox " + args + " 2>/dev/null").c_str()); }
  static std::string Path(const char* name) { return s_dir + "/" + name; }

  // One request; the samples past N must stay untouched.
  static std::vector<float> Request(WavPlayer* p, uint32_t n, uint32_t rate) {
    std::vector<float> buf(n + 4, NAN);
    SAudioFrame f{rate, n, 0, buf.data(), n * 4};
    p->GetAudioData(&f);
    EXPECT_EQ(f.unFrameCount, n);
    EXPECT_EQ(f.unSampleRate, rate);
    for (uint32_t i = n; i < n + 4; ++i) EXPECT_TRUE(std::isnan(buf[i])) << "written past the request";
    buf.resize(n);
    for (float v : buf) EXPECT_FALSE(std::isnan(v)) << "sample not written";
    return buf;
  }
  static float Scaled(size_t i) { return static_cast<float>(s_samples[i % s_samples.size()]) / 32768.0f; }

  static inline std::string s_dir;
  static inline std::vector<int16_t> s_samples;
};

TEST_F(WavPlayerTest, LoopsAtItsOwnRateAndCountsTheWrap) {
  ASSERT_EQ(s_samples.size(), 1000u);
  for (const char* name : {"t.wav", "listbetween.wav"}) {
    SCOPED_TRACE(name);
    WavPlayer* p = WavPlayer::Create(Path(name).c_str());
    ASSERT_NE(p, nullptr);
    std::vector<float> all;
    for (int r = 0; r < 3; ++r) {
      auto got = Request(p, 480, 16000);
      all.insert(all.end(), got.begin(), got.end());
      EXPECT_EQ(p->m_nLoopCount, r < 2 ? 0 : 1) << "request " << r;
    }
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], Scaled(i)) << i;  // third: 40 + the first 440 again
    p->Rewind();
    EXPECT_EQ(Request(p, 2, 16000), (std::vector<float>{Scaled(0), Scaled(1)}));
    EXPECT_EQ(p->Release(), 0u);
  }
}

TEST_F(WavPlayerTest, DataCutShortEndsInOneSilentSampleThenWraps) {
  for (const char* name : {"short.wav", "short4g.wav"}) {
    SCOPED_TRACE(name);
    WavPlayer* p = WavPlayer::Create(Path(name).c_str());
    ASSERT_NE(p, nullptr);
    const auto got = Request(p, 12, 16000);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(got[i], Scaled(i));
    EXPECT_EQ(got[10], 0.0f);
    EXPECT_EQ(got[11], Scaled(0));
    EXPECT_EQ(p->m_nLoopCount, 1);
    p->Release();
  }
}

TEST_F(WavPlayerTest, EndSignalIsHeldFromTheLoadUntilAWrap) {
  WavPlayer* p = WavPlayer::Create(Path("t.wav").c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->m_mtxToneEnd.try_lock_for(std::chrono::milliseconds(30)));
  auto waiter = std::async(std::launch::async,
                           [p] { return p->m_mtxToneEnd.try_lock_for(std::chrono::milliseconds(10000)); });
  Request(p, 480, 16000);
  Request(p, 480, 16000);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  Request(p, 480, 16000);  // wraps
  EXPECT_TRUE(waiter.get());
  // The successful wait consumed it: the next one waits for the next wrap.
  EXPECT_FALSE(p->m_mtxToneEnd.try_lock_for(std::chrono::milliseconds(30)));
  // Any thread may free it; freeing a free signal changes nothing.
  p->m_mtxToneEnd.unlock();
  p->m_mtxToneEnd.unlock();
  EXPECT_TRUE(p->m_mtxToneEnd.try_lock_for(std::chrono::milliseconds(0)));
  EXPECT_FALSE(p->m_mtxToneEnd.try_lock_for(std::chrono::milliseconds(0)));
  p->Release();
}

TEST_F(WavPlayerTest, ResamplingKeepsEachRequestsRateAndLength) {
  struct Case {
    const char* name;
    std::vector<uint32_t> rates;  // request rates in rotation, 10 ms each
  };
  const Case cases[] = {{"48k only", {48000}},
                        {"48k and 16k alternating", {48000, 16000}},
                        {"48k, 32k, 44.1k", {48000, 32000, 44100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavPlayer* p = WavPlayer::Create(Path("t.wav").c_str());
    ASSERT_NE(p, nullptr);
    std::vector<float> at48;
    for (int r = 0; r < 300; ++r) {
      const uint32_t rate = c.rates[r % c.rates.size()];
      const auto got = Request(p, rate / 100, rate);
      if (r >= 3) {  // after the filter has settled: 10 ms of 1000 Hz, 20 crossings
        const int crossings = Crossings(got.data(), got.size());
        EXPECT_GE(crossings, 18) << "request " << r << " at " << rate;
        EXPECT_LE(crossings, 22) << "request " << r << " at " << rate;
      }
      if (rate == 48000 && at48.size() < 48000) at48.insert(at48.end(), got.begin(), got.end());
    }
    if (c.rates.size() == 1) {
      ASSERT_EQ(at48.size(), 48000u);
      const int crossings = Crossings(at48.data(), at48.size());
      EXPECT_GE(crossings, 1980);
      EXPECT_LE(crossings, 2020);
    }
    p->Release();
  }
  // A request longer than a second at another rate is served whole.
  WavPlayer* p = WavPlayer::Create(Path("t.wav").c_str());
  ASSERT_NE(p, nullptr);
  const auto got = Request(p, 96000, 48000);
  const int crossings = Crossings(got.data(), got.size());
  EXPECT_GE(crossings, 3960);
  EXPECT_LE(crossings, 4040);
  p->Release();
}

TEST_F(WavPlayerTest, RefusedFilesAndTheAcceptedOtherRate) {
  struct Case {
    std::string path;
    const char* reason;  // null: accepted
  };
  const Case cases[] = {
      {Path("missing.wav"), "[ERROR] Sonavi::WavPlayer::Initialize(): Wav file does not exist"},
      {Path("T.WAV"), "[ERROR] Sonavi::WavPlayer::Initialize(): File extension is not .wav"},
      {".wav", "[ERROR] Sonavi::WavPlayer::Initialize(): Wav file does not exist"},
      {Path("listfirst.wav"), "[ERROR] Sonavi::WavPlayer::Initialize(): Format chunk not found "},
      {Path("nodata.wav"), nullptr},
      {Path("t8.wav"),
       "[ERROR] Sonavi::WavPlayer::Initialize(): bits per sample is not rate not supported. File sampling rate: 8"},
      {Path("t48.wav"), "[ERROR] Sonavi::WavPlayer::Initialize(): Sampling rate not supported. File sampling rate: 48000"},
      {Path("absurdrate.wav"),
       "[ERROR] Sonavi::WavPlayer::Initialize(): Sampling rate not supported. File sampling rate: 1040187520"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sonavi_fake::Reset();
    WavPlayer* p = WavPlayer::Create(c.path.c_str());
    if (c.reason != nullptr) {
      EXPECT_TRUE(HasLog(c.reason));
    }
    const bool accepted = c.path == Path("t48.wav");
    EXPECT_EQ(p != nullptr, accepted);
    EXPECT_EQ(HasLog("[ERROR] Sonavi::WavPlayer::Initialize(): Initialization failed"), !accepted);
    if (p == nullptr) continue;
    // Played at its own rate when asked for it: its samples unchanged.
    const std::vector<uint8_t> wav = ReadAll(c.path);
    const auto got = Request(p, 4, 48000);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i], static_cast<float>(static_cast<int16_t>(wav[44 + 2 * i] | wav[45 + 2 * i] << 8)) / 32768.0f);
    }
    p->Release();
  }
  // The four-character path is refused for its length when it exists.
  const std::string cwd = ".wav";
  WriteAll(cwd, ReadAll(Path("t.wav")));
  sonavi_fake::Reset();
  EXPECT_EQ(WavPlayer::Create(cwd.c_str()), nullptr);
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::WavPlayer::Initialize(): File extension is not .wav"));
  std::remove(cwd.c_str());
}

}  // namespace
}  // namespace Sonavi
