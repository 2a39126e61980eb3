// The records that carry an event from a core thread to the event window
// (sonavieventmanager.h): each owns a copy of every text and block it holds
// and a reference on every core object it points to, so it stays valid
// after the core's own record is gone. They are reference counted (one
// reference at creation, atomic counting) and destroyed by their last
// Release on whichever thread drops it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sdk/core/sonavicore.h"
#include "sonavi_classes.h"

namespace Sonavi {

// The answer of DuplicateText for a null argument.
inline constexpr int kDuplicateTextInvalidArgument = 22;
// The most characters DuplicateText copies; a longer text is cut there.
inline constexpr size_t kDuplicateTextMaxLength = 512;

// Copies a zero-terminated text into a new array (freed with delete[]) of
// its length plus one, at most kDuplicateTextMaxLength characters, and
// stores it through ppOut. kDuplicateTextInvalidArgument when either pointer
// is null; 0 without allocating, *ppOut untouched, for an empty text; else 0.
int DuplicateText(char** ppOut, const char* szText);

// The counted base of every posted record. Slots: AddRef, Release (both
// answer the new count), the deleting destructor.
class EventParam : public Base {
 public:
  EventParam() = default;
  EventParam(const EventParam&) = delete;
  EventParam& operator=(const EventParam&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;

 protected:
  virtual ~EventParam();

 private:
  std::atomic<int32_t> m_nRefCount{1};
};

// One core event of a call or conference. m_sEvent holds the type and its
// payload with every text and block owned by this record (the other fields
// of the payload are zero) and every peer-info, sub-group-info and
// sub-group-peer object retained.
class CoreEventParam : public EventParam {
 public:
  // A new record with one reference; a null event gives type 0 and nothing
  // else. Types 4, 18 and numbers outside 0 to 32 keep only the type and
  // log the undefined event with its number. An array that is null or an
  // object the core no longer retains is left out (its count shrinks).
  static CoreEventParam* Create(const sonavi_event_t* pEvent);

  sonavi_event_t m_sEvent;
  // Type 12: the sub-group's peers array, taken at the copy (may be null).
  sonavi_peers_array_t* m_pPeersArray = nullptr;
  // Type 10: the sub-group names of each connected and each disconnected
  // peer, in the order of the peers.
  sonavi_subgrp_names_t* m_pConnectedSubGroupNames = nullptr;
  sonavi_subgrp_names_t* m_pDisconnectedSubGroupNames = nullptr;

 protected:
  ~CoreEventParam() override;

 private:
  CoreEventParam();
  void _CopyData(const sonavi_event_t* pEvent);
};

// The result of a conference's request to receive or stop a peer's video:
// made by the request (one reference), filled by the core's answer, posted
// to the event window and released there after the handler ran.
class PresentationRequestResultEventParam : public EventParam {
 public:
  static PresentationRequestResultEventParam* Create(SonaviConference* pConference, void* pUserData,
                                                     IRequestVideoResultHandler* pHandler);

  // Fills the result record with copies of the texts (null or empty texts
  // stay null); a second call replaces the first.
  void SetResult(const char* szPeerUserId, const char* szPeerServiceId, const char* szSubGroupName, bool bSuccess,
                 const char* szError);

  SRequestVideoResult m_sResult{};
  SonaviConference* m_pConference = nullptr;  // not retained
  void* m_pUserData = nullptr;
  IRequestVideoResultHandler* m_pHandler = nullptr;

 protected:
  ~PresentationRequestResultEventParam() override;

 private:
  PresentationRequestResultEventParam() = default;
  void _FreeTexts();
};

// ---- The application's records of a copied event the 1:1 call and the
// conference both report (their record types have the same fields).

template <class Param>
void FillDisconnectedParam(const sonavi_event_t& e, Param* pParam) {
  pParam->bByRemote = e.disconnected.by_remote != 0;
  pParam->eReason = e.disconnected.reason;
  pParam->szReleaseText = e.disconnected.release_text;
}

template <class Param>
void FillPeerVideoUpdateParam(const sonavi_event_t& e, Param* pParam) {
  pParam->bVideoPaused = e.peer_updated.video_paused != 0;
  pParam->eVideoPauseReason = e.peer_updated.pause_reason;
  pParam->szPeerUserId = e.peer_updated.user_id;
  pParam->szPeerServiceId = e.peer_updated.service_id;
}

template <class Param>
void FillShortDataParam(const sonavi_event_t& e, Param* pParam) {
  pParam->szPeerUserId = e.recv_short_data.user_id;
  pParam->szPeerServiceId = e.recv_short_data.service_id;
  pParam->szType = e.recv_short_data.type;
  pParam->pData = e.recv_short_data.data;
  pParam->nSize = e.recv_short_data.len;
}

// The name of a shared-contents event (PEER_SET_SHARED_CONTENTS to
// PEER_UNSET_ROOM_SHARED_CONTENTS) after "SONAVI_EVENT_TYPE_".
const char* SharedContentsEventName(int32_t type);

}  // namespace Sonavi
