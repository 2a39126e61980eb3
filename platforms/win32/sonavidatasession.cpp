#include "sonavidatasession.h"

#include <algorithm>
#include <cassert>

#include "sonavidefine.h"
#include "w32_window.h"

namespace Sonavi {

namespace {

const w32::UINT s_uMsgResultHandler = w32::RegisterWindowMessageA(kMsgResultHandler);
const w32::UINT s_uMsgDataSessionException = w32::RegisterWindowMessageA(kMsgDataSessionException);

void FreeContext(SDataSessionContext* pContext) {
  if (pContext->eKind == SDataSessionContext::kException) {
    delete static_cast<SDataSessionExceptionContext*>(pContext);
  } else {
    delete static_cast<SDataSessionReceiverContext*>(pContext);
  }
}

template <typename T>
void Erase(std::vector<T*>& vec, const SDataSessionContext* pContext) {
  vec.erase(std::remove(vec.begin(), vec.end(), pContext), vec.end());
}

}  // namespace

bool MakeDataSessionEventParam(const sonavi_event_t* pEvent, SDataSessionEventParam* pParam) {
  if (pEvent == nullptr || pParam == nullptr || pEvent->type != SONAVI_EVENT_TYPE_DATA_SESS_INCOMING) return false;
  pParam->nEventType = SNVK_DATA_SESS_INCOMING;
  pParam->nStreamId = static_cast<int32_t>(pEvent->data_sess_incoming.stream_id);
  pParam->nDataSessionType = pEvent->data_sess_incoming.type;
  return true;
}

DataSessionBase::DataSessionBase(const char* const* szOrigins, bool bEventNeedsCore)
    : m_pLink(std::make_shared<DataSessionLink>()), m_szOrigins(szOrigins), m_bEventNeedsCore(bEventNeedsCore) {
  m_pLink->pOwner = this;
}

DataSessionBase::~DataSessionBase() {
  // The subclass detached the contexts and released the core object.
  assert(m_pLink->pOwner == nullptr);
  m_mapReceivers.clear();
  m_mapSendOffsets.clear();
}

void DataSessionBase::_Attach(void* pCoreInstance, const char* szOrigin) {
  m_pCoreInstance = pCoreInstance;
  if (!sonavi_data_sess_set_ctx_finalizer(pCoreInstance, &DataSessionContextFinalizer)) {
    // Without a finaliser the core never frees what it was given: nothing
    // can then reach a freed record, at the price of the records.
    SNV_LOG_ERROR(szOrigin, "Context finalizer not registered");
  }
}

void DataSessionBase::_Detach() {
  osm::RecursiveMutexLock lock(m_pLink->csDataSession);
  m_pLink->pOwner = nullptr;
  m_pEvent = nullptr;
  // The core still holds these; its finaliser frees them.
  m_vecExceptionParams.clear();
  m_vecReceiverContexts.clear();
}

uint32_t DataSessionBase::AddRef() { return static_cast<uint32_t>(m_nRefCount.fetch_add(1) + 1); }

uint32_t DataSessionBase::Release() {
  const int32_t count = m_nRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

bool DataSessionBase::SetDataSessionEvent(IDataSessionEvent* pEvent) {
  osm::RecursiveMutexLock lock(m_pLink->csDataSession);
  SNV_LOG_ENTER(_Origin(kOpSetDataSessionEvent));
  if (m_bEventNeedsCore && m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpSetDataSessionEvent), "Core instance is null");
    return false;
  }
  if (m_pEvent != nullptr) {
    SNV_LOG_ERROR(_Origin(kOpSetDataSessionEvent), "m_pEvent is not null");
    return false;
  }
  m_pEvent = pEvent;
  return true;
}

bool DataSessionBase::RemoveDataSessionEvent() {
  osm::RecursiveMutexLock lock(m_pLink->csDataSession);
  SNV_LOG_ENTER(_Origin(kOpRemoveDataSessionEvent));
  if (m_bEventNeedsCore && m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpRemoveDataSessionEvent), "Core instance is null");
    return false;
  }
  if (m_pEvent == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpRemoveDataSessionEvent), "m_pEvent is null");
    return false;
  }
  m_pEvent = nullptr;
  return true;
}

