// One sub-group of a conference as the application sees it (SubGroup): the
// main sub-group (the main room, no name) or a named one. It keeps the
// sub-group's peers as SubGroupPeerInfo objects in a table ordered by peer
// key, a copy of its name and, while the local user is subscribed to it,
// a reference on the core's sub-group info, from which the receive flags
// and the subscription options are read at every call.
//
// The sub-group conference object creates these records, holds one
// reference on each and drives every change of their peer tables and of
// their binding to the core; the application only reads them.
//
// Locks: the sub-group conference's lock, then this record's, then a peer
// object's.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "runtime/osm_thread_annotations.h"
#include "sdk/core/sonavicore.h"
#include "sonavi_classes.h"

namespace Sonavi {

class SubGroupPeerInfoImpl;

class SubGroupImpl final : public SubGroup {
 public:
  // A record bound to the info (retained), named after it. Count 1.
  static SubGroupImpl* Create(sonavi_subgrp_info_t* pInfo);
  // An unbound record with the name (may be null). Count 1.
  static SubGroupImpl* CreateWithName(const char* szName);

  SubGroupImpl(const SubGroupImpl&) = delete;
  SubGroupImpl& operator=(const SubGroupImpl&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  // Copies at most nBufferCount peer objects in key order, each with one
  // reference for the caller.
  bool GetPeerList(SubGroupPeerInfo** pDstBuffer, size_t nBufferCount, size_t* nWrittenCount) override;
  size_t GetPeerListLength() override;
  bool IsAudioRecvSilenced() override;
  bool IsAudioRecvAutoVolumeControlEnabled() override;
  // The record's own copy of the name, null for the main sub-group.
  const char* GetSubGroupName() override;
  ESubGroupPeerUpdateType GetPeerUpdateType() override;
  bool EnableVideoUpdate() override;
  bool IsSubscribed() override;

  // Binds the info (retained) in place of the one bound before; null
  // unbinds. The peer table is not touched.
  void SetCoreInfo(sonavi_subgrp_info_t* pInfo);
  // Adds the array's peers that are not listed (from their core entries)
  // and gives the listed ones their current entry; false for a null array.
  bool UpdatePeerListOnSubscribe(sonavi_peers_array_t* subgrp_peers_array);
  // Takes the core entry from every listed peer; the peers stay listed.
  bool UpdatePeerListOnUnsubscribe();
  // Lists an id-only peer; false when the key is listed.
  bool AddPeer(const char* szUserId, const char* szServiceId);
  // Unlists the peer of the core entry, or the peer with these ids; false
  // when it is not listed. Whoever holds the object keeps it.
  bool RemovePeer(sonavi_subgrp_peer_t* pCorePeer);
  bool RemovePeer(const char* szUserId, const char* szServiceId);
  // The listed object of the core entry's peer with one reference for the
  // caller, or null.
  SubGroupPeerInfo* GetPeerInfo(sonavi_subgrp_peer_t* pCorePeer);
  // IsSubscribed and GetPeerListLength without their log entries, for the
  // sub-group conference's bulk updates.
  bool IsBound() const { return m_pInfo.load() != nullptr; }
  size_t PeerCount();

 private:
  SubGroupImpl(sonavi_subgrp_info_t* pInfo, const char* szName);
  ~SubGroupImpl();
  bool _RemovePeer(const std::string& key) OSM_REQUIRES(m_lock);

  // Ordered by the keys' bytes taken as unsigned, a shorter key first on a
  // common prefix (std::string's own order).
  std::map<std::string, SubGroupPeerInfoImpl*> m_mapPeers OSM_GUARDED_BY(m_lock);  // one reference each
  char* m_szName = nullptr;                                  // owned; null for the main sub-group
  std::atomic<sonavi_subgrp_info_t*> m_pInfo{nullptr};       // one reference while bound
  std::atomic<int32_t> m_nRefCount{1};
  // Guards m_mapPeers and serialises the changes of m_pInfo, an atomic that
  // IsSubscribed and IsBound read without it.
  osm::RecursiveMutex m_lock;
};

}  // namespace Sonavi
