#include "compat/win32/coreaudio/w32_coreaudio_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"
#include "compat/win32/coreaudio/w32_coreaudio_int.h"
#include "compat/win32/coreaudio/w32_coreaudio_shell.h"
#include "compat/win32/w32_text.h"

namespace w32::pulse_audio {

using coreaudio_internal::B;
using coreaudio_internal::Notify;
using coreaudio_internal::TaskString;

namespace {

// One of the server's sinks or sources as last heard of. Guarded by the
// layer's lock (B().lock); the name, id, flow, index and form factor are
// set when the record is made and fixed for its life, and read without it.
struct Device {
  std::string name;  // the server's name, UTF-8
  std::u16string id;
  std::u16string description KESTOV_GUARDED_BY(B().lock);
  EDataFlow flow = eRender;
  uint32_t index = PA_INVALID_INDEX;
  uint32_t form_factor = 10;
  pa_sample_spec spec KESTOV_GUARDED_BY(B().lock){};
  uint8_t channels KESTOV_GUARDED_BY(B().lock) = 0;
  float level KESTOV_GUARDED_BY(B().lock) = 1.0f;  // average volume over the nominal one, at most 1.0
  BOOL muted KESTOV_GUARDED_BY(B().lock) = 0;
  bool removed KESTOV_GUARDED_BY(B().lock) = false;
  // Context of our own volume or mute change, handed to the notification
  // that announces it.
  GUID pending_context KESTOV_GUARDED_BY(B().lock) = GUID_NULL;
  std::vector<IAudioEndpointVolumeCallback*> volume_callbacks KESTOV_GUARDED_BY(B().lock);  // one reference each
  float peak KESTOV_GUARDED_BY(B().lock) = 0.0f;  // of the samples the streams moved in the last period
};

std::u16string Utf16(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  if (!Utf8ToUtf16(text, &out)) out = Utf8ToUtf16Lossy(text);
  return out;
}

uint32_t FormFactorOf(const pa_proplist* props) {
  const char* value = props ? pa_proplist_gets(props, PA_PROP_DEVICE_FORM_FACTOR) : nullptr;
  if (value == nullptr) return 10;  // unknown
  static const struct {
    const char* name;
    uint32_t form_factor;
  } kTable[] = {{"speaker", 1}, {"headphone", 3}, {"microphone", 4}, {"headset", 5}, {"handset", 6}};
  for (const auto& row : kTable) {
    if (std::strcmp(value, row.name) == 0) return row.form_factor;
  }
  return 10;
}

float LevelOf(const pa_cvolume& volume) {
  const float level = static_cast<float>(pa_cvolume_avg(&volume)) / static_cast<float>(PA_VOLUME_NORM);
  return std::min(level, 1.0f);
}

// The process's connection to the server.
class Server {
 public:
  static Server& Get() {
    static Server* server = new Server;  // lives as long as the objects that use it
    return *server;
  }

  bool Connect() {
    kestov::MutexLock guard(connect_lock_);
    if (tried_) return ready_;
    tried_ = true;
    ready_ = ConnectOnce();
    return ready_;
  }

  pa_threaded_mainloop* Loop() const { return loop_; }
  pa_context* Context() const { return context_; }

  // Under the main loop's lock, not on its thread: waits for the operation.
  void Wait(pa_operation* op) {
    if (op == nullptr) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }

  // The current devices of `flow`, in the server's order.
  std::vector<std::shared_ptr<Device>> ListLocked(EDataFlow flow) const KESTOV_REQUIRES(B().lock) {
    std::vector<std::shared_ptr<Device>> out;
    for (const auto& d : devices_) {
      if (!d->removed && (flow == eAll || d->flow == flow)) out.push_back(d);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) KESTOV_REQUIRES(B().lock) {
      return a->flow != b->flow ? a->flow < b->flow : a->index < b->index;
    });
    return out;
  }
  // A device by id, removed ones too (they answer as not present).
  std::shared_ptr<Device> FindLocked(const std::u16string& id) const KESTOV_REQUIRES(B().lock) {
    for (const auto& d : devices_) {
      if (d->id == id) return d;
    }
    return nullptr;
  }
  std::shared_ptr<Device> DefaultLocked(EDataFlow flow) const KESTOV_REQUIRES(B().lock) {
    const std::string& name = flow == eRender ? default_sink_ : default_source_;
    for (const auto& d : devices_) {
      if (!d->removed && d->flow == flow && d->name == name) return d;
    }
    return nullptr;
  }

 private:
  Server() = default;

