#include "sonavicontentshareconference.h"

#include "sonavidefine.h"

namespace Sonavi {

namespace {

const char* const kOrigins[] = SONAVI_CONTENT_SHARE_ORIGINS("ContentShareConference");
static_assert(sizeof(kOrigins) / sizeof(kOrigins[0]) == 9, "one origin per operation");

}  // namespace

ContentShareConference* ContentShareConference::Create(sonavi_conference_t* pCoreConference) {
  SNV_LOG_ENTER("Sonavi::ContentShareConference::Create");
  return new ContentShareConference(pCoreConference);
}

ContentShareConference::ContentShareConference(sonavi_conference_t* pCoreConference)
    : ContentShareBase(kOrigins, SNVK_PEER_UNSET_ROOM_SHARED_CONTENTS) {
  SNV_LOG_ENTER("Sonavi::ContentShareConference::ContentShareConference");
  if (pCoreConference == nullptr) return;
  if (!sonavi_conference_retain(pCoreConference)) {
    SNV_LOG_ERROR("Sonavi::ContentShareConference::ContentShareConference", "Core instance retain failed");
    return;
  }
  m_pCoreInstance = pCoreConference;
}

ContentShareConference::~ContentShareConference() {
  SNV_LOG_ENTER("Sonavi::ContentShareConference::~ContentShareConference");
  if (m_pCoreInstance != nullptr) sonavi_conference_release(static_cast<sonavi_conference_t*>(m_pCoreInstance));
  m_pCoreInstance = nullptr;
}

bool ContentShareConference::_CallCore(EOp eOp, const void* pData, int32_t nSize, SResultHandlerParam* pRecord) {
  sonavi_conference_t* pConference = static_cast<sonavi_conference_t*>(m_pCoreInstance);
  switch (eOp) {
    case kOpSetSharedContents:
      return sonavi_conference_set_shared_contents(pConference, pData, nSize, pRecord,
                                                   &ContentShareResultCallback);
    case kOpUnsetSharedContents:
      return sonavi_conference_unset_shared_contents(pConference, pRecord, &ContentShareResultCallback);
    case kOpSetExclusivelySharedContents:
      return sonavi_conference_set_exclusively_shared_contents(pConference, pData, nSize, pRecord,
                                                               &ContentShareResultCallback);
    case kOpUnsetExclusivelySharedContents:
      return sonavi_conference_unset_exclusively_shared_contents(pConference, pRecord,
                                                                 &ContentShareResultCallback);
    case kOpSetRoomSharedContents:
      return sonavi_conference_set_room_shared_contents(pConference, pData, nSize, pRecord,
                                                        &ContentShareResultCallback);
    case kOpUnsetRoomSharedContents:
      return sonavi_conference_unset_room_shared_contents(pConference, pRecord, &ContentShareResultCallback);
    default: return false;
  }
}

}  // namespace Sonavi
