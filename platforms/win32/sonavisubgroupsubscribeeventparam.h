// The result of a sub-group subscribe or unsubscribe request: made by the
// request (one reference), filled by the core's completion on a core
// thread, posted itself to the event window with
// SNVK_EVENT_SUBGROUP_SUBSCRIBE_RESULT and consumed there by the sub-group
// object that made the request. It holds a reference on the core's
// sub-group info and owns the peers array taken from it.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/core/sonavicore.h"
#include "sonavi_classes.h"
#include "sonavicoreeventparam.h"

namespace Sonavi {

class SubGroupConference;

class SubGroupSubscribeEventParam : public EventParam {
 public:
  enum EType : int32_t {
    SNVK_SUBGRP_ON_SUBSCRIBE_RESULT = 1,
    SNVK_SUBGRP_ON_UNSUBSCRIBE_RESULT = 2,
  };

  // A new record of the kind with count 1, every other field zero or empty.
  static SubGroupSubscribeEventParam* Create(int32_t eType);

  SubGroupConference* m_pOwner = nullptr;  // the requesting object; not counted by the record
  void* m_pUserData = nullptr;
  std::string m_strSubGroupName;  // the name the core reported
  bool m_bSuccess = false;
  sonavi_subgrp_info_t* m_pSubGroupInfo = nullptr;  // retained; null when the core gave none
  sonavi_peers_array_t* m_pPeersArray = nullptr;    // owned; null for a NONE subscription
  int32_t m_nSubscribeFailReason = 0;
  int32_t m_nUnsubscribeFailReason = 0;
  ISubscribeSubGroupResultHandler* m_pSubscribeResultHandler = nullptr;
  IUnsubscribeSubGroupResultHandler* m_pUnsubscribeResultHandler = nullptr;
  int32_t m_eType = 0;

 protected:
  ~SubGroupSubscribeEventParam() override;

 private:
  SubGroupSubscribeEventParam() = default;
};

}  // namespace Sonavi
