#include "sonavicontentsharecall.h"

#include "sonavidefine.h"

namespace Sonavi {

namespace {

const char* const kOrigins[] = SONAVI_CONTENT_SHARE_ORIGINS("ContentShareCall");
static_assert(sizeof(kOrigins) / sizeof(kOrigins[0]) == 9, "one origin per operation");

}  // namespace

ContentShareCall* ContentShareCall::Create(sonavi_call_t* pCoreCall) {
  SNV_LOG_ENTER("Sonavi::ContentShareCall::Create");
  return new ContentShareCall(pCoreCall);
}

ContentShareCall::ContentShareCall(sonavi_call_t* pCoreCall)
    : ContentShareBase(kOrigins, SNVK_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS) {
  SNV_LOG_ENTER("Sonavi::ContentShareCall::ContentShareCall");
  if (pCoreCall == nullptr) return;
  if (!sonavi_call_retain(pCoreCall)) {
    SNV_LOG_ERROR("Sonavi::ContentShareCall::ContentShareCall", "Core instance retain failed");
    return;
  }
  m_pCoreInstance = pCoreCall;
}

ContentShareCall::~ContentShareCall() {
  SNV_LOG_ENTER("Sonavi::ContentShareCall::~ContentShareCall");
  if (m_pCoreInstance != nullptr) sonavi_call_release(static_cast<sonavi_call_t*>(m_pCoreInstance));
  m_pCoreInstance = nullptr;
}

bool ContentShareCall::SetRoomSharedContents(const void*, uint32_t, void*, IResultHandler*) {
  SNV_LOG_ENTER("Sonavi::ContentShareCall::SetRoomSharedContents");
  return false;
}

bool ContentShareCall::UnsetRoomSharedContents(void*, IResultHandler*) {
  SNV_LOG_ENTER("Sonavi::ContentShareCall::UnsetRoomSharedContents");
  return false;
}

bool ContentShareCall::_CallCore(EOp eOp, const void* pData, int32_t nSize, SResultHandlerParam* pRecord) {
  sonavi_call_t* pCall = static_cast<sonavi_call_t*>(m_pCoreInstance);
  switch (eOp) {
    case kOpSetSharedContents:
      return sonavi_call_set_shared_contents(pCall, pData, nSize, pRecord, &ContentShareResultCallback);
    case kOpUnsetSharedContents:
      return sonavi_call_unset_shared_contents(pCall, pRecord, &ContentShareResultCallback);
    case kOpSetExclusivelySharedContents:
      return sonavi_call_set_exclusively_shared_contents(pCall, pData, nSize, pRecord,
                                                         &ContentShareResultCallback);
    case kOpUnsetExclusivelySharedContents:
      return sonavi_call_unset_exclusively_shared_contents(pCall, pRecord, &ContentShareResultCallback);
    default: return false;
  }
}

}  // namespace Sonavi
