// The audio devices over the virtual Core Audio backend: capture and
// render threads with their delegates, format choice, tone playback,
// volume notifications through the event window, and the reference rule
// that stops a started device and lets its thread destroy it.
#include "sonaviaudiodevice.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/win32/coreaudio/w32_coreaudio_virtual.h"
#include "sonavi_core_fake.h"
#include "sonavi_test_pump.h"
#include "sonaviaudioinputdevice.h"
#include "sonaviaudiooutputdevice.h"

namespace Sonavi {
namespace {

namespace va = w32::virtual_audio;
using std::chrono::milliseconds;
constexpr uint32_t kWaitMs = 10000;

bool HasLog(const std::string& text) {
  for (const auto& log : sonavi_fake::Logs()) {
    if (log.text == text) return true;
  }
  return false;
}
bool HasLogStarting(const std::string& text) {
  for (const auto& log : sonavi_fake::Logs()) {
    if (log.text.rfind(text, 0) == 0) return true;
  }
  return false;
}

// Polls until `done` or the deadline: for effects on other threads that
// leave no signal of their own (a device destroyed on its stream thread).
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

struct Captured {
  uint32_t rate, frames, size;
  int32_t format;
  std::vector<float> samples;
};

class CaptureSink : public IAudioDeviceInputDelegate {
 public:
  bool DidCapture(SAudioFrame* f) override {
    std::lock_guard<std::mutex> guard(m_mtx);
    m_frames.push_back({f->unSampleRate, f->unFrameCount, f->unDataSize, f->nSampleFormat,
                        std::vector<float>(f->pData, f->pData + f->unFrameCount)});
    m_cv.notify_all();
    return true;
  }
  std::vector<Captured> Wait(size_t n) {
    std::unique_lock<std::mutex> held(m_mtx);
    m_cv.wait_for(held, milliseconds(kWaitMs), [&] { return m_frames.size() >= n; });
    return m_frames;
  }

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<Captured> m_frames;
};

class RenderSource : public IAudioDeviceOutputDelegate {
 public:
  explicit RenderSource(std::function<void(SAudioFrame*)> fill) : m_fill(std::move(fill)) {}
  bool WillPlay(SAudioFrame* f) override {
    m_fill(f);
    return true;
  }

 private:
  std::function<void(SAudioFrame*)> m_fill;
};

class VolumeListener : public IAudioDeviceVolumeChangedEvent {
 public:
  std::function<void(AudioDevice*, const SAudioDeviceVolumeInfo*)> onNotify;
  void OnNotify(AudioDevice* pAudioDevice, const SAudioDeviceVolumeInfo* pInfo) override {
    if (onNotify) onNotify(pAudioDevice, pInfo);
  }
};

class AudioDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    w32::SelectAudioBackend(w32::AudioBackend::kVirtual);
    s_app = new sonavi_test::AppThread();
    ASSERT_TRUE(s_app->Run([] { return EventManager::Initialize(); }));
  }
  static void TearDownTestSuite() {
    delete s_app;
    s_app = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(w32::SUCCEEDED(w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED)));
    sonavi_fake::Reset();
    va::Reset();
  }
  void TearDown() override {
    EXPECT_TRUE(Eventually([] { return va::LiveObjects() == 0; })) << "a device or layer object was not released";
    va::Reset();
    w32::CoUninitialize();
  }

  template <class Device>
  static Device* Make(const va::EndpointConfig& config) {
    va::AddEndpoint(config);
    SAudioDeviceInfo info{};
    std::char_traits<char16_t>::copy(info.wszID, config.id.c_str(), config.id.size());
    std::char_traits<char16_t>::copy(info.wszName, config.name.c_str(), config.name.size());
    info.eFlow = config.flow == w32::eCapture ? 1 : 2;
    auto* device = new Device();
    EXPECT_TRUE(device->Initialize(&info));
    return device;
  }
  static va::EndpointConfig Endpoint(const char16_t* id, w32::EDataFlow flow, std::vector<uint8_t> format) {
    va::EndpointConfig c;
    c.id = id;
    c.name = u"Virtual endpoint";
    c.flow = flow;
    c.mix_format = std::move(format);
    return c;
  }
  // One period of a render endpoint: its pass has at least begun; with
  // `total`, its writes have landed too.
  static void Pass(const std::u16string& id, size_t total = 0) {
    const uint64_t before = va::PaddingQueries(id);
    ASSERT_EQ(va::AdvancePeriod(id), 1);
    ASSERT_TRUE(va::WaitPaddingQueries(id, before + 1, kWaitMs));
    if (total != 0) {
      ASSERT_TRUE(va::WaitRendered(id, total, kWaitMs));
    }
  }
  // Releases the test's reference of a started device and waits until its
  // thread has ended it.
  static void ReleaseStarted(AudioDevice* device, const char* exitLog) {
    EXPECT_EQ(device->Release(), 1u);
    EXPECT_TRUE(Eventually([&] { return HasLog(exitLog); }));
  }

  static inline sonavi_test::AppThread* s_app = nullptr;
};

