// The shared contents of a conference: shared, exclusively shared and room
// shared contents.
#pragma once

#include "sdk/core/sonavicore.h"
#include "sonavicontentshare.h"

namespace Sonavi {

class ContentShareConference final : public ContentShareBase {
 public:
  // A new object with one reference over the core conference, which it
  // keeps retained until its last Release. The conference makes it while
  // joining and hands out added references.
  static ContentShareConference* Create(sonavi_conference_t* pCoreConference);

 private:
  explicit ContentShareConference(sonavi_conference_t* pCoreConference);
  ~ContentShareConference() override;

  bool _CallCore(EOp eOp, const void* pData, int32_t nSize, SResultHandlerParam* pRecord) override;
};

}  // namespace Sonavi
