// The audio device manager and the devices over a real PulseAudio server:
// a private daemon that the test process starts and owns
// (w32_pulse_fixture.h), with the null sink kestov_speaker and the source
// kestov_mic remapped from the monitor of the null sink kestov_mic_feed.
// pactl, paplay, parec and sox drive and measure the server from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/win32/coreaudio/w32_coreaudio.h"
#include "sonavi_core_fake.h"
#include "sonavi_test_pump.h"
#include "sonaviaudiodevice.h"
#include "sonaviaudiomanager.h"
#include "w32_pulse_fixture.h"
#include "w32_test_server.h"

namespace Sonavi {
namespace {

using std::chrono::milliseconds;
constexpr auto kWait = milliseconds(10000);

// The daemon's devices: the speaker, and a microphone that hears what is
// played into the feed sink.
const std::vector<std::string> kPulseScript = {
    "load-module module-null-sink sink_name=kestov_speaker sink_properties=device.description=Kestov-Speaker",
    "load-module module-null-sink sink_name=kestov_mic_feed sink_properties=device.description=Kestov-Mic-Feed-\u00e9",
    "load-module module-remap-source source_name=kestov_mic master=kestov_mic_feed.monitor "
    "source_properties=device.description=Kestov-Microphone",
    "set-default-sink kestov_speaker",
    "set-default-source kestov_mic",
};

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Waits until `done`, polling: for what the server does on its own time.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

class DeviceSink : public IAudioDeviceEvent {
 public:
  void OnDefaultDeviceChanged(const SAudioDeviceInfo* p) override { Add("default", p); }
  void OnDeviceAdded(const SAudioDeviceInfo* p) override { Add("added", p); }
  void OnDeviceRemoved(const SAudioDeviceInfo* p) override { Add("removed", p); }
  // Waits for an event of that kind and id.
  bool Heard(const std::string& kind, const std::u16string& id, int32_t* flow = nullptr) {
    std::unique_lock<std::mutex> held(m_mtx);
    return m_cv.wait_for(held, kWait, [&] {
      for (const auto& e : m_events) {
        if (e.first == kind && std::u16string(e.second.wszID) == id) {
          if (flow) *flow = e.second.eFlow;
          return true;
        }
      }
      return false;
    });
  }

 private:
  void Add(const char* kind, const SAudioDeviceInfo* p) {
    std::lock_guard<std::mutex> guard(m_mtx);
    m_events.emplace_back(kind, *p);
    m_cv.notify_all();
  }
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<std::pair<std::string, SAudioDeviceInfo>> m_events;
};

class PulseTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete s_app;
    s_app = nullptr;
  }
  void SetUp() override {
    // Started before the layer first connects; one that has died since is
    // started again once, with why it died.
    ASSERT_EQ(w32test::StartPulse(kPulseScript), "");
    if (s_app == nullptr) {
      w32::SelectAudioBackend(w32::AudioBackend::kPulseAudio);
      s_app = new sonavi_test::AppThread();
      ASSERT_TRUE(s_app->Run([] { return EventManager::Initialize(); }));
    }
    ASSERT_TRUE(w32::SUCCEEDED(w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED)));
    sonavi_fake::Reset();
    m_manager = new AudioManagerImpl();
  }
  void TearDown() override {
    // A daemon that died under the test explains its failures.
    const std::string ended = w32test::PulseEnded();
    EXPECT_EQ(ended, "");
    if (m_manager == nullptr) return;
    // The server's late notifications may still hold references: the last
    // one goes with their delivery (a manager never freed fails the leak
    // check at exit).
    m_manager->Release();
    s_app->Run([] {});
    w32::CoUninitialize();
  }

  // The listed endpoint of that id, made into a device.
  AudioDevice* Make(bool output, const std::u16string& id) {
    std::vector<SAudioDeviceInfo> list(16);
    size_t count = 0;
    EXPECT_TRUE(output ? m_manager->GetAudioOutputDeviceInfoList(list.data(), list.size(), &count)
                       : m_manager->GetAudioInputDeviceInfoList(list.data(), list.size(), &count));
    for (size_t i = 0; i < std::min(count, list.size()); ++i) {
      if (list[i].wszID == id) return m_manager->CreateAudioDevice(&list[i]);
    }
    ADD_FAILURE() << "endpoint not listed";
    return nullptr;
  }

  AudioManagerImpl* m_manager = nullptr;
  static inline sonavi_test::AppThread* s_app = nullptr;
};

