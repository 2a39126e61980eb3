#include "sonavisubgroupimpl.h"

#include <cstring>

#include "sonavidefine.h"
#include "sonavisubgrouppeerinfoimpl.h"

namespace Sonavi {

namespace {

// The most characters of a name a record copies.
constexpr size_t kMaxNameLength = 1024;

char* CopyName(const char* szName) {
  if (szName == nullptr) return nullptr;
  const size_t length = strnlen(szName, kMaxNameLength);
  char* copy = new char[length + 1];
  memcpy(copy, szName, length);
  copy[length] = '\0';
  return copy;
}

// The peer key of a core entry's peer; the core is asked nothing for null.
std::string KeyOf(sonavi_subgrp_peer_t* pCorePeer) {
  sonavi_peer_info_t* pPeer = pCorePeer != nullptr ? sonavi_subgrp_peer_get_peer_info(pCorePeer) : nullptr;
  if (pPeer == nullptr) return MakePeerKey(nullptr, nullptr);
  return MakePeerKey(sonavi_peer_info_get_user_id(pPeer), sonavi_peer_info_get_service_id(pPeer));
}

}  // namespace

SubGroupImpl* SubGroupImpl::Create(sonavi_subgrp_info_t* pInfo) {
  return new SubGroupImpl(pInfo, pInfo != nullptr ? sonavi_subgrp_info_get_name(pInfo) : nullptr);
}

SubGroupImpl* SubGroupImpl::CreateWithName(const char* szName) { return new SubGroupImpl(nullptr, szName); }

SubGroupImpl::SubGroupImpl(sonavi_subgrp_info_t* pInfo, const char* szName) {
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::SubGroupImpl");
  // An info the core no longer holds is not bound.
  if (pInfo != nullptr && sonavi_subgrp_info_retain(pInfo)) m_pInfo.store(pInfo);
  m_szName = CopyName(szName);
}

SubGroupImpl::~SubGroupImpl() {
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::~SubGroupImpl");
  sonavi_subgrp_info_t* pInfo = m_pInfo.exchange(nullptr);
  if (pInfo != nullptr) sonavi_subgrp_info_release(pInfo);
  if (m_szName != nullptr) {
    SNV_LOG_INFO("Sonavi::SubGroupImpl::~SubGroupImpl", "Release Main SubGroup: " << m_szName);
    delete[] m_szName;
    m_szName = nullptr;
  }
  for (auto& entry : m_mapPeers) entry.second->Release();
  m_mapPeers.clear();
}

uint32_t SubGroupImpl::AddRef() { return static_cast<uint32_t>(++m_nRefCount); }

uint32_t SubGroupImpl::Release() {
  const int32_t count = --m_nRefCount;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

bool SubGroupImpl::GetPeerList(SubGroupPeerInfo** pDstBuffer, size_t nBufferCount, size_t* nWrittenCount) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::GetPeerList");
  if (pDstBuffer == nullptr || nWrittenCount == nullptr) {
    SNV_LOG_ERROR("Sonavi::SubGroupImpl::GetPeerList",
                  "Invalid param: pDstBuffer: " << static_cast<const void*>(pDstBuffer)
                                                << " nWrittenCount: " << static_cast<const void*>(nWrittenCount));
    return false;
  }
  size_t written = 0;
  for (auto it = m_mapPeers.begin(); it != m_mapPeers.end() && written < nBufferCount; ++it) {
    it->second->AddRef();
    pDstBuffer[written++] = it->second;
  }
  *nWrittenCount = written;
  return true;
}

size_t SubGroupImpl::GetPeerListLength() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::GetPeerListLength");
  return m_mapPeers.size();
}

size_t SubGroupImpl::PeerCount() {
  osm::RecursiveMutexLock lock(m_lock);
  return m_mapPeers.size();
}