TEST_F(AudioDeviceTest, CaptureDeliversFloatMonoPacketsAndSilence) {
  auto* mic = Make<AudioInputdevice>(Endpoint(u"mic", w32::eCapture, va::FloatFormat(48000, 2)));
  CaptureSink sink;
  ASSERT_TRUE(mic->RegisterAudioDeviceDelegate(&sink));
  ASSERT_TRUE(mic->Start());
  EXPECT_TRUE(mic->IsStarted());
  va::QueueCapturePacket(u"mic", {std::vector<float>(480, 0.5f), std::vector<float>(480, -0.5f)});
  va::QueueSilentPacket(u"mic", 480);
  va::AdvancePeriod(u"mic");
  const auto frames = sink.Wait(2);
  ASSERT_EQ(frames.size(), 2u);
  for (const Captured& f : frames) {
    EXPECT_EQ(f.rate, 48000u);
    EXPECT_EQ(f.frames, 480u);
    EXPECT_EQ(f.size, 1920u);
    EXPECT_EQ(f.format, 0);
    EXPECT_EQ(f.samples, std::vector<float>(480, 0.0f));
  }
  EXPECT_FALSE(mic->Start());
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioInputdevice::Start(): Device has already started"));
  // The output side answers false and logs nothing.
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(mic->PlayWavFile("x.wav", 1));
  EXPECT_FALSE(mic->StopWavFile());
  EXPECT_FALSE(mic->RegisterAudioDeviceDelegate(static_cast<IAudioDeviceOutputDelegate*>(nullptr)));
  EXPECT_TRUE(sonavi_fake::Logs().empty());
  EXPECT_TRUE(mic->DeregisterAudioDeviceDelegate(&sink));
  EXPECT_FALSE(mic->DeregisterAudioDeviceDelegate(&sink));
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioInputdevice::DeregisterAudioDeviceDelegate(): Audio delegate remove failed"));
  ReleaseStarted(mic, "[INFO] Sonavi::AudioInputdevice::_ThreadRun(): AudioInputdevice thread exit");
}

