// The layer's own virtual microphone and speaker: chosen with the virtual
// backend, clocked in real time, and fed from and recorded to the files
// their settings name; a file that cannot be used leaves its device out
// with a line on stderr.
#include "compat/win32/coreaudio/w32_coreaudio_realtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "compat/win32/coreaudio/w32_coreaudio.h"
#include "compat/win32/coreaudio/w32_wavfile.h"
#include "compat/win32/tests/w32_test_support.h"

namespace w32 {
namespace {

using Clock = std::chrono::steady_clock;
namespace ra = realtime_audio;

constexpr uint32_t kRate = 48000;

ComPtr<IMMDeviceEnumerator> Enumerator() {
  ComPtr<IMMDeviceEnumerator> e;
  EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IMMDeviceEnumerator::kIid,
                             reinterpret_cast<void**>(e.Put())),
            S_OK);
  return e;
}

// The active endpoints of a flow, by id.
std::vector<std::u16string> ActiveIds(IMMDeviceEnumerator* e, EDataFlow flow) {
  std::vector<std::u16string> ids;
  ComPtr<IMMDeviceCollection> list;
  if (e->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, list.Put()) != S_OK) return ids;
  UINT count = 0;
  list->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> d;
    char16_t* id = nullptr;
    if (list->Item(i, d.Put()) != S_OK || d->GetId(&id) != S_OK) continue;
    ids.emplace_back(id);
    CoTaskMemFree(id);
  }
  return ids;
}

std::u16string DefaultId(IMMDeviceEnumerator* e, EDataFlow flow) {
  ComPtr<IMMDevice> d;
  char16_t* id = nullptr;
  if (e->GetDefaultAudioEndpoint(flow, eCommunications, d.Put()) != S_OK || d->GetId(&id) != S_OK) return u"";
  std::u16string out(id);
  CoTaskMemFree(id);
  return out;
}

// An event-driven shared stream of the endpoint in its mix format.
struct StreamOf {
  ComPtr<IAudioClient> client;
  HANDLE event = nullptr;
  explicit StreamOf(IMMDeviceEnumerator* e, const char16_t* id) {
    ComPtr<IMMDevice> d;
    EXPECT_EQ(e->GetDevice(id, d.Put()), S_OK);
    EXPECT_EQ(d->Activate(IAudioClient::kIid, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.Put())), S_OK);
    WAVEFORMATEX* mix = nullptr;
    EXPECT_EQ(client->GetMixFormat(&mix), S_OK);
    EXPECT_EQ(mix->nChannels, 1);
    EXPECT_EQ(mix->nSamplesPerSec, kRate);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, mix, nullptr),
              S_OK);
    CoTaskMemFree(mix);
    event = CreateEventA(nullptr, 0, 0, nullptr);
    EXPECT_EQ(client->SetEventHandle(event), S_OK);
  }
  ~StreamOf() {
    client->Stop();
    client.Reset();
    CloseHandle(event);
  }
};

// `frames` captured frames of the microphone as floats (silent packets as
// zeros), read as the clock gives them; fewer when it stops giving them.
std::vector<float> Capture(IMMDeviceEnumerator* e, size_t frames) {
  StreamOf s(e, ra::kMicrophoneId);
  ComPtr<IAudioCaptureClient> capture;
  EXPECT_EQ(s.client->GetService(IAudioCaptureClient::kIid, reinterpret_cast<void**>(capture.Put())), S_OK);
  EXPECT_EQ(s.client->Start(), S_OK);
  std::vector<float> out;
  while (out.size() < frames && WaitForSingleObject(s.event, 2000) == WAIT_OBJECT_0) {
    BYTE* data = nullptr;
    UINT32 n = 0;
    DWORD flags = 0;
    while (capture->GetBuffer(&data, &n, &flags, nullptr, nullptr) == S_OK && n != 0) {
      for (UINT32 i = 0; i < n; ++i) {
        float v = 0.0f;
        if (!(flags & AUDCLNT_BUFFERFLAGS_SILENT)) std::memcpy(&v, data + 4 * i, 4);
        out.push_back(v);
      }
      capture->ReleaseBuffer(n);
    }
  }
  // A wake-up the scheduler delayed finds more than one period waiting, and
  // the loop takes them all: the caller gets the frames it asked for.
  if (out.size() > frames) out.resize(frames);
  return out;
}