bool SubGroupImpl::IsAudioRecvSilenced() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::IsAudioRecvSilenced");
  sonavi_subgrp_info_t* pInfo = m_pInfo.load();
  if (pInfo == nullptr) {
    SNV_LOG_ERROR("Sonavi::SubGroupImpl::IsAudioRecvSilenced", "Core instance is null");
    return false;
  }
  const bool bSilenced = sonavi_subgrp_info_is_silenced(pInfo) != 0;
  SNV_LOG_INFO("Sonavi::SubGroupImpl::IsAudioRecvSilenced", "bSilenced: " << bSilenced);
  return bSilenced;
}

bool SubGroupImpl::IsAudioRecvAutoVolumeControlEnabled() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::IsAudioRecvAutoVolumeControlEnabled");
  sonavi_subgrp_info_t* pInfo = m_pInfo.load();
  if (pInfo == nullptr) {
    SNV_LOG_ERROR("Sonavi::SubGroupImpl::IsAudioRecvAutoVolumeControlEnabled", "Core instance is null");
    return false;
  }
  const bool bEnabled = sonavi_subgrp_info_is_auto_volume_focused(pInfo) != 0;
  SNV_LOG_INFO("Sonavi::SubGroupImpl::IsAudioRecvAutoVolumeControlEnabled", "bEnabled: " << bEnabled);
  return bEnabled;
}

const char* SubGroupImpl::GetSubGroupName() {
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::GetSubGroupName");
  osm::RecursiveMutexLock lock(m_lock);
  return m_szName;
}

ESubGroupPeerUpdateType SubGroupImpl::GetPeerUpdateType() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::GetPeerUpdateType");
  sonavi_subgrp_info_t* pInfo = m_pInfo.load();
  const sonavi_subgrp_options_t* pOptions = pInfo != nullptr ? sonavi_subgrp_info_get_options(pInfo) : nullptr;
  if (pOptions == nullptr) {
    SNV_LOG_ERROR("Sonavi::SubGroupImpl::GetPeerUpdateType", "Core instance is null");
    return PUBLIC;
  }
  return static_cast<ESubGroupPeerUpdateType>(pOptions->peer_update_type);
}

bool SubGroupImpl::EnableVideoUpdate() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::EnableVideoUpdate");
  sonavi_subgrp_info_t* pInfo = m_pInfo.load();
  const sonavi_subgrp_options_t* pOptions = pInfo != nullptr ? sonavi_subgrp_info_get_options(pInfo) : nullptr;
  if (pOptions == nullptr) {
    SNV_LOG_ERROR("Sonavi::SubGroupImpl::EnableVideoUpdate", "Core instance is null");
    return false;
  }
  return pOptions->video_update != 0;
}

bool SubGroupImpl::IsSubscribed() {
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::IsSubscribed");
  sonavi_subgrp_info_t* pInfo = m_pInfo.load();
  SNV_LOG_ARG("Sonavi::SubGroupImpl::IsSubscribed", "m_pInfo", static_cast<const void*>(pInfo));
  return pInfo != nullptr;
}

void SubGroupImpl::SetCoreInfo(sonavi_subgrp_info_t* pInfo) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::SetCoreInfo");
  SNV_LOG_ARG("Sonavi::SubGroupImpl::SetCoreInfo", "pInfo", static_cast<const void*>(pInfo));
  // An info the core no longer holds is not bound.
  if (pInfo != nullptr && !sonavi_subgrp_info_retain(pInfo)) pInfo = nullptr;
  sonavi_subgrp_info_t* pOld = m_pInfo.exchange(pInfo);
  if (pOld != nullptr) sonavi_subgrp_info_release(pOld);
}