TEST_F(AudioDeviceTest, StreamFormatFollowsTheEndpointsAnswers) {
  struct Case {
    const char* name;
    uint32_t mixRate;
    w32::HRESULT answer;
    bool properties;
    uint32_t expectRate;
  };
  const Case cases[] = {
      {"48 kHz mix used as it is", 48000, w32::E_FAIL, true, 48000},
      {"44.1 kHz, 48 kHz supported", 44100, w32::S_OK, true, 48000},
      {"44.1 kHz, 48 kHz unsupported", 44100, w32::AUDCLNT_E_UNSUPPORTED_FORMAT, true, 44100},
      {"44.1 kHz, closest match", 44100, w32::S_FALSE, false, 32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sonavi_fake::Reset();
    va::EndpointConfig config = Endpoint(u"fmt", w32::eCapture, va::FloatFormat(c.mixRate, 2));
    config.other_rate_answer = c.answer;
    config.closest_match = va::FloatFormat(32000, 2);
    config.client_properties = c.properties;
    auto* mic = Make<AudioInputdevice>(config);
    CaptureSink sink;
    mic->RegisterAudioDeviceDelegate(&sink);
    ASSERT_TRUE(mic->Start());
    va::QueueCapturePacket(u"fmt", {{0.25f}, {0.75f}});
    va::AdvancePeriod(u"fmt");
    const auto frames = sink.Wait(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rate, c.expectRate);
    EXPECT_EQ(frames[0].samples, std::vector<float>{0.5f});
    EXPECT_EQ(HasLogStarting("[INFO] Sonavi::AudioDeviceImpl::_ActivateDevice(): m_pIAudioClient->IsFormatSupported"),
              c.mixRate != 48000);
    EXPECT_TRUE(HasLogStarting("[INFO] Sonavi::AudioDeviceImpl::_ActivateDevice(): Audio device Wave format selected :" +
                               std::to_string(c.expectRate) + " wFormatTag: 3"));
    EXPECT_EQ(HasLog("[INFO] Sonavi::AudioDeviceImpl::_ActivateDevice(): Windows version less than 8, audio property "
                     "is not set,"),
              !c.properties);
    mic->DeregisterAudioDeviceDelegate(&sink);
    ReleaseStarted(mic, "[INFO] Sonavi::AudioInputdevice::_ThreadRun(): AudioInputdevice thread exit");
    ASSERT_TRUE(Eventually([] { return va::LiveObjects() == 0; }));
  }
}

TEST_F(AudioDeviceTest, NoThreadRunsWithoutAConverterAndARetryStartsClean) {
  const auto pcmExtensible = va::ExtensibleFormat(48000, 2, 16, 16, w32::KSDATAFORMAT_SUBTYPE_PCM);
  for (w32::EDataFlow flow : {w32::eCapture, w32::eRender}) {
    sonavi_fake::Reset();
    AudioDevice* device = flow == w32::eCapture
                              ? static_cast<AudioDevice*>(Make<AudioInputdevice>(Endpoint(u"x", flow, pcmExtensible)))
                              : static_cast<AudioDevice*>(Make<AudioOutputdevice>(Endpoint(u"x", flow, pcmExtensible)));
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_FALSE(device->Start());
      EXPECT_FALSE(device->IsStarted());
    }
    EXPECT_TRUE(HasLogStarting(flow == w32::eCapture
                                   ? "[ERROR] Sonavi::AudioFrameBitConverter::GetBitConverterTo32BitFloatMono(): No "
                                   : "[ERROR] Sonavi::AudioFrameBitConverter::GetBitConverterFrom32BitFloatMono(): No "));
    EXPECT_EQ(va::AdvancePeriod(u"x"), 1);  // only the second attempt's stream is left
    EXPECT_EQ(device->Release(), 0u);
  }
}

