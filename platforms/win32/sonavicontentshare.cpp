#include "sonavicontentshare.h"

#include <cstdio>

#include "sonavidefine.h"
#include "w32_window.h"

namespace Sonavi {

namespace {

const w32::UINT s_uMsgResultHandler = w32::RegisterWindowMessageA(kMsgResultHandler);

const char* const kEventNames[] = {
    "SNVK_PEER_SET_SHARED_CONTENTS",      "SNVK_PEER_UNSET_SHARED_CONTENTS",
    "SNVK_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS", "SNVK_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS",
    "SNVK_PEER_SET_ROOM_SHARED_CONTENTS", "SNVK_PEER_UNSET_ROOM_SHARED_CONTENTS",
};

void CopyId(char (&szOut)[512], const char* szId) {
  snprintf(szOut, sizeof(szOut), "%s", szId != nullptr ? szId : "");
}

}  // namespace

const char* ContentShareEventName(int32_t nKind) {
  if (nKind < 0 || nKind > SNVK_PEER_UNSET_ROOM_SHARED_CONTENTS) return nullptr;
  return kEventNames[nKind];
}

bool MakeContentShareEventParam(const sonavi_event_t* pEvent, SContentShareEventParam* pParam) {
  if (pEvent == nullptr || pParam == nullptr) return false;
  const int32_t nType = pEvent->type;
  if (nType < SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS || nType > SONAVI_EVENT_TYPE_PEER_UNSET_ROOM_SHARED_CONTENTS) {
    return false;
  }
  *pParam = SContentShareEventParam{};
  pParam->nKind = nType - SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS;
  if (pParam->nKind % 2 == 0) {
    const sonavi_event_t::set_shared_contents_t& set = pEvent->set_shared_contents;
    CopyId(pParam->szPeerUserId, set.user_id);
    CopyId(pParam->szPeerServiceId, set.service_id);
    pParam->nAgeMs = set.age_ms;
    if (set.data != nullptr && set.len > 0) {
      pParam->pData = set.data;
      pParam->unSize = static_cast<uint32_t>(set.len);
    }
  } else {
    const sonavi_event_t::unset_shared_contents_t& unset = pEvent->unset_shared_contents;
    CopyId(pParam->szPeerUserId, unset.user_id);
    CopyId(pParam->szPeerServiceId, unset.service_id);
  }
  return true;
}

ContentShareBase::ContentShareBase(const char* const* szOrigins, int32_t nLastKind)
    : m_szOrigins(szOrigins), m_nLastKind(nLastKind) {}

ContentShareBase::~ContentShareBase() = default;

uint32_t ContentShareBase::AddRef() { return static_cast<uint32_t>(m_nRefCount.fetch_add(1) + 1); }

uint32_t ContentShareBase::Release() {
  const int32_t count = m_nRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

bool ContentShareBase::SetContentShareEvent(IContentShareEvent* pEvent) {
  osm::RecursiveMutexLock lock(m_csContentShare);
  SNV_LOG_ENTER(_Origin(kOpSetContentShareEvent));
  if (m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpSetContentShareEvent), "Core instance is null");
    return false;
  }
  if (m_pEvent != nullptr) {
    SNV_LOG_ERROR(_Origin(kOpSetContentShareEvent), "m_pEvent is not null");
    return false;
  }
  m_pEvent = pEvent;
  return true;
}

bool ContentShareBase::RemoveContentShareEvent() {
  osm::RecursiveMutexLock lock(m_csContentShare);
  SNV_LOG_ENTER(_Origin(kOpRemoveContentShareEvent));
  if (m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpRemoveContentShareEvent), "Core instance is null");
    return false;
  }
  if (m_pEvent == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpRemoveContentShareEvent), "m_pEvent is null");
    return false;
  }
  m_pEvent = nullptr;
  return true;
}

bool ContentShareBase::SetSharedContents(const void* pData, uint32_t unSize, void* pUserData,
                                         IResultHandler* pHandler) {
  return _Request(kOpSetSharedContents, pData, unSize, pUserData, pHandler);
}

bool ContentShareBase::UnsetSharedContents(void* pUserData, IResultHandler* pHandler) {
  return _Request(kOpUnsetSharedContents, nullptr, 0, pUserData, pHandler);
}

bool ContentShareBase::SetExclusivelySharedContents(const void* pData, uint32_t unSize, void* pUserData,
                                                    IResultHandler* pHandler) {
  return _Request(kOpSetExclusivelySharedContents, pData, unSize, pUserData, pHandler);
}

