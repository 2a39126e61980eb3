/*
 * Keeps a conference's table of named sub-groups and its nameless main one, and turns application
 * calls into core requests. A request takes a reference on the conference, goes to the core with a
 * heap record and ends in a completion, which posts a window message and gives the reference back.
 * Subscribe results then come to ProcessSubscribeEvent and conference events to
 * ProcessSubGroupEvent; both bring the records up to date before they call the application. One
 * recursive lock guards the table, the names of the user's own routes and the name set kept for a
 * peer, so methods that hold it can call one another.
 */
#include "sonavisubgroupconference.h"

#include <cstring>
#include <limits>
#include <vector>

#include "sonavicoreeventparam.h"
#include "sonavidefine.h"
#include "sonavisubgroupimpl.h"
#include "sonavisubgrouppeerinfoimpl.h"
#include "sonavisubgroupsubscribeeventparam.h"
#include "w32_window.h"

// Joins literals at compile time, so op must be a string literal: SGC_ORIGIN("Create") becomes
// "Sonavi::SubGroupConference::Create". A char pointer does not compile here.
#define SGC_ORIGIN(op) "Sonavi::SubGroupConference::" op

namespace Sonavi {

namespace {

// The two messages this unit posts, registered at load.
const w32::UINT s_uMsgResultHandler = w32::RegisterWindowMessageA(kMsgResultHandler);
// Windows gives equal strings equal ids, so a window that registers the same names recognises
// these posts without sharing the variables.
const w32::UINT s_uMsgSubGroupSubscribeResult = w32::RegisterWindowMessageA(kMsgSubGroupSubscribeResult);

// What a request answered through IResultHandler carries to its completion.
struct SResultRequest {
  // Starts with bResult false; the completion fills it in from the core's answer. It is held by
  // value, so it lives exactly as long as the request.
  SResultHandlerParam sResult;
  SubGroupConference* pOwner;  // one reference, the request's
};

// One reference on the object for a request: taken at construction, given
// back at scope exit unless passed on to the request. Declared before the
// scoped lock, so the reference goes after the lock.
class RequestHold {
 public:
  // The owner must not be null: it is used at once, before a method has checked anything.
  explicit RequestHold(SubGroupConference* pOwner) : m_pOwner(pOwner) { m_pOwner->AddRef(); }
  RequestHold(const RequestHold&) = delete;
  RequestHold& operator=(const RequestHold&) = delete;
  // Covers the early returns of a request method. Were the lock still held at this point, a last
  // Release would destroy the mutex inside the object while it is locked.
  ~RequestHold() {
    if (m_pOwner != nullptr) m_pOwner->Release();
  }
  // Call this only once the core has accepted the request. From then on the completion owes the
  // Release, and the destructor finds null and does nothing.
  SubGroupConference* Pass() {
    SubGroupConference* pOwner = m_pOwner;
    m_pOwner = nullptr;
    return pOwner;
  }

 private:
  // Null once the reference has been passed on.
  SubGroupConference* m_pOwner;
};

// The log name of a record: its name, or "MAIN" for the main sub-group.
const char* LogNameOf(SubGroupImpl* pSubGroupImpl) {
  const char* szName = pSubGroupImpl->GetSubGroupName();
  return szName != nullptr ? szName : "MAIN";
}

// The names of one peer's list; an entry left empty (a name too long for
// its 16 bytes) names no sub-group.
std::vector<std::string> NamesOf(const sonavi_subgrp_names_t* pNames) {
  std::vector<std::string> names;
  if (pNames == nullptr) return names;
  // The count comes from the core's record and is brought into 0 to 100 before it is used as a
  // size: -1 gives an empty list, 250 reads the first 100 entries.
  int32_t count = pNames->count;
  if (count < 0) count = 0;
  if (count > 100) count = 100;
  names.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const char* szName = pNames->names[i];
    // The length is bounded by the entry's own size, so a name that fills its 16 bytes with no
    // terminator is read as 16 characters and no further.
    const size_t length = strnlen(szName, sizeof(pNames->names[i]));
    if (length != 0) names.emplace_back(szName, length);
  }
  return names;
}

// ---- Completions, on a core thread.

void ResultCompletion(void* ctx, int32_t success) {
  // Takes over the request that was handed to the core as ctx. This runs only for accepted
  // requests; for a refused one the calling method frees the record itself.
  SResultRequest* pRequest = static_cast<SResultRequest*>(ctx);
  pRequest->sResult.bResult = success != 0;
  // The posted pointer leads into the request, which is deleted right below, so it must not be
  // used once Post has returned.
  EventManager::GetInstance()->Post(s_uMsgResultHandler, nullptr, &pRequest->sResult);
  // The owner is read out before the request goes, and released last because that may destroy the
  // conference.
  SubGroupConference* pOwner = pRequest->pOwner;
  delete pRequest;
  pOwner->Release();
}

// Differs from ResultCompletion in that a successful route also changes a name the conference
// remembers, so the request carries the update type and the name as well.
void SendRouteCompletion(void* ctx, int32_t success) {
  SubGroupConference::SSendRouteRequest* pRequest = static_cast<SubGroupConference::SSendRouteRequest*>(ctx);
  pRequest->pResult->bResult = success != 0;
  SubGroupConference* pOwner = pRequest->pOwner;
  // Goes before the Post, so that an application asking for its current sub-group name from the
  // result handler already gets the new one.
  pOwner->UpdateFromCoreResult(pRequest);
  EventManager::GetInstance()->Post(s_uMsgResultHandler, nullptr, pRequest->pResult);
  delete pRequest->pResult;
  delete pRequest->pName;  // already freed by UpdateFromCoreResult for every known type
  delete pRequest;
  pOwner->Release();
}

// Shared end of subscribe and unsubscribe: fills the record made by the request method and sends
// it on to ProcessSubscribeEvent. When the info is null or cannot be retained, the record's info
// and peer list are left as Create set them, while the name, success flag and reason are still
// delivered.
void FinishSubscribeRequest(void* ctx, sonavi_subgrp_info_t* pInfo, const char* szName, bool bSuccess,
                            int32_t nFailReason, bool bSubscribe) {
  SubGroupSubscribeEventParam* pParam = static_cast<SubGroupSubscribeEventParam*>(ctx);
  // An info the core no longer holds is not kept.
  if (pInfo != nullptr && sonavi_subgrp_info_retain(pInfo)) {
    pParam->m_pSubGroupInfo = pInfo;
    pParam->m_pPeersArray = sonavi_subgrp_info_get_peers(pInfo);
  }
  // The two reasons have separate fields, since the application's two handlers report them
  // separately. The other field is left untouched.
  if (bSubscribe) {
    pParam->m_nSubscribeFailReason = nFailReason;
  } else {
    pParam->m_nUnsubscribeFailReason = nFailReason;
  }
  pParam->m_strSubGroupName = LogText(szName);
  pParam->m_bSuccess = bSuccess;
  // Read before the Post: afterwards the record belongs to the receiver, which may already have
  // released it on another thread.
  SubGroupConference* pOwner = pParam->m_pOwner;
  // The record itself travels; the window hands it to the owner, which
  // releases it.
  EventManager::GetInstance()->Post(s_uMsgSubGroupSubscribeResult, pOwner, static_cast<EventParam*>(pParam));
  // Gives back the reference that the request method passed on with hold.Pass().
  pOwner->Release();
}

void SubscribeCompletion(void* ctx, sonavi_subgrp_info_t* pInfo, const char* szName, bool bSuccess,
                         int32_t nFailReason) {
  FinishSubscribeRequest(ctx, pInfo, szName, bSuccess, nFailReason, true);
}

void UnsubscribeCompletion(void* ctx, sonavi_subgrp_info_t* pInfo, const char* szName, bool bSuccess,
                           int32_t nFailReason) {
  FinishSubscribeRequest(ctx, pInfo, szName, bSuccess, nFailReason, false);
}

}  // namespace