TEST_F(AudioDeviceTest, RenderConvertsTheProducersMonoSamples) {
  // 16-bit mono: fewer bytes a frame than the floats the producer writes.
  va::EndpointConfig pcm = Endpoint(u"pcm", w32::eRender, va::PcmFormat(48000, 1));
  pcm.buffer_frames = 480;
  auto* speaker = Make<AudioOutputdevice>(pcm);
  RenderSource ramp([](SAudioFrame* f) {
    EXPECT_EQ(f->unFrameCount, 480u);
    EXPECT_GE(f->unDataSize, 480u * 4);
    for (uint32_t i = 0; i < f->unFrameCount; ++i) f->pData[i] = (static_cast<float>(i) - 240.0f) / 256.0f;
  });
  speaker->RegisterAudioDeviceDelegate(&ramp);
  ASSERT_TRUE(speaker->Start());
  Pass(u"pcm", 480);
  const auto rendered = va::RenderedSamples(u"pcm");
  ASSERT_EQ(rendered.size(), 1u);
  for (int i = 0; i < 480; ++i) ASSERT_EQ(rendered[0][i], static_cast<float>((i - 240) * 128)) << i;
  ReleaseStarted(speaker, "[INFO] Sonavi::AudioOutputdevice::_ThreadRun(): AudioOutputdevice thread exit");

  // Float stereo: each mono sample on both channels; silence without a
  // producer; a producer asking for more than the free frames writes nothing.
  sonavi_fake::Reset();
  auto* stereo = Make<AudioOutputdevice>(Endpoint(u"st", w32::eRender, va::FloatFormat(48000, 2)));
  ASSERT_TRUE(stereo->Start());
  Pass(u"st", 960);
  RenderSource tone([](SAudioFrame* f) {
    EXPECT_EQ(f->unFrameCount, 480u);
    EXPECT_EQ(f->unDataSize, 960u * 8);  // the first pass's size: the buffer only grows
    for (uint32_t i = 0; i < f->unFrameCount; ++i) f->pData[i] = static_cast<float>(i) / 480.0f;
  });
  stereo->RegisterAudioDeviceDelegate(&tone);
  Pass(u"st", 960 + 480);
  stereo->DeregisterAudioDeviceDelegate(&tone);
  RenderSource greedy([](SAudioFrame* f) { f->unFrameCount += 1; });
  stereo->RegisterAudioDeviceDelegate(&greedy);
  Pass(u"st");
  ASSERT_TRUE(Eventually([] { return va::FailedStreamCalls(u"st") == 1; }));
  EXPECT_TRUE(Eventually([] { return HasLog("[ERROR] Sonavi::AudioOutputdevice::_ThreadRun(): Fail to get buffer"); }));
  stereo->DeregisterAudioDeviceDelegate(&greedy);
  const auto got = va::RenderedSamples(u"st");
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].size(), 1440u);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(std::vector<float>(got[0].begin(), got[0].begin() + 960), std::vector<float>(960, 0.0f));
  for (int i = 0; i < 480; ++i) ASSERT_EQ(got[0][960 + i], static_cast<float>(i) / 480.0f);
  // The input side answers false and logs nothing.
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(stereo->RegisterAudioDeviceDelegate(static_cast<IAudioDeviceInputDelegate*>(nullptr)));
  EXPECT_FALSE(stereo->DeregisterAudioDeviceDelegate(static_cast<IAudioDeviceInputDelegate*>(nullptr)));
  EXPECT_TRUE(sonavi_fake::Logs().empty());
  ReleaseStarted(stereo, "[INFO] Sonavi::AudioOutputdevice::_ThreadRun(): AudioOutputdevice thread exit");
}

class ToneTest : public AudioDeviceTest {
 protected:
  static void SetUpTestSuite() {
    AudioDeviceTest::SetUpTestSuite();
    char dir[] = "/tmp/audiodevice_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    s_dir = dir;
    ASSERT_EQ(std::system(("sox -n -r 16000 -b 16 -c 1 " + s_dir + "/t.wav synth 0.0625 sine 1000 2>/dev/null").c_str()),
              0);
    ASSERT_EQ(std::system(("sox " + s_dir + "/t.wav -t raw -e signed-integer -b 16 -L " + s_dir + "/t.raw").c_str()), 0);
    s_tone.clear();
    std::ifstream in(s_dir + "/t.raw", std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)), {});
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
      s_tone.push_back(static_cast<float>(static_cast<int16_t>(static_cast<uint8_t>(raw[i]) |
                                                               static_cast<uint8_t>(raw[i + 1]) << 8)) /
                       32768.0f);
    }
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf " + s_dir).c_str());
    AudioDeviceTest::TearDownTestSuite();
  }
  // A 16 kHz stereo speaker (48 kHz refused) of 1000 frames, 500 a period.
  static AudioOutputdevice* Speaker() {
    va::EndpointConfig c = Endpoint(u"spk", w32::eRender, va::FloatFormat(16000, 2));
    c.other_rate_answer = w32::AUDCLNT_E_UNSUPPORTED_FORMAT;
    c.buffer_frames = 1000;
    c.period_frames = 500;
    return Make<AudioOutputdevice>(c);
  }
  static std::string Tone() { return s_dir + "/t.wav"; }
  static inline std::string s_dir;
  static inline std::vector<float> s_tone;
};

