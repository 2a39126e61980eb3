// The life of a session object (the 1:1 call, the conference) that both the
// application and the core report to. The application holds a count of its
// own, the AddRef and Release of the exported interface; the object itself
// lives on while the core may still call it (from a successful start until
// the core's DISCONNECTED went through) and while events wait for it in the
// event window. Once the application let go, the core's events and frames
// reach nothing, and a session still running is ended as the application
// would end it (the owner's LetGo); the core's DISCONNECTED then lets go of
// the object.
//
// Threads: the application's count on the application's thread, the core's
// hold and the relay of events on core threads, the relayed events on the
// application's thread. Every count and flag is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "sdk/core/sonavicore.h"
#include "w32_window.h"

namespace Sonavi {

class CoreEventParam;

class SessionLife {
 public:
  SessionLife(const SessionLife&) = delete;
  SessionLife& operator=(const SessionLife&) = delete;

  // The application's count. At 0 the owner's LetGo runs, then the
  // application's share of the object's life goes.
  uint32_t AddApplicationRef();
  uint32_t ReleaseApplicationRef();
  bool HeldByApplication() const { return m_nRefCount.load(std::memory_order_acquire) > 0; }

  // Taken by a successful start: the core reports to the object until its
  // DISCONNECTED. Dropped once, at that event or when no end could be
  // started.
  void TakeCoreHold();
  void DropCoreHold();
  bool CoreHeld() const { return m_bCoreHold.load(std::memory_order_acquire); }
  // The end of the session was asked (by the application or by LetGo);
  // MarkEndRequested answers whether this was the first time.
  void SetEndRequested() { m_bEndRequested.store(true, std::memory_order_release); }
  bool MarkEndRequested() { return !m_bEndRequested.exchange(true); }

  // A core event, on the core's thread: posted to the event window as
  // `uMsg`, holding a share of the object's life until the window has
  // handed it to HandleRelayedEvent, while the application holds the
  // object; dropped otherwise. DISCONNECTED then lets go of the core's hold.
  void RelayCoreEvent(w32::UINT uMsg, sonavi_event_t* pEvent);

 protected:
  SessionLife() = default;
  virtual ~SessionLife() = default;

  // The application let go (its count reached 0): nothing more reaches its
  // sink, renders or receivers, and a session still running is ended.
  virtual void LetGo() = 0;
  // A relayed event on the application's thread, while the application
  // still holds the object.
  virtual void HandleRelayedEvent(CoreEventParam* pCoreEventParam) = 0;

 private:
  friend class SessionEventRelay;
  void AddLife() { m_nLife.fetch_add(1, std::memory_order_relaxed); }
  // The last share deletes the object.
  void DropLife();

  std::atomic<int32_t> m_nRefCount{1};
  // The application's share (while m_nRefCount is not 0), the core's hold
  // and one per event waiting in the event window.
  std::atomic<int32_t> m_nLife{1};
  std::atomic<bool> m_bCoreHold{false};
  std::atomic<bool> m_bEndRequested{false};
};

}  // namespace Sonavi