// ---- Life.

SubGroupConference* SubGroupConference::Create(sonavi_conference_t* pCoreConference) {
  // The object counts its references and deletes itself, so the caller must end its use with
  // Release and not with delete.
  SNV_LOG_ENTER(SGC_ORIGIN("Create"));
  return new SubGroupConference(pCoreConference);
}

// Works without a core conference too: the object then exists with an empty table and a main
// sub-group, and its requests fail in _HasCore. A successful retain here is matched by the release
// in the destructor.
SubGroupConference::SubGroupConference(sonavi_conference_t* pCoreConference) {
  SNV_LOG_ENTER(SGC_ORIGIN("SubGroupConference"));
  m_pEvent = nullptr;
  // A conference the core no longer holds is not kept.
  if (pCoreConference != nullptr && sonavi_conference_retain(pCoreConference)) m_pCoreConference = pCoreConference;
  // The main sub-group is made at once, from the core's info if there is one and otherwise without
  // a name. Lookups with a null name therefore have a record to return before any event has
  // arrived.
  sonavi_subgrp_info_t* pMainInfo =
      m_pCoreConference != nullptr ? sonavi_conference_subgrp_get_main(m_pCoreConference) : nullptr;
  m_pMainSubGroup = pMainInfo != nullptr ? SubGroupImpl::Create(pMainInfo) : SubGroupImpl::CreateWithName(nullptr);
}

SubGroupConference::~SubGroupConference() {
  // Runs from the last Release. Accepted requests hold a reference until their completion, so none
  // of them is still waiting for the core at this point.
  SNV_LOG_ENTER(SGC_ORIGIN("~SubGroupConference"));
  SAFE_RELEASE(m_pMainSubGroup, "m_pMainSubGroup");
  if (m_pCoreConference != nullptr) sonavi_conference_release(m_pCoreConference);
  m_pCoreConference = nullptr;
  m_pEvent = nullptr;
  m_mapPeerSubGroups.clear();
  // The table owns one reference on each record. Records the application still holds live on after
  // this.
  for (auto& entry : m_mapSubGroups) entry.second->Release();
  m_mapSubGroups.clear();
}

uint32_t SubGroupConference::AddRef() { return static_cast<uint32_t>(++m_nRefCount); }

uint32_t SubGroupConference::Release() {
  // The new count is kept in a local because the member can no longer be read after delete this.
  const int32_t count = --m_nRefCount;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

// Common guard of the public methods that need the core. szOrigin is the calling method's log
// name, so the error line shows which call failed.
bool SubGroupConference::_HasCore(const char* szOrigin) {
  if (m_pCoreConference != nullptr) return true;
  SNV_LOG_ERROR(szOrigin, "Core instance is null");
  return false;
}

// ---- Requests.

bool SubGroupConference::SetEvent(ISubGroupEvent* pEvent) {
  // Keeps the bare pointer and takes no reference, so the listener must stay valid until it is
  // replaced. Passing null stops the notifications, while the sub-group records are still kept up
  // to date.
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("SetEvent"));
  SNV_LOG_ARG(SGC_ORIGIN("SetEvent"), "pEvent", static_cast<const void*>(pEvent));
  m_pEvent = pEvent;
  return true;
}

// Returns whether the core accepted the request, not whether the subscription worked; that comes
// later through pResultHandler. On false the handler is not called. A null name is refused here,
// so the main sub-group cannot be subscribed by passing null.
bool SubGroupConference::SubscribeSubGroup(const char* szSubGroupName, ESubGroupPeerUpdateType eUpdateType,
                                           bool bEnableVideoUpdate, void* pUserData,
                                           ISubscribeSubGroupResultHandler* pResultHandler) {
  RequestHold hold(this);
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("SubscribeSubGroup"));
  if (szSubGroupName == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("SubscribeSubGroup"), "szSubGroupName is null");
    return false;
  }
  if (!_HasCore(SGC_ORIGIN("SubscribeSubGroup"))) return false;
  SNV_LOG_ARG(SGC_ORIGIN("SubscribeSubGroup"), "szSubGroupName", szSubGroupName);
  SNV_LOG_ARG(SGC_ORIGIN("SubscribeSubGroup"), "eUpdateType", eUpdateType);
  SNV_LOG_ARG(SGC_ORIGIN("SubscribeSubGroup"), "bEnableVideoUpdate", bEnableVideoUpdate);

  // The event type chosen here decides which branch of ProcessSubscribeEvent handles the result,
  // so it must match the completion given to the core below.
  SubGroupSubscribeEventParam* pParam =
      SubGroupSubscribeEventParam::Create(SubGroupSubscribeEventParam::SNVK_SUBGRP_ON_SUBSCRIBE_RESULT);
  // Stored without a reference of its own; the one taken by hold covers it until the completion
  // runs.
  pParam->m_pOwner = this;
  pParam->m_pUserData = pUserData;
  pParam->m_pSubscribeResultHandler = pResultHandler;
  if (!sonavi_conference_subscribe_subgrp(m_pCoreConference, szSubGroupName, eUpdateType, bEnableVideoUpdate,
                                          pParam, &SubscribeCompletion)) {
    SNV_LOG_ERROR(SGC_ORIGIN("SubscribeSubGroup"), "Core api returned false");
    // The core refused, so no completion will come: the record is released here and hold gives the
    // owner's reference back on return.
    pParam->Release();
    return false;
  }
  hold.Pass();  // given back by the completion
  return true;
}

// Same course as SubscribeSubGroup, with the unsubscribe type, handler and completion. The record
// stays in the table until the result has been processed; the table is not touched here.
bool SubGroupConference::UnsubscribeSubGroup(const char* szSubGroupName, void* pUserData,
                                             IUnsubscribeSubGroupResultHandler* pResultHandler) {
  RequestHold hold(this);
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("UnsubscribeSubGroup"));
  if (szSubGroupName == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("UnsubscribeSubGroup"), "szSubGroupName is null");
    return false;
  }
  if (!_HasCore(SGC_ORIGIN("UnsubscribeSubGroup"))) return false;
  SNV_LOG_ARG(SGC_ORIGIN("UnsubscribeSubGroup"), "szSubGroupName", szSubGroupName);

  SubGroupSubscribeEventParam* pParam =
      SubGroupSubscribeEventParam::Create(SubGroupSubscribeEventParam::SNVK_SUBGRP_ON_UNSUBSCRIBE_RESULT);
  pParam->m_pOwner = this;
  pParam->m_pUserData = pUserData;
  pParam->m_pUnsubscribeResultHandler = pResultHandler;
  if (!sonavi_conference_unsubscribe_subgrp(m_pCoreConference, szSubGroupName, pParam, &UnsubscribeCompletion)) {
    SNV_LOG_ERROR(SGC_ORIGIN("UnsubscribeSubGroup"), "Core api returned false");
    pParam->Release();
    return false;
  }
  hold.Pass();
  return true;
}