TEST_F(ToneTest, RepeatCountPlaysExactlyThatManyPassesThenTheDelegatesResume) {
  ASSERT_EQ(s_tone.size(), 1000u);
  auto* speaker = Speaker();
  RenderSource quarter([](SAudioFrame* f) {
    for (uint32_t i = 0; i < f->unFrameCount; ++i) f->pData[i] = 0.25f;
  });
  speaker->RegisterAudioDeviceDelegate(&quarter);
  ASSERT_TRUE(speaker->Start());
  Pass(u"spk", 1000);
  ASSERT_TRUE(speaker->PlayWavFile(Tone().c_str(), 2));
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioOutputdevice::Start(): Device has already started"));
  for (size_t total : {1500, 2000, 2500, 3000}) Pass(u"spk", total);
  Pass(u"spk");  // finds the count reached: writes nothing
  Pass(u"spk", 4000);
  const auto got = va::RenderedSamples(u"spk");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], got[1]);
  std::vector<float> expect(1000, 0.25f);
  expect.insert(expect.end(), s_tone.begin(), s_tone.end());
  expect.insert(expect.end(), s_tone.begin(), s_tone.end());
  expect.insert(expect.end(), 1000, 0.25f);
  EXPECT_EQ(got[0], expect);

  // A repeat count of 0 plays nothing; StopWavFile ends an endless tone.
  va::ClearRendered(u"spk");
  ASSERT_TRUE(speaker->PlayWavFile(Tone().c_str(), 0));
  Pass(u"spk");
  Pass(u"spk", 1000);
  ASSERT_TRUE(speaker->PlayWavFile(Tone().c_str(), -1));
  Pass(u"spk", 1500);
  EXPECT_TRUE(speaker->StopWavFile());
  Pass(u"spk", 2000);
  const auto after = va::RenderedSamples(u"spk")[0];
  EXPECT_EQ(std::vector<float>(after.begin(), after.begin() + 1000), std::vector<float>(1000, 0.25f));
  EXPECT_EQ(std::vector<float>(after.begin() + 1000, after.begin() + 1500),
            std::vector<float>(s_tone.begin(), s_tone.begin() + 500));
  EXPECT_EQ(std::vector<float>(after.begin() + 1500, after.end()), std::vector<float>(500, 0.25f));
  EXPECT_FALSE(speaker->PlayWavFile((s_dir + "/missing.wav").c_str(), 1));
  speaker->DeregisterAudioDeviceDelegate(&quarter);
  ReleaseStarted(speaker, "[INFO] Sonavi::AudioOutputdevice::_ThreadRun(): AudioOutputdevice thread exit");
}

TEST_F(ToneTest, PlayWavFileStartsAnIdleDevice) {
  auto* speaker = Speaker();
  EXPECT_FALSE(speaker->StopWavFile());
  ASSERT_TRUE(speaker->PlayWavFile(Tone().c_str(), 1));
  EXPECT_TRUE(speaker->IsStarted());
  Pass(u"spk", 1000);
  EXPECT_EQ(va::RenderedSamples(u"spk")[0], s_tone);
  ReleaseStarted(speaker, "[INFO] Sonavi::AudioOutputdevice::_ThreadRun(): AudioOutputdevice thread exit");
}