// Plays the samples through the speaker and waits, bounded, until the clock
// has played them out.
bool Render(IMMDeviceEnumerator* e, const std::vector<float>& samples) {
  StreamOf s(e, ra::kSpeakerId);
  ComPtr<IAudioRenderClient> render;
  EXPECT_EQ(s.client->GetService(IAudioRenderClient::kIid, reinterpret_cast<void**>(render.Put())), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(render->GetBuffer(static_cast<UINT32>(samples.size()), &data), S_OK);
  std::memcpy(data, samples.data(), samples.size() * 4);
  EXPECT_EQ(render->ReleaseBuffer(static_cast<UINT32>(samples.size()), 0), S_OK);
  EXPECT_EQ(s.client->Start(), S_OK);
  const auto end = Clock::now() + std::chrono::seconds(5);
  UINT32 padding = 1;
  while (Clock::now() < end && s.client->GetCurrentPadding(&padding) == S_OK && padding != 0) {
    WaitForSingleObject(s.event, 100);
  }
  // One more period, so that the clock has taken what the last one played.
  WaitForSingleObject(s.event, 100);
  WaitForSingleObject(s.event, 100);
  return padding == 0;
}

std::vector<float> Ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 200) / 256.0f - 0.375f;
  return v;
}

// The backend chosen by the setting comes with both devices, the defaults
// of every role; the microphone gives silence without a file.
TEST(RealtimeAudio, VirtualBackendByItsSettingHasBothDevices) {
  setenv("W32_AUDIO_BACKEND", "virtual", 1);
  unsetenv("W32_VIRTUAL_MIC_WAV");
  unsetenv("W32_VIRTUAL_SPEAKER_WAV");
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  EXPECT_EQ(CurrentAudioBackend(), AudioBackend::kVirtual);
  {
    ComPtr<IMMDeviceEnumerator> e = Enumerator();
    ASSERT_TRUE(e);
    EXPECT_EQ(ActiveIds(e.Get(), eCapture), std::vector<std::u16string>{ra::kMicrophoneId});
    EXPECT_EQ(ActiveIds(e.Get(), eRender), std::vector<std::u16string>{ra::kSpeakerId});
    EXPECT_EQ(DefaultId(e.Get(), eCapture), ra::kMicrophoneId);
    EXPECT_EQ(DefaultId(e.Get(), eRender), ra::kSpeakerId);
    // Ten periods in real time: at least 9 of them by a 10 s bound.
    const auto start = Clock::now();
    const std::vector<float> got = Capture(e.Get(), 4800);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(got.size(), 4800u);
    EXPECT_EQ(got, std::vector<float>(4800, 0.0f));
    EXPECT_GE(seconds, 0.08) << "the clock ran faster than real time";
    EXPECT_TRUE(Render(e.Get(), Ramp(960)));
  }
  ra::RemoveDevices();
  CoUninitialize();
  unsetenv("W32_AUDIO_BACKEND");
}

enum class FileKind { kUnset, kGood, kMissing, kWrongFormat };

struct SettingCase {
  const char* what;
  FileKind mic;
  FileKind speaker;
  bool have_mic, have_speaker;
  const char* said;  // a part of the stderr line; null: nothing said
};
const SettingCase kSettings[] = {
    {"no settings", FileKind::kUnset, FileKind::kUnset, true, true, nullptr},
    {"both files", FileKind::kGood, FileKind::kGood, true, true, nullptr},
    {"missing microphone file", FileKind::kMissing, FileKind::kGood, false, true,
     "W32_VIRTUAL_MIC_WAV: cannot open "},
    {"microphone file of another rate", FileKind::kWrongFormat, FileKind::kUnset, false, true,
     ": not mono 16-bit PCM at 48000 Hz; no virtual microphone"},
    {"speaker file in a missing folder", FileKind::kGood, FileKind::kMissing, true, false,
     "W32_VIRTUAL_SPEAKER_WAV: cannot write "},
};

