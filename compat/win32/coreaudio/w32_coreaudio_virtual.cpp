#include "compat/win32/coreaudio/w32_coreaudio_virtual.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "compat/win32/coreaudio/w32_coreaudio_int.h"

namespace w32::virtual_audio {

using coreaudio_internal::B;
using coreaudio_internal::Endpoint;
using coreaudio_internal::FindLocked;
using coreaudio_internal::Notify;
using coreaudio_internal::Packet;
using coreaudio_internal::Stream;

namespace {

std::vector<uint8_t> Plain(uint16_t tag, uint32_t rate, uint16_t channels, uint16_t bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = tag;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = bits;
  f.cbSize = 0;
  const auto* b = reinterpret_cast<const uint8_t*>(&f);
  return std::vector<uint8_t>(b, b + sizeof(f));
}

// Tells the registered endpoint clients; lock held around.
template <class Call>
void TellClients(Call call) KESTOV_REQUIRES(B().lock) {
  Notify(B().clients, call);
}

// Waits, lock held, until done() holds or timeout_ms have passed; returns
// done(), as a timed wait on a predicate does.
template <class Done>
bool WaitLocked(uint32_t timeout_ms, Done done) KESTOV_REQUIRES(B().lock) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (B().changed.wait_until(B().lock, deadline) == std::cv_status::timeout) return done();
  }
  return true;
}

int16_t ToPcm16(float v) {
  const float scaled = std::nearbyint(v * 32768.0f);
  if (!(scaled == scaled)) return 0;
  if (scaled > 32767.0f) return 32767;
  if (scaled < -32768.0f) return -32768;
  return static_cast<int16_t>(scaled);
}

size_t RenderedFramesLocked(const std::u16string& id) KESTOV_REQUIRES(B().lock) {
  auto e = FindLocked(id);
  return e ? e->rendered_frames : 0;
}

}  // namespace

std::vector<uint8_t> PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
  return Plain(WAVE_FORMAT_PCM, rate, channels, bits);
}

std::vector<uint8_t> FloatFormat(uint32_t rate, uint16_t channels) {
  return Plain(WAVE_FORMAT_IEEE_FLOAT, rate, channels, 32);
}

std::vector<uint8_t> ExtensibleFormat(uint32_t rate, uint16_t channels, uint16_t bits, uint16_t valid_bits,
                                      const GUID& sub_format) {
  WAVEFORMATEXTENSIBLE x{};
  std::vector<uint8_t> plain = Plain(WAVE_FORMAT_EXTENSIBLE, rate, channels, bits);
  std::memcpy(&x.Format, plain.data(), sizeof(WAVEFORMATEX));
  x.Format.cbSize = kWaveFormatExtensibleTail;
  x.Samples.wValidBitsPerSample = valid_bits;
  x.dwChannelMask = channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0;
  x.SubFormat = sub_format;
  const auto* b = reinterpret_cast<const uint8_t*>(&x);
  return std::vector<uint8_t>(b, b + sizeof(x));
}

void AddEndpoint(const EndpointConfig& config) {
  kestov::MutexLock held(B().lock);
  auto& list = B().endpoints;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->config.id == config.id) {
      coreaudio_internal::RetireLocked(*it);
      list.erase(it);
      break;
    }
  }
  auto e = std::make_shared<Endpoint>();
  e->config = config;
  e->volume = config.master_volume;
  list.push_back(e);
  const std::u16string id = config.id;
  TellClients([&](IMMNotificationClient* c) { c->OnDeviceAdded(id.c_str()); });
}

void RemoveEndpoint(const std::u16string& id) {
  kestov::MutexLock held(B().lock);
  auto& list = B().endpoints;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->config.id == id) {
      coreaudio_internal::RetireLocked(*it);
      list.erase(it);
      TellClients([&](IMMNotificationClient* c) { c->OnDeviceRemoved(id.c_str()); });
      return;
    }
  }
}

void SetState(const std::u16string& id, DWORD state) {
  kestov::MutexLock held(B().lock);
  auto e = FindLocked(id);
  if (!e) return;
  e->config.state = state;
  TellClients([&](IMMNotificationClient* c) { c->OnDeviceStateChanged(id.c_str(), state); });
}

void SetDefault(EDataFlow flow, ERole role, const std::u16string& id) {
  if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return;
  kestov::MutexLock held(B().lock);
  B().defaults[flow][role] = id;
  TellClients([&](IMMNotificationClient* c) {
    c->OnDefaultDeviceChanged(flow, role, id.empty() ? nullptr : id.c_str());
  });
}

void SetPeak(const std::u16string& id, float peak) {
  kestov::MutexLock guard(B().lock);
  if (auto e = FindLocked(id)) e->config.peak = peak;
}