  bool ConnectOnce() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Core Audio layer");
    bool ok = context_ != nullptr;
    if (ok) {
      pa_context_set_state_callback(context_, &Server::OnState, this);
      ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    while (ok) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) ok = false;
      if (ok) pa_threaded_mainloop_wait(loop_);
    }
    if (ok) {
      pa_context_set_subscribe_callback(context_, &Server::OnEvent, this);
      Wait(pa_context_subscribe(
          context_,
          static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                              PA_SUBSCRIPTION_MASK_SERVER),
          &Server::OnSuccess, this));
      Wait(pa_context_get_server_info(context_, &Server::OnServerInfo, this));
      Wait(pa_context_get_sink_info_list(context_, &Server::OnSinkInfo, this));
      Wait(pa_context_get_source_info_list(context_, &Server::OnSourceInfo, this));
      loaded_ = true;
      notifier_ = std::thread([this] { RunNotifier(); });
      notifier_.detach();
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) {
      // No server: the loop and the context go; the backend is not used.
      pa_threaded_mainloop_stop(loop_);
      if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
      }
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
    return ok;
  }

  // ---- main loop callbacks (main loop thread, its lock held)

  static void OnState(pa_context*, void* self) { pa_threaded_mainloop_signal(static_cast<Server*>(self)->loop_, 0); }
  static void OnSuccess(pa_context*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<Server*>(self)->loop_, 0);
  }

  static void OnEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* p) {
    auto* self = static_cast<Server*>(p);
    const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      if (pa_operation* op = pa_context_get_server_info(c, &Server::OnServerInfo, self)) pa_operation_unref(op);
      return;
    }
    const EDataFlow flow = facility == PA_SUBSCRIPTION_EVENT_SINK ? eRender : eCapture;
    if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->Removed(flow, index);
      return;
    }
    pa_operation* op = flow == eRender ? pa_context_get_sink_info_by_index(c, index, &Server::OnSinkInfo, self)
                                       : pa_context_get_source_info_by_index(c, index, &Server::OnSourceInfo, self);
    if (op != nullptr) pa_operation_unref(op);
  }

  static void OnServerInfo(pa_context*, const pa_server_info* info, void* p) {
    auto* self = static_cast<Server*>(p);
    if (info != nullptr) {
      const std::string sink = info->default_sink_name ? info->default_sink_name : "";
      const std::string source = info->default_source_name ? info->default_source_name : "";
      kestov::MutexLock guard(B().lock);
      if (sink != self->default_sink_) {
        self->default_sink_ = sink;
        if (self->loaded_) self->QueueDefaultLocked(eRender, sink);
      }
      if (source != self->default_source_) {
        self->default_source_ = source;
        if (self->loaded_) self->QueueDefaultLocked(eCapture, source);
      }
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* p) {
    auto* self = static_cast<Server*>(p);
    if (eol == 0 && info != nullptr) {
      self->Heard(eRender, info->index, info->name, info->description, info->proplist, info->sample_spec,
                  info->volume, info->mute);
    }
    if (eol != 0) pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* p) {
    auto* self = static_cast<Server*>(p);
    // Monitors of sinks are not capture endpoints.
    if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) {
      self->Heard(eCapture, info->index, info->name, info->description, info->proplist, info->sample_spec,
                  info->volume, info->mute);
    }
    if (eol != 0) pa_threaded_mainloop_signal(self->loop_, 0);
  }

  // A device described by the server: new ones are announced, changed
  // volumes and mute states told to the device's volume callbacks.
  void Heard(EDataFlow flow, uint32_t index, const char* name, const char* description, const pa_proplist* props,
             const pa_sample_spec& spec, const pa_cvolume& volume, int mute) {
    if (name == nullptr) return;
    kestov::MutexLock guard(B().lock);
    std::shared_ptr<Device> d;
    for (const auto& known : devices_) {
      if (known->flow == flow && known->index == index && !known->removed) d = known;
    }
    const float level = LevelOf(volume);
    if (d) {
      d->description = Utf16(description);
      d->spec = spec;
      d->channels = volume.channels;
      if (d->level != level || d->muted != (mute ? 1 : 0)) {
        d->level = level;
        d->muted = mute ? 1 : 0;
        QueueVolumeLocked(d);
      }
      return;
    }
    d = std::make_shared<Device>();
    d->name = name;
    d->id = Utf16(name);
    d->description = Utf16(description);
    d->flow = flow;
    d->index = index;
    d->form_factor = FormFactorOf(props);
    d->spec = spec;
    d->channels = volume.channels;
    d->level = level;
    d->muted = mute ? 1 : 0;
    // A device of a name heard before replaces its removed record.
    devices_.erase(std::remove_if(devices_.begin(), devices_.end(), [&](const auto& old) { return old->id == d->id; }),
                   devices_.end());
    devices_.push_back(d);
    if (loaded_) {
      Queue([id = d->id]() KESTOV_REQUIRES(B().lock) {
        Notify(B().clients, [&](IMMNotificationClient* c) { c->OnDeviceAdded(id.c_str()); });
      });
    }
  }

  void Removed(EDataFlow flow, uint32_t index) {
    kestov::MutexLock guard(B().lock);
    for (const auto& d : devices_) {
      if (d->flow == flow && d->index == index && !d->removed) {
        d->removed = true;
        Queue([id = d->id]() KESTOV_REQUIRES(B().lock) {
          Notify(B().clients, [&](IMMNotificationClient* c) { c->OnDeviceRemoved(id.c_str()); });
        });
        return;
      }
    }
  }

  void QueueDefaultLocked(EDataFlow flow, const std::string& name) KESTOV_REQUIRES(B().lock) {
    Queue([flow, id = Utf16(name.c_str())]() KESTOV_REQUIRES(B().lock) {
      for (ERole role : {eConsole, eMultimedia, eCommunications}) {
        Notify(B().clients, [&](IMMNotificationClient* c) {
          c->OnDefaultDeviceChanged(flow, role, id.empty() ? nullptr : id.c_str());
        });
      }
    });
  }

  void QueueVolumeLocked(const std::shared_ptr<Device>& d) KESTOV_REQUIRES(B().lock) {
    AUDIO_VOLUME_NOTIFICATION_DATA data{};
    data.guidEventContext = d->pending_context;
    d->pending_context = GUID_NULL;
    data.bMuted = d->muted;
    data.fMasterVolume = d->level;
    data.nChannels = 1;
    data.afChannelVolumes[0] = d->level;
    Queue([d, data]() KESTOV_REQUIRES(B().lock) {
      Notify(d->volume_callbacks, [&](IAudioEndpointVolumeCallback* c) {
        AUDIO_VOLUME_NOTIFICATION_DATA copy = data;
        c->OnNotify(&copy);
      });
    });
  }

  // ---- the notification thread

  // Runs on the notification thread with the layer's lock held; gives it up
  // while the callbacks run (Notify).
  using Task = std::function<void()>;

  void Queue(Task task) KESTOV_REQUIRES(B().lock) {
    tasks_.push_back(std::move(task));
    B().changed.notify_all();
  }

  // The system's notification thread is a COM thread: its callbacks may
  // make enumerators.
  void RunNotifier() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    kestov::MutexLock held(B().lock);
    for (;;) {
      while (tasks_.empty()) B().changed.wait(B().lock);
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      task();  // releases the lock while the callbacks run
    }
  }

  kestov::Mutex connect_lock_;  // one connection attempt; guards tried_ and ready_
  bool tried_ KESTOV_GUARDED_BY(connect_lock_) = false;
  bool ready_ KESTOV_GUARDED_BY(connect_lock_) = false;
  // Set by the first Connect, then only read (Loop, Context) without a lock.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::thread notifier_;
  // Set by ConnectOnce and read by the loop's callbacks, all under the main
  // loop's lock, which the analysis does not know.
  bool loaded_ = false;
  // Guarded by the layer's lock.
  std::vector<std::shared_ptr<Device>> devices_ KESTOV_GUARDED_BY(B().lock);
  std::string default_sink_ KESTOV_GUARDED_BY(B().lock);
  std::string default_source_ KESTOV_GUARDED_BY(B().lock);
  std::deque<Task> tasks_ KESTOV_GUARDED_BY(B().lock);
};

