#include "sonavisubgroupsubscribeeventparam.h"

#include "sonavidefine.h"

namespace Sonavi {

SubGroupSubscribeEventParam* SubGroupSubscribeEventParam::Create(int32_t eType) {
  SNV_LOG_ENTER("Sonavi::SubGroupSubscribeEventParam::Create");
  SubGroupSubscribeEventParam* pParam = new SubGroupSubscribeEventParam();
  pParam->m_eType = eType;
  return pParam;
}

SubGroupSubscribeEventParam::~SubGroupSubscribeEventParam() {
  if (m_pPeersArray != nullptr) sonavi_peers_array_release(m_pPeersArray);
  m_pPeersArray = nullptr;
  if (m_pSubGroupInfo != nullptr) sonavi_subgrp_info_release(m_pSubGroupInfo);
  m_pSubGroupInfo = nullptr;
}

}  // namespace Sonavi
