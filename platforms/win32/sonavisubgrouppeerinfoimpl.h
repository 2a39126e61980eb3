// One peer as a member of one sub-group of a conference, as the application
// sees it (SubGroupPeerInfo). The peer's ids are copied once; while the
// object carries the core's entry of the peer in the sub-group it reads the
// sending-video flag and the volume setting from that entry at every call,
// so they follow the core. Without an entry (an id-only object) those two
// answer false and 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/osm_thread_annotations.h"
#include "sdk/core/sonavicore.h"
#include "sonavi_classes.h"

namespace Sonavi {

// The key of a peer in the conference's and the sub-groups' peer tables:
// user id, ".", service id (a null id counts as empty).
std::string MakePeerKey(const char* szUserId, const char* szServiceId);

class SubGroupPeerInfoImpl final : public SubGroupPeerInfo {
 public:
  // From the core's entry, retained while carried; the ids are those of
  // the entry's peer. Count 1.
  explicit SubGroupPeerInfoImpl(sonavi_subgrp_peer_t* pCorePeer);
  // An id-only object (null ids count as empty). Count 1.
  SubGroupPeerInfoImpl(const char* szUserId, const char* szServiceId);
  SubGroupPeerInfoImpl(const SubGroupPeerInfoImpl&) = delete;
  SubGroupPeerInfoImpl& operator=(const SubGroupPeerInfoImpl&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  const char* UserId() override;
  const char* ServiceId() override;
  bool SendingVideo() override;
  uint8_t AudioVolumeSetting() override;

  // Carries the given entry instead of the one carried before (null: none).
  // The caller gives only an entry of the same peer.
  void SetCoreInfo(sonavi_subgrp_peer_t* pInfo);

 protected:
  ~SubGroupPeerInfoImpl() override;

 private:
  osm::RecursiveMutex m_lock;
  sonavi_subgrp_peer_t* m_pCorePeer OSM_GUARDED_BY(m_lock) = nullptr;
  const std::string m_strUserId;
  const std::string m_strServiceId;
  std::atomic<int32_t> m_nRefCount{1};
};

}  // namespace Sonavi