// The main loop's lock for a scope.
class LoopLock {
 public:
  LoopLock() : loop_(Server::Get().Loop()) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

HRESULT Gone(const Device& d) KESTOV_REQUIRES(B().lock) { return d.removed ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK; }

// The stream formats: 16-bit integers or 32-bit floats, plain or extensible.
bool StreamKind(const WAVEFORMATEX* f, bool* is_float) {
  if (f->nChannels == 0 || f->nChannels > PA_CHANNELS_MAX || f->nSamplesPerSec == 0 ||
      f->nSamplesPerSec > PA_RATE_MAX || f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) {
    return false;
  }
  uint16_t tag = f->wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    if (f->cbSize < kWaveFormatExtensibleTail) return false;
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
    if (x->SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
      tag = WAVE_FORMAT_PCM;
    } else if (x->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
      tag = WAVE_FORMAT_IEEE_FLOAT;
    } else {
      return false;
    }
  }
  if (tag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16) {
    *is_float = false;
    return true;
  }
  if (tag == WAVE_FORMAT_IEEE_FLOAT && f->wBitsPerSample == 32) {
    *is_float = true;
    return true;
  }
  return false;
}

float PeakOf(const uint8_t* data, size_t samples, bool is_float) {
  float peak = 0.0f;
  for (size_t i = 0; i < samples; ++i) {
    float v;
    if (is_float) {
      std::memcpy(&v, data + i * 4, 4);
    } else {
      int16_t s;
      std::memcpy(&s, data + i * 2, 2);
      v = static_cast<float>(s) / 32768.0f;
    }
    v = std::fabs(v);
    if (v > peak) peak = v;  // NaN stays out
  }
  return std::min(peak, 1.0f);
}

