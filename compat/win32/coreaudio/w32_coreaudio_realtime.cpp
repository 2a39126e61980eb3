// The virtual microphone and speaker of a machine without a sound server,
// and the thread that moves their period clock in real time.
//
// Threads: DeclareDevices and RemoveDevices run on the caller's thread and
// hold the control lock; the clock thread sleeps on the backend's condition
// while no stream of the two devices is started (a stream's Start and Stop
// wake it), and otherwise, once every 10 ms, takes what the speaker's
// streams rendered, queues the microphone's next packet and moves both
// endpoints one period.
#include "compat/win32/coreaudio/w32_coreaudio_realtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"
#include "compat/win32/coreaudio/w32_coreaudio_int.h"
#include "compat/win32/coreaudio/w32_coreaudio_virtual.h"
#include "compat/win32/coreaudio/w32_wavfile.h"

namespace w32::realtime_audio {

namespace {

namespace va = virtual_audio;
using coreaudio_internal::B;
using coreaudio_internal::FindLocked;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kPeriodFrames = 480;
constexpr int64_t kBufferFrames = 4 * kPeriodFrames;  // each endpoint's buffer
constexpr auto kPeriod = std::chrono::milliseconds(10);
constexpr char kMicSetting[] = "W32_VIRTUAL_MIC_WAV";
constexpr char kSpeakerSetting[] = "W32_VIRTUAL_SPEAKER_WAV";

void Say(const std::string& text) { std::fprintf(stderr, "w32 audio: %s\n", text.c_str()); }

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

va::EndpointConfig DeviceConfig(const char16_t* id, const char16_t* name, EDataFlow flow) {
  va::EndpointConfig c;
  c.id = id;
  c.name = name;
  c.flow = flow;
  c.form_factor = flow == eCapture ? 4 : 1;  // microphone, speakers
  c.mix_format = va::FloatFormat(kRate, 1);
  c.period_frames = kPeriodFrames;
  c.buffer_frames = kBufferFrames;
  return c;
}

// Whether a stream of the endpoint is started.
bool StartedLocked(const char16_t* id) KESTOV_REQUIRES(B().lock) {
  auto e = FindLocked(id);
  if (!e || e->removed) return false;
  return std::any_of(e->streams.begin(), e->streams.end(),
                     [](const auto* s) KESTOV_REQUIRES(B().lock) { return s->started; });
}

class DeviceClock {
 public:
  ~DeviceClock() { Stop(); }

  // Starts the thread over these sources; the clock must be stopped.
  void Start(bool mic, std::vector<float> mic_samples, std::unique_ptr<WavWriter> speaker) {
    mic_ = mic;
    mic_samples_ = std::move(mic_samples);
    mic_pos_ = 0;
    playing_ = false;
    spoke_ = false;
    written_ = 0;
    speaker_ = std::move(speaker);
    {
      kestov::MutexLock guard(B().lock);
      stop_ = false;
    }
    thread_ = std::thread([this] { Loop(); });
  }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      kestov::MutexLock guard(B().lock);
      stop_ = true;
    }
    B().changed.notify_all();
    thread_.join();
    if (speaker_) speaker_->Close();
    speaker_.reset();
  }

 private:
  void Loop() {
    pthread_setname_np(pthread_self(), kClockThreadName);
    kestov::MutexLock held(B().lock);
    Clock::time_point next = Clock::now();
    while (!stop_) {
      const bool capturing = StartedLocked(kMicrophoneId);
      const bool rendering = StartedLocked(kSpeakerId);
      if (!capturing && !rendering) {
        while (!stop_ && !StartedLocked(kMicrophoneId) && !StartedLocked(kSpeakerId)) B().changed.wait(B().lock);
        next = Clock::now();
        continue;
      }
      std::vector<float> rendered = TakeRenderedLocked();
      held.unlock();
      if (capturing) playing_ = true;
      Period(rendered);
      next += kPeriod;
      const Clock::time_point now = Clock::now();
      // Behind by more than a few periods (a stalled machine): go on from
      // now rather than catch up in a burst.
      if (now - next > 5 * kPeriod) next = now;
      std::this_thread::sleep_until(next);
      held.lock();
    }
  }

  // What the speaker's streams were given since the last period, taken and
  // cleared at once so that nothing rendered in between is lost.
  std::vector<float> TakeRenderedLocked() KESTOV_REQUIRES(B().lock) {
    std::vector<float> out;
    auto e = FindLocked(kSpeakerId);
    if (!e) return out;
    if (!e->rendered.empty()) out.swap(e->rendered[0]);
    e->rendered.clear();
    e->rendered_frames = 0;
    return out;
  }

