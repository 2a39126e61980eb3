// The data sessions of a 1:1 call: byte streams exchanged with the peer.
// The sink operations refuse without a core call; the call answers whether
// its negotiated media include data sessions; a call has no destination to
// change.
#pragma once

#include "sdk/core/sonavicore.h"
#include "sonavidatasession.h"

namespace Sonavi {

class DataSessionCall final : public DataSessionBase {
 public:
  // A new object with one reference over the core call, which it keeps
  // retained until its last Release; it registers the context finaliser
  // with the core call. The call makes it when it makes or verifies a call
  // and hands out added references.
  static DataSessionCall* Create(sonavi_call_t* pCoreCall);

  // Whether the call's negotiated media include data sessions.
  bool GetDataSessionCapability() override;
  // Not available in a call: false.
  bool GetDataSessionChangeDestination(int32_t nStreamId, const char* szDestUserId, const char* szDestServiceId,
                                       void* pUserData, IResultHandler* pHandler) override;

 private:
  explicit DataSessionCall(sonavi_call_t* pCoreCall);
  ~DataSessionCall() override;
};

}  // namespace Sonavi