// On success the caller owns one reference on the returned object and must release it. On failure
// *ppSubGroup is not written, so its old value must not be mistaken for a result.
bool SubGroupConference::GetMainSubGroup(SubGroup** ppSubGroup) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("GetMainSubGroup"));
  if (!_HasCore(SGC_ORIGIN("GetMainSubGroup"))) return false;
  if (ppSubGroup == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("GetMainSubGroup"), "ppSubGroup is null");
    return false;
  }
  // The reference is added while the lock is held, so the object handed out cannot lose its last
  // reference in between.
  SAFE_ADDREF(m_pMainSubGroup, "m_pMainSubGroup");
  *ppSubGroup = m_pMainSubGroup;
  return true;
}

// Looks only in the table of named sub-groups; the main one comes from GetMainSubGroup. As there,
// the caller owns a reference on success and *ppSubGroup is left alone on failure.
bool SubGroupConference::GetSubGroup(const char* szSubGroupName, SubGroup** ppSubGroup) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("GetSubGroup"));
  if (szSubGroupName == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("GetSubGroup"), "szSubGroupName is null");
    return false;
  }
  if (!_HasCore(SGC_ORIGIN("GetSubGroup"))) return false;
  SNV_LOG_ARG(SGC_ORIGIN("GetSubGroup"), "szSubGroupName", szSubGroupName);
  if (ppSubGroup == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("GetSubGroup"), "ppSubGroup is null");
    return false;
  }
  auto it = m_mapSubGroups.find(szSubGroupName);
  if (it == m_mapSubGroups.end()) {
    SNV_LOG_ERROR(SGC_ORIGIN("GetSubGroup"), "Subgroup not found. szSubGroupName: " << szSubGroupName);
    return false;
  }
  SAFE_ADDREF(it->second, "*ppSubGroup");
  *ppSubGroup = it->second;
  return true;
}

// Fills the buffer with as many records as fit and still returns true when some are left out: with
// three sub-groups and room for two, *nWrittenCount is 2. A null buffer is accepted if
// nBufferCount is 0, and then nothing is written but the count. The main sub-group is not
// included.
bool SubGroupConference::GetSubGroupList(SubGroup** pDstBuffer, size_t nBufferCount, size_t* nWrittenCount) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("GetSubGroupList"));
  if (!_HasCore(SGC_ORIGIN("GetSubGroupList"))) return false;
  if (nWrittenCount == nullptr || (pDstBuffer == nullptr && nBufferCount > 0)) {
    SNV_LOG_ERROR(SGC_ORIGIN("GetSubGroupList"),
                  "Invalid param: pDstBuffer: " << static_cast<const void*>(pDstBuffer)
                                                << " nWrittenCount: " << static_cast<const void*>(nWrittenCount));
    return false;
  }
  size_t nIdx = 0;
  for (auto it = m_mapSubGroups.begin(); it != m_mapSubGroups.end() && nIdx < nBufferCount; ++it) {
    // Each pointer written carries its own reference, so the caller must release exactly
    // *nWrittenCount objects.
    SAFE_ADDREF(it->second, "pDstBuffer[nIdx]");
    pDstBuffer[nIdx++] = it->second;
  }
  *nWrittenCount = nIdx;
  return true;
}

// Gives the buffer size for GetSubGroupList. The lock is dropped between the two calls and the
// table may change meanwhile, so the caller has to go by the count that was actually written. A 0
// can also mean that there is no core conference.
size_t SubGroupConference::GetSubGroupListLength() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("GetSubGroupListLength"));
  if (!_HasCore(SGC_ORIGIN("GetSubGroupListLength"))) return 0;
  return m_mapSubGroups.size();
}

// The name is the one recorded by UpdateFromCoreResult after the last successful audio change, not
// the one of a request still under way. Null means that there is no core conference.
const char* SubGroupConference::GetMyAudioSubGroupName() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("GetMyAudioSubGroupName"));
  if (!_HasCore(SGC_ORIGIN("GetMyAudioSubGroupName"))) return nullptr;
  return m_strMyAudioSubGroupName.c_str();
}

// Kept apart from the plain audio name: tagging in the main room and changing the sub-group are
// different requests, and the success of one does not clear the name of the other.
const char* SubGroupConference::GetMyAudioTaggedSubGroupName() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("GetMyAudioTaggedSubGroupName"));
  if (!_HasCore(SGC_ORIGIN("GetMyAudioTaggedSubGroupName"))) return nullptr;
  return m_strMyAudioTaggedSubGroupName.c_str();
}

const char* SubGroupConference::GetMyVideoSubGroupName() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("GetMyVideoSubGroupName"));
  if (!_HasCore(SGC_ORIGIN("GetMyVideoSubGroupName"))) return nullptr;
  return m_strMyVideoSubGroupName.c_str();
}

// Recorded after a successful VideoSendTagSubGroupOfMainRoom, although that uses the same core
// request as a video change.
const char* SubGroupConference::GetMyVideoTaggedSubGroupName() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("GetMyVideoTaggedSubGroupName"));
  if (!_HasCore(SGC_ORIGIN("GetMyVideoTaggedSubGroupName"))) return nullptr;
  return m_strMyVideoTaggedSubGroupName.c_str();
}

// Common body of the four send-route methods. eUpdateType selects both the core request made now
// and the name that UpdateFromCoreResult replaces later. szName is not checked here, so a null
// goes on to the core, which decides about it.
bool SubGroupConference::_SendRoute(const char* szOrigin, const char* szArgName, const char* szName,
                                    void* pUserData, IResultHandler* pResultHandler, _EUpdateType eUpdateType) {
  RequestHold hold(this);
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(szOrigin);
  if (!_HasCore(szOrigin)) return false;
  SNV_LOG_ARG(szOrigin, szArgName, szName);

  // The name is copied because the caller's string need not outlive this call, while the answer
  // comes later. SendRouteCompletion frees the three allocations after an accepted request, the
  // refusal branch below after a refused one.
  SSendRouteRequest* pRequest = new SSendRouteRequest{new SResultHandlerParam{pResultHandler, pUserData, false},
                                                      eUpdateType, this, new std::string(LogText(szName))};
  bool accepted = false;
  // A type without a case leaves accepted false and is treated like a refusal. A new type needs a
  // case here and one in UpdateFromCoreResult.
  switch (eUpdateType) {
    case UPDATE_TYPE_AUD_SEND_CHANGE_SUBGROUP:
      accepted =
          sonavi_conference_subgrp_audio_send_change_subgrp(m_pCoreConference, szName, pRequest, &SendRouteCompletion);
      break;
    case UPDATE_TYPE_AUD_SEND_TAG_SUBGROUP:
      accepted = sonavi_conference_subgrp_audio_send_tag_subgrp_of_main_room(m_pCoreConference, szName, pRequest,
                                                                              &SendRouteCompletion);
      break;
    case UPDATE_TYPE_VID_SEND_CHANGE_SUBGROUP:
    case UPDATE_TYPE_VID_SEND_TAG_SUBGROUP:
      // The core has no request of its own for tagging video in the main
      // room: the change request serves both, only the recorded name differs.
      accepted =
          sonavi_conference_subgrp_video_send_change_subgrp(m_pCoreConference, szName, pRequest, &SendRouteCompletion);
      break;
  }
  if (!accepted) {
    SNV_LOG_ERROR(szOrigin, "Core api returned false");
    delete pRequest->pResult;
    delete pRequest->pName;
    delete pRequest;
    return false;
  }
  hold.Pass();
  return true;
}