TEST(RealtimeAudio, FileSettingsFeedAndRecordTheDevices) {
  SelectAudioBackend(AudioBackend::kVirtual);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  w32test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Half a second of the ramp, then silence.
  const std::vector<float> source = Ramp(kRate / 2);
  {
    WavWriter w;
    ASSERT_TRUE(w.Open(dir / "mic.wav", kRate));
    ASSERT_TRUE(w.Append(source.data(), source.size()));
    WavWriter other;
    ASSERT_TRUE(other.Open(dir / "mic16k.wav", 16000));
    ASSERT_TRUE(other.Append(source.data(), 160));
  }
  for (const SettingCase& c : kSettings) {
    SCOPED_TRACE(c.what);
    const std::string speaker = dir / (std::string(c.what) + ".wav");
    const auto set = [](const char* name, FileKind kind, const std::string& good, const std::string& wrong) {
      if (kind == FileKind::kUnset) unsetenv(name);
      if (kind == FileKind::kGood) setenv(name, good.c_str(), 1);
      if (kind == FileKind::kMissing) setenv(name, "/nonexistent/folder/file.wav", 1);
      if (kind == FileKind::kWrongFormat) setenv(name, wrong.c_str(), 1);
    };
    set("W32_VIRTUAL_MIC_WAV", c.mic, dir / "mic.wav", dir / "mic16k.wav");
    set("W32_VIRTUAL_SPEAKER_WAV", c.speaker, speaker, speaker);
    ::testing::internal::CaptureStderr();
    ra::DeclareDevices();
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (c.said) {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
    ComPtr<IMMDeviceEnumerator> e = Enumerator();
    ASSERT_TRUE(e);
    EXPECT_EQ(ActiveIds(e.Get(), eCapture).size(), c.have_mic ? 1u : 0u);
    EXPECT_EQ(ActiveIds(e.Get(), eRender).size(), c.have_speaker ? 1u : 0u);
    if (c.have_mic) {
      // The file from the capture stream's first period on, then silence.
      const std::vector<float> got = Capture(e.Get(), source.size() + 960);
      ASSERT_EQ(got.size(), source.size() + 960);
      std::vector<float> want(got.size(), 0.0f);
      if (c.mic == FileKind::kGood) std::copy(source.begin(), source.end(), want.begin());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], 1.0 / 32768) << "frame " << i;
      }
    }
    const std::vector<float> played = Ramp(1200);
    if (c.have_speaker) { EXPECT_TRUE(Render(e.Get(), played)); }
    e.Reset();
    ra::RemoveDevices();
    if (c.speaker == FileKind::kGood && c.have_speaker) {
      std::vector<float> recorded;
      std::string error;
      ASSERT_TRUE(ReadMonoWav(speaker, kRate, &recorded, &error)) << error;
      ASSERT_EQ(recorded.size(), played.size());
      for (size_t i = 0; i < played.size(); ++i) ASSERT_NEAR(recorded[i], played[i], 1.0 / 32768) << "frame " << i;
    }
  }
  unsetenv("W32_VIRTUAL_MIC_WAV");
  unsetenv("W32_VIRTUAL_SPEAKER_WAV");
  CoUninitialize();
}

// The speaker's file keeps time: the time between two streams is written
// as silence, as long as the stop lasted (measured here) less what the
// speaker's buffer of four periods and a period's rounding may cover, and
// no longer than until the second stream was played out.
TEST(RealtimeAudio, SpeakerFileWritesTheTimeNoStreamRanAsSilence) {
  SelectAudioBackend(AudioBackend::kVirtual);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  w32test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string speaker = dir / "speaker.wav";
  unsetenv("W32_VIRTUAL_MIC_WAV");
  setenv("W32_VIRTUAL_SPEAKER_WAV", speaker.c_str(), 1);
  ra::DeclareDevices();
  ComPtr<IMMDeviceEnumerator> e = Enumerator();
  ASSERT_TRUE(e);
  const std::vector<float> played = Ramp(1200);
  ASSERT_TRUE(Render(e.Get(), played));
  const auto stopped = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto restarted = Clock::now();
  ASSERT_TRUE(Render(e.Get(), played));
  const auto second_done = Clock::now();
  e.Reset();
  ra::RemoveDevices();
  unsetenv("W32_VIRTUAL_SPEAKER_WAV");
  CoUninitialize();

  std::vector<float> recorded;
  std::string error;
  ASSERT_TRUE(ReadMonoWav(speaker, kRate, &recorded, &error)) << error;
  // The first stream, silence, the second stream (its first sample is not
  // 0), and at most silence after it.
  ASSERT_GT(recorded.size(), 2 * played.size());
  size_t second = played.size();
  while (second < recorded.size() && recorded[second] == 0.0f) ++second;
  ASSERT_LE(second + played.size(), recorded.size());
  const size_t gap = second - played.size();
  for (size_t i = 0; i < played.size(); ++i) {
    ASSERT_NEAR(recorded[i], played[i], 1.0 / 32768) << "frame " << i;
    ASSERT_NEAR(recorded[second + i], played[i], 1.0 / 32768) << "second stream, frame " << i;
  }
  for (size_t i = second + played.size(); i < recorded.size(); ++i) ASSERT_EQ(recorded[i], 0.0f) << "frame " << i;
  const auto frames = [](Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) * kRate / 1e6;
  };
  constexpr double kPeriodFrames = kRate / 100;
  EXPECT_GE(static_cast<double>(gap), frames(restarted - stopped) - 5 * kPeriodFrames);
  EXPECT_LE(static_cast<double>(gap), frames(second_done - stopped) + kPeriodFrames);
}

}  // namespace
}  // namespace w32