TEST_F(AudioDeviceTest, VolumeReachesListenersOnTheApplicationsThread) {
  auto* speaker = Make<AudioOutputdevice>(Endpoint(u"vol", w32::eRender, va::FloatFormat(48000, 2)));
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(speaker->SetDeviceVolume(1.01f));
  EXPECT_FALSE(speaker->SetDeviceVolume(-0.01f));
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioDeviceImpl::SetDeviceVolume(): Invalid volume range"));
  EXPECT_TRUE(HasLog("[INFO] Sonavi::AudioDeviceImpl::SetDeviceVolume(): fVolume : 1.01"));
  float volume = 0;
  ASSERT_TRUE(speaker->GetDeviceVolume(&volume));
  EXPECT_EQ(volume, 1.0f);  // the refused values never reached the endpoint
  EXPECT_FALSE(speaker->GetDeviceVolume(nullptr));
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioDeviceImpl::GetDeviceVolume(): Fail to get master volume hr: " +
                     std::to_string(w32::E_POINTER)));
  EXPECT_TRUE(speaker->SetDeviceVolume(0.0f));
  EXPECT_TRUE(HasLog("[INFO] Sonavi::AudioDeviceImpl::SetDeviceVolume(): fVolume: 0"));
  EXPECT_FALSE(speaker->GetPeakValue(nullptr));
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioDeviceImpl::GetPeakValue(): fVolume is null"));
  va::SetPeak(u"vol", 0.5f);
  float peak = 0;
  EXPECT_TRUE(speaker->GetPeakValue(&peak));
  EXPECT_EQ(peak, 0.5f);
  s_app->Run([] {});  // the SetDeviceVolume(0) notification has gone by

  std::mutex mtx;
  std::vector<std::string> heard;
  VolumeListener first, selfRemoving;
  first.onNotify = [&](AudioDevice* device, const SAudioDeviceVolumeInfo* info) {
    std::lock_guard<std::mutex> guard(mtx);
    EXPECT_EQ(std::this_thread::get_id(), s_app->id());
    EXPECT_EQ(device, speaker);
    EXPECT_EQ(info->pAudioDevice, speaker);
    heard.push_back("first " + std::to_string(info->bMuted) + " " + std::to_string(info->fMasterVolume));
  };
  selfRemoving.onNotify = [&](AudioDevice* device, const SAudioDeviceVolumeInfo*) {
    {
      std::lock_guard<std::mutex> guard(mtx);
      heard.push_back("self");
    }
    EXPECT_TRUE(device->RemoveVolumeChangedEvent(&selfRemoving));
    EXPECT_TRUE(device->AddVolumeChangedEvent(&first));  // heard from the next notification on
  };
  ASSERT_TRUE(speaker->AddVolumeChangedEvent(&selfRemoving));
  ASSERT_TRUE(speaker->AddVolumeChangedEvent(&first));
  EXPECT_FALSE(speaker->AddVolumeChangedEvent(nullptr));
  va::InjectVolumeChange(u"vol", 1, 0.25f);
  s_app->Run([] {});
  va::InjectVolumeChange(u"vol", 0, 0.5f);
  s_app->Run([] {});
  EXPECT_EQ(heard, (std::vector<std::string>{"self", "first 1 0.250000", "first 0 0.500000", "first 0 0.500000"}));
  EXPECT_TRUE(speaker->RemoveVolumeChangedEvent(&first));
  EXPECT_TRUE(speaker->RemoveVolumeChangedEvent(&first));
  EXPECT_FALSE(speaker->RemoveVolumeChangedEvent(&first));
  EXPECT_FALSE(speaker->RemoveVolumeChangedEvent(nullptr));
  EXPECT_TRUE(HasLog("[INFO] Sonavi::AudioDeviceImpl::RemoveVolumeChangedEvent(): pEvent: 0"));
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioDeviceImpl::RemoveVolumeChangedEvent(): RemoveVolumeChangedEvent failed"));
  EXPECT_EQ(speaker->Release(), 0u);
}

TEST_F(AudioDeviceTest, ReleasingWhileVolumeNotificationsFireIsClean) {
  for (int round = 0; round < 20; ++round) {
    auto* speaker = Make<AudioOutputdevice>(Endpoint(u"race", w32::eRender, va::FloatFormat(48000, 2)));
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
      for (int i = 0; !stop; ++i) va::InjectVolumeChange(u"race", i & 1, 0.5f);
    });
    ASSERT_TRUE(speaker->Start());
    speaker->Release();  // the device ends on its thread or after the posted events
    stop = true;
    notifier.join();
    s_app->Run([] {});  // dispatches what was posted, dropping those references
    ASSERT_TRUE(Eventually([] { return va::LiveObjects() == 0; }));
    va::Reset();
  }
}

TEST_F(AudioDeviceTest, WithoutRealTimePrivilegeTheThreadLogsAndStillStreams) {
  bool allowed = false;
  std::thread([&] {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_RR);
    allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0;
  }).join();
  auto* mic = Make<AudioInputdevice>(Endpoint(u"rt", w32::eCapture, va::FloatFormat(48000, 1)));
  CaptureSink sink;
  mic->RegisterAudioDeviceDelegate(&sink);
  ASSERT_TRUE(mic->Start());
  va::QueueCapturePacket(u"rt", {{0.5f, 0.25f}});
  va::AdvancePeriod(u"rt");
  ASSERT_EQ(sink.Wait(1).size(), 1u);
  EXPECT_EQ(sink.Wait(1)[0].samples, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(HasLog("[ERROR] Sonavi::AudioDeviceThreadWrapper(): AvSetMmThreadCharacteristics failed"), !allowed);
  mic->DeregisterAudioDeviceDelegate(&sink);
  ReleaseStarted(mic, "[INFO] Sonavi::AudioInputdevice::_ThreadRun(): AudioInputdevice thread exit");
}

}  // namespace
}  // namespace Sonavi