TEST_F(PulseTest, ListsSinksAndSourcesWithoutMonitors) {
  struct Case {
    bool output;
    std::u16string id, name;
  };
  for (const Case& c :
       {Case{true, u"kestov_speaker", u"Kestov-Speaker"}, Case{true, u"kestov_mic_feed", u"Kestov-Mic-Feed-\u00e9"},
        Case{false, u"kestov_mic", u"Kestov-Microphone"}}) {
    std::vector<SAudioDeviceInfo> list(16);
    size_t count = 0;
    ASSERT_TRUE(c.output ? m_manager->GetAudioOutputDeviceInfoList(list.data(), list.size(), &count)
                         : m_manager->GetAudioInputDeviceInfoList(list.data(), list.size(), &count));
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(std::u16string(list[i].wszID).find(u".monitor"), std::u16string::npos);
      if (list[i].wszID != c.id) continue;
      found = true;
      EXPECT_EQ(std::u16string(list[i].wszName), c.name);
      EXPECT_EQ(list[i].eFlow, c.output ? AUDIO_DATA_FLOW_OUTPUT : AUDIO_DATA_FLOW_INPUT);
      EXPECT_EQ(list[i].eFormFactor, AUDIO_FORM_FACTOR_UNKNOWN_FORM_FACTOR);  // a null device has none
    }
    EXPECT_TRUE(found);
  }
  SAudioDeviceInfo info{};
  ASSERT_TRUE(m_manager->GetDefaultAudioOutputDeviceInfo(&info));
  EXPECT_EQ(std::u16string(info.wszID), u"kestov_speaker");
  ASSERT_TRUE(m_manager->GetDefaultAudioInputDeviceInfo(&info));
  EXPECT_EQ(std::u16string(info.wszID), u"kestov_mic");
}

TEST_F(PulseTest, ModulesAndDefaultsRaiseDeviceEvents) {
  DeviceSink sink;
  ASSERT_TRUE(m_manager->RegisterAudioDeviceEvent(&sink));
  const std::string module =
      Output("pactl load-module module-null-sink sink_name=kestov_extra sink_properties=device.description=Extra");
  ASSERT_FALSE(module.empty());
  int32_t flow = 0;
  EXPECT_TRUE(sink.Heard("added", u"kestov_extra", &flow));
  EXPECT_EQ(flow, AUDIO_DATA_FLOW_OUTPUT);
  ASSERT_EQ(std::system("pactl set-default-sink kestov_extra"), 0);
  EXPECT_TRUE(sink.Heard("default", u"kestov_extra", &flow));
  EXPECT_EQ(flow, AUDIO_DATA_FLOW_OUTPUT);
  SAudioDeviceInfo info{};
  EXPECT_TRUE(Eventually([&] {
    return m_manager->GetDefaultAudioOutputDeviceInfo(&info) && std::u16string(info.wszID) == u"kestov_extra";
  }));
  ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
  EXPECT_TRUE(sink.Heard("removed", u"kestov_extra", &flow));
  EXPECT_EQ(flow, AUDIO_DATA_FLOW_OUTPUT);
  ASSERT_EQ(std::system("pactl set-default-sink kestov_speaker"), 0);
  EXPECT_TRUE(sink.Heard("default", u"kestov_speaker"));
  EXPECT_TRUE(m_manager->DeregisterAudioDeviceEvent());
}

class VolumeListener : public IAudioDeviceVolumeChangedEvent {
 public:
  void OnNotify(AudioDevice*, const SAudioDeviceVolumeInfo* pInfo) override {
    std::lock_guard<std::mutex> guard(m_mtx);
    m_levels.push_back(pInfo->fMasterVolume);
    m_muted.push_back(pInfo->bMuted);
    m_cv.notify_all();
  }
  // A notification with that mute state after the first `from` ones.
  bool HeardMuted(w32::BOOL muted, size_t from) {
    std::unique_lock<std::mutex> held(m_mtx);
    return m_cv.wait_for(held, kWait, [&] {
      return m_muted.size() > from && std::count(m_muted.begin() + from, m_muted.end(), muted) > 0;
    });
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(m_mtx);
    return m_muted.size();
  }
  bool Heard(float level) {
    std::unique_lock<std::mutex> held(m_mtx);
    return m_cv.wait_for(held, kWait, [&] {
      return std::any_of(m_levels.begin(), m_levels.end(), [&](float v) { return std::fabs(v - level) <= 0.01f; });
    });
  }

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<float> m_levels;
  std::vector<w32::BOOL> m_muted;
};

