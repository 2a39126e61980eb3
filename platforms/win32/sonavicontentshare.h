// Shared contents: the ContentShareInterface that a 1:1 call and a
// conference hand to the application. Both implementations (ContentShareCall
// and ContentShareConference) share this base: it forwards the application's
// set and unset requests to the core, relays their results to the
// application's IResultHandler through the event window, and turns the
// peers' changes, which the call's or the conference's event dispatch hands
// to ProcessContentShareEvent, into calls of the application's
// IContentShareEvent.
//
// Every operation runs under the object's re-entrant lock, the listener's
// slots included, so a listener may call back into the object on the same
// thread while other threads wait until it returns.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/osm_thread_annotations.h"
#include "sdk/core/sonavicore.h"
#include "sonavi_classes.h"
#include "sonavieventmanager.h"

namespace Sonavi {

// Kinds of a content-share event, from the core's event types 26 to 31 in
// this order; the names are those the event is logged with.
enum EContentShareEventKind : int32_t {
  SNVK_PEER_SET_SHARED_CONTENTS = 0,
  SNVK_PEER_UNSET_SHARED_CONTENTS = 1,
  SNVK_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS = 2,
  SNVK_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS = 3,
  SNVK_PEER_SET_ROOM_SHARED_CONTENTS = 4,
  SNVK_PEER_UNSET_ROOM_SHARED_CONTENTS = 5,
};

// The name of a kind ("SNVK_PEER_SET_SHARED_CONTENTS"), or null outside 0
// to 5.
const char* ContentShareEventName(int32_t nKind);

// A peer's change of shared contents, as the event dispatch hands it over.
// The unset kinds carry only the ids (age 0, no data). The data belongs to
// the posted core event and is valid during ProcessContentShareEvent only.
struct SContentShareEventParam {
  int32_t nKind;  // EContentShareEventKind
  char szPeerUserId[512];
  char szPeerServiceId[512];
  int32_t nAgeMs;
  const void* pData;
  uint32_t unSize;
};

// Fills the record from a core event of the types 26 to 31: the kind, both
// ids cut to 511 characters (a null id gives an empty text) and, for the set
// kinds, the age, data and size (a negative length gives no data). False,
// the record untouched, for any other event.
bool MakeContentShareEventParam(const sonavi_event_t* pEvent, SContentShareEventParam* pParam);

class ContentShareBase : public ContentShareInterface {
 public:
  uint32_t AddRef() override;
  uint32_t Release() override;

  // One listener at a time; a second one is refused and the first stays.
  // A null listener is stored as well.
  bool SetContentShareEvent(IContentShareEvent* pEvent) override;
  // False when no listener is set.
  bool RemoveContentShareEvent() override;

  // The requests: true when the core accepted the request; its outcome
  // then reaches the handler (may be null: the outcome is dropped) on the
  // event window's thread. False, with nothing delivered, when there is no
  // core object, the size does not fit the core's signed 32-bit size, or
  // the core refuses.
  bool SetSharedContents(const void* pData, uint32_t unSize, void* pUserData, IResultHandler* pHandler) override;
  bool UnsetSharedContents(void* pUserData, IResultHandler* pHandler) override;
  bool SetExclusivelySharedContents(const void* pData, uint32_t unSize, void* pUserData,
                                    IResultHandler* pHandler) override;
  bool UnsetExclusivelySharedContents(void* pUserData, IResultHandler* pHandler) override;
  bool SetRoomSharedContents(const void* pData, uint32_t unSize, void* pUserData,
                             IResultHandler* pHandler) override;
  bool UnsetRoomSharedContents(void* pUserData, IResultHandler* pHandler) override;

  // On the event window's thread: the listener's slot of the kind, with the
  // lock held. Kinds this object does not know are ignored.
  void ProcessContentShareEvent(const SContentShareEventParam* pParam);

 protected:
  // The operations that log, in the order of the origin tables.
  enum EOp : int {
    kOpSetContentShareEvent,
    kOpRemoveContentShareEvent,
    kOpSetSharedContents,
    kOpUnsetSharedContents,
    kOpSetExclusivelySharedContents,
    kOpUnsetExclusivelySharedContents,
    kOpSetRoomSharedContents,
    kOpUnsetRoomSharedContents,
    kOpProcessContentShareEvent,
    kOpCount,
  };

  // szOrigins: "Sonavi::<Class>::<Operation>" for each EOp (static storage).
  // nLastKind: the highest kind the object delivers.
  ContentShareBase(const char* const* szOrigins, int32_t nLastKind);
  virtual ~ContentShareBase();

  const char* _Origin(EOp eOp) const { return m_szOrigins[eOp]; }
  // Hands one request to the core with the record and the result relay;
  // eOp is one of the six requests.
  virtual bool _CallCore(EOp eOp, const void* pData, int32_t nSize, SResultHandlerParam* pRecord) = 0;

  // The result relay handed to the core: stores the result, posts the record
  // to the event window and frees it. Any core thread.
  static void ContentShareResultCallback(void* pContext, int32_t nResult);

  void* m_pCoreInstance = nullptr;  // the core call or conference, retained; set by the subclass

 private:
  bool _Request(EOp eOp, const void* pData, uint32_t unSize, void* pUserData, IResultHandler* pHandler);

  IContentShareEvent* m_pEvent OSM_GUARDED_BY(m_csContentShare) = nullptr;
  // Also held over the requests' use of m_pCoreInstance, which carries no
  // annotation: the subclasses set and release it without the lock.
  osm::RecursiveMutex m_csContentShare;
  std::atomic<int32_t> m_nRefCount{1};
  const char* const* m_szOrigins;
  const int32_t m_nLastKind;
};

}  // namespace Sonavi

// The origin table of a subclass, for its class name given as a literal.
#define SONAVI_CONTENT_SHARE_ORIGINS(cls)                                                               \
  {                                                                                                     \
    "Sonavi::" cls "::SetContentShareEvent", "Sonavi::" cls "::RemoveContentShareEvent",                 \
        "Sonavi::" cls "::SetSharedContents", "Sonavi::" cls "::UnsetSharedContents",                    \
        "Sonavi::" cls "::SetExclusivelySharedContents", "Sonavi::" cls "::UnsetExclusivelySharedContents", \
        "Sonavi::" cls "::SetRoomSharedContents", "Sonavi::" cls "::UnsetRoomSharedContents",            \
        "Sonavi::" cls "::ProcessContentShareEvent"                                                     \
  }
