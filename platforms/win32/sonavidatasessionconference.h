// The data sessions of a conference: byte streams exchanged with the
// members. The sink operations need no core object; a sending session's
// destination can be changed; the capability query is not available.
#pragma once

#include "sdk/core/sonavicore.h"
#include "sonavidatasession.h"

namespace Sonavi {

class DataSessionConference final : public DataSessionBase {
 public:
  // A new object with one reference over the core conference, which it
  // keeps retained until its last Release; it registers the context
  // finaliser with the core conference. The conference makes it after a
  // successful join and hands out added references.
  static DataSessionConference* Create(sonavi_conference_t* pCoreConference);

  // Not available in a conference: false.
  bool GetDataSessionCapability() override;
  // Points the sending session of the stream id at another member (null
  // ids: every member). True when the core accepted; the outcome then
  // reaches the handler on the event window's thread.
  bool GetDataSessionChangeDestination(int32_t nStreamId, const char* szDestUserId, const char* szDestServiceId,
                                       void* pUserData, IResultHandler* pHandler) override;

 private:
  explicit DataSessionConference(sonavi_conference_t* pCoreConference);
  ~DataSessionConference() override;
};

}  // namespace Sonavi
