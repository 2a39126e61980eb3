// The sub-group interface of one joined conference (SubGroupInterface). In
// a sub-group room the participant subscribes to named sub-groups, routes
// its own audio and video into one, tags its main-room media with one,
// silences or favours sub-groups' audio and sets single peers' volumes.
// The object keeps the main sub-group and a table of named sub-groups
// (SubGroupImpl records with their SubGroupPeerInfo peers), passes every
// request to the core's conference and brings each outcome back to the
// application through the event window, on the thread that owns it.
//
// Two roads keep the records in step: for a subscribed sub-group the core
// reports joins and leaves (events 12 and 13); for any other the sub-group
// names that each participant carries in conference updates (event 10),
// kept per peer in the peer membership table.
//
// Locks, in this order: the conference's, this object's, a sub-group
// record's, a peer record's. Every request holds a reference on this object
// until its completion has finished with it, so a completion that arrives
// after the application and the conference let the object go still finds
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "runtime/osm_thread_annotations.h"
#include "sdk/core/sonavicore.h"
#include "sonavi_classes.h"
#include "sonavieventmanager.h"

namespace Sonavi {

class CoreEventParam;
class SubGroupImpl;
class SubGroupSubscribeEventParam;

class SubGroupConference final : public SubGroupInterface, public SubGroupEventTarget {
 public:
  // The route a send request changes.
  enum _EUpdateType : int32_t {
    UPDATE_TYPE_AUD_SEND_CHANGE_SUBGROUP = 0,
    UPDATE_TYPE_AUD_SEND_TAG_SUBGROUP = 1,
    UPDATE_TYPE_VID_SEND_CHANGE_SUBGROUP = 2,
    UPDATE_TYPE_VID_SEND_TAG_SUBGROUP = 3,
  };

  // What a send request carries to its completion.
  struct SSendRouteRequest {
    SResultHandlerParam* pResult;  // owned
    int32_t eUpdateType;           // _EUpdateType
    SubGroupConference* pOwner;    // one reference, the request's
    std::string* pName;            // owned; empty when the caller passed null
  };

  // The object of a joined conference, retaining the core's conference (may
  // be null: every request then fails with "Core instance is null"). Count 1.
  static SubGroupConference* Create(sonavi_conference_t* pCoreConference);