  void Period(const std::vector<float>& rendered) {
    if (speaker_) Record(rendered);
    if (mic_) {
      if (playing_ && mic_pos_ < mic_samples_.size()) {
        const size_t n = std::min<size_t>(kPeriodFrames, mic_samples_.size() - mic_pos_);
        std::vector<float> packet(kPeriodFrames, 0.0f);
        std::copy_n(mic_samples_.begin() + static_cast<std::ptrdiff_t>(mic_pos_), n, packet.begin());
        mic_pos_ += n;
        va::QueueCapturePacket(kMicrophoneId, {packet});
      } else {
        va::QueueSilentPacket(kMicrophoneId, kPeriodFrames);
      }
      va::AdvancePeriod(kMicrophoneId);
    }
    va::AdvancePeriod(kSpeakerId);
  }

  // The speaker's file keeps time: from its first rendered period on, a
  // time in which the speaker was given nothing beyond what its buffer
  // holds (its streams stopped or starved, as for a call on hold) is
  // written as the silence a device would play, so that the file's sample
  // n is about n / kRate seconds after the first period.
  void Record(const std::vector<float>& rendered) {
    const Clock::time_point now = Clock::now();
    if (!spoke_) {
      if (rendered.empty()) return;
      spoke_ = true;
      spoke_at_ = now;
    }
    const int64_t due = static_cast<int64_t>((now - spoke_at_) / kPeriod) * kPeriodFrames;
    const int64_t behind = due - kBufferFrames - written_;
    if (behind > 0) {
      const std::vector<float> silence(static_cast<size_t>(behind), 0.0f);
      speaker_->Append(silence.data(), silence.size());
      written_ += behind;
    }
    if (!rendered.empty()) {
      speaker_->Append(rendered.data(), rendered.size());
      written_ += static_cast<int64_t>(rendered.size());
    }
  }

  std::thread thread_;
  bool stop_ KESTOV_GUARDED_BY(B().lock) = false;
  // Used by the clock thread only while it runs.
  bool mic_ = false;
  std::vector<float> mic_samples_;
  size_t mic_pos_ = 0;
  bool playing_ = false;
  bool spoke_ = false;  // the speaker's file holds a rendered period
  Clock::time_point spoke_at_;
  int64_t written_ = 0;  // frames in the speaker's file
  std::unique_ptr<WavWriter> speaker_;
};

kestov::Mutex g_control;  // guards g_clock's starts and stops
// Made at load, before any code that could start it, so that its
// destructor stops the thread and finishes the speaker's file after every
// exit handler registered later has run.
DeviceClock g_clock KESTOV_GUARDED_BY(g_control);

void RemoveLocked() KESTOV_REQUIRES(g_control) {
  g_clock.Stop();
  va::RemoveEndpoint(kMicrophoneId);
  va::RemoveEndpoint(kSpeakerId);
}

}  // namespace

void DeclareDevices() {
  kestov::MutexLock control(g_control);
  RemoveLocked();
  bool mic = true;
  std::vector<float> mic_samples;
  if (const char* path = Setting(kMicSetting)) {
    std::string error;
    if (!ReadMonoWav(path, kRate, &mic_samples, &error)) {
      Say(std::string(kMicSetting) + ": " + error + "; no virtual microphone");
      mic = false;
    }
  }
  std::unique_ptr<WavWriter> speaker;
  bool have_speaker = true;
  if (const char* path = Setting(kSpeakerSetting)) {
    speaker = std::make_unique<WavWriter>();
    if (!speaker->Open(path, kRate)) {
      Say(std::string(kSpeakerSetting) + ": cannot write " + path + "; no virtual speaker");
      speaker.reset();
      have_speaker = false;
    }
  }
  if (mic) {
    va::AddEndpoint(DeviceConfig(kMicrophoneId, u"Virtual microphone", eCapture));
  }
  if (have_speaker) {
    va::EndpointConfig c = DeviceConfig(kSpeakerId, u"Virtual speaker", eRender);
    c.record_render = speaker != nullptr;  // nothing is kept that no file takes
    va::AddEndpoint(c);
  }
  for (ERole role : {eConsole, eMultimedia, eCommunications}) {
    if (mic) va::SetDefault(eCapture, role, kMicrophoneId);
    if (have_speaker) va::SetDefault(eRender, role, kSpeakerId);
  }
  if (mic || have_speaker) g_clock.Start(mic, std::move(mic_samples), std::move(speaker));
}

void RemoveDevices() {
  kestov::MutexLock control(g_control);
  RemoveLocked();
}

}  // namespace w32::realtime_audio