void Reset() {
  kestov::MutexLock guard(B().lock);
  for (auto& e : B().endpoints) e->removed = true;
  B().endpoints.clear();
  B().gone.clear();
  for (auto& flow : B().defaults) {
    for (auto& id : flow) id.clear();
  }
}

void InjectVolumeChange(const std::u16string& id, BOOL muted, float volume) {
  kestov::MutexLock held(B().lock);
  auto e = FindLocked(id);
  if (!e) return;
  e->muted = muted ? 1 : 0;
  e->volume = volume;
  coreaudio_internal::AnnounceVolume(*e);
}

void InjectPropertyChange(const std::u16string& id, const PROPERTYKEY& key) {
  kestov::MutexLock held(B().lock);
  TellClients([&](IMMNotificationClient* c) { c->OnPropertyValueChanged(id.c_str(), key); });
}

void QueueCapturePacket(const std::u16string& id, const std::vector<std::vector<float>>& channels) {
  kestov::MutexLock guard(B().lock);
  auto e = FindLocked(id);
  if (!e || channels.empty()) return;
  const size_t frames = channels[0].size();
  for (Stream* s : e->streams) {
    if (!s->started) continue;
    Packet p;
    p.frames = static_cast<uint32_t>(frames);
    p.bytes.assign(frames * s->block_align, 0);
    for (size_t f = 0; f < frames; ++f) {
      for (uint16_t c = 0; c < s->channels && c < channels.size(); ++c) {
        uint8_t* at = p.bytes.data() + f * s->block_align;
        const float v = f < channels[c].size() ? channels[c][f] : 0.0f;
        if (s->is_float) {
          std::memcpy(at + c * 4, &v, 4);
        } else {
          const int16_t i = ToPcm16(v);
          std::memcpy(at + c * 2, &i, 2);
        }
      }
    }
    s->capture.push_back(std::move(p));
  }
}

void QueueSilentPacket(const std::u16string& id, uint32_t frames) {
  kestov::MutexLock guard(B().lock);
  auto e = FindLocked(id);
  if (!e) return;
  for (Stream* s : e->streams) {
    if (!s->started) continue;
    Packet p;
    p.frames = frames;
    p.silent = true;
    // Not to be read: garbage where a reader that ignores the flag would look.
    p.bytes.assign(static_cast<size_t>(frames) * s->block_align, 0x7f);
    s->capture.push_back(std::move(p));
  }
}

int AdvancePeriod(const std::u16string& id) {
  kestov::MutexLock guard(B().lock);
  auto e = FindLocked(id);
  if (!e) return 0;
  int reached = 0;
  for (Stream* s : e->streams) {
    if (!s->started) continue;
    if (e->config.flow == eRender) s->padding -= std::min(s->padding, e->config.period_frames);
    if (s->event != nullptr) SetEvent(s->event);
    ++reached;
  }
  return reached;
}

std::vector<std::vector<float>> RenderedSamples(const std::u16string& id) {
  kestov::MutexLock guard(B().lock);
  auto e = FindLocked(id);
  return e ? e->rendered : std::vector<std::vector<float>>{};
}

void ClearRendered(const std::u16string& id) {
  kestov::MutexLock guard(B().lock);
  if (auto e = FindLocked(id)) {
    e->rendered.clear();
    e->rendered_frames = 0;
  }
}

bool WaitRendered(const std::u16string& id, size_t frames, uint32_t timeout_ms) {
  kestov::MutexLock held(B().lock);
  return WaitLocked(timeout_ms, [&]() KESTOV_REQUIRES(B().lock) { return RenderedFramesLocked(id) >= frames; });
}

bool WaitCaptureDrained(const std::u16string& id, uint32_t timeout_ms) {
  kestov::MutexLock held(B().lock);
  return WaitLocked(timeout_ms, [&]() KESTOV_REQUIRES(B().lock) {
    auto e = FindLocked(id);
    if (!e) return true;
    for (Stream* s : e->streams) {
      if (!s->capture.empty() || s->capture_held) return false;
    }
    return true;
  });
}

uint64_t PaddingQueries(const std::u16string& id) {
  kestov::MutexLock guard(B().lock);
  auto e = FindLocked(id);
  return e ? e->padding_queries : 0;
}

bool WaitPaddingQueries(const std::u16string& id, uint64_t count, uint32_t timeout_ms) {
  kestov::MutexLock held(B().lock);
  return WaitLocked(timeout_ms, [&]() KESTOV_REQUIRES(B().lock) {
    auto e = FindLocked(id);
    return e && e->padding_queries >= count;
  });
}

uint32_t FailedStreamCalls(const std::u16string& id) {
  kestov::MutexLock guard(B().lock);
  auto e = FindLocked(id);
  return e ? e->failed_calls : 0;
}

int LiveObjects() {
  kestov::MutexLock guard(B().lock);
  return B().live_objects;
}

}  // namespace w32::virtual_audio
