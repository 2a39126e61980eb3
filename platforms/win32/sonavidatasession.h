// Data sessions: the DataSessionInterface that a 1:1 call and a conference
// hand to the application, over the core's data-session functions. Both
// implementations (DataSessionCall and DataSessionConference) share this
// base: it keeps the application's event sink, the receivers and the bytes
// sent per stream id, hands the core context records for its callbacks and
// turns those callbacks into calls of the application's interfaces.
//
// Contexts and the object's lifetime. The core calls back with the
// contexts of a make request for as long as the session lives, which may be
// longer than this object. Every context therefore reaches the object only
// through a link that the object and all its contexts share; the link holds
// the object's re-entrant lock. Destruction clears the link's owner under
// that lock, so a receive or exception callback that arrives afterwards
// drops its frame or exception instead of reaching a destroyed object. The
// contexts themselves are freed by the core's context finaliser (registered
// once per core object), which the core calls when it can no longer call
// back with them; a context of a refused request is freed at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "runtime/osm_thread_annotations.h"
#include "sdk/core/sonavicore.h"
#include "sonavi_classes.h"
#include "sonavieventmanager.h"

namespace Sonavi {

class DataSessionBase;

// Event types of a data-session event record.
enum EDataSessionEventType : int32_t {
  SNVK_DATA_SESS_INCOMING = 0,  // a peer opened a session towards this side
};

// A data-session event as the event dispatch hands it over (core event 32:
// type 0, the stream id and the data-session type).
struct SDataSessionEventParam {
  int32_t nEventType;  // EDataSessionEventType
  int32_t nStreamId;
  int32_t nDataSessionType;  // EDataSessionType
};

// Fills the record from a core event of type 32; false, the record
// untouched, for any other event.
bool MakeDataSessionEventParam(const sonavi_event_t* pEvent, SDataSessionEventParam* pParam);

// What the object and every context it handed to the core share: the
// object's lock and, under it, the object while it exists.
struct DataSessionLink {
  osm::RecursiveMutex csDataSession;
  DataSessionBase* pOwner OSM_GUARDED_BY(csDataSession) = nullptr;  // null once the object is gone
};

// The head of every context handed to the core with a make request.
struct SDataSessionContext {
  enum EKind : int32_t { kException, kReceiver };
  EKind eKind;
  std::shared_ptr<DataSessionLink> pLink;
};

// The exception context of one session: the record posted to the event
// window for each of its exceptions.
struct SDataSessionExceptionContext : SDataSessionContext {
  SDataSessionExceptionParam sParam;
};

// The receive context of one receiving session.
struct SDataSessionReceiverContext : SDataSessionContext {
  uint32_t unStreamId;
};

class DataSessionBase : public DataSessionInterface {
 public:
  uint32_t AddRef() override;
  uint32_t Release() override;

  // One sink at a time: a second one is refused and the first stays; a null
  // sink is stored as well.
  bool SetDataSessionEvent(IDataSessionEvent* pEvent) override;
  // False when no sink is set.
  bool RemoveDataSessionEvent() override;
  // True when the core accepted the request; its outcome then reaches
  // pHandler and the session's exceptions pExceptionHandler, both on the
  // event window's thread. A refused request delivers nothing.
  bool MakeSendDataSession(int32_t nStreamId, int32_t nType, void* pUserData, IResultHandler* pHandler,
                           void* pExceptionUserData, IDataSessionExceptionHandler* pExceptionHandler) override;
  // As MakeSendDataSession; the receiver is registered for the stream id
  // whatever the core answers (replacing an earlier one) and receives the
  // frames on the core's thread, with the object's lock held.
  bool MakeReceiveDataSession(int32_t nStreamId, IDataSessionReceiver* pReceiver, void* pUserData,
                              IResultHandler* pHandler, void* pExceptionUserData,
                              IDataSessionExceptionHandler* pExceptionHandler) override;
  // On success the size is added to the stream's send offset.
  bool DataSessionSend(int32_t nStreamId, const void* pData, uint32_t unSize, uint64_t ullTimestamp) override;
  // Rejects the peer's incoming session of that id.
  bool UnsupportReceiveDataSession(int32_t nStreamId) override;
  // The bytes sent successfully on the stream so far; 0 for a stream that
  // never sent.
  uint64_t GetCurrentOffset(int32_t nStreamId) override;

  // On the event window's thread: an incoming session reaches the sink's
  // OnDataSessionIncoming with the lock held; without a sink it is lost.
  void ProcessDataSessionEvent(const SDataSessionEventParam* pParam);
  // On the core's thread: the stream's receiver gets the frame with the lock
  // held; a frame for a stream without a receiver is dropped.
  void ProcessDataSessionFrame(uint32_t unStreamId, const SDataSessionFrame* pFrame);

