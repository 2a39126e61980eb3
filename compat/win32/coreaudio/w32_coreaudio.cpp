/*
 * Serves declared endpoints through the Core Audio COM interfaces, with the shared state in one
 * Backend behind one lock. An enumerator request first settles whether PulseAudio or the virtual
 * endpoints answer; VirtualShell then supplies the COM shell with lists, defaults and states for
 * the virtual case. AudioClient::Initialize creates a Stream, and GetService hands out a capture
 * or render client that works on that Stream and keeps its AudioClient alive. Functions whose
 * names end in Locked need the lock held on entry. Changes to padding, queue or running state wake
 * the threads waiting on B().changed.
 */
#include "compat/win32/coreaudio/w32_coreaudio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/sync/kestov_thread_annotations.h"
#include "compat/win32/coreaudio/w32_coreaudio_int.h"
#include "compat/win32/coreaudio/w32_coreaudio_pulse.h"
#include "compat/win32/coreaudio/w32_coreaudio_realtime.h"
#include "compat/win32/coreaudio/w32_coreaudio_shell.h"

namespace w32 {

using coreaudio_internal::B;
using coreaudio_internal::Backend;
using coreaudio_internal::Endpoint;
using coreaudio_internal::Stream;
using coreaudio_internal::TaskString;

void PropVariantInit(PROPVARIANT* value) {
  if (value != nullptr) std::memset(value, 0, sizeof(*value));
}

// Frees the string only for VT_LPWSTR; whatever else a value holds is just zeroed. The zeroing
// also resets vt, so clearing the same value twice does not free the string twice.
HRESULT PropVariantClear(PROPVARIANT* value) {
  if (value == nullptr) return E_POINTER;
  if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
  std::memset(value, 0, sizeof(*value));
  return S_OK;
}

namespace coreaudio_internal {

Backend& B() {
  static Backend* backend = new Backend;  // outlives objects released during static destruction
  return *backend;
}

// Searches the declared endpoints only, not the retired ones in gone. The shared_ptr keeps the
// endpoint usable after the caller drops the lock, and null means that no endpoint has this id.
std::shared_ptr<Endpoint> FindLocked(const std::u16string& id) {
  for (const auto& e : B().endpoints) {
    if (e->config.id == id) return e;
  }
  return nullptr;
}

// The list owns one reference per entry. A client registered twice is listed twice and needs two
// UnregisterClient calls.
HRESULT RegisterClient(IMMNotificationClient* client) {
  if (client == nullptr) return E_POINTER;
  kestov::MutexLock guard(B().lock);
  client->AddRef();
  B().clients.push_back(client);
  return S_OK;
}

HRESULT UnregisterClient(IMMNotificationClient* client) {
  if (client == nullptr) return E_POINTER;
  kestov::MutexLock held(B().lock);
  auto& list = B().clients;
  auto it = std::find(list.begin(), list.end(), client);
  if (it == list.end()) return E_NOTFOUND;
  list.erase(it);
  // The entry is erased before this wait, because the wait gives up the lock: nobody can pick the
  // client from the list meanwhile. Iterators into the list must not be used after it.
  WaitNotRunningLocked(client);
  // Release may run the client's destructor, which is foreign code, so the lock is dropped first.
  held.unlock();
  client->Release();
  return S_OK;
}

// Marks the endpoint removed, which makes Invalidated fail the calls of objects still holding it,
// and keeps it findable by id. An older retired endpoint with the same id is replaced, so gone
// holds at most one per id. The endpoints list is not touched here.
void RetireLocked(const std::shared_ptr<Endpoint>& e) {
  e->removed = true;
  auto& gone = B().gone;
  gone.erase(std::remove_if(gone.begin(), gone.end(), [&](const auto& g) { return g->config.id == e->config.id; }),
             gone.end());
  gone.push_back(e);
}

// Returns once no other thread is running a call on target. The wait releases the lock while it
// sleeps, so anything read under the lock before this call has to be read again afterwards.
void WaitNotRunningLocked(const void* target) {
  const auto running_elsewhere = [&]() KESTOV_REQUIRES(B().lock) {
    for (const auto& r : B().running) {
      // Calls on the current thread do not count: a callback that unregisters itself would
      // otherwise wait for its own return.
      if (r.first == target && r.second != std::this_thread::get_id()) return true;
    }
    return false;
  };
  while (running_elsewhere()) B().changed.wait(B().lock);
}

}  // namespace coreaudio_internal

namespace {

// The copy belongs to the caller, who frees it with CoTaskMemFree. Null means the allocation
// failed.
WAVEFORMATEX* TaskFormat(const std::vector<uint8_t>& format) {
  auto* out = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(format.size()));
  if (out != nullptr) std::memcpy(out, format.data(), format.size());
  return out;
}

// The header plus the cbSize bytes that follow it, so format must point to that many readable
// bytes and not just to a bare header with a stale cbSize.
size_t FormatBytes(const WAVEFORMATEX* format) { return sizeof(WAVEFORMATEX) + format->cbSize; }

bool SameFormat(const WAVEFORMATEX* format, const std::vector<uint8_t>& stored) {
  return !stored.empty() && FormatBytes(format) == stored.size() &&
         std::memcmp(format, stored.data(), stored.size()) == 0;
}

// The stored format with another rate and the byte rate that goes with it.
bool SameBesideRate(const WAVEFORMATEX* format, const std::vector<uint8_t>& mix) {
  // Also turns away an empty mix, since FormatBytes is never 0; the casts below therefore have a
  // whole header to read.
  if (FormatBytes(format) != mix.size()) return false;
  std::vector<uint8_t> probe(reinterpret_cast<const uint8_t*>(format),
                             reinterpret_cast<const uint8_t*>(format) + mix.size());
  auto* p = reinterpret_cast<WAVEFORMATEX*>(probe.data());
  const auto* m = reinterpret_cast<const WAVEFORMATEX*>(mix.data());
  // The byte rate must fit the format's own rate before both are overwritten. With 8-byte frames,
  // 44100 Hz needs 352800; a format that says 44100 but still carries 384000 is refused here.
  if (p->nAvgBytesPerSec != p->nSamplesPerSec * p->nBlockAlign) return false;
  p->nSamplesPerSec = m->nSamplesPerSec;
  p->nAvgBytesPerSec = m->nAvgBytesPerSec;
  // With rate and byte rate taken from the mix, any byte that still differs is a difference in
  // channels, sample type or tail.
  return probe == mix;
}

// Float samples or 16-bit integers; what the layer streams.
bool StreamKind(const WAVEFORMATEX* f, bool* is_float) {
  // The frame size has to be exactly the packed samples: 2 channels of 32 bits give 2 * 32 / 8 = 8
  // bytes. The render path relies on this when it steps through a frame. On a false return
  // is_float is left unwritten.
  if (f->nChannels == 0 || f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
  if (f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16) {
    *is_float = false;
    return true;
  }
  if (f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f->wBitsPerSample == 32) {
    *is_float = true;
    return true;
  }
  // cbSize is checked before the cast, because SubFormat lies in the tail that a shorter format
  // does not have.
  if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= kWaveFormatExtensibleTail) {
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
    if (x->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT && f->wBitsPerSample == 32) {
      *is_float = true;
      return true;
    }
    if (x->SubFormat == KSDATAFORMAT_SUBTYPE_PCM && f->wBitsPerSample == 16) {
      *is_float = false;
      return true;
    }
  }
  return false;
}

// Counts the layer's objects for the tests' last check.
struct Counted {
  Counted() {
    kestov::MutexLock guard(B().lock);
    ++B().live_objects;
  }
  ~Counted() {
    kestov::MutexLock guard(B().lock);
    --B().live_objects;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

HRESULT Invalidated(const Endpoint& e) KESTOV_REQUIRES(B().lock) {
  return e.removed ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
}

class AudioClient;
class EndpointVolume;

// The declared endpoints as the COM shell sees them.
struct VirtualShell {
  using Record = Endpoint;
  using Tally = Counted;
  using Client = AudioClient;
  using Volume = EndpointVolume;
  // Notifications run on the caller's thread: nothing to wait for.
  static constexpr bool kWaitOnVolumeRelease = false;
  static HRESULT InvalidatedLocked(const Endpoint& e) KESTOV_REQUIRES(B().lock) { return Invalidated(e); }
  static const std::u16string& NameLocked(const Endpoint& e) KESTOV_REQUIRES(B().lock) { return e.config.name; }
  static uint32_t FormFactorLocked(const Endpoint& e) KESTOV_REQUIRES(B().lock) { return e.config.form_factor; }
  static DWORD StateLocked(const Endpoint& e) KESTOV_REQUIRES(B().lock) {
    // A retired endpoint reports not present whatever state its configuration still names.
    return e.removed ? DEVICE_STATE_NOTPRESENT : e.config.state;
  }
  static float PeakLocked(const Endpoint& e) KESTOV_REQUIRES(B().lock) { return e.config.peak; }
  static std::vector<std::shared_ptr<Endpoint>> ListLocked(EDataFlow flow, DWORD state_mask) KESTOV_REQUIRES(B().lock) {
    std::vector<std::shared_ptr<Endpoint>> items;
    for (const auto& e : B().endpoints) {
      if ((flow == eAll || e->config.flow == flow) && (e->config.state & state_mask) != 0) items.push_back(e);
    }
    return items;
  }
  static std::shared_ptr<Endpoint> DefaultLocked(EDataFlow flow, ERole role) KESTOV_REQUIRES(B().lock) {
    std::shared_ptr<Endpoint> e;
    const std::u16string& id = B().defaults[flow][role];
    if (!id.empty()) e = coreaudio_internal::FindLocked(id);
    // A default that is disabled or unplugged counts as no default at all; no other endpoint is
    // put in its place.
    if (e && e->config.state != DEVICE_STATE_ACTIVE) e.reset();
    return e;
  }
  static std::shared_ptr<Endpoint> FindLocked(const char16_t* id) KESTOV_REQUIRES(B().lock) {
    std::shared_ptr<Endpoint> e = coreaudio_internal::FindLocked(id);
    for (const auto& g : B().gone) {
      // A declared endpoint wins over a retired one with the same id. The retired one is found
      // only when the id is no longer declared, so that its removed state can still be asked for.
      if (!e && g->config.id == id) e = g;
    }
    return e;
  }
  // Takes the lock itself, unlike the Locked members above, and returns a task-memory copy of the
  // id.
  static char16_t* TaskId(const Endpoint& e) {
    kestov::MutexLock guard(B().lock);
    return TaskString(e.config.id);
  }
  static EDataFlow Flow(const Endpoint& e) { return e.config.flow; }  // fixed when the endpoint was declared
};

// ---- endpoint volume and meter -----------------------------------------

// Registrations end with the object that took them.
class EndpointVolume final : public coreaudio_internal::ShellVolume<VirtualShell> {
 public:
  explicit EndpointVolume(std::shared_ptr<Endpoint> e) : ShellVolume(std::move(e)) {}
  HRESULT SetMasterVolumeLevelScalar(float level, const GUID* context) override {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    kestov::MutexLock held(B().lock);
    if (HRESULT hr = Invalidated(*r_); FAILED(hr)) return hr;
    r_->volume = level;
    // Announce lets go of the lock while callbacks run, so another thread may have changed the
    // volume by the time it returns. Nothing is read from the endpoint after it for that reason.
    Announce(*r_, context);
    return S_OK;
  }
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    if (level == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    if (HRESULT hr = Invalidated(*r_); FAILED(hr)) return hr;
    *level = r_->volume;
    return S_OK;
  }
  HRESULT SetMute(BOOL mute, const GUID* context) override {
    kestov::MutexLock held(B().lock);
    if (HRESULT hr = Invalidated(*r_); FAILED(hr)) return hr;
    r_->muted = mute ? 1 : 0;
    Announce(*r_, context);
    return S_OK;
  }
  HRESULT GetMute(BOOL* mute) override {
    if (mute == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    *mute = r_->muted;
    return S_OK;
  }

  // Tells every registered callback of the endpoint; lock held on entry and
  // on return, released while the callbacks run.
  static void Announce(Endpoint& e, const GUID* context) KESTOV_REQUIRES(B().lock) {
    // The values are gathered while the lock is still held, so every callback of this round sees
    // the same volume and mute. Each one gets its own copy, and a callback that writes to it does
    // not affect the next.
    AUDIO_VOLUME_NOTIFICATION_DATA data{};
    data.guidEventContext = context ? *context : GUID_NULL;
    data.bMuted = e.muted;
    data.fMasterVolume = e.volume;
    data.nChannels = 1;
    data.afChannelVolumes[0] = e.volume;
    coreaudio_internal::Notify(e.volume_callbacks, [&](IAudioEndpointVolumeCallback* c) {
      AUDIO_VOLUME_NOTIFICATION_DATA copy = data;
      c->OnNotify(&copy);
    });
  }

};

// ---- audio client and its services -------------------------------------

class AudioClient;

// Hands out the stream's queued packets one at a time, without copying: GetBuffer exposes the
// front packet and ReleaseBuffer removes it.
class CaptureClient final : public ComObject<IAudioCaptureClient>, Counted {
 public:
  CaptureClient(IAudioClient* owner, Stream* s) : owner_(ComPtr<IAudioClient>::Share(owner)), s_(s) {}
  HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position,
                    UINT64* qpc_position) override {
    if (data == nullptr || frames == nullptr || flags == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (HRESULT hr = Invalidated(*s_->endpoint); FAILED(hr)) return hr;
    // One packet may be out at a time. The flag lives in the Stream so that AudioClient::Reset can
    // see that a packet is in use.
    if (s_->capture_held) return AUDCLNT_E_OUT_OF_ORDER;
    // A success code, so a caller testing only FAILED must look at the frame count, which is 0
    // here.
    if (s_->capture.empty()) return AUDCLNT_S_BUFFER_EMPTY;
    coreaudio_internal::Packet& p = s_->capture.front();
    *data = p.bytes.data();
    *frames = p.frames;
    *flags = p.silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
    // The number of frames released through this client before the packet: after two packets of
    // 480 the third reports 960.
    if (device_position) *device_position = position_;
    if (qpc_position) *qpc_position = 0;
    s_->capture_held = true;
    return S_OK;
  }
  HRESULT ReleaseBuffer(UINT32 frames) override {
    kestov::MutexLock guard(B().lock);
    if (!s_->capture_held) return AUDCLNT_E_OUT_OF_ORDER;
    // A packet goes back whole or not at all. Of 480 frames, releasing 480 removes the packet, 0
    // leaves it to be handed out again, and 240 fails with the packet still held.
    if (frames != 0 && frames != s_->capture.front().frames) return AUDCLNT_E_INVALID_SIZE;
    s_->capture_held = false;
    if (frames != 0) {
      position_ += frames;
      s_->capture.pop_front();
      B().changed.notify_all();
    }
    return S_OK;
  }
  HRESULT GetNextPacketSize(UINT32* frames) override {
    if (frames == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    if (HRESULT hr = Invalidated(*s_->endpoint); FAILED(hr)) return hr;
    *frames = s_->capture.empty() ? 0 : s_->capture.front().frames;
    return S_OK;
  }

 private:
  // The AudioClient owns the Stream, so this reference is what keeps s_ valid.
  ComPtr<IAudioClient> owner_;  // keeps the stream alive
  Stream* s_;
  UINT64 position_ KESTOV_GUARDED_BY(B().lock) = 0;
};

// Lends the stream's single buffer to the caller, then on release adds the frames to the padding
// and, where configured, records the samples.
class RenderClient final : public ComObject<IAudioRenderClient>, Counted {
 public:
  RenderClient(IAudioClient* owner, Stream* s) : owner_(ComPtr<IAudioClient>::Share(owner)), s_(s) {}
  HRESULT GetBuffer(UINT32 frames, BYTE** data) override {
    if (data == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    *data = nullptr;
    Endpoint& e = *s_->endpoint;
    HRESULT hr = Invalidated(e);
    if (SUCCEEDED(hr) && s_->render_asked != 0) hr = AUDCLNT_E_OUT_OF_ORDER;
    // The subtraction cannot wrap through these calls: a grant never exceeds the free space, and a
    // release never exceeds the grant. With a buffer of 960 and padding of 480, a request for 480
    // passes and 481 fails.
    if (SUCCEEDED(hr) && frames > s_->buffer_frames - s_->padding) hr = AUDCLNT_E_BUFFER_TOO_LARGE;
    if (FAILED(hr)) {
      ++e.failed_calls;
      return hr;
    }
    s_->render_asked = frames;
    *data = frames == 0 ? nullptr : s_->buffer.data();
    return S_OK;
  }
  HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override {
    kestov::MutexLock guard(B().lock);
    Endpoint& e = *s_->endpoint;
    // Without an outstanding grant render_asked is 0, so any nonzero release fails here. The grant
    // survives the error, and the caller can release again with a valid count.
    if (frames > s_->render_asked) {
      ++e.failed_calls;
      return AUDCLNT_E_INVALID_SIZE;
    }
    s_->render_asked = 0;
    s_->padding += frames;
    if (e.config.record_render && frames != 0) {
      const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
      // Only grows, so channels recorded by an earlier, wider stream stay in place.
      if (e.rendered.size() < s_->channels) e.rendered.resize(s_->channels);
      for (uint32_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < s_->channels; ++c) {
          float v = 0.0f;
          // Frames are interleaved: in stereo float, frame 3 starts at byte 24 and its second
          // channel at byte 28. A silent release records zeros and ignores the buffer's contents.
          const uint8_t* at = s_->buffer.data() + static_cast<size_t>(f) * s_->block_align;
          if (!silent && s_->is_float) {
            std::memcpy(&v, at + c * 4, 4);
          } else if (!silent) {
            int16_t i;
            std::memcpy(&i, at + c * 2, 2);
            // Integer samples are kept at their own scale: 16384 is recorded as 16384.0, not 0.5.
            v = static_cast<float>(i);
          }
          e.rendered[c].push_back(v);
        }
      }
    }
    e.rendered_frames += frames;
    B().changed.notify_all();
    return S_OK;
  }

 private:
  ComPtr<IAudioClient> owner_;
  Stream* s_;
};

// Becomes usable in steps: Initialize creates the stream once, SetEventHandle follows if the event
// flag was given, then Start. The stream is never replaced, so the service clients may hold a
// plain pointer to it.
class AudioClient final : public ComObject<IAudioClient2>, Counted {
 public:
  explicit AudioClient(std::shared_ptr<Endpoint> e) : e_(std::move(e)) {}
  ~AudioClient() override {
    // The endpoint holds a plain pointer to the stream, which has to go before the stream is
    // freed. The guard ends with this body, before the Counted base takes the same lock.
    kestov::MutexLock guard(B().lock);
    if (stream_) {
      auto& list = e_->streams;
      list.erase(std::remove(list.begin(), list.end(), stream_.get()), list.end());
    }
  }

  // Shared mode only, with the event flag as the only one accepted. The requested duration and
  // period are ignored; the buffer size comes from the endpoint's configuration.
  HRESULT Initialize(AUDCLNT_SHAREMODE share_mode, DWORD stream_flags, REFERENCE_TIME, REFERENCE_TIME,
                     const WAVEFORMATEX* format, const GUID*) override {
    if (format == nullptr) return E_POINTER;
    if (share_mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    if (stream_flags & ~AUDCLNT_STREAMFLAGS_EVENTCALLBACK) return E_INVALIDARG;
    kestov::MutexLock guard(B().lock);
    if (stream_) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (HRESULT hr = Invalidated(*e_); FAILED(hr)) return hr;
    if (SupportLocked(format, nullptr) != S_OK) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    // Built aside and moved into stream_ only when everything has passed, so a failed call leaves
    // the client uninitialized and it can be tried again.
    auto s = std::make_unique<Stream>();
    if (!StreamKind(format, &s->is_float)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    s->endpoint = e_;
    s->format.assign(reinterpret_cast<const uint8_t*>(format),
                     reinterpret_cast<const uint8_t*>(format) + FormatBytes(format));
    s->channels = format->nChannels;
    s->block_align = format->nBlockAlign;
    s->buffer_frames = e_->config.buffer_frames;
    s->buffer.assign(static_cast<size_t>(s->buffer_frames) * s->block_align, 0);
    event_callback_ = (stream_flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
    stream_ = std::move(s);
    e_->streams.push_back(stream_.get());
    return S_OK;
  }
  HRESULT GetBufferSize(UINT32* frames) override {
    if (frames == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = stream_->buffer_frames;
    return S_OK;
  }
  HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
    if (latency == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(stream_->format.data());
    *latency = static_cast<REFERENCE_TIME>(e_->config.period_frames) * 10000000 / f->nSamplesPerSec;
    return S_OK;
  }
  HRESULT GetCurrentPadding(UINT32* frames) override {
    if (frames == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    if (HRESULT hr = Invalidated(*e_); FAILED(hr)) return hr;
    // Counted and signalled, so a thread waiting on B().changed can notice that the client has
    // polled.
    ++e_->padding_queries;
    B().changed.notify_all();
    if (e_->config.flow == eRender) {
      *frames = stream_->padding;
    } else {
      uint32_t queued = 0;
      // Sums the whole queue, including a packet that is currently held, whereas GetNextPacketSize
      // reports the front packet alone.
      for (const auto& p : stream_->capture) queued += p.frames;
      *frames = queued;
    }
    return S_OK;
  }
  HRESULT IsFormatSupported(AUDCLNT_SHAREMODE share_mode, const WAVEFORMATEX* format,
                            WAVEFORMATEX** closest) override {
    if (format == nullptr) return E_POINTER;
    if (closest != nullptr) *closest = nullptr;
    if (share_mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    kestov::MutexLock guard(B().lock);
    if (HRESULT hr = Invalidated(*e_); FAILED(hr)) return hr;
    return SupportLocked(format, closest);
  }
  HRESULT GetMixFormat(WAVEFORMATEX** format) override {
    if (format == nullptr) return E_POINTER;
    kestov::MutexLock guard(B().lock);
    if (HRESULT hr = Invalidated(*e_); FAILED(hr)) return hr;
    *format = TaskFormat(e_->config.mix_format);
    return *format ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetDevicePeriod(REFERENCE_TIME* default_period, REFERENCE_TIME* minimum_period) override {
    kestov::MutexLock guard(B().lock);
    // Uses the mix format's rate, so it works before Initialize. The mix format must hold a full
    // header with a nonzero rate.
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(e_->config.mix_format.data());
    const REFERENCE_TIME period = static_cast<REFERENCE_TIME>(e_->config.period_frames) * 10000000 / f->nSamplesPerSec;
    if (default_period) *default_period = period;
    if (minimum_period) *minimum_period = period;
    return S_OK;
  }
  HRESULT Start() override {
    kestov::MutexLock guard(B().lock);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    if (HRESULT hr = Invalidated(*e_); FAILED(hr)) return hr;
    if (stream_->started) return AUDCLNT_E_NOT_STOPPED;
    // An event-driven stream without a handle would have nothing to signal, so SetEventHandle has
    // to come before Start.
    if (event_callback_ && stream_->event == nullptr) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    stream_->started = true;
    B().changed.notify_all();  // a clock that waits for a started stream
    return S_OK;
  }
  HRESULT Stop() override {
    kestov::MutexLock guard(B().lock);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    // A success code: stopping twice is harmless. Removal of the endpoint is not checked, so a
    // client can still stop its stream afterwards.
    if (!stream_->started) return S_FALSE;
    stream_->started = false;
    B().changed.notify_all();
    return S_OK;
  }
  HRESULT Reset() override {
    kestov::MutexLock guard(B().lock);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    if (stream_->started) return AUDCLNT_E_NOT_STOPPED;
    stream_->padding = 0;
    // While a packet is held the caller is reading its bytes in place, and clearing would free
    // them. The whole queue then stays, including the packets behind the held one.
    if (!stream_->capture_held) stream_->capture.clear();
    return S_OK;
  }
  HRESULT SetEventHandle(HANDLE event) override {
    if (event == nullptr) return E_INVALIDARG;
    kestov::MutexLock guard(B().lock);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!event_callback_) return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
    stream_->event = event;
    return S_OK;
  }
  HRESULT GetService(REFIID iid, void** service) override {
    if (service == nullptr) return E_POINTER;
    *service = nullptr;
    Stream* s;
    {
      // The lock covers only the checks. It has to be released before the service object is made,
      // because the Counted constructor takes it; s stays valid since the stream lives as long as
      // this client.
      kestov::MutexLock guard(B().lock);
      if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
      s = stream_.get();
      const bool render = e_->config.flow == eRender;
      if (iid == IAudioCaptureClient::kIid && render) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
      if (iid == IAudioRenderClient::kIid && !render) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    }
    if (iid == IAudioCaptureClient::kIid) {
      *service = static_cast<IAudioCaptureClient*>(new CaptureClient(this, s));
      return S_OK;
    }
    if (iid == IAudioRenderClient::kIid) {
      *service = static_cast<IAudioRenderClient*>(new RenderClient(this, s));
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT IsOffloadCapable(AUDIO_STREAM_CATEGORY, BOOL* capable) override {
    if (capable == nullptr) return E_POINTER;
    *capable = 0;
    return S_OK;
  }
  HRESULT SetClientProperties(const AudioClientProperties* properties) override {
    if (properties == nullptr) return E_POINTER;
    if (properties->cbSize != 12 && properties->cbSize != 16) return E_INVALIDARG;
    kestov::MutexLock guard(B().lock);
    // Has to come before Initialize. The properties are checked for size but not stored.
    if (stream_) return AUDCLNT_E_ALREADY_INITIALIZED;
    return S_OK;
  }

  // An endpoint that takes no client properties offers no IAudioClient2.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IAudioClient2::kIid) {
      kestov::MutexLock guard(B().lock);
      if (!e_->config.client_properties) {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
      }
    }
    return ComObject<IAudioClient2>::QueryInterface(riid, object);
  }

 private:
  // Decides in order: the mix format and the configured closest match are taken as they are,
  // anything that differs from the mix in more than rate is refused, and another rate gets the
  // endpoint's configured answer. Accepting the closest match lets a client come back with the
  // format it was offered.
  HRESULT SupportLocked(const WAVEFORMATEX* format, WAVEFORMATEX** closest) KESTOV_REQUIRES(B().lock) {
    const auto& mix = e_->config.mix_format;
    if (SameFormat(format, mix)) return S_OK;
    if (!e_->config.closest_match.empty() && SameFormat(format, e_->config.closest_match)) return S_OK;
    if (!SameBesideRate(format, mix)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    const HRESULT answer = e_->config.other_rate_answer;
    if (answer == S_FALSE) {
      // S_FALSE promises a suggestion, so without a place to put one, or without one to give, the
      // answer is a refusal. Initialize passes null and so never sees S_FALSE.
      if (closest == nullptr || e_->config.closest_match.empty()) return AUDCLNT_E_UNSUPPORTED_FORMAT;
      *closest = TaskFormat(e_->config.closest_match);
      return *closest ? S_FALSE : E_OUTOFMEMORY;
    }
    return answer;
  }

  std::shared_ptr<Endpoint> e_;
  std::unique_ptr<Stream> stream_ KESTOV_GUARDED_BY(B().lock);
  bool event_callback_ KESTOV_GUARDED_BY(B().lock) = false;
};

// ---- the backend and its enumerator -----------------------------------

std::atomic<int> g_backend{-1};  // an AudioBackend once chosen

// W32_AUDIO_BACKEND: "virtual" or "pulseaudio" chooses without asking for
// a server; another value is said on stderr and the server is asked.
bool BackendSetting(AudioBackend* backend) {
  const char* value = std::getenv("W32_AUDIO_BACKEND");
  if (value == nullptr || *value == '\0') return false;
  if (std::strcmp(value, "virtual") == 0) {
    *backend = AudioBackend::kVirtual;
    return true;
  }
  if (std::strcmp(value, "pulseaudio") == 0) {
    *backend = AudioBackend::kPulseAudio;
    return true;
  }
  std::fprintf(stderr, "w32 audio: W32_AUDIO_BACKEND=%s is neither \"virtual\" nor \"pulseaudio\"; the backend "
               "is chosen by whether a sound server answers\n", value);
  return false;
}

// Asks for the backend when an enumerator is made rather than at registration, so
// SelectAudioBackend can still be called before the first one.
HRESULT MakeEnumerator(REFIID iid, void** object) {
  if (CurrentAudioBackend() == AudioBackend::kPulseAudio) return pulse_audio::MakeEnumerator(iid, object);
  return coreaudio_internal::MakeShellEnumerator<VirtualShell>(iid, object);
}

}  // namespace

AudioBackend CurrentAudioBackend() {
  int chosen = g_backend.load();
  if (chosen < 0) {
    // One thread at a time chooses, so that the devices of the virtual
    // backend are declared once, before any enumerator can list them.
    static kestov::Mutex choosing;  // guards no field: serialises the choice
    kestov::MutexLock guard(choosing);
    // Read again under the mutex: a thread that waited here finds the choice already made and must
    // not declare the devices a second time.
    chosen = g_backend.load();
    if (chosen >= 0) return static_cast<AudioBackend>(chosen);
    AudioBackend backend;
    if (!BackendSetting(&backend)) {
      backend = pulse_audio::ServerAnswers() ? AudioBackend::kPulseAudio : AudioBackend::kVirtual;
    }
    // Runs before g_backend is set and with choosing held, so DeclareDevices must not call
    // CurrentAudioBackend, which would try to take the same mutex again.
    if (backend == AudioBackend::kVirtual) realtime_audio::DeclareDevices();
    g_backend.compare_exchange_strong(chosen, static_cast<int>(backend));  // a selection made meanwhile stays
    chosen = g_backend.load();
  }
  return static_cast<AudioBackend>(chosen);
}

// Overrides any earlier choice. When called first, it also bypasses the environment variable, the
// server query and DeclareDevices, since CurrentAudioBackend then returns at once.
void SelectAudioBackend(AudioBackend backend) { g_backend.store(static_cast<int>(backend)); }

const CLSID CLSID_MMDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};

namespace {
// Registers the maker during static initialization, before main in an ordinary program. The CLSID
// is defined above in the same source, so it is already set when this runs.
[[maybe_unused]] const bool kEnumeratorRegistered = [] {
  CoRegisterClassMaker(CLSID_MMDeviceEnumerator, &MakeEnumerator);
  return true;
}();
}  // namespace

namespace coreaudio_internal {
// Used by the backend controls: announce a volume change as the endpoint
// volume does.
void AnnounceVolume(Endpoint& e) { EndpointVolume::Announce(e, nullptr); }
}  // namespace coreaudio_internal

}  // namespace w32
