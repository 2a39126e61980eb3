#include "sonavisessionlife.h"

#include "sonavicoreeventparam.h"
#include "sonavidefine.h"
#include "sonavieventmanager.h"

namespace Sonavi {

// What the event window holds for one posted event of a call or a
// conference: a share of the session's life, so that the application
// letting go (its own count) stays apart from events still waiting. An
// event handled after the application let go is dropped.
class SessionEventRelay final : public EventParam, public CallEventTarget, public ConferenceEventTarget {
 public:
  explicit SessionEventRelay(SessionLife* pLife) : m_pLife(pLife) { m_pLife->AddLife(); }
  void HandleCallEvent(CoreEventParam* pCoreEventParam) override { Handle(pCoreEventParam); }
  void HandleConfEvent(CoreEventParam* pCoreEventParam) override { Handle(pCoreEventParam); }

 private:
  ~SessionEventRelay() override { m_pLife->DropLife(); }
  void Handle(CoreEventParam* pCoreEventParam) {
    if (m_pLife->HeldByApplication()) m_pLife->HandleRelayedEvent(pCoreEventParam);
  }
  SessionLife* m_pLife;
};

uint32_t SessionLife::AddApplicationRef() { return static_cast<uint32_t>(++m_nRefCount); }

uint32_t SessionLife::ReleaseApplicationRef() {
  const int32_t count = --m_nRefCount;
  if (count == 0) {
    LetGo();
    DropLife();
  }
  return static_cast<uint32_t>(count);
}

void SessionLife::TakeCoreHold() {
  AddLife();
  m_bCoreHold.store(true, std::memory_order_release);
}

void SessionLife::DropCoreHold() {
  if (m_bCoreHold.exchange(false)) DropLife();
}

void SessionLife::DropLife() {
  if (m_nLife.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void SessionLife::RelayCoreEvent(w32::UINT uMsg, sonavi_event_t* pEvent) {
  if (pEvent == nullptr) return;
  // The core reports nothing more after DISCONNECTED: its hold goes, which
  // may be the object's last share of life. A posted event holds its own,
  // taken before, and the object is not touched once it is posted.
  const bool bLast = pEvent->type == SONAVI_EVENT_TYPE_DISCONNECTED;
  if (!HeldByApplication()) {
    if (bLast) DropCoreHold();
    return;
  }
  CoreEventParam* pCoreParam = CoreEventParam::Create(pEvent);
  SessionEventRelay* pRelay = pCoreParam != nullptr ? new SessionEventRelay(this) : nullptr;
  if (bLast) DropCoreHold();
  if (pRelay == nullptr) return;
  EventManager::GetInstance()->Post(uMsg, pRelay, pCoreParam);
  SAFE_RELEASE(pRelay, "pRelay");
  SAFE_RELEASE(pCoreParam, "pCoreParam");
}

}  // namespace Sonavi