bool SubGroupConference::AudioSendChangeSubGroup(const char* szDstSubGroupName, void* pUserData,
                                                 IResultHandler* pResultHandler) {
  return _SendRoute(SGC_ORIGIN("AudioSendChangeSubGroup"), "szDstSubGroupName", szDstSubGroupName, pUserData,
                    pResultHandler, UPDATE_TYPE_AUD_SEND_CHANGE_SUBGROUP);
}

// Audio keeps a core request of its own for tagging, unlike video.
bool SubGroupConference::AudioSendTagSubGroupOfMainRoom(const char* szTagSubGroupName, void* pUserData,
                                                        IResultHandler* pResultHandler) {
  return _SendRoute(SGC_ORIGIN("AudioSendTagSubGroupOfMainRoom"), "szTagSubGroupName", szTagSubGroupName,
                    pUserData, pResultHandler, UPDATE_TYPE_AUD_SEND_TAG_SUBGROUP);
}

bool SubGroupConference::VideoSendChangeSubGroup(const char* szDstSubGroupName, void* pUserData,
                                                 IResultHandler* pResultHandler) {
  return _SendRoute(SGC_ORIGIN("VideoSendChangeSubGroup"), "szDstSubGroupName", szDstSubGroupName, pUserData,
                    pResultHandler, UPDATE_TYPE_VID_SEND_CHANGE_SUBGROUP);
}

// Reaches the core as a video change; the update type alone keeps the result from overwriting the
// plain video name.
bool SubGroupConference::VideoSendTagSubGroupOfMainRoom(const char* szTagSubGroupName, void* pUserData,
                                                        IResultHandler* pResultHandler) {
  return _SendRoute(SGC_ORIGIN("VideoSendTagSubGroupOfMainRoom"), "szTagSubGroupName", szTagSubGroupName,
                    pUserData, pResultHandler, UPDATE_TYPE_VID_SEND_TAG_SUBGROUP);
}

// Leaves no trace in this object: the success flag goes to the handler through ResultCompletion
// and no state here records which sub-groups are silenced.
bool SubGroupConference::AudioRecvSilenceSubGroup(const char* szSubGroupName, bool bSilence, void* pUserData,
                                                  IResultHandler* pResultHandler) {
  RequestHold hold(this);
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("AudioRecvSilenceSubGroup"));
  if (!_HasCore(SGC_ORIGIN("AudioRecvSilenceSubGroup"))) return false;
  SNV_LOG_ARG(SGC_ORIGIN("AudioRecvSilenceSubGroup"), "szSubGroupName", szSubGroupName);
  SNV_LOG_ARG(SGC_ORIGIN("AudioRecvSilenceSubGroup"), "bSilence", bSilence);

  // The request names this as owner, but the reference behind it still belongs to hold until the
  // core has accepted.
  SResultRequest* pRequest = new SResultRequest{SResultHandlerParam{pResultHandler, pUserData, false}, this};
  if (!sonavi_conference_subgrp_audio_recv_silence_subgrp(m_pCoreConference, szSubGroupName, bSilence, pRequest,
                                                          &ResultCompletion)) {
    SNV_LOG_ERROR(SGC_ORIGIN("AudioRecvSilenceSubGroup"), "Core api returned false");
    delete pRequest;
    return false;
  }
  hold.Pass();
  return true;
}

// An empty list is passed on to the core, with or without an array; a null array with a count
// above 0 is refused. Where size_t has 64 bits, a plain cast would turn a count of 4294967297 into
// 1, so such a count is sent as 4294967295 instead.
bool SubGroupConference::AudioRecvEnableAutoVolumeControl(const char** szFocusSubGroups, size_t nFocusSubGroupCnt,
                                                          void* pUserData, IResultHandler* pResultHandler) {
  RequestHold hold(this);
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("AudioRecvEnableAutoVolumeControl"));
  if (!_HasCore(SGC_ORIGIN("AudioRecvEnableAutoVolumeControl"))) return false;
  SNV_LOG_ARG(SGC_ORIGIN("AudioRecvEnableAutoVolumeControl"), "nFocusSubGroupCnt", nFocusSubGroupCnt);
  if (szFocusSubGroups == nullptr && nFocusSubGroupCnt > 0) {
    SNV_LOG_ERROR(SGC_ORIGIN("AudioRecvEnableAutoVolumeControl"), "szFocusSubGroups is null");
    return false;
  }
  // Reads the array with the full count, before that is limited to 32 bits, so the array must
  // really hold nFocusSubGroupCnt entries.
  for (size_t i = 0; i < nFocusSubGroupCnt; ++i) {
    SNV_LOG_ARG(SGC_ORIGIN("AudioRecvEnableAutoVolumeControl"), "szFocusSubGroups[i]", szFocusSubGroups[i]);
  }
  // A count beyond 32 bits reaches the core as the largest count, which it
  // refuses, not cut down to a small one.
  const uint32_t nCount = nFocusSubGroupCnt > std::numeric_limits<uint32_t>::max()
                              ? std::numeric_limits<uint32_t>::max()
                              : static_cast<uint32_t>(nFocusSubGroupCnt);

  SResultRequest* pRequest = new SResultRequest{SResultHandlerParam{pResultHandler, pUserData, false}, this};
  if (!sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl(m_pCoreConference, szFocusSubGroups, nCount,
                                                                   pRequest, &ResultCompletion)) {
    SNV_LOG_ERROR(SGC_ORIGIN("AudioRecvEnableAutoVolumeControl"), "Core api returned false");
    delete pRequest;
    return false;
  }
  hold.Pass();
  return true;
}