bool DataSessionBase::MakeSendDataSession(int32_t nStreamId, int32_t nType, void* pUserData,
                                          IResultHandler* pHandler, void* pExceptionUserData,
                                          IDataSessionExceptionHandler* pExceptionHandler) {
  osm::RecursiveMutexLock lock(m_pLink->csDataSession);
  SNV_LOG_ENTER(_Origin(kOpMakeSendDataSession));
  if (m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpMakeSendDataSession), "Core instance is null");
    return false;
  }
  SResultHandlerParam* pResult = new SResultHandlerParam{pHandler, pUserData, false};
  SDataSessionExceptionContext* pException = new SDataSessionExceptionContext{
      {SDataSessionContext::kException, m_pLink}, {pExceptionHandler, pExceptionUserData, 0, false}};
  m_vecExceptionParams.push_back(pException);
  if (!sonavi_make_send_data_sess(m_pCoreInstance, static_cast<uint32_t>(nStreamId), nType,
                                  static_cast<SDataSessionContext*>(pException), &DataSessionExceptionCallback,
                                  pResult, &DataSessionResultCallback)) {
    // The core took nothing: the records are still ours.
    delete pResult;
    _DropContext(pException);
    SNV_LOG_ERROR(_Origin(kOpMakeSendDataSession), "Core api returned false");
    return false;
  }
  return true;
}

bool DataSessionBase::MakeReceiveDataSession(int32_t nStreamId, IDataSessionReceiver* pReceiver, void* pUserData,
                                             IResultHandler* pHandler, void* pExceptionUserData,
                                             IDataSessionExceptionHandler* pExceptionHandler) {
  osm::RecursiveMutexLock lock(m_pLink->csDataSession);
  SNV_LOG_ENTER(_Origin(kOpMakeReceiveDataSession));
  if (m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpMakeReceiveDataSession), "Core instance is null");
    return false;
  }
  const uint32_t unStreamId = static_cast<uint32_t>(nStreamId);
  SResultHandlerParam* pResult = new SResultHandlerParam{pHandler, pUserData, false};
  SDataSessionExceptionContext* pException = new SDataSessionExceptionContext{
      {SDataSessionContext::kException, m_pLink}, {pExceptionHandler, pExceptionUserData, 0, false}};
  m_vecExceptionParams.push_back(pException);
  SDataSessionReceiverContext* pReceiverContext =
      new SDataSessionReceiverContext{{SDataSessionContext::kReceiver, m_pLink}, unStreamId};
  m_vecReceiverContexts.push_back(pReceiverContext);
  const bool bAccepted = sonavi_make_recv_data_sess(
      m_pCoreInstance, unStreamId, static_cast<SDataSessionContext*>(pException), &DataSessionExceptionCallback,
      static_cast<SDataSessionContext*>(pReceiverContext), &DataSessionReceiveCallback, pResult,
      &DataSessionResultCallback);
  m_mapReceivers[unStreamId] = pReceiver;
  if (!bAccepted) {
    delete pResult;
    _DropContext(pException);
    _DropContext(pReceiverContext);
    SNV_LOG_ERROR(_Origin(kOpMakeReceiveDataSession), "Core api returned false");
    return false;
  }
  return true;
}

bool DataSessionBase::DataSessionSend(int32_t nStreamId, const void* pData, uint32_t unSize,
                                      uint64_t ullTimestamp) {
  osm::RecursiveMutexLock lock(m_pLink->csDataSession);
  SNV_LOG_ENTER(_Origin(kOpDataSessionSend));
  if (m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpDataSessionSend), "Core instance is null");
    return false;
  }
  if (!sonavi_data_sess_send(m_pCoreInstance, nStreamId, pData, unSize, ullTimestamp)) {
    SNV_LOG_ERROR(_Origin(kOpDataSessionSend), "Core api returned false");
    return false;
  }
  uint64_t& ullOffset = m_mapSendOffsets[static_cast<uint32_t>(nStreamId)];
  ullOffset += unSize;
  SNV_LOG_INFO(_Origin(kOpDataSessionSend), "stream id: " << nStreamId << " offset: " << ullOffset);
  return true;
}

bool DataSessionBase::UnsupportReceiveDataSession(int32_t nStreamId) {
  osm::RecursiveMutexLock lock(m_pLink->csDataSession);
  SNV_LOG_ENTER(_Origin(kOpUnsupportReceiveDataSession));
  if (m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpUnsupportReceiveDataSession), "Core instance is null");
    return false;
  }
  if (!sonavi_unsupport_recv_data_sess(m_pCoreInstance, static_cast<uint32_t>(nStreamId))) {
    SNV_LOG_ERROR(_Origin(kOpUnsupportReceiveDataSession), "Core api returned false");
    return false;
  }
  return true;
}

uint64_t DataSessionBase::GetCurrentOffset(int32_t nStreamId) {
  osm::RecursiveMutexLock lock(m_pLink->csDataSession);
  SNV_LOG_ENTER(_Origin(kOpGetCurrentOffset));
  auto it = m_mapSendOffsets.find(static_cast<uint32_t>(nStreamId));
  if (it == m_mapSendOffsets.end()) {
    SNV_LOG_INFO(_Origin(kOpGetCurrentOffset), "offset not found. stream id: " << nStreamId);
    return 0;
  }
  SNV_LOG_INFO(_Origin(kOpGetCurrentOffset), "stream id: " << nStreamId << " offset: " << it->second);
  return it->second;
}