class AudioClient;
class EndpointVolume;

// The server's devices as the COM shell sees them.
struct PulseShell {
  using Record = Device;
  using Tally = coreaudio_internal::Untallied;
  using Client = AudioClient;
  using Volume = EndpointVolume;
  // A server notification may still run a callback on the loop's thread.
  static constexpr bool kWaitOnVolumeRelease = true;
  static HRESULT InvalidatedLocked(const Device& d) KESTOV_REQUIRES(B().lock) { return Gone(d); }
  static const std::u16string& NameLocked(const Device& d) KESTOV_REQUIRES(B().lock) { return d.description; }
  static uint32_t FormFactorLocked(const Device& d) KESTOV_REQUIRES(B().lock) { return d.form_factor; }
  static DWORD StateLocked(const Device& d) KESTOV_REQUIRES(B().lock) {
    return d.removed ? DEVICE_STATE_NOTPRESENT : DEVICE_STATE_ACTIVE;
  }
  static float PeakLocked(const Device& d) KESTOV_REQUIRES(B().lock) { return d.peak; }
  static std::vector<std::shared_ptr<Device>> ListLocked(EDataFlow flow, DWORD state_mask) KESTOV_REQUIRES(B().lock) {
    if ((state_mask & DEVICE_STATE_ACTIVE) == 0) return {};
    return Server::Get().ListLocked(flow);
  }
  // The server's default serves every role.
  static std::shared_ptr<Device> DefaultLocked(EDataFlow flow, ERole) KESTOV_REQUIRES(B().lock) {
    return Server::Get().DefaultLocked(flow);
  }
  static std::shared_ptr<Device> FindLocked(const char16_t* id) KESTOV_REQUIRES(B().lock) {
    return Server::Get().FindLocked(id);
  }
  static char16_t* TaskId(const Device& d) { return TaskString(d.id); }  // fixed for the record's life
  static EDataFlow Flow(const Device& d) { return d.flow; }
};

// ---- endpoint volume and meter -----------------------------------------

class EndpointVolume final : public coreaudio_internal::ShellVolume<PulseShell> {
 public:
  explicit EndpointVolume(std::shared_ptr<Device> d) : ShellVolume(std::move(d)) {}
  HRESULT SetMasterVolumeLevelScalar(float level, const GUID* context) override {
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    std::string name;
    EDataFlow flow;
    uint8_t channels;
    {
      kestov::MutexLock guard(B().lock);
      if (HRESULT hr = Gone(*r_); FAILED(hr)) return hr;
      name = r_->name;
      flow = r_->flow;
      channels = r_->channels ? r_->channels : 1;
      r_->pending_context = context ? *context : GUID_NULL;
    }
    pa_cvolume volume;
    pa_cvolume_set(&volume, channels, static_cast<pa_volume_t>(std::lround(level * PA_VOLUME_NORM)));
    return Apply([&](pa_context* c, pa_context_success_cb_t done, void* self) {
      return flow == eRender ? pa_context_set_sink_volume_by_name(c, name.c_str(), &volume, done, self)
                             : pa_context_set_source_volume_by_name(c, name.c_str(), &volume, done, self);
    });
  }
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    if (level == nullptr) return E_POINTER;
    BOOL muted;
    return Query(level, &muted);
  }
  HRESULT SetMute(BOOL mute, const GUID* context) override {
    std::string name;
    EDataFlow flow;
    {
      kestov::MutexLock guard(B().lock);
      if (HRESULT hr = Gone(*r_); FAILED(hr)) return hr;
      name = r_->name;
      flow = r_->flow;
      r_->pending_context = context ? *context : GUID_NULL;
    }
    const int value = mute ? 1 : 0;
    return Apply([&](pa_context* c, pa_context_success_cb_t done, void* self) {
      return flow == eRender ? pa_context_set_sink_mute_by_name(c, name.c_str(), value, done, self)
                             : pa_context_set_source_mute_by_name(c, name.c_str(), value, done, self);
    });
  }
  HRESULT GetMute(BOOL* mute) override {
    if (mute == nullptr) return E_POINTER;
    float level;
    return Query(&level, mute);
  }

 private:
  struct Answer {
    Server* server;
    bool done = false;
    int success = 0;
    float level = 0.0f;
    BOOL muted = 0;
  };

  template <class Start>
  HRESULT Apply(Start start) {
    Server& s = Server::Get();
    Answer answer{&s};
    LoopLock lock;
    s.Wait(start(
        s.Context(),
        [](pa_context*, int success, void* p) {
          auto* a = static_cast<Answer*>(p);
          a->success = success;
          a->done = true;
          pa_threaded_mainloop_signal(a->server->Loop(), 0);
        },
        &answer));
    return answer.done && answer.success ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
  }

  // Asks the server, so that a change of our own reads back at once.
  HRESULT Query(float* level, BOOL* muted) {
    std::string name;
    EDataFlow flow;
    {
      kestov::MutexLock guard(B().lock);
      if (HRESULT hr = Gone(*r_); FAILED(hr)) return hr;
      name = r_->name;
      flow = r_->flow;
    }
    Server& s = Server::Get();
    Answer answer{&s};
    {
      LoopLock lock;
      if (flow == eRender) {
        s.Wait(pa_context_get_sink_info_by_name(
            s.Context(), name.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* p) {
              auto* a = static_cast<Answer*>(p);
              if (eol == 0 && info != nullptr) {
                a->level = LevelOf(info->volume);
                a->muted = info->mute ? 1 : 0;
                a->done = true;
              }
              pa_threaded_mainloop_signal(a->server->Loop(), 0);
            },
            &answer));
      } else {
        s.Wait(pa_context_get_source_info_by_name(
            s.Context(), name.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* p) {
              auto* a = static_cast<Answer*>(p);
              if (eol == 0 && info != nullptr) {
                a->level = LevelOf(info->volume);
                a->muted = info->mute ? 1 : 0;
                a->done = true;
              }
              pa_threaded_mainloop_signal(a->server->Loop(), 0);
            },
            &answer));
      }
    }
    if (!answer.done) return AUDCLNT_E_DEVICE_INVALIDATED;
    *level = answer.level;
    *muted = answer.muted;
    return S_OK;
  }

};