// Needs no list of names and no argument checks beyond the core conference; the outcome comes back
// through ResultCompletion like that of the enabling call.
bool SubGroupConference::AudioRecvDisableAutoVolumeControl(void* pUserData, IResultHandler* pResultHandler) {
  RequestHold hold(this);
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("AudioRecvDisableAutoVolumeControl"));
  if (!_HasCore(SGC_ORIGIN("AudioRecvDisableAutoVolumeControl"))) return false;

  SResultRequest* pRequest = new SResultRequest{SResultHandlerParam{pResultHandler, pUserData, false}, this};
  if (!sonavi_conference_subgrp_audio_recv_disable_auto_volume_ctrl(m_pCoreConference, pRequest,
                                                                    &ResultCompletion)) {
    SNV_LOG_ERROR(SGC_ORIGIN("AudioRecvDisableAutoVolumeControl"), "Core api returned false");
    delete pRequest;
    return false;
  }
  hold.Pass();
  return true;
}

// Ids, sub-group name and volume are left to the core to judge. The cast keeps a wrong sign from
// looking like a small volume: -1 arrives as 4294967295.
bool SubGroupConference::AudioRecvSetPeerVolume(const char* szPeerId, const char* szPeerServiceId,
                                                bool bSetForAllSubGroups, const char* szSubGroupNameToApply,
                                                int32_t nVolume, void* pUserData, IResultHandler* pResultHandler) {
  RequestHold hold(this);
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("AudioRecvSetPeerVolume"));
  if (!_HasCore(SGC_ORIGIN("AudioRecvSetPeerVolume"))) return false;
  SNV_LOG_ARG(SGC_ORIGIN("AudioRecvSetPeerVolume"), "szPeerId", szPeerId);
  SNV_LOG_ARG(SGC_ORIGIN("AudioRecvSetPeerVolume"), "szPeerServiceId", szPeerServiceId);
  SNV_LOG_ARG(SGC_ORIGIN("AudioRecvSetPeerVolume"), "bSetForAllSubGroups", bSetForAllSubGroups);
  SNV_LOG_ARG(SGC_ORIGIN("AudioRecvSetPeerVolume"), "szSubGroupNameToApply", szSubGroupNameToApply);

  SResultRequest* pRequest = new SResultRequest{SResultHandlerParam{pResultHandler, pUserData, false}, this};
  // A negative volume reaches the core as a number above 110, which it
  // refuses.
  if (!sonavi_conference_audio_recv_set_peer_volume(m_pCoreConference, szPeerId, szPeerServiceId,
                                                    bSetForAllSubGroups, szSubGroupNameToApply,
                                                    static_cast<uint32_t>(nVolume), pRequest, &ResultCompletion)) {
    SNV_LOG_ERROR(SGC_ORIGIN("AudioRecvSetPeerVolume"), "Core api returned false");
    delete pRequest;
    return false;
  }
  hold.Pass();
  return true;
}

// Called by SendRouteCompletion before the result is posted. Takes the lock because the names are
// read by the getters on other threads.
void SubGroupConference::UpdateFromCoreResult(SSendRouteRequest* pRequest) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER(SGC_ORIGIN("UpdateFromCoreResult"));
  std::string* pTarget = nullptr;
  switch (pRequest->eUpdateType) {
    case UPDATE_TYPE_AUD_SEND_CHANGE_SUBGROUP:
      SNV_LOG_INFO(SGC_ORIGIN("UpdateFromCoreResult"), "event: UPDATE_TYPE_AUD_SEND_CHANGE_SUBGROUP");
      pTarget = &m_strMyAudioSubGroupName;
      break;
    case UPDATE_TYPE_AUD_SEND_TAG_SUBGROUP:
      SNV_LOG_INFO(SGC_ORIGIN("UpdateFromCoreResult"), "event: UPDATE_TYPE_AUD_SEND_TAG_SUBGROUP");
      pTarget = &m_strMyAudioTaggedSubGroupName;
      break;
    case UPDATE_TYPE_VID_SEND_CHANGE_SUBGROUP:
      SNV_LOG_INFO(SGC_ORIGIN("UpdateFromCoreResult"), "event: UPDATE_TYPE_VID_SEND_CHANGE_SUBGROUP");
      pTarget = &m_strMyVideoSubGroupName;
      break;
    case UPDATE_TYPE_VID_SEND_TAG_SUBGROUP:
      SNV_LOG_INFO(SGC_ORIGIN("UpdateFromCoreResult"), "event: UPDATE_TYPE_VID_SEND_TAG_SUBGROUP");
      pTarget = &m_strMyVideoTaggedSubGroupName;
      break;
    // Returns without touching pName, which is why the completion deletes it as well.
    default:
      SNV_LOG_ERROR(SGC_ORIGIN("UpdateFromCoreResult"), "Undefined _EUpdateType: " << pRequest->eUpdateType);
      return;
  }
  const bool bResult = pRequest->pResult->bResult;
  SNV_LOG_INFO(SGC_ORIGIN("UpdateFromCoreResult"), "bResult:  " << bResult);
  // A failed route leaves the old name in place, since the user is still where the last successful
  // request put them.
  if (bResult && pRequest->pName != nullptr) *pTarget = *pRequest->pName;
  delete pRequest->pName;
  // Set to null so that the completion's own delete does nothing instead of freeing the name
  // twice.
  pRequest->pName = nullptr;
}

// ---- The sub-group table.

SubGroupImpl* SubGroupConference::_AssignSubGroup(sonavi_subgrp_info_t* pInfo) {
  // Finds or creates the record for a core info and binds the info to it. The returned pointer is
  // borrowed from the table or from m_pMainSubGroup: a caller that may remove the record while
  // still using it must add a reference first.
  SNV_LOG_ENTER(SGC_ORIGIN("_AssignSubGroup"));
  osm::RecursiveMutexLock lock(m_lock);
  if (pInfo == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("_AssignSubGroup"), "pInfo is null");
    return nullptr;
  }
  const char* szName = sonavi_subgrp_info_get_name(pInfo);
  SubGroupImpl* pSubGroupImpl = nullptr;
  // An info without a name stands for the main sub-group, which has its own member and stays out
  // of the table.
  if (szName == nullptr) {
    if (m_pMainSubGroup == nullptr) m_pMainSubGroup = SubGroupImpl::Create(pInfo);
    pSubGroupImpl = m_pMainSubGroup;
  } else {
    auto it = m_mapSubGroups.find(szName);
    if (it == m_mapSubGroups.end()) it = m_mapSubGroups.emplace(szName, SubGroupImpl::Create(pInfo)).first;
    pSubGroupImpl = it->second;
  }
  // Done for found records too: one that was created by name alone from a conference update gets
  // its core info here.
  pSubGroupImpl->SetCoreInfo(pInfo);
  return pSubGroupImpl;
}

// Finds or creates by name, without touching the core info of a record that is already there. Used
// for sub-groups known just from a peer's list. As in the other overload, the pointer is borrowed,
// and null gives the main sub-group.
SubGroupImpl* SubGroupConference::_AssignSubGroup(const char* szName) {
  SNV_LOG_ENTER(SGC_ORIGIN("_AssignSubGroup"));
  osm::RecursiveMutexLock lock(m_lock);
  if (szName == nullptr) return m_pMainSubGroup;
  auto it = m_mapSubGroups.find(szName);
  if (it == m_mapSubGroups.end()) it = m_mapSubGroups.emplace(szName, SubGroupImpl::CreateWithName(szName)).first;
  return it->second;
}