bool ContentShareBase::UnsetExclusivelySharedContents(void* pUserData, IResultHandler* pHandler) {
  return _Request(kOpUnsetExclusivelySharedContents, nullptr, 0, pUserData, pHandler);
}

bool ContentShareBase::SetRoomSharedContents(const void* pData, uint32_t unSize, void* pUserData,
                                             IResultHandler* pHandler) {
  return _Request(kOpSetRoomSharedContents, pData, unSize, pUserData, pHandler);
}

bool ContentShareBase::UnsetRoomSharedContents(void* pUserData, IResultHandler* pHandler) {
  return _Request(kOpUnsetRoomSharedContents, nullptr, 0, pUserData, pHandler);
}

bool ContentShareBase::_Request(EOp eOp, const void* pData, uint32_t unSize, void* pUserData,
                                IResultHandler* pHandler) {
  osm::RecursiveMutexLock lock(m_csContentShare);
  SNV_LOG_ENTER(_Origin(eOp));
  if (m_pCoreInstance == nullptr) {
    SNV_LOG_ERROR(_Origin(eOp), "Core instance is null");
    return false;
  }
  // The core takes a signed 32-bit size: a larger block cannot be described
  // to it, and a negative size must not reach it.
  if (unSize > static_cast<uint32_t>(INT32_MAX)) {
    SNV_LOG_ERROR(_Origin(eOp), "unSize is too large: " << unSize);
    return false;
  }
  SResultHandlerParam* pRecord = new SResultHandlerParam{pHandler, pUserData, false};
  if (!_CallCore(eOp, pData, static_cast<int32_t>(unSize), pRecord)) {
    // A refused request is never answered: the record is still ours.
    delete pRecord;
    SNV_LOG_ERROR(_Origin(eOp), "Core api returned false");
    return false;
  }
  return true;
}

void ContentShareBase::ContentShareResultCallback(void* pContext, int32_t nResult) {
  SResultHandlerParam* pRecord = static_cast<SResultHandlerParam*>(pContext);
  if (pRecord == nullptr) return;
  pRecord->bResult = nResult != 0;
  EventManager::GetInstance()->Post(s_uMsgResultHandler, nullptr, pRecord);
  delete pRecord;
}

void ContentShareBase::ProcessContentShareEvent(const SContentShareEventParam* pParam) {
  osm::RecursiveMutexLock lock(m_csContentShare);
  SNV_LOG_ENTER(_Origin(kOpProcessContentShareEvent));
  if (pParam == nullptr) {
    SNV_LOG_ERROR(_Origin(kOpProcessContentShareEvent), "pParam is null");
    return;
  }
  if (m_pEvent == nullptr) return;
  const int32_t nKind = pParam->nKind;
  if (nKind < 0 || nKind > m_nLastKind) return;
  SNV_LOG_INFO(_Origin(kOpProcessContentShareEvent), ContentShareEventName(nKind));
  const char* szUserId = pParam->szPeerUserId;
  const char* szServiceId = pParam->szPeerServiceId;
  switch (nKind) {
    case SNVK_PEER_SET_SHARED_CONTENTS:
      m_pEvent->OnPeerSetSharedContents(this, szUserId, szServiceId, pParam->nAgeMs, pParam->pData,
                                        pParam->unSize);
      break;
    case SNVK_PEER_UNSET_SHARED_CONTENTS: m_pEvent->OnPeerUnsetSharedContents(this, szUserId, szServiceId); break;
    case SNVK_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS:
      m_pEvent->OnPeerSetExclusivelySharedContents(this, szUserId, szServiceId, pParam->nAgeMs, pParam->pData,
                                                   pParam->unSize);
      break;
    case SNVK_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS:
      m_pEvent->OnPeerUnsetExclusivelySharedContents(this, szUserId, szServiceId);
      break;
    case SNVK_PEER_SET_ROOM_SHARED_CONTENTS:
      m_pEvent->OnPeerSetRoomSharedContents(this, szUserId, szServiceId, pParam->nAgeMs, pParam->pData,
                                            pParam->unSize);
      break;
    case SNVK_PEER_UNSET_ROOM_SHARED_CONTENTS:
      m_pEvent->OnPeerUnsetRoomSharedContents(this, szUserId, szServiceId);
      break;
    default: break;
  }
}

}  // namespace Sonavi