  SubGroupConference(const SubGroupConference&) = delete;
  SubGroupConference& operator=(const SubGroupConference&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  bool SetEvent(ISubGroupEvent* pEvent) override;
  bool SubscribeSubGroup(const char* szSubGroupName, ESubGroupPeerUpdateType eUpdateType, bool bEnableVideoUpdate,
                         void* pUserData, ISubscribeSubGroupResultHandler* pResultHandler) override;
  bool UnsubscribeSubGroup(const char* szSubGroupName, void* pUserData,
                           IUnsubscribeSubGroupResultHandler* pResultHandler) override;
  bool GetMainSubGroup(SubGroup** ppSubGroup) override;
  bool GetSubGroup(const char* szSubGroupName, SubGroup** ppSubGroup) override;
  bool GetSubGroupList(SubGroup** pDstBuffer, size_t nBufferCount, size_t* nWrittenCount) override;
  size_t GetSubGroupListLength() override;
  const char* GetMyAudioSubGroupName() override;
  const char* GetMyAudioTaggedSubGroupName() override;
  bool AudioSendChangeSubGroup(const char* szDstSubGroupName, void* pUserData,
                               IResultHandler* pResultHandler) override;
  bool AudioSendTagSubGroupOfMainRoom(const char* szTagSubGroupName, void* pUserData,
                                      IResultHandler* pResultHandler) override;
  bool AudioRecvSilenceSubGroup(const char* szSubGroupName, bool bSilence, void* pUserData,
                                IResultHandler* pResultHandler) override;
  bool AudioRecvEnableAutoVolumeControl(const char** szFocusSubGroups, size_t nFocusSubGroupCnt, void* pUserData,
                                        IResultHandler* pResultHandler) override;
  bool AudioRecvDisableAutoVolumeControl(void* pUserData, IResultHandler* pResultHandler) override;
  bool AudioRecvSetPeerVolume(const char* szPeerId, const char* szPeerServiceId, bool bSetForAllSubGroups,
                              const char* szSubGroupNameToApply, int32_t nVolume, void* pUserData,
                              IResultHandler* pResultHandler) override;
  const char* GetMyVideoSubGroupName() override;
  const char* GetMyVideoTaggedSubGroupName() override;
  bool VideoSendChangeSubGroup(const char* szDstSubGroupName, void* pUserData,
                               IResultHandler* pResultHandler) override;
  bool VideoSendTagSubGroupOfMainRoom(const char* szTagSubGroupName, void* pUserData,
                                      IResultHandler* pResultHandler) override;

  // From a send request's completion, on a core thread: records the routed
  // name when the request succeeded, and frees the request's name copy.
  void UpdateFromCoreResult(SSendRouteRequest* pRequest);

  // On the event window's thread: a subscribe or unsubscribe result. Updates
  // the sub-group table and calls the application's handler without this
  // object's lock held; releases the record on every path.
  void ProcessSubscribeEvent(EventParam* pParam) override;
  void ProcessSubscribeEvent(SubGroupSubscribeEventParam* pParam);
  // On the event window's thread, under the conference's lock: events 12
  // (a subscribed sub-group's peers changed), 13 (their video changed) and
  // 10 (the conference's participants changed, before the application's
  // own callback).
  void ProcessSubGroupEvent(CoreEventParam* pCoreEventParam);

  // The record of the core's info: the main one for an info without a
  // name, else the table's entry, made when absent; bound to the info. Null
  // for a null info. No reference added.
  SubGroupImpl* _AssignSubGroup(sonavi_subgrp_info_t* pInfo);
  // The record of the name: the main one for null, else the table's entry,
  // made unbound when absent. No reference added.
  SubGroupImpl* _AssignSubGroup(const char* szName);
  // Removes the table's entry of the info's name or of the name; false
  // when there is none (always for the main sub-group).
  bool _RemoveSubGroup(sonavi_subgrp_info_t* pInfo);
  bool _RemoveSubGroup(const char* szName);

 private:
  explicit SubGroupConference(sonavi_conference_t* pCoreConference);
  ~SubGroupConference();

  bool _HasCore(const char* szOrigin) OSM_REQUIRES(m_lock);
  bool _RemoveSubGroupByName(const char* szName) OSM_REQUIRES(m_lock);
  bool _SendRoute(const char* szOrigin, const char* szArgName, const char* szName, void* pUserData,
                  IResultHandler* pResultHandler, _EUpdateType eUpdateType);
  void _ProcessPeerUpdated(CoreEventParam* pCoreEventParam) OSM_REQUIRES(m_lock);
  void _ProcessVideoUpdated(CoreEventParam* pCoreEventParam) OSM_REQUIRES(m_lock);
  void _ProcessConferenceUpdated(CoreEventParam* pCoreEventParam) OSM_REQUIRES(m_lock);

  ISubGroupEvent* m_pEvent OSM_GUARDED_BY(m_lock) = nullptr;  // borrowed
  sonavi_conference_t* m_pCoreConference OSM_GUARDED_BY(m_lock) = nullptr;  // retained
  SubGroupImpl* m_pMainSubGroup OSM_GUARDED_BY(m_lock) = nullptr;           // one reference
  std::string m_strMyAudioSubGroupName OSM_GUARDED_BY(m_lock);
  std::string m_strMyAudioTaggedSubGroupName OSM_GUARDED_BY(m_lock);
  std::string m_strMyVideoSubGroupName OSM_GUARDED_BY(m_lock);
  std::string m_strMyVideoTaggedSubGroupName OSM_GUARDED_BY(m_lock);
  // Ordered by the names' bytes taken as unsigned, a shorter name first on
  // a common prefix; one reference per entry; never the main sub-group.
  std::map<std::string, SubGroupImpl*> m_mapSubGroups OSM_GUARDED_BY(m_lock);
  // Per peer key, the sub-group names the peer was last reported in.
  std::map<std::string, std::set<std::string>> m_mapPeerSubGroups OSM_GUARDED_BY(m_lock);
  osm::RecursiveMutex m_lock;  // guards every member above
  std::atomic<int32_t> m_nRefCount{1};
};

}  // namespace Sonavi