 protected:
  // The operations that log, in the order of the origin tables.
  enum EOp : int {
    kOpSetDataSessionEvent,
    kOpRemoveDataSessionEvent,
    kOpGetDataSessionCapability,
    kOpGetDataSessionChangeDestination,
    kOpMakeSendDataSession,
    kOpMakeReceiveDataSession,
    kOpDataSessionSend,
    kOpUnsupportReceiveDataSession,
    kOpGetCurrentOffset,
    kOpProcessDataSessionEvent,
    kOpProcessDataSessionFrame,
    kOpCount,
  };

  // szOrigins: "Sonavi::<Class>::<Operation>" for each EOp (static storage).
  // bEventNeedsCore: the sink operations refuse without a core object.
  DataSessionBase(const char* const* szOrigins, bool bEventNeedsCore);
  virtual ~DataSessionBase();

  const char* _Origin(EOp eOp) const { return m_szOrigins[eOp]; }
  // The link's lock, for the subclasses' requests (the core object is not
  // annotated: the subclasses set and release it without the lock).
  osm::RecursiveMutex& _Lock() { return m_pLink->csDataSession; }
  // Stores the retained core object and registers the context finaliser
  // with it; the subclass's constructor calls it once (szOrigin names it in
  // the log).
  void _Attach(void* pCoreInstance, const char* szOrigin);
  // Cuts the contexts off this object; the subclass's destructor calls it
  // before it releases the core object.
  void _Detach();

  // The result relay handed to the core: stores the result, posts the record
  // to the event window and frees it. Any core thread.
  static void DataSessionResultCallback(void* pContext, int32_t nResult);

  void* m_pCoreInstance = nullptr;  // the core call or conference, retained by the subclass

 private:
  friend void DataSessionContextFinalizer(void* pContext);
  friend void DataSessionExceptionCallback(void* pContext, int32_t nCode, bool bFlag);

  // Takes a context that the core finalised out of the lists.
  void _ForgetContext(SDataSessionContext* pContext) OSM_REQUIRES(m_pLink->csDataSession);
  // Frees a context the core refused.
  void _DropContext(SDataSessionContext* pContext) OSM_REQUIRES(m_pLink->csDataSession);

  IDataSessionEvent* m_pEvent OSM_GUARDED_BY(m_pLink->csDataSession) = nullptr;
  std::map<uint32_t, IDataSessionReceiver*> m_mapReceivers OSM_GUARDED_BY(m_pLink->csDataSession);
  // The contexts handed to the core and not yet finalised.
  std::vector<SDataSessionExceptionContext*> m_vecExceptionParams OSM_GUARDED_BY(m_pLink->csDataSession);
  std::vector<SDataSessionReceiverContext*> m_vecReceiverContexts OSM_GUARDED_BY(m_pLink->csDataSession);
  std::shared_ptr<DataSessionLink> m_pLink;  // its csDataSession is the object's lock
  std::atomic<int32_t> m_nRefCount{1};
  std::map<uint32_t, uint64_t> m_mapSendOffsets OSM_GUARDED_BY(m_pLink->csDataSession);
  const char* const* m_szOrigins;
  const bool m_bEventNeedsCore;
};

// The finaliser registered with the core: frees one context.
void DataSessionContextFinalizer(void* pContext);
// The exception relay: stores the values in the context's record and posts
// it to the event window, unless the object is gone.
void DataSessionExceptionCallback(void* pContext, int32_t nCode, bool bFlag);
// The receive relay: hands the frame to the object's frame processing at
// once, on the core's thread, unless the object is gone.
void DataSessionReceiveCallback(void* pContext, const void* pData, uint32_t unSize, uint64_t ullTimestamp,
                                uint64_t ullOffset, const char* szSenderUserId, const char* szSenderServiceId);

}  // namespace Sonavi

// The origin table of a subclass, for its class name given as a literal.
#define SONAVI_DATA_SESSION_ORIGINS(cls)                                                                   \
  {                                                                                                        \
    "Sonavi::" cls "::SetDataSessionEvent", "Sonavi::" cls "::RemoveDataSessionEvent",                      \
        "Sonavi::" cls "::GetDataSessionCapability", "Sonavi::" cls "::GetDataSessionChangeDestination",    \
        "Sonavi::" cls "::MakeSendDataSession", "Sonavi::" cls "::MakeReceiveDataSession",                  \
        "Sonavi::" cls "::DataSessionSend", "Sonavi::" cls "::UnsupportReceiveDataSession",                 \
        "Sonavi::" cls "::GetCurrentOffset", "Sonavi::" cls "::ProcessDataSessionEvent",                    \
        "Sonavi::" cls "::ProcessDataSessionFrame"                                                         \
  }
