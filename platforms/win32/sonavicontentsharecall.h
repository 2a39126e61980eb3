// The shared contents of a 1:1 call: shared and exclusively shared contents
// with the peer. A call has no room contents: the two room requests are
// refused without reaching the core, and room events are ignored.
#pragma once

#include "sdk/core/sonavicore.h"
#include "sonavicontentshare.h"

namespace Sonavi {

class ContentShareCall final : public ContentShareBase {
 public:
  // A new object with one reference over the core call, which it keeps
  // retained until its last Release. The call makes it when it makes or
  // verifies a call and hands out added references.
  static ContentShareCall* Create(sonavi_call_t* pCoreCall);

  // Refused: false, without the lock and without the core.
  bool SetRoomSharedContents(const void* pData, uint32_t unSize, void* pUserData,
                             IResultHandler* pHandler) override;
  bool UnsetRoomSharedContents(void* pUserData, IResultHandler* pHandler) override;

 private:
  explicit ContentShareCall(sonavi_call_t* pCoreCall);
  ~ContentShareCall() override;

  bool _CallCore(EOp eOp, const void* pData, int32_t nSize, SResultHandlerParam* pRecord) override;
};

}  // namespace Sonavi