void DataSessionBase::ProcessDataSessionEvent(const SDataSessionEventParam* pParam) {
  osm::RecursiveMutexLock lock(m_pLink->csDataSession);
  SNV_LOG_ENTER(_Origin(kOpProcessDataSessionEvent));
  if (pParam == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpProcessDataSessionEvent), "pParam is null");
    return;
  }
  if (m_pEvent == nullptr || pParam->nEventType != SNVK_DATA_SESS_INCOMING) return;
  SNV_LOG_INFO(_Origin(kOpProcessDataSessionEvent), "SNVK_DATA_SESS_INCOMING");
  m_pEvent->OnDataSessionIncoming(this, pParam->nStreamId, pParam->nDataSessionType);
}

void DataSessionBase::ProcessDataSessionFrame(uint32_t unStreamId, const SDataSessionFrame* pFrame) {
  osm::RecursiveMutexLock lock(m_pLink->csDataSession);
  SNV_LOG_ENTER(_Origin(kOpProcessDataSessionFrame));
  auto it = m_mapReceivers.find(unStreamId);
  if (it == m_mapReceivers.end() || it->second == nullptr) {
    SNV_LOG_WARN(_Origin(kOpProcessDataSessionFrame), "No receiver for nStreamId: " << unStreamId);
    return;
  }
  it->second->OnDataSessionReceived(this, unStreamId, pFrame);
}

void DataSessionBase::_ForgetContext(SDataSessionContext* pContext) {
  if (pContext->eKind == SDataSessionContext::kException) {
    Erase(m_vecExceptionParams, pContext);
  } else {
    Erase(m_vecReceiverContexts, pContext);
  }
}

void DataSessionBase::_DropContext(SDataSessionContext* pContext) {
  _ForgetContext(pContext);
  FreeContext(pContext);
}

void DataSessionBase::DataSessionResultCallback(void* pContext, int32_t nResult) {
  SResultHandlerParam* pRecord = static_cast<SResultHandlerParam*>(pContext);
  if (pRecord == nullptr) return;
  pRecord->bResult = nResult != 0;
  EventManager::GetInstance()->Post(s_uMsgResultHandler, nullptr, pRecord);
  delete pRecord;
}

// Not checked: the lock held is the context's link's, and the owner's
// m_pLink is that same link (an object and its contexts share one), which
// the analysis cannot tell.
void DataSessionContextFinalizer(void* pContext) OSM_NO_THREAD_SAFETY_ANALYSIS {
  SDataSessionContext* pHead = static_cast<SDataSessionContext*>(pContext);
  if (pHead == nullptr) return;
  {
    std::shared_ptr<DataSessionLink> pLink = pHead->pLink;
    osm::RecursiveMutexLock lock(pLink->csDataSession);
    if (pLink->pOwner != nullptr) pLink->pOwner->_ForgetContext(pHead);
  }
  FreeContext(pHead);
}

void DataSessionExceptionCallback(void* pContext, int32_t nCode, bool bFlag) {
  SDataSessionExceptionContext* pException =
      static_cast<SDataSessionExceptionContext*>(static_cast<SDataSessionContext*>(pContext));
  if (pException == nullptr) return;
  osm::RecursiveMutexLock lock(pException->pLink->csDataSession);
  if (pException->pLink->pOwner == nullptr) {
    SNV_LOG_WARN("Sonavi::DataSessionExceptionCallback",
                 "Data session object is gone; exception dropped. code: " << nCode << " flag: " << bFlag);
    return;
  }
  pException->sParam.nCode = nCode;
  pException->sParam.bFlag = bFlag;
  EventManager::GetInstance()->Post(s_uMsgDataSessionException, nullptr, &pException->sParam);
}

void DataSessionReceiveCallback(void* pContext, const void* pData, uint32_t unSize, uint64_t ullTimestamp,
                                uint64_t ullOffset, const char* szSenderUserId, const char* szSenderServiceId) {
  SDataSessionReceiverContext* pReceiver =
      static_cast<SDataSessionReceiverContext*>(static_cast<SDataSessionContext*>(pContext));
  if (pReceiver == nullptr) return;
  // The context, and with it the link and its lock, outlives this call even
  // when the receiver drops the object's last reference.
  osm::RecursiveMutexLock lock(pReceiver->pLink->csDataSession);
  DataSessionBase* pOwner = pReceiver->pLink->pOwner;
  if (pOwner == nullptr) {
    SNV_LOG_WARN("Sonavi::DataSessionReceiveCallback",
                 "Data session object is gone; frame dropped. nStreamId: " << pReceiver->unStreamId);
    return;
  }
  const SDataSessionFrame frame{pData, unSize, ullTimestamp, ullOffset, szSenderUserId, szSenderServiceId};
  pOwner->ProcessDataSessionFrame(pReceiver->unStreamId, &frame);
}

}  // namespace Sonavi
