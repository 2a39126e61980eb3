// The state shared by the Core Audio objects and the backend controls: the
// declared endpoints, their defaults, the registered notification clients
// and the streams of initialised audio clients. One lock guards it all
// (the PulseAudio backend's copy of the server's devices too); callbacks
// run without it.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"
#include "compat/win32/coreaudio/w32_coreaudio.h"
#include "compat/win32/coreaudio/w32_coreaudio_virtual.h"

namespace w32::coreaudio_internal {

struct Packet {
  uint32_t frames = 0;
  bool silent = false;
  std::vector<uint8_t> bytes;  // in the stream format
};

struct Endpoint;

// The layer's lock is named B().lock at every lock site and in every
// annotation, so that the analysis sees one lock whatever record it guards.
struct Backend {
  kestov::Mutex lock;
  kestov::CondVar changed;
  std::vector<std::shared_ptr<Endpoint>> endpoints KESTOV_GUARDED_BY(lock);  // in order of declaration
  // Removed endpoints by id, the last of each: GetDevice still finds them
  // (not present), as the system does, so that a removal can be described.
  std::vector<std::shared_ptr<Endpoint>> gone KESTOV_GUARDED_BY(lock);
  std::u16string defaults[2][3] KESTOV_GUARDED_BY(lock);                // [flow][role]
  std::vector<IMMNotificationClient*> clients KESTOV_GUARDED_BY(lock);  // one reference each
  // Callbacks running now, with the thread they run on.
  std::vector<std::pair<const void*, std::thread::id>> running KESTOV_GUARDED_BY(lock);
  int live_objects KESTOV_GUARDED_BY(lock) = 0;
};

Backend& B();

// One initialised audio client. The format fields are set by Initialize
// before the stream is listed and not changed after; the rest is guarded
// by the layer's lock.
struct Stream {
  std::shared_ptr<Endpoint> endpoint;
  std::vector<uint8_t> format;  // the WAVEFORMATEX and its tail
  uint16_t channels = 0;
  uint16_t block_align = 0;
  bool is_float = false;
  uint32_t buffer_frames = 0;
  uint32_t padding KESTOV_GUARDED_BY(B().lock) = 0;  // render: frames queued to play
  HANDLE event KESTOV_GUARDED_BY(B().lock) = nullptr;
  bool started KESTOV_GUARDED_BY(B().lock) = false;
  std::vector<uint8_t> buffer KESTOV_GUARDED_BY(B().lock);  // render: the room GetBuffer hands out
  uint32_t render_asked KESTOV_GUARDED_BY(B().lock) = 0;    // render: frames of the GetBuffer not yet released
  bool capture_held KESTOV_GUARDED_BY(B().lock) = false;    // capture: the front packet is out with the caller
  std::deque<Packet> capture KESTOV_GUARDED_BY(B().lock);
};

// The configuration is guarded by the layer's lock where it changes (state,
// peak); its other parts are fixed at declaration and read without it (the
// flow), so it carries no annotation.
struct Endpoint {
  virtual_audio::EndpointConfig config;
  bool removed KESTOV_GUARDED_BY(B().lock) = false;
  float volume KESTOV_GUARDED_BY(B().lock) = 1.0f;
  BOOL muted KESTOV_GUARDED_BY(B().lock) = 0;
  // One reference each.
  std::vector<IAudioEndpointVolumeCallback*> volume_callbacks KESTOV_GUARDED_BY(B().lock);
  std::vector<Stream*> streams KESTOV_GUARDED_BY(B().lock);
  std::vector<std::vector<float>> rendered KESTOV_GUARDED_BY(B().lock);
  size_t rendered_frames KESTOV_GUARDED_BY(B().lock) = 0;
  uint32_t failed_calls KESTOV_GUARDED_BY(B().lock) = 0;
  uint64_t padding_queries KESTOV_GUARDED_BY(B().lock) = 0;
};

// The endpoint of that id, or null.
std::shared_ptr<Endpoint> FindLocked(const std::u16string& id) KESTOV_REQUIRES(B().lock);
// Marks the endpoint removed and keeps it among the gone.
void RetireLocked(const std::shared_ptr<Endpoint>& e) KESTOV_REQUIRES(B().lock);

// Runs `call` for each target without the lock, marking each as running so
// that an unregistration waits for it. Called with the lock held; gives it
// up while the calls run and returns with it held again.
template <class Target, class Call>
void Notify(const std::vector<Target*>& targets, Call call) KESTOV_REQUIRES(B().lock) {
  std::vector<Target*> copy = targets;
  for (Target* t : copy) {
    t->AddRef();
    B().running.emplace_back(t, std::this_thread::get_id());
  }
  B().lock.unlock();
  for (Target* t : copy) {
    call(t);
    {
      kestov::MutexLock guard(B().lock);
      for (auto it = B().running.begin(); it != B().running.end(); ++it) {
        if (it->first == t && it->second == std::this_thread::get_id()) {
          B().running.erase(it);
          break;
        }
      }
    }
    B().changed.notify_all();
    t->Release();
  }
  B().lock.lock();
}

// Tells the endpoint's volume callbacks its volume and mute state, as
// Notify does.
void AnnounceVolume(Endpoint& e) KESTOV_REQUIRES(B().lock);

// The process's endpoint registrations, shared by both backends: taken
// with a reference; withdrawn once no notification of the client runs on
// another thread.
HRESULT RegisterClient(IMMNotificationClient* client);
HRESULT UnregisterClient(IMMNotificationClient* client);

// Waits, lock held, until no other thread runs a callback of `target`.
void WaitNotRunningLocked(const void* target) KESTOV_REQUIRES(B().lock);

}  // namespace w32::coreaudio_internal
