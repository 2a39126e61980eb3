// The audio devices' real-time paths. A render pass at 48 kHz stereo float
// with one delegate: no heap allocation once the first pass has sized the
// buffer (counted over the whole process), and the render thread's own CPU
// time per pass, wake-up included, without the delegate's work (target:
// under 10 us). The float stereo down-mix (target: 100 million frames a
// second or more). A tone-player request resampled from 16 to 48 kHz
// against a direct speexdsp call on the same samples (target: at most 1.2
// times the direct call). One output list call of the audio manager over
// ten virtual endpoints (target: under 100 us).
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "compat/win32/coreaudio/w32_coreaudio_virtual.h"
#include "platforms_win32_bench_heap.h"
#include "sdk/core/sonavicore.h"
#include "sonaviaudioframebitconverter.h"
#include "sonaviaudiomanager.h"
#include "sonaviaudiooutputdevice.h"
#include "sonaviwavplayer.h"

namespace {

namespace va = w32::virtual_audio;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The render thread's CPU clock at each WillPlay: the difference between
// two calls is one whole loop turn of the thread.
class TimingDelegate : public Sonavi::IAudioDeviceOutputDelegate {
 public:
  bool WillPlay(Sonavi::SAudioFrame* f) override {
    const double now = ThreadCpuSeconds();
    if (m_last > 0) {
      m_total += now - m_last;
      ++m_turns;
    }
    f->pData[0] = 0.5f;  // the delegate's own work: next to nothing
    m_last = ThreadCpuSeconds();
    return true;
  }
  void Reset() {
    m_last = 0;
    m_total = 0;
    m_turns = 0;
  }
  double m_last = 0, m_total = 0;
  uint64_t m_turns = 0;
};

void BM_RenderPass48kStereoFloat(benchmark::State& state) {
  w32::SelectAudioBackend(w32::AudioBackend::kVirtual);
  w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED);
  va::Reset();
  va::EndpointConfig c;
  c.id = u"bench";
  c.record_render = false;
  va::AddEndpoint(c);
  Sonavi::SAudioDeviceInfo info{};
  std::memcpy(info.wszID, u"bench", 12);
  info.eFlow = 2;
  auto* device = new Sonavi::AudioOutputdevice();
  device->Initialize(&info);
  TimingDelegate delegate;
  device->RegisterAudioDeviceDelegate(&delegate);
  device->Start();
  size_t total = 0;
  auto pass = [&] {
    total += va::AdvancePeriod(u"bench") ? (total == 0 ? 960 : 480) : 0;
    va::WaitRendered(u"bench", total, 10000);
  };
  for (int i = 0; i < 10; ++i) pass();  // sizes the buffer
  delegate.Reset();
  const uint64_t allocationsBefore = bench_heap::Allocations();
  uint64_t passes = 0;
  for (auto _ : state) {
    pass();
    ++passes;
  }
  state.counters["allocations_per_pass"] =
      static_cast<double>(bench_heap::Allocations() - allocationsBefore) / static_cast<double>(passes);
  state.counters["thread_cpu_us_per_pass"] =
      delegate.m_turns ? delegate.m_total / static_cast<double>(delegate.m_turns) * 1e6 : 0.0;
  device->DeregisterAudioDeviceDelegate(&delegate);
  device->Release();
  while (va::LiveObjects() != 0) usleep(1000);
  va::Reset();
  w32::CoUninitialize();
}
BENCHMARK(BM_RenderPass48kStereoFloat)->UseRealTime();

void BM_DownmixStereoFloat(benchmark::State& state) {
  const uint32_t frames = 4800;
  std::vector<float> in(frames * 2, 0.25f), out(frames);
  for (auto _ : state) {
    Sonavi::AudioFrameBitConverter::ConvertFloat32ToFloat32(in.data(), frames, 2, out.data(), 1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_DownmixStereoFloat);

// A 16 kHz tone of one second written as a WAV file.
std::string ToneFile() {
  const std::string path = [] {
    std::vector<int16_t> samples(16000);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 16000));
    }
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string file = "/tmp/platforms_win32_audio_bench_" + std::to_string(getpid()) + ".wav";
    std::ofstream out(file, std::ios::binary);
    auto le32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    le32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    le32(16);
    le16(1);
    le16(1);
    le32(16000);
    le32(32000);
    le16(2);
    le16(16);
    out.write("data", 4);
    le32(dataBytes);
    out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
    return file;
  }();
  return path;
}

void BM_TonePlayerRequest16To48k(benchmark::State& state) {
  const std::string path = ToneFile();
  Sonavi::WavPlayer* player = Sonavi::WavPlayer::Create(path.c_str());
  std::remove(path.c_str());  // the player keeps the file open
  if (player == nullptr) {
    state.SkipWithError("tone file refused");
    return;
  }
  std::vector<float> out(480);
  Sonavi::SAudioFrame frame{48000, 480, 0, out.data(), 480 * 4};
  for (auto _ : state) {
    player->GetAudioData(&frame);
    benchmark::DoNotOptimize(out.data());
  }
  player->Release();
}
BENCHMARK(BM_TonePlayerRequest16To48k);

// The same work done by hand: 160 samples in, 480 out, scaled to floats.
void BM_SpeexDirect16To48k(benchmark::State& state) {
  int err = 0;
  SpeexResamplerState* resampler = speex_resampler_init(1, 16000, 48000, 3, &err);
  std::vector<int16_t> in(16000);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 16000));
  }
  std::vector<int16_t> mid(480);
  std::vector<float> out(480);
  size_t at = 0;
  for (auto _ : state) {
    spx_uint32_t inLen = 161, outLen = 480;
    if (at + inLen > in.size()) at = 0;
    speex_resampler_process_int(resampler, 0, in.data() + at, &inLen, mid.data(), &outLen);
    at += inLen;
    for (spx_uint32_t i = 0; i < outLen; ++i) out[i] = static_cast<float>(mid[i]) * (1.0f / 32768.0f);
    benchmark::DoNotOptimize(out.data());
  }
  speex_resampler_destroy(resampler);
}
BENCHMARK(BM_SpeexDirect16To48k);

// A fresh enumerator, ten endpoints described and copied, as every list
// call does.
void BM_ListTenOutputEndpoints(benchmark::State& state) {
  w32::SelectAudioBackend(w32::AudioBackend::kVirtual);
  w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED);
  va::Reset();
  for (int i = 0; i < 10; ++i) {
    va::EndpointConfig c;
    c.id = u"{0.0.0.00000000}.{endpoint-" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"}";
    c.name = u"Speakers (High Definition Audio Device " + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u")";
    va::AddEndpoint(c);
  }
  auto* manager = new Sonavi::AudioManagerImpl();
  std::vector<Sonavi::SAudioDeviceInfo> list(10);
  size_t count = 0;
  for (auto _ : state) {
    if (!manager->GetAudioOutputDeviceInfoList(list.data(), list.size(), &count) || count != 10) {
      state.SkipWithError("list failed");
      break;
    }
    benchmark::DoNotOptimize(list.data());
  }
  manager->Release();
  va::Reset();
  w32::CoUninitialize();
}
BENCHMARK(BM_ListTenOutputEndpoints);

}  // namespace