// A null info is handled like a null name: nothing is removed, the miss is logged and the result
// is false.
bool SubGroupConference::_RemoveSubGroup(sonavi_subgrp_info_t* pInfo) {
  SNV_LOG_ENTER(SGC_ORIGIN("_RemoveSubGroup"));
  osm::RecursiveMutexLock lock(m_lock);
  return _RemoveSubGroupByName(pInfo != nullptr ? sonavi_subgrp_info_get_name(pInfo) : nullptr);
}

// szName may point into the record or into a caller's set; it is not used after the entry has been
// erased.
bool SubGroupConference::_RemoveSubGroup(const char* szName) {
  SNV_LOG_ENTER(SGC_ORIGIN("_RemoveSubGroup"));
  osm::RecursiveMutexLock lock(m_lock);
  return _RemoveSubGroupByName(szName);
}

bool SubGroupConference::_RemoveSubGroupByName(const char* szName) {
  // The table never holds the main sub-group, which has no name.
  auto it = szName != nullptr ? m_mapSubGroups.find(szName) : m_mapSubGroups.end();
  // Ends up here for the main sub-group as well, which thus stays for the life of the conference.
  if (it == m_mapSubGroups.end()) {
    SNV_LOG_ERROR(SGC_ORIGIN("_RemoveSubGroup"),
                  "SubGroup not found. Subgroup name: " << (szName != nullptr ? szName : "MAIN"));
    return false;
  }
  const std::string name = it->first;  // a copy: the entry goes first
  SubGroupImpl* pSubGroupImpl = it->second;
  // Erased before the release, so the table does not hold a pointer to an object that may just
  // have been destroyed. The release gives back only the table's reference; other holders keep the
  // record.
  m_mapSubGroups.erase(it);
  SAFE_RELEASE(pSubGroupImpl, name.c_str());
  SNV_LOG_INFO(SGC_ORIGIN("_RemoveSubGroup"), "SubGroup removed: " << name);
  return true;
}

// ---- Subscribe and unsubscribe results.

void SubGroupConference::ProcessSubscribeEvent(EventParam* pParam) {
  // Entry for the record as it was posted, known only by its base type. Consumes the caller's
  // reference on both paths: a foreign type is released here, a matching one at the end of the
  // other overload.
  SubGroupSubscribeEventParam* pSubscribeParam = dynamic_cast<SubGroupSubscribeEventParam*>(pParam);
  if (pSubscribeParam == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubscribeEvent"), "pParam is not a subscribe result");
    SAFE_RELEASE(pParam, "pParam");
    return;
  }
  ProcessSubscribeEvent(pSubscribeParam);
}

// Applies the result to the table and then tells the application. This method does not hold the
// lock while it calls the handlers; the table methods it uses take it themselves. The caller must
// not use pParam afterwards.
void SubGroupConference::ProcessSubscribeEvent(SubGroupSubscribeEventParam* pParam) {
  SNV_LOG_ENTER(SGC_ORIGIN("ProcessSubscribeEvent"));
  if (pParam == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubscribeEvent"), "pParam is null");
    return;
  }
  switch (pParam->m_eType) {
    case SubGroupSubscribeEventParam::SNVK_SUBGRP_ON_SUBSCRIBE_RESULT: {
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubscribeEvent"), "eType: SNVK_SUBGRP_ON_SUBSCRIBE_RESULT");
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubscribeEvent"), "SubGroupName: " << pParam->m_strSubGroupName);
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubscribeEvent"), "Success: " << pParam->m_bSuccess);
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubscribeEvent"), "SubFailReason: " << pParam->m_nSubscribeFailReason);
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubscribeEvent"),
                   "CoreSubGroupInfo: " << static_cast<const void*>(pParam->m_pSubGroupInfo));
      // Stays null if the subscription failed or came without an info, and the handler is still
      // called, with the flag and the reason.
      SubGroupImpl* pSubGroupImpl = nullptr;
      if (pParam->m_bSuccess) {
        pSubGroupImpl = _AssignSubGroup(pParam->m_pSubGroupInfo);
        // The peer list is filled before the handler runs, so the application can read it from
        // OnSubscribeResult. No reference is added for the handler, which must take its own to
        // keep the sub-group.
        if (pSubGroupImpl != nullptr) pSubGroupImpl->UpdatePeerListOnSubscribe(pParam->m_pPeersArray);
      }
      if (pParam->m_pSubscribeResultHandler != nullptr) {
        pParam->m_pSubscribeResultHandler->OnSubscribeResult(pSubGroupImpl, pParam->m_bSuccess,
                                                             pParam->m_nSubscribeFailReason, pParam->m_pUserData);
      } else {
        SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubscribeEvent"), "ISubscribeSubGroupResultHandler is nullptr");
      }
      break;
    }
    case SubGroupSubscribeEventParam::SNVK_SUBGRP_ON_UNSUBSCRIBE_RESULT: {
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubscribeEvent"), "eType: SNVK_SUBGRP_ON_UNSUBSCRIBE_RESULT");
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubscribeEvent"), "SubGroupName: " << pParam->m_strSubGroupName);
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubscribeEvent"), "Success: " << pParam->m_bSuccess);
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubscribeEvent"), "UnsubFailReason: " << pParam->m_nUnsubscribeFailReason);
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubscribeEvent"),
                   "CoreSubGroupInfo: " << static_cast<const void*>(pParam->m_pSubGroupInfo));
      SubGroupImpl* pSubGroupImpl = nullptr;
      if (pParam->m_bSuccess) {
        pSubGroupImpl = _AssignSubGroup(pParam->m_pSubGroupInfo);
        // Needed because _RemoveSubGroup may drop the table's reference, while the record is still
        // updated and handed to the handler below. Matched by the release at the end of this case.
        SAFE_ADDREF(pSubGroupImpl, "pSubGroupImpl");
      }
      if (pSubGroupImpl != nullptr) {
        const ESubGroupPeerUpdateType eUpdateType = pSubGroupImpl->GetPeerUpdateType();
        // With update type NONE or PRIVATE, or with no peers, the record leaves the table.
        // Otherwise it stays, and _ProcessConferenceUpdated goes on adding and removing its peers
        // from their name lists. The type and length are read before the two calls below change
        // the record.
        if (eUpdateType == NONE || eUpdateType == PRIVATE ||
            pSubGroupImpl->GetPeerListLength() == 0) {
          _RemoveSubGroup(pParam->m_pSubGroupInfo);
        }
        pSubGroupImpl->UpdatePeerListOnUnsubscribe();
        // Undoes the binding that _AssignSubGroup renewed a few lines earlier; the unsubscribed
        // record no longer refers to the core.
        pSubGroupImpl->SetCoreInfo(nullptr);
      }
      if (pParam->m_pUnsubscribeResultHandler != nullptr) {
        pParam->m_pUnsubscribeResultHandler->OnUnsubscribeResult(pSubGroupImpl, pParam->m_bSuccess,
                                                                 pParam->m_nUnsubscribeFailReason,
                                                                 pParam->m_pUserData);
      } else {
        SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubscribeEvent"), "IUnsubscribeSubGroupResultHandler is nullptr");
      }
      // The handler has returned, so a record that was taken out of the table goes now, unless the
      // application added a reference.
      SAFE_RELEASE(pSubGroupImpl, "pSubGroupImpl");
      break;
    }
    default:
      SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubscribeEvent"), "undefined eType: " << pParam->m_eType);
      break;
  }
  // Reached from the unknown type too, so a record is consumed whatever its type.
  pParam->Release();
}