bool SubGroupImpl::UpdatePeerListOnSubscribe(sonavi_peers_array_t* subgrp_peers_array) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::UpdatePeerListOnSubscribe");
  if (subgrp_peers_array == nullptr) {
    SNV_LOG_ERROR("Sonavi::SubGroupImpl::UpdatePeerListOnSubscribe", "subgrp_peers_array is nullptr");
    return false;
  }
  const int32_t count = sonavi_peers_array_get_count(subgrp_peers_array);
  for (int32_t i = 0; i < count; ++i) {
    sonavi_subgrp_peer_t* pCorePeer = sonavi_peers_array_get(subgrp_peers_array, i);
    if (pCorePeer == nullptr) continue;
    const std::string key = KeyOf(pCorePeer);
    auto it = m_mapPeers.find(key);
    if (it == m_mapPeers.end()) {
      m_mapPeers.emplace(key, new SubGroupPeerInfoImpl(pCorePeer));
      SNV_LOG_INFO("Sonavi::SubGroupImpl::UpdatePeerListOnSubscribe", "Add SubGroupPeer " << key);
    } else {
      it->second->SetCoreInfo(pCorePeer);
      SNV_LOG_INFO("Sonavi::SubGroupImpl::UpdatePeerListOnSubscribe", "Update SubGroupPeer " << key);
    }
  }
  return true;
}

bool SubGroupImpl::UpdatePeerListOnUnsubscribe() {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::UpdatePeerListOnUnsubscribe");
  for (auto& entry : m_mapPeers) entry.second->SetCoreInfo(nullptr);
  return true;
}

bool SubGroupImpl::AddPeer(const char* szUserId, const char* szServiceId) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::AddPeer");
  const std::string key = MakePeerKey(szUserId, szServiceId);
  if (m_mapPeers.count(key) != 0) {
    SNV_LOG_ERROR("Sonavi::SubGroupImpl::AddPeer", "Peer already exists. " << key);
    return false;
  }
  const char* szName = GetSubGroupName();
  if (szName != nullptr) SNV_LOG_INFO("Sonavi::SubGroupImpl::AddPeer", "SubGroup: " << szName);
  SNV_LOG_INFO("Sonavi::SubGroupImpl::AddPeer", "peer added: " << key);
  m_mapPeers.emplace(key, new SubGroupPeerInfoImpl(szUserId, szServiceId));
  return true;
}

bool SubGroupImpl::RemovePeer(sonavi_subgrp_peer_t* pCorePeer) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::RemovePeer");
  return _RemovePeer(KeyOf(pCorePeer));
}

bool SubGroupImpl::RemovePeer(const char* szUserId, const char* szServiceId) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::RemovePeer");
  return _RemovePeer(MakePeerKey(szUserId, szServiceId));
}

bool SubGroupImpl::_RemovePeer(const std::string& key) {
  auto it = m_mapPeers.find(key);
  if (it == m_mapPeers.end()) {
    SNV_LOG_ERROR("Sonavi::SubGroupImpl::RemovePeer", "Peer does not exist. " << key);
    return false;
  }
  const char* szName = GetSubGroupName();
  if (szName != nullptr) SNV_LOG_INFO("Sonavi::SubGroupImpl::RemovePeer", "SubGroup: " << szName);
  SubGroupPeerInfoImpl* pPeer = it->second;
  m_mapPeers.erase(it);
  pPeer->Release();
  SNV_LOG_INFO("Sonavi::SubGroupImpl::RemovePeer", "peer removed: " << key);
  return true;
}

SubGroupPeerInfo* SubGroupImpl::GetPeerInfo(sonavi_subgrp_peer_t* pCorePeer) {
  osm::RecursiveMutexLock lock(m_lock);
  SNV_LOG_ENTER("Sonavi::SubGroupImpl::GetPeerInfo");
  const std::string key = KeyOf(pCorePeer);
  auto it = m_mapPeers.find(key);
  if (it == m_mapPeers.end()) {
    SNV_LOG_ERROR("Sonavi::SubGroupImpl::GetPeerInfo", "Peer does not exist. " << key);
    return nullptr;
  }
  it->second->AddRef();
  return it->second;
}

}  // namespace Sonavi