// ---- audio client and its services -------------------------------------

// One stream of an initialised audio client.
struct Stream {
  pa_stream* stream = nullptr;
  std::shared_ptr<Device> device;
  EDataFlow flow = eRender;
  uint16_t channels = 0;
  uint16_t block = 0;  // bytes of one frame
  bool is_float = false;
  uint32_t buffer_frames = 0;
  std::atomic<HANDLE> event{nullptr};
  kestov::Mutex lock;  // guards the fields below
  // Render: the room GetBuffer hands out and the frames asked for.
  std::vector<uint8_t> room KESTOV_GUARDED_BY(lock);
  uint32_t asked KESTOV_GUARDED_BY(lock) = 0;
  // Capture: the packet taken from the stream and whether it is out with
  // the caller.
  std::vector<uint8_t> packet KESTOV_GUARDED_BY(lock);
  uint32_t packet_frames KESTOV_GUARDED_BY(lock) = 0;
  bool packet_silent KESTOV_GUARDED_BY(lock) = false;
  bool have_packet KESTOV_GUARDED_BY(lock) = false;
  bool packet_out KESTOV_GUARDED_BY(lock) = false;
};

void SignalLoop(pa_stream*, void*) { pa_threaded_mainloop_signal(Server::Get().Loop(), 0); }
void SignalDone(pa_stream*, int, void*) { pa_threaded_mainloop_signal(Server::Get().Loop(), 0); }
// The server wants data, or has some: the client's buffer event.
void StreamReady(pa_stream*, size_t, void* p) {
  if (HANDLE event = static_cast<Stream*>(p)->event.load()) SetEvent(event);
}

// Moves the peak of what a stream moved to its device's meter.
void RecordPeak(const Stream& s, const uint8_t* data, uint32_t frames) {
  const float peak = data ? PeakOf(data, static_cast<size_t>(frames) * s.channels, s.is_float) : 0.0f;
  kestov::MutexLock guard(B().lock);
  s.device->peak = peak;
}

class AudioClient;