// ---- Conference events.

void SubGroupConference::ProcessSubGroupEvent(CoreEventParam* pCoreEventParam) {
  // Holds the lock over the whole event, including the application's callbacks. As the lock is
  // recursive, a callback can call the getters on the same thread, while other threads wait until
  // it returns.
  SNV_LOG_ENTER(SGC_ORIGIN("ProcessSubGroupEvent"));
  osm::RecursiveMutexLock lock(m_lock);
  if (pCoreEventParam == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubGroupEvent"), "pCoreEventParam is null");
    return;
  }
  switch (pCoreEventParam->m_sEvent.type) {
    case SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED: _ProcessPeerUpdated(pCoreEventParam); break;
    case SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED: _ProcessVideoUpdated(pCoreEventParam); break;
    case SONAVI_EVENT_TYPE_CONF_UPDATED: _ProcessConferenceUpdated(pCoreEventParam); break;
    default:
      SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubGroupEvent"), "Unsupported event: " << pCoreEventParam->m_sEvent.type);
      break;
  }
}

// The order matters: the new peer list is taken in first so that joined peers can be looked up,
// leaving peers are looked up before they are removed, and the application is told last.
void SubGroupConference::_ProcessPeerUpdated(CoreEventParam* pCoreEventParam) {
  const sonavi_event_t::subgrp_peer_updated_t& event = pCoreEventParam->m_sEvent.subgrp_peer_updated;
  SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED");
  SNV_LOG_ARG(SGC_ORIGIN("ProcessSubGroupEvent"), "pCoreEventParam->m_sEvent.subgrp_peer_updated.subscribed_cnt",
              event.subscribed_cnt);
  SNV_LOG_ARG(SGC_ORIGIN("ProcessSubGroupEvent"), "pCoreEventParam->m_sEvent.subgrp_peer_updated.unsubscribed_cnt",
              event.unsubscribed_cnt);
  // May create the record: an event for a sub-group not yet in the table is handled like one for a
  // known sub-group.
  SubGroupImpl* pSubGroupImpl = _AssignSubGroup(event.subgrp);
  if (pSubGroupImpl == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubGroupEvent"), "pSubGroupImpl is null");
    return;
  }
  SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "pSubGroupImpl name " << LogNameOf(pSubGroupImpl));
  pSubGroupImpl->UpdatePeerListOnSubscribe(pCoreEventParam->m_pPeersArray);

  // Peers the record does not list give no object: they are left out, and
  // the counts handed on are those of the entries placed.
  std::vector<SubGroupPeerInfo*> joined;
  joined.reserve(event.subscribed_cnt);
  for (uint32_t i = 0; i < event.subscribed_cnt; ++i) {
    // Null entries are skipped, so with three announced peers of which one is null, the
    // application sees a count of at most 2.
    if (event.subscribed == nullptr || event.subscribed[i] == nullptr) continue;
    SubGroupPeerInfo* pPeer = pSubGroupImpl->GetPeerInfo(event.subscribed[i]);
    if (pPeer == nullptr) continue;
    joined.push_back(pPeer);
    SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "ppSubScribedPeers peer : " << pPeer->UserId());
  }
  std::vector<SubGroupPeerInfo*> left;
  left.reserve(event.unsubscribed_cnt);
  for (uint32_t i = 0; i < event.unsubscribed_cnt; ++i) {
    if (event.unsubscribed == nullptr || event.unsubscribed[i] == nullptr) continue;
    // Must come before RemovePeer: afterwards the record would no longer have the object to hand
    // out.
    SubGroupPeerInfo* pPeer = pSubGroupImpl->GetPeerInfo(event.unsubscribed[i]);
    if (pPeer == nullptr) continue;
    left.push_back(pPeer);
    // The object lives on through the reference just taken.
    pSubGroupImpl->RemovePeer(event.unsubscribed[i]);
    SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "ppUnsubScribedPeers peer : " << pPeer->UserId());
  }

  // The arrays belong to the local vectors and the sub-group pointer is borrowed, so the structure
  // is good only during the callback. An empty list is given as null with a count of 0.
  SSubGroupPeerUpdate sUpdate{};
  sUpdate.pSubGroup = pSubGroupImpl;
  sUpdate.ppSubScribedPeers = joined.empty() ? nullptr : joined.data();
  sUpdate.nSubScribedPeerCnt = joined.size();
  sUpdate.ppUnsubScribedPeers = left.empty() ? nullptr : left.data();
  sUpdate.nUnsubScribedPeerCnt = left.size();
  if (m_pEvent != nullptr) m_pEvent->OnPeerUpdate(this, &sUpdate);

  // Returns the references from GetPeerInfo. It runs without a listener as well, because the
  // lookups were made either way.
  for (SubGroupPeerInfo* pPeer : joined) pPeer->Release();
  for (SubGroupPeerInfo* pPeer : left) pPeer->Release();
}

// Reports who switched video on or off and leaves the record's peer list alone; apart from the
// binding in _AssignSubGroup, no state changes.
void SubGroupConference::_ProcessVideoUpdated(CoreEventParam* pCoreEventParam) {
  const sonavi_event_t::subgrp_video_updated_t& event = pCoreEventParam->m_sEvent.subgrp_video_updated;
  SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED");
  SNV_LOG_ARG(SGC_ORIGIN("ProcessSubGroupEvent"),
              "pCoreEventParam->m_sEvent.subgrp_video_updated.video_activated_cnt", event.video_activated_cnt);
  SNV_LOG_ARG(SGC_ORIGIN("ProcessSubGroupEvent"),
              "pCoreEventParam->m_sEvent.subgrp_video_updated.video_inactivated_cnt", event.video_inactivated_cnt);
  SubGroupImpl* pSubGroupImpl = _AssignSubGroup(event.subgrp);
  if (pSubGroupImpl == nullptr) {
    SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubGroupEvent"), "pSubGroupImpl is null");
    return;
  }
  SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "pSubGroupImpl name " << LogNameOf(pSubGroupImpl));

  // New objects, not the record's listed peers: they die after the call
  // unless the application keeps them.
  std::vector<SubGroupPeerInfo*> activated;
  activated.reserve(event.video_activated_cnt);
  for (uint32_t i = 0; i < event.video_activated_cnt; ++i) {
    if (event.video_activated == nullptr || event.video_activated[i] == nullptr) continue;
    // The object starts with one reference, held by the vector and returned after the callback.
    SubGroupPeerInfo* pPeer = new SubGroupPeerInfoImpl(event.video_activated[i]);
    activated.push_back(pPeer);
    SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "ppVideoActivated peer : " << pPeer->UserId());
  }
  std::vector<SubGroupPeerInfo*> inactivated;
  inactivated.reserve(event.video_inactivated_cnt);
  for (uint32_t i = 0; i < event.video_inactivated_cnt; ++i) {
    if (event.video_inactivated == nullptr || event.video_inactivated[i] == nullptr) continue;
    SubGroupPeerInfo* pPeer = new SubGroupPeerInfoImpl(event.video_inactivated[i]);
    inactivated.push_back(pPeer);
    SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "ppVideoInactivated peer : " << pPeer->UserId());
  }

  // As in _ProcessPeerUpdated, the arrays end with this method; an application that wants a peer
  // for longer must add a reference during OnVideoUpdate.
  SSubGroupVideoUpdate sUpdate{};
  sUpdate.pSubGroup = pSubGroupImpl;
  sUpdate.ppVideoActivated = activated.empty() ? nullptr : activated.data();
  sUpdate.nVideoActivatedCnt = activated.size();
  sUpdate.ppVideoInactivated = inactivated.empty() ? nullptr : inactivated.data();
  sUpdate.nVideoInactivatedCnt = inactivated.size();
  if (m_pEvent != nullptr) m_pEvent->OnVideoUpdate(this, &sUpdate);

  for (SubGroupPeerInfo* pPeer : activated) pPeer->Release();
  for (SubGroupPeerInfo* pPeer : inactivated) pPeer->Release();
}