TEST_F(PulseTest, VolumeBothWays) {
  AudioDevice* speaker = Make(true, u"kestov_speaker");
  ASSERT_NE(speaker, nullptr);
  VolumeListener listener;
  ASSERT_TRUE(speaker->AddVolumeChangedEvent(&listener));
  ASSERT_EQ(std::system("pactl set-sink-volume kestov_speaker 50%"), 0);
  EXPECT_TRUE(listener.Heard(0.5f));
  float volume = 0;
  ASSERT_TRUE(speaker->GetDeviceVolume(&volume));
  EXPECT_NEAR(volume, 0.5f, 0.01f);
  ASSERT_TRUE(speaker->SetDeviceVolume(0.25f));
  EXPECT_NE(Output("pactl get-sink-volume kestov_speaker").find(" 25% "), std::string::npos);
  EXPECT_TRUE(listener.Heard(0.25f));
  // Above the nominal volume the scalar stays at 1.0.
  ASSERT_EQ(std::system("pactl set-sink-volume kestov_speaker 150%"), 0);
  EXPECT_TRUE(listener.Heard(1.0f));
  ASSERT_TRUE(speaker->SetDeviceVolume(1.0f));
  EXPECT_TRUE(listener.Heard(1.0f));
  size_t mark = listener.Count();
  ASSERT_EQ(std::system("pactl set-sink-mute kestov_speaker 1"), 0);
  EXPECT_TRUE(listener.HeardMuted(1, mark));
  mark = listener.Count();
  ASSERT_EQ(std::system("pactl set-sink-mute kestov_speaker 0"), 0);
  EXPECT_TRUE(listener.HeardMuted(0, mark));
  s_app->Run([] {});  // the delivered notification has given back its reference
  EXPECT_TRUE(speaker->RemoveVolumeChangedEvent(&listener));
  // The server may send one more change for the last mute, and a
  // notification on its way holds the device until it is delivered.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (speaker->AddRef() != 2 && std::chrono::steady_clock::now() < deadline) {
    speaker->Release();
    std::this_thread::sleep_for(milliseconds(5));
    s_app->Run([] {});
  }
  speaker->Release();
  EXPECT_EQ(speaker->Release(), 0u);
}

class ToneFiles : public PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char dir[] = "/tmp/pulsetone_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    ASSERT_EQ(std::system(("sox -n -r 16000 -b 16 -c 1 " + m_dir + "/t.wav synth 2 sine 1000 vol 0.5").c_str()), 0);
  }
  void TearDown() override {
    if (!m_dir.empty()) std::system(("rm -rf " + m_dir).c_str());
    PulseTest::TearDown();
  }
  // RMS amplitude of a sox stat report.
  static double Rms(const std::string& stat) {
    const size_t at = stat.find("RMS     amplitude:");
    return at == std::string::npos ? -1 : std::atof(stat.c_str() + at + 18);
  }
  std::string m_dir;
};

// 16-bit mono samples of a raw file, as full scale 1.0.
std::vector<double> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int16_t v = 0;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    out[i] = v / 32768.0;
  }
  return out;
}

// Where a tone first sounds, or the end.
size_t Onset(const std::vector<double>& s) {
  return static_cast<size_t>(
      std::find_if(s.begin(), s.end(), [](double v) { return std::fabs(v) > 0.1; }) - s.begin());
}

// The tone's level as it plays: the median RMS of the whole 20 ms blocks
// between its first and last sound, and how many blocks that is. Every
// whole block of a steady sine has the same RMS; a block that a late
// player leaves partly silent (an underrun on a loaded machine) falls below
// it, and while such blocks are fewer than half the median does not move.
double BlockLevel(const std::vector<double>& s, size_t rate, size_t* blocks) {
  const size_t from = Onset(s);
  size_t to = s.size();
  while (to > from && std::fabs(s[to - 1]) <= 0.1) --to;
  const size_t block = rate / 50;
  std::vector<double> rms;
  for (size_t at = from; at + block <= to; at += block) {
    double sum = 0;
    for (size_t i = at; i < at + block; ++i) sum += s[i] * s[i];
    rms.push_back(std::sqrt(sum / static_cast<double>(block)));
  }
  *blocks = rms.size();
  if (rms.empty()) return 0;
  std::nth_element(rms.begin(), rms.begin() + static_cast<ptrdiff_t>(rms.size() / 2), rms.end());
  return rms[rms.size() / 2];
}