class RenderClient final : public ComObject<IAudioRenderClient> {
 public:
  RenderClient(IAudioClient* owner, Stream* s) : owner_(ComPtr<IAudioClient>::Share(owner)), s_(s) {}
  HRESULT GetBuffer(UINT32 frames, BYTE** data) override {
    if (data == nullptr) return E_POINTER;
    *data = nullptr;
    kestov::MutexLock guard(s_->lock);
    if (s_->asked != 0) return AUDCLNT_E_OUT_OF_ORDER;
    size_t writable;
    {
      LoopLock lock;
      writable = pa_stream_writable_size(s_->stream);
    }
    if (writable == static_cast<size_t>(-1)) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (static_cast<size_t>(frames) * s_->block > writable) return AUDCLNT_E_BUFFER_TOO_LARGE;
    s_->room.assign(static_cast<size_t>(frames) * s_->block, 0);
    s_->asked = frames;
    *data = frames == 0 ? nullptr : s_->room.data();
    return S_OK;
  }
  HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override {
    kestov::MutexLock guard(s_->lock);
    if (frames > s_->asked) return AUDCLNT_E_INVALID_SIZE;
    s_->asked = 0;
    if (frames == 0) return S_OK;
    const size_t bytes = static_cast<size_t>(frames) * s_->block;
    if (flags & AUDCLNT_BUFFERFLAGS_SILENT) std::memset(s_->room.data(), 0, bytes);
    RecordPeak(*s_, s_->room.data(), frames);
    LoopLock lock;
    if (pa_stream_write(s_->stream, s_->room.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      return AUDCLNT_E_DEVICE_INVALIDATED;
    }
    return S_OK;
  }

 private:
  ComPtr<IAudioClient> owner_;  // keeps the stream alive
  Stream* s_;
};

class CaptureClient final : public ComObject<IAudioCaptureClient> {
 public:
  CaptureClient(IAudioClient* owner, Stream* s) : owner_(ComPtr<IAudioClient>::Share(owner)), s_(s) {}
  HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position,
                    UINT64* qpc_position) override {
    if (data == nullptr || frames == nullptr || flags == nullptr) return E_POINTER;
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    kestov::MutexLock guard(s_->lock);
    if (s_->packet_out) return AUDCLNT_E_OUT_OF_ORDER;
    if (!s_->have_packet) {
      HRESULT hr = TakePacket();
      if (hr != S_OK) return hr;
    }
    *data = s_->packet.data();
    *frames = s_->packet_frames;
    *flags = s_->packet_silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
    if (device_position) *device_position = position_;
    if (qpc_position) *qpc_position = 0;
    s_->packet_out = true;
    return S_OK;
  }
  HRESULT ReleaseBuffer(UINT32 frames) override {
    kestov::MutexLock guard(s_->lock);
    if (!s_->packet_out) return AUDCLNT_E_OUT_OF_ORDER;
    if (frames != 0 && frames != s_->packet_frames) return AUDCLNT_E_INVALID_SIZE;
    s_->packet_out = false;
    if (frames != 0) {
      position_ += frames;
      s_->have_packet = false;  // 0 keeps the packet for the next GetBuffer
    }
    return S_OK;
  }
  HRESULT GetNextPacketSize(UINT32* frames) override {
    if (frames == nullptr) return E_POINTER;
    kestov::MutexLock guard(s_->lock);
    if (s_->have_packet) {
      *frames = s_->packet_frames;
      return S_OK;
    }
    const void* data = nullptr;
    size_t bytes = 0;
    LoopLock lock;
    if (pa_stream_peek(s_->stream, &data, &bytes) < 0) return AUDCLNT_E_DEVICE_INVALIDATED;
    *frames = static_cast<UINT32>(bytes / s_->block);
    return S_OK;
  }

 private:
  // The stream's next fragment, copied; a hole in the stream becomes a
  // silent packet.
  HRESULT TakePacket() KESTOV_REQUIRES(s_->lock) {
    const void* data = nullptr;
    size_t bytes = 0;
    {
      LoopLock lock;
      if (pa_stream_peek(s_->stream, &data, &bytes) < 0) return AUDCLNT_E_DEVICE_INVALIDATED;
      if (bytes == 0) return AUDCLNT_S_BUFFER_EMPTY;
      const size_t whole = bytes - bytes % s_->block;
      s_->packet_silent = data == nullptr;
      s_->packet.assign(whole, 0);
      if (data != nullptr) std::memcpy(s_->packet.data(), data, whole);
      pa_stream_drop(s_->stream);
    }
    s_->packet_frames = static_cast<uint32_t>(s_->packet.size() / s_->block);
    if (s_->packet_frames == 0) return AUDCLNT_S_BUFFER_EMPTY;
    s_->have_packet = true;
    RecordPeak(*s_, s_->packet_silent ? nullptr : s_->packet.data(), s_->packet_frames);
    return S_OK;
  }

  ComPtr<IAudioClient> owner_;
  Stream* s_;
  UINT64 position_ KESTOV_GUARDED_BY(s_->lock) = 0;
};