// Compares the names in a connected peer's new list with the set remembered from its last update.
// With {A, B} remembered and {B, C} arriving, B is struck out, the peer is removed from what
// remains, A, and then added to B and C, and the set becomes {B, C}. The application's listener is
// not called here.
void SubGroupConference::_ProcessConferenceUpdated(CoreEventParam* pCoreEventParam) {
  const sonavi_event_t::conf_updated_t& event = pCoreEventParam->m_sEvent.conf_updated;
  SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "SONAVI_EVENT_TYPE_CONF_UPDATED");
  SNV_LOG_ARG(SGC_ORIGIN("ProcessSubGroupEvent"), "pCoreEventParam->m_sEvent.conf_updated.connected_cnt",
              event.connected_cnt);
  SNV_LOG_ARG(SGC_ORIGIN("ProcessSubGroupEvent"), "pCoreEventParam->m_sEvent.conf_updated.disconnected_cnt",
              event.disconnected_cnt);

  // The name lists run parallel to the peers, so a null peer must be skipped without shifting i. A
  // negative count ends the loop at once.
  for (int32_t i = 0; i < event.connected_cnt && event.connected != nullptr; ++i) {
    sonavi_peer_info_t* pPeer = event.connected[i];
    if (pPeer == nullptr) continue;
    const char* szUserId = sonavi_peer_info_get_user_id(pPeer);
    const char* szServiceId = sonavi_peer_info_get_service_id(pPeer);
    const std::string strSonaviId = MakePeerKey(szUserId, szServiceId);
    // A peer seen for the first time gets an empty set here, so nothing is removed for it and its
    // names are simply added. The reference is used for the whole round, to compare and then to
    // store the new list.
    std::set<std::string>& setNames = m_mapPeerSubGroups[strSonaviId];
    SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "strSonaviId " << strSonaviId);
    const std::vector<std::string> names =
        NamesOf(pCoreEventParam->m_pConnectedSubGroupNames != nullptr ? &pCoreEventParam->m_pConnectedSubGroupNames[i]
                                                                      : nullptr);

    // What is left in the set afterwards are the sub-groups the peer left.
    for (const std::string& name : names) {
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "subscribed " << name);
      setNames.erase(name);
    }
    for (const std::string& name : setNames) {
      // A name whose record is already gone gets a new one here, and if that is still empty after
      // RemovePeer it is taken out again below.
      SubGroupImpl* pSubGroupImpl = _AssignSubGroup(name.c_str());
      if (pSubGroupImpl == nullptr) {
        SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubGroupEvent"), "pSubGroupImpl is null");
        continue;
      }
      SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "unsubscribed " << LogNameOf(pSubGroupImpl));
      // A subscribed sub-group takes its joins and leaves from the core.
      if (pSubGroupImpl->IsBound()) continue;
      // Uses the ids directly, since the peer need not be listed in this record.
      pSubGroupImpl->RemovePeer(szUserId, szServiceId);
      if (pSubGroupImpl->PeerCount() == 0) {
        SNV_LOG_INFO(SGC_ORIGIN("ProcessSubGroupEvent"), "count is zero, removed from subgroup list");
        // The pointer must not be used after this, as the table may have held the last reference.
        // The name is still valid: it belongs to the peer's set, not to the table.
        _RemoveSubGroup(name.c_str());
      }
    }
    // The old names have served their purpose; the set is rebuilt from the new list, where a name
    // that occurs twice is stored once.
    setNames.clear();
    for (const std::string& name : names) {
      SubGroupImpl* pSubGroupImpl = _AssignSubGroup(name.c_str());
      if (pSubGroupImpl == nullptr) {
        SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubGroupEvent"), "pSubGroupImpl is null");
        continue;
      }
      // Also called for sub-groups the peer was already in. Bound records are skipped, but their
      // names still go into the set, so that the next comparison is complete.
      if (!pSubGroupImpl->IsBound()) pSubGroupImpl->AddPeer(szUserId, szServiceId);
      setNames.insert(name);
    }
  }

  // A peer that left the room leaves every sub-group of its list. Only an
  // unsubscribed record leaves the table when it empties: a subscribed one
  // stays until its unsubscription.
  for (int32_t i = 0; i < event.disconnected_cnt && event.disconnected != nullptr; ++i) {
    sonavi_peer_info_t* pPeer = event.disconnected[i];
    if (pPeer == nullptr) continue;
    const char* szUserId = sonavi_peer_info_get_user_id(pPeer);
    const char* szServiceId = sonavi_peer_info_get_service_id(pPeer);
    // Takes the names from the event and not from the remembered set. Without a list the peer is
    // removed from no sub-group.
    const std::vector<std::string> names = NamesOf(
        pCoreEventParam->m_pDisconnectedSubGroupNames != nullptr ? &pCoreEventParam->m_pDisconnectedSubGroupNames[i]
                                                                 : nullptr);
    for (const std::string& name : names) {
      SubGroupImpl* pSubGroupImpl = _AssignSubGroup(name.c_str());
      if (pSubGroupImpl == nullptr) {
        SNV_LOG_ERROR(SGC_ORIGIN("ProcessSubGroupEvent"), "pSubGroupImpl is null");
        continue;
      }
      // Unlike in the loop above, bound records lose the peer here too; being bound only keeps the
      // record itself in the table.
      pSubGroupImpl->RemovePeer(szUserId, szServiceId);
      if (pSubGroupImpl->PeerCount() == 0 && !pSubGroupImpl->IsBound()) _RemoveSubGroup(name.c_str());
    }
  }
}

}  // namespace Sonavi