// About 3 s: the 2 s tone plays in real time into a recording of the
// speaker's monitor that runs from before the tone until well after it.
TEST_F(ToneFiles, SpeakerPlaysTheToneAtItsLevel) {
  AudioDevice* speaker = Make(true, u"kestov_speaker");
  ASSERT_NE(speaker, nullptr);
  constexpr size_t kRate = 48000;
  const std::string raw = m_dir + "/rec.raw";
  w32test::ServerProcess recorder;
  ASSERT_EQ(recorder.Start({"/usr/bin/parec", "-d", "kestov_speaker.monitor", "--raw", "--format=s16le",
                            "--rate=48000", "--channels=1", "--latency-msec=50", raw},
                           m_dir + "/parec.log"),
            "");
  // The recording runs (the silent monitor's samples arrive) before the
  // tone begins.
  ASSERT_TRUE(Eventually([&] { return ReadSamples(raw).size() >= kRate / 10; }))
      << w32test::TailOfFile(m_dir + "/parec.log", 5);
  ASSERT_TRUE(speaker->PlayWavFile((m_dir + "/t.wav").c_str(), 1));
  // The meter follows what the stream moves: the tone's peak of 0.5.
  float peak = 0;
  EXPECT_TRUE(Eventually([&] { return speaker->GetPeakValue(&peak) && peak > 0.45f; }));
  EXPECT_LE(peak, 0.55f);
  // The whole tone and 0.3 s after it are recorded (bounded: a
  // starved player stretches the tone, and the check below needs a second of
  // it).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::vector<double> samples;
  do {
    std::this_thread::sleep_for(milliseconds(100));
    samples = ReadSamples(raw);
  } while ((Onset(samples) == samples.size() || samples.size() < Onset(samples) + kRate * 23 / 10) &&
           std::chrono::steady_clock::now() < deadline);
  recorder.Stop();
  EXPECT_EQ(speaker->Release(), 1u);  // the stream thread ends the device
  const double expect = Rms(Output("sox " + m_dir + "/t.wav -n stat 2>&1"));
  ASSERT_GT(expect, 0.3);
  size_t blocks = 0;
  const double got = BlockLevel(samples, kRate, &blocks);
  ASSERT_GE(blocks, 50u) << "less than a second of the tone was recorded";
  EXPECT_NEAR(got, expect, expect * 0.05) << "over " << blocks << " blocks of 20 ms";
}

class CaptureSink : public IAudioDeviceInputDelegate {
 public:
  bool DidCapture(SAudioFrame* f) override {
    std::lock_guard<std::mutex> guard(m_mtx);
    m_rate = f->unSampleRate;
    m_samples.insert(m_samples.end(), f->pData, f->pData + f->unFrameCount);
    return true;
  }
  std::vector<float> Samples(uint32_t* rate) {
    std::lock_guard<std::mutex> guard(m_mtx);
    *rate = m_rate;
    return m_samples;
  }

 private:
  std::mutex m_mtx;
  uint32_t m_rate = 0;
  std::vector<float> m_samples;
};

// About 2 s: the tone plays in real time.
TEST_F(ToneFiles, MicrophoneHearsAToneAtItsStreamRate) {
  AudioDevice* mic = Make(false, u"kestov_mic");
  ASSERT_NE(mic, nullptr);
  CaptureSink capture;
  ASSERT_TRUE(mic->RegisterAudioDeviceDelegate(&capture));
  ASSERT_TRUE(mic->Start());
  ASSERT_EQ(std::system(("paplay -d kestov_mic_feed " + m_dir + "/t.wav").c_str()), 0);
  EXPECT_TRUE(mic->DeregisterAudioDeviceDelegate(&capture));
  EXPECT_EQ(mic->Release(), 1u);  // the stream thread ends the device
  uint32_t rate = 0;
  const std::vector<float> samples = capture.Samples(&rate);
  ASSERT_GT(rate, 0u);
  // One second of the tone from its onset: 2000 zero crossings at 1 kHz.
  const auto onset = std::find_if(samples.begin(), samples.end(), [](float v) { return std::fabs(v) > 0.1f; });
  ASSERT_GE(samples.end() - onset, static_cast<ptrdiff_t>(rate + rate / 4));
  const auto from = onset + rate / 8;
  int crossings = 0;
  for (auto it = from + 1; it != from + rate; ++it) {
    if ((*(it - 1) < 0) != (*it < 0)) ++crossings;
  }
  EXPECT_NEAR(crossings, 2000, 20) << "at " << rate << " Hz";
}

}  // namespace
}  // namespace Sonavi