// Shared-mode audio client over one PulseAudio stream (made by Initialize).
class AudioClient final : public ComObject<IAudioClient2> {
 public:
  explicit AudioClient(std::shared_ptr<Device> d) : d_(std::move(d)) {}
  ~AudioClient() override {
    if (!s_) return;
    LoopLock lock;
    pa_stream_set_state_callback(s_->stream, nullptr, nullptr);
    pa_stream_set_write_callback(s_->stream, nullptr, nullptr);
    pa_stream_set_read_callback(s_->stream, nullptr, nullptr);
    pa_stream_disconnect(s_->stream);
    pa_stream_unref(s_->stream);
  }

  HRESULT Initialize(AUDCLNT_SHAREMODE share_mode, DWORD stream_flags, REFERENCE_TIME buffer_duration,
                     REFERENCE_TIME, const WAVEFORMATEX* format, const GUID*) override {
    if (format == nullptr) return E_POINTER;
    if (share_mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    if (stream_flags & ~AUDCLNT_STREAMFLAGS_EVENTCALLBACK) return E_INVALIDARG;
    if (s_) return AUDCLNT_E_ALREADY_INITIALIZED;
    auto s = std::make_unique<Stream>();
    if (!StreamKind(format, &s->is_float)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    std::string name;
    {
      kestov::MutexLock guard(B().lock);
      if (HRESULT hr = Gone(*d_); FAILED(hr)) return hr;
      name = d_->name;
      s->flow = d_->flow;
    }
    s->device = d_;
    s->channels = format->nChannels;
    s->block = format->nBlockAlign;
    const pa_sample_spec spec{s->is_float ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE, format->nSamplesPerSec,
                              static_cast<uint8_t>(format->nChannels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    // Fragments of about 10 ms; the render buffer holds four of them, or
    // the asked duration when that is longer.
    const uint32_t fragment = std::max<uint32_t>(1, spec.rate / 100) * s->block;
    const uint64_t asked = static_cast<uint64_t>(std::max<REFERENCE_TIME>(buffer_duration, 0)) * spec.rate / 10000000u;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(std::max<uint64_t>(4ull * fragment, asked * s->block));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = fragment;
    attr.fragsize = fragment;
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);

    Server& server = Server::Get();
    LoopLock lock;
    s->stream = pa_stream_new(server.Context(), "Core Audio stream", &spec, &map);
    if (s->stream == nullptr) return E_OUTOFMEMORY;
    pa_stream_set_state_callback(s->stream, &SignalLoop, nullptr);
    int connected;
    if (s->flow == eRender) {
      pa_stream_set_write_callback(s->stream, &StreamReady, s.get());
      connected = pa_stream_connect_playback(s->stream, name.c_str(), &attr, flags, nullptr, nullptr);
    } else {
      pa_stream_set_read_callback(s->stream, &StreamReady, s.get());
      connected = pa_stream_connect_record(s->stream, name.c_str(), &attr, flags);
    }
    bool ok = connected >= 0;
    while (ok) {
      const pa_stream_state_t state = pa_stream_get_state(s->stream);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) ok = false;
      if (ok) pa_threaded_mainloop_wait(server.Loop());
    }
    if (!ok) {
      pa_stream_set_state_callback(s->stream, nullptr, nullptr);
      pa_stream_set_write_callback(s->stream, nullptr, nullptr);
      pa_stream_set_read_callback(s->stream, nullptr, nullptr);
      pa_stream_disconnect(s->stream);
      pa_stream_unref(s->stream);
      return AUDCLNT_E_DEVICE_INVALIDATED;
    }
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(s->stream);
    const uint32_t bytes = s->flow == eRender ? got->tlength : 4 * got->fragsize;
    s->buffer_frames = std::max<uint32_t>(1, bytes / s->block);
    s_ = std::move(s);
    return S_OK;
  }
  HRESULT GetBufferSize(UINT32* frames) override {
    if (frames == nullptr) return E_POINTER;
    if (!s_) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = s_->buffer_frames;
    return S_OK;
  }
  HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
    if (latency == nullptr) return E_POINTER;
    if (!s_) return AUDCLNT_E_NOT_INITIALIZED;
    pa_usec_t usec = 0;
    int negative = 0;
    LoopLock lock;
    *latency = pa_stream_get_latency(s_->stream, &usec, &negative) == 0 && !negative
                   ? static_cast<REFERENCE_TIME>(usec) * 10
                   : 0;
    return S_OK;
  }
  HRESULT GetCurrentPadding(UINT32* frames) override {
    if (frames == nullptr) return E_POINTER;
    if (!s_) return AUDCLNT_E_NOT_INITIALIZED;
    LoopLock lock;
    if (s_->flow == eRender) {
      const size_t writable = pa_stream_writable_size(s_->stream);
      if (writable == static_cast<size_t>(-1)) return AUDCLNT_E_DEVICE_INVALIDATED;
      *frames = s_->buffer_frames - std::min<uint32_t>(s_->buffer_frames, static_cast<uint32_t>(writable / s_->block));
    } else {
      const size_t readable = pa_stream_readable_size(s_->stream);
      if (readable == static_cast<size_t>(-1)) return AUDCLNT_E_DEVICE_INVALIDATED;
      *frames = static_cast<UINT32>(readable / s_->block);
    }
    return S_OK;
  }
  // The server converts: every 16-bit or float format of any rate plays.
  HRESULT IsFormatSupported(AUDCLNT_SHAREMODE share_mode, const WAVEFORMATEX* format,
                            WAVEFORMATEX** closest) override {
    if (format == nullptr) return E_POINTER;
    if (closest != nullptr) *closest = nullptr;
    bool is_float;
    if (share_mode != AUDCLNT_SHAREMODE_SHARED || !StreamKind(format, &is_float)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    return S_OK;
  }
  // The device's sample format: 16-bit integers stay, everything
  // else is offered as 32-bit floats.
  HRESULT GetMixFormat(WAVEFORMATEX** format) override {
    if (format == nullptr) return E_POINTER;
    *format = nullptr;
    pa_sample_spec spec;
    {
      kestov::MutexLock guard(B().lock);
      if (HRESULT hr = Gone(*d_); FAILED(hr)) return hr;
      spec = d_->spec;
    }
    auto* f = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (f == nullptr) return E_OUTOFMEMORY;
    const bool pcm = spec.format == PA_SAMPLE_S16LE;
    f->wFormatTag = pcm ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT;
    f->nChannels = std::max<uint16_t>(1, spec.channels);
    f->nSamplesPerSec = spec.rate ? spec.rate : 48000;
    f->wBitsPerSample = pcm ? 16 : 32;
    f->nBlockAlign = static_cast<uint16_t>(f->nChannels * f->wBitsPerSample / 8);
    f->nAvgBytesPerSec = f->nSamplesPerSec * f->nBlockAlign;
    f->cbSize = 0;
    *format = f;
    return S_OK;
  }
  HRESULT GetDevicePeriod(REFERENCE_TIME* default_period, REFERENCE_TIME* minimum_period) override {
    if (default_period) *default_period = 100000;  // 10 ms
    if (minimum_period) *minimum_period = 30000;
    return S_OK;
  }
  HRESULT Start() override { return Cork(false); }
  HRESULT Stop() override { return Cork(true); }
  HRESULT Reset() override {
    if (!s_) return AUDCLNT_E_NOT_INITIALIZED;
    LoopLock lock;
    Server::Get().Wait(pa_stream_flush(s_->stream, &SignalDone, nullptr));
    return S_OK;
  }
  HRESULT SetEventHandle(HANDLE event) override {
    if (event == nullptr) return E_INVALIDARG;
    if (!s_) return AUDCLNT_E_NOT_INITIALIZED;
    s_->event.store(event);
    return S_OK;
  }
  HRESULT GetService(REFIID iid, void** service) override {
    if (service == nullptr) return E_POINTER;
    *service = nullptr;
    if (!s_) return AUDCLNT_E_NOT_INITIALIZED;
    if (iid == IAudioRenderClient::kIid) {
      if (s_->flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
      *service = static_cast<IAudioRenderClient*>(new RenderClient(this, s_.get()));
      return S_OK;
    }
    if (iid == IAudioCaptureClient::kIid) {
      if (s_->flow != eCapture) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
      *service = static_cast<IAudioCaptureClient*>(new CaptureClient(this, s_.get()));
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
    if (s_) return AUDCLNT_E_ALREADY_INITIALIZED;
    return S_OK;
  }

 private:
  HRESULT Cork(bool cork) {
    if (!s_) return AUDCLNT_E_NOT_INITIALIZED;
    {
      LoopLock lock;
      Server::Get().Wait(pa_stream_cork(s_->stream, cork ? 1 : 0, &SignalDone, nullptr));
    }
    // A started stream's first pass need not wait for the server's request.
    if (!cork) {
      if (HANDLE event = s_->event.load()) SetEvent(event);
    }
    return S_OK;
  }

  std::shared_ptr<Device> d_;
  std::unique_ptr<Stream> s_;
};

}  // namespace

bool ServerAnswers() { return Server::Get().Connect(); }

HRESULT MakeEnumerator(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!ServerAnswers()) return CLASS_E_CLASSNOTAVAILABLE;
  return coreaudio_internal::MakeShellEnumerator<PulseShell>(iid, object);
}

}  // namespace w32::pulse_audio
