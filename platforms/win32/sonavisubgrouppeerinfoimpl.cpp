#include "sonavisubgrouppeerinfoimpl.h"

#include "sonavidefine.h"

namespace Sonavi {

namespace {

// The ids of a core entry's peer; the core is asked nothing for null.
const char* UserIdOf(sonavi_subgrp_peer_t* pCorePeer) {
  sonavi_peer_info_t* pPeer = pCorePeer != nullptr ? sonavi_subgrp_peer_get_peer_info(pCorePeer) : nullptr;
  return pPeer != nullptr ? sonavi_peer_info_get_user_id(pPeer) : nullptr;
}

const char* ServiceIdOf(sonavi_subgrp_peer_t* pCorePeer) {
  sonavi_peer_info_t* pPeer = pCorePeer != nullptr ? sonavi_subgrp_peer_get_peer_info(pCorePeer) : nullptr;
  return pPeer != nullptr ? sonavi_peer_info_get_service_id(pPeer) : nullptr;
}

}  // namespace

std::string MakePeerKey(const char* szUserId, const char* szServiceId) {
  std::string key = LogText(szUserId);
  key += '.';
  key += LogText(szServiceId);
  return key;
}

SubGroupPeerInfoImpl::SubGroupPeerInfoImpl(sonavi_subgrp_peer_t* pCorePeer)
    : m_strUserId(LogText(UserIdOf(pCorePeer))), m_strServiceId(LogText(ServiceIdOf(pCorePeer))) {
  SNV_LOG_ENTER("Sonavi::SubGroupPeerInfoImpl::SubGroupPeerInfoImpl");
  // An entry the core no longer holds is not carried.
  if (pCorePeer != nullptr && sonavi_subgrp_peer_retain(pCorePeer)) m_pCorePeer = pCorePeer;
}

SubGroupPeerInfoImpl::SubGroupPeerInfoImpl(const char* szUserId, const char* szServiceId)
    : m_strUserId(LogText(szUserId)), m_strServiceId(LogText(szServiceId)) {
  SNV_LOG_ENTER("Sonavi::SubGroupPeerInfoImpl::SubGroupPeerInfoImpl");
}

SubGroupPeerInfoImpl::~SubGroupPeerInfoImpl() {
  SNV_LOG_ENTER("Sonavi::SubGroupPeerInfoImpl::~SubGroupPeerInfoImpl");
  if (m_pCorePeer != nullptr) sonavi_subgrp_peer_release(m_pCorePeer);
  m_pCorePeer = nullptr;
}

uint32_t SubGroupPeerInfoImpl::AddRef() { return static_cast<uint32_t>(++m_nRefCount); }

uint32_t SubGroupPeerInfoImpl::Release() {
  const int32_t count = --m_nRefCount;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

const char* SubGroupPeerInfoImpl::UserId() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupPeerInfoImpl::UserId");
  return m_strUserId.c_str();
}

const char* SubGroupPeerInfoImpl::ServiceId() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupPeerInfoImpl::ServiceId");
  return m_strServiceId.c_str();
}

bool SubGroupPeerInfoImpl::SendingVideo() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupPeerInfoImpl::SendingVideo");
  if (m_pCorePeer == nullptr) {
    SNV_LOG_ERROR("Sonavi::SubGroupPeerInfoImpl::SendingVideo", "Core instance is null");
    return false;
  }
  const bool bSendingVideo = sonavi_subgrp_peer_is_sending_video(m_pCorePeer) != 0;
  SNV_LOG_INFO("Sonavi::SubGroupPeerInfoImpl::SendingVideo", "bSendingVideo: " << bSendingVideo);
  return bSendingVideo;
}

uint8_t SubGroupPeerInfoImpl::AudioVolumeSetting() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupPeerInfoImpl::AudioVolumeSetting");
  if (m_pCorePeer == nullptr) {
    SNV_LOG_ERROR("Sonavi::SubGroupPeerInfoImpl::AudioVolumeSetting", "Core instance is null");
    return 0;
  }
  const uint32_t nAudioVolumeSetting = sonavi_subgrp_peer_get_volume_setting(m_pCorePeer);
  SNV_LOG_INFO("Sonavi::SubGroupPeerInfoImpl::AudioVolumeSetting", "nAudioVolumeSetting: " << nAudioVolumeSetting);
  // Settings lie between 0 and 110: the low byte holds them whole.
  return static_cast<uint8_t>(nAudioVolumeSetting & 0xFFu);
}

void SubGroupPeerInfoImpl::SetCoreInfo(sonavi_subgrp_peer_t* pInfo) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupPeerInfoImpl::SetCoreInfo");
  SNV_LOG_ARG("Sonavi::SubGroupPeerInfoImpl::SetCoreInfo", "pInfo", static_cast<const void*>(pInfo));
  // An entry the core no longer holds is not carried.
  if (pInfo != nullptr && !sonavi_subgrp_peer_retain(pInfo)) pInfo = nullptr;
  if (m_pCorePeer != nullptr) sonavi_subgrp_peer_release(m_pCorePeer);
  m_pCorePeer = pInfo;
}

}  // namespace Sonavi
