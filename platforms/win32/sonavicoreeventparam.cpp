#include "sonavicoreeventparam.h"

#include <cstring>

#include "sonavidefine.h"

namespace Sonavi {

namespace {

// The owned copy of a text, or null for a null or empty one.
const char* CopyText(const char* szText) {
  char* copy = nullptr;
  DuplicateText(&copy, szText);
  return copy;
}

void FreeText(const char*& szText) {
  delete[] szText;
  szText = nullptr;
}

// The owned copy of a block of `length` bytes; null for none.
const void* CopyBlock(const void* pData, size_t length) {
  if (pData == nullptr || length == 0) return nullptr;
  uint8_t* copy = new uint8_t[length];
  memcpy(copy, pData, length);
  return copy;
}

void FreeBlock(const void*& pData) {
  delete[] static_cast<const uint8_t*>(pData);
  pData = nullptr;
}

// Copies the objects the core's array holds and retains each; an object the
// core no longer retains is left out. Answers the kept count.
template <typename T>
uint32_t RetainArray(T** source, int64_t count, bool (*retain)(T*), T*** out) {
  *out = nullptr;
  if (source == nullptr || count <= 0) return 0;
  T** copy = new T*[static_cast<size_t>(count)];
  uint32_t kept = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (source[i] != nullptr && retain(source[i])) copy[kept++] = source[i];
  }
  if (kept == 0) {
    delete[] copy;
    return 0;
  }
  *out = copy;
  return kept;
}

template <typename T>
void ReleaseArray(T**& array, int64_t count, void (*release)(T*)) {
  if (array == nullptr) return;
  for (int64_t i = 0; i < count; ++i) release(array[i]);
  delete[] array;
  array = nullptr;
}

void CopyIds(const char*& dstUser, const char*& dstService, const char* srcUser, const char* srcService) {
  dstUser = CopyText(srcUser);
  dstService = CopyText(srcService);
}

}  // namespace

int DuplicateText(char** ppOut, const char* szText) {
  if (ppOut == nullptr || szText == nullptr) return kDuplicateTextInvalidArgument;
  const size_t length = strnlen(szText, kDuplicateTextMaxLength);
  if (length == 0) return 0;
  char* copy = new char[length + 1];
  memcpy(copy, szText, length);
  copy[length] = '\0';
  *ppOut = copy;
  return 0;
}

// ---- EventParam.

EventParam::~EventParam() = default;

uint32_t EventParam::AddRef() { return static_cast<uint32_t>(m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1); }

uint32_t EventParam::Release() {
  const int32_t count = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

// ---- CoreEventParam.

CoreEventParam::CoreEventParam() { memset(&m_sEvent, 0, sizeof(m_sEvent)); }

CoreEventParam* CoreEventParam::Create(const sonavi_event_t* pEvent) {
  SNV_LOG_ENTER("Sonavi::CoreEventParam::Create");
  CoreEventParam* param = new CoreEventParam();
  if (pEvent != nullptr) param->_CopyData(pEvent);
  return param;
}

void CoreEventParam::_CopyData(const sonavi_event_t* pEvent) {
  memset(&m_sEvent, 0, sizeof(m_sEvent));
  m_sEvent.type = pEvent->type;
  sonavi_event_t& e = m_sEvent;
  const sonavi_event_t& s = *pEvent;
  switch (s.type) {
    case SONAVI_EVENT_TYPE_CALL_WAITANSWER:
    case SONAVI_EVENT_TYPE_CALL_PREPARATION_FINISHED:
    case SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_RESOLVED:
    case SONAVI_EVENT_TYPE_RECV_PEER_UNHOLD:
      break;
    case SONAVI_EVENT_TYPE_CALL_VERIFIED:
      e.call_verified.peer_resp_prep = s.call_verified.peer_resp_prep;
      memcpy(e.call_verified.init_data, s.call_verified.init_data, sizeof(e.call_verified.init_data));
      break;
    case SONAVI_EVENT_TYPE_CALL_CONNECTED:
      // The data-session flag between the two flags is not carried.
      e.call_connected.media_type = s.call_connected.media_type;
      e.call_connected.video_hw_codec = s.call_connected.video_hw_codec;
      e.call_connected.peer_resp_prep = s.call_connected.peer_resp_prep;
      memcpy(e.call_connected.peer_init_data, s.call_connected.peer_init_data,
             sizeof(e.call_connected.peer_init_data));
      break;
    case SONAVI_EVENT_TYPE_CALL_VIDEO_ENABLED_BY_PEER:
      e.keep_video_paused = s.keep_video_paused;
      break;
    case SONAVI_EVENT_TYPE_CALL_VIDEO_DISABLED_BY_PEER:
      e.call_video_disabled_by_peer.reason = s.call_video_disabled_by_peer.reason;
      break;
    case SONAVI_EVENT_TYPE_CALL_NET_UNAVAILABLE:
      e.call_net_unavailable.peer_side = s.call_net_unavailable.peer_side;
      e.call_net_unavailable.release_after_sec = s.call_net_unavailable.release_after_sec;
      break;
    case SONAVI_EVENT_TYPE_CALL_NET_REAVAILABLE:
      e.call_net_reavailable.peer_side = s.call_net_reavailable.peer_side;
      break;
    case SONAVI_EVENT_TYPE_CONF_CONNECTED:
      e.conf_connected.video_hw_codec = s.conf_connected.video_hw_codec;
      break;
    case SONAVI_EVENT_TYPE_CONF_UPDATED: {
      const auto& src = s.conf_updated;
      auto& dst = e.conf_updated;
      dst.member_cnt = src.member_cnt;
      dst.connected_cnt =
          static_cast<int32_t>(RetainArray(src.connected, src.connected_cnt, &sonavi_peer_info_retain, &dst.connected));
      dst.disconnected_cnt = static_cast<int32_t>(
          RetainArray(src.disconnected, src.disconnected_cnt, &sonavi_peer_info_retain, &dst.disconnected));
      if (dst.connected_cnt > 0) {
        m_pConnectedSubGroupNames = new sonavi_subgrp_names_t[dst.connected_cnt]();
        for (int32_t i = 0; i < dst.connected_cnt; ++i) {
          sonavi_peer_info_copy_subgrp_names(dst.connected[i], &m_pConnectedSubGroupNames[i]);
        }
      }
      if (dst.disconnected_cnt > 0) {
        m_pDisconnectedSubGroupNames = new sonavi_subgrp_names_t[dst.disconnected_cnt]();
        for (int32_t i = 0; i < dst.disconnected_cnt; ++i) {
          sonavi_peer_info_copy_subgrp_names(dst.disconnected[i], &m_pDisconnectedSubGroupNames[i]);
        }
      }
      break;
    }
    case SONAVI_EVENT_TYPE_CONF_RECV_APP_CTRL_MSG:
      if (s.conf_recv_app_ctrl_msg.len > 0) {
        e.conf_recv_app_ctrl_msg.data =
            CopyBlock(s.conf_recv_app_ctrl_msg.data, static_cast<size_t>(s.conf_recv_app_ctrl_msg.len));
        if (e.conf_recv_app_ctrl_msg.data != nullptr) e.conf_recv_app_ctrl_msg.len = s.conf_recv_app_ctrl_msg.len;
      }
      break;
    case SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED: {
      const auto& src = s.subgrp_peer_updated;
      auto& dst = e.subgrp_peer_updated;
      if (src.subgrp != nullptr && sonavi_subgrp_info_retain(src.subgrp)) {
        dst.subgrp = src.subgrp;
        m_pPeersArray = sonavi_subgrp_info_get_peers(src.subgrp);
      }
      dst.subscribed_cnt = RetainArray(src.subscribed, src.subscribed_cnt, &sonavi_subgrp_peer_retain, &dst.subscribed);
      dst.unsubscribed_cnt =
          RetainArray(src.unsubscribed, src.unsubscribed_cnt, &sonavi_subgrp_peer_retain, &dst.unsubscribed);
      break;
    }
    case SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED: {
      const auto& src = s.subgrp_video_updated;
      auto& dst = e.subgrp_video_updated;
      if (src.subgrp != nullptr && sonavi_subgrp_info_retain(src.subgrp)) dst.subgrp = src.subgrp;
      dst.video_activated_cnt =
          RetainArray(src.video_activated, src.video_activated_cnt, &sonavi_subgrp_peer_retain, &dst.video_activated);
      dst.video_inactivated_cnt = RetainArray(src.video_inactivated, src.video_inactivated_cnt,
                                              &sonavi_subgrp_peer_retain, &dst.video_inactivated);
      break;
    }
    case SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_DETECTED:
      e.conf_bad_network_detected.disconnect_after_sec = s.conf_bad_network_detected.disconnect_after_sec;
      break;
    case SONAVI_EVENT_TYPE_DISCONNECTED:
      e.disconnected.by_remote = s.disconnected.by_remote;
      e.disconnected.reason = s.disconnected.reason;
      e.disconnected.release_text = CopyText(s.disconnected.release_text);
      break;
    case SONAVI_EVENT_TYPE_PEER_UPDATED:
      CopyIds(e.peer_updated.user_id, e.peer_updated.service_id, s.peer_updated.user_id, s.peer_updated.service_id);
      e.peer_updated.video_paused = s.peer_updated.video_paused;
      e.peer_updated.pause_reason = s.peer_updated.pause_reason;
      break;
    case SONAVI_EVENT_TYPE_RECV_SHORT_DATA:
      CopyIds(e.recv_short_data.user_id, e.recv_short_data.service_id, s.recv_short_data.user_id,
              s.recv_short_data.service_id);
      if (s.recv_short_data.len > 0) {
        e.recv_short_data.type = CopyText(s.recv_short_data.type);
        e.recv_short_data.data = CopyBlock(s.recv_short_data.data, s.recv_short_data.len);
        if (e.recv_short_data.data != nullptr) e.recv_short_data.len = s.recv_short_data.len;
      }
      break;
    case SONAVI_EVENT_TYPE_RECV_PEER_MIC_STATUS:
      CopyIds(e.recv_peer_mic_status.user_id, e.recv_peer_mic_status.service_id, s.recv_peer_mic_status.user_id,
              s.recv_peer_mic_status.service_id);
      e.recv_peer_mic_status.muted = s.recv_peer_mic_status.muted;
      break;
    case SONAVI_EVENT_TYPE_RECV_AUDIO_SEND_MUTE_REQ:
      CopyIds(e.recv_audio_send_mute_req.user_id, e.recv_audio_send_mute_req.service_id,
              s.recv_audio_send_mute_req.user_id, s.recv_audio_send_mute_req.service_id);
      e.recv_audio_send_mute_req.mute = s.recv_audio_send_mute_req.mute;
      break;
    case SONAVI_EVENT_TYPE_RECV_PEER_HOLD:
      e.recv_peer_hold.pause_rx = s.recv_peer_hold.pause_rx;
      e.recv_peer_hold.reason = CopyText(s.recv_peer_hold.reason);
      break;
    case SONAVI_EVENT_TYPE_PEER_STARTED_SCREEN_SHARING:
      CopyIds(e.peer_started_screen_sharing.user_id, e.peer_started_screen_sharing.service_id,
              s.peer_started_screen_sharing.user_id, s.peer_started_screen_sharing.service_id);
      break;
    case SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING:
      CopyIds(e.peer_stopped_screen_sharing.user_id, e.peer_stopped_screen_sharing.service_id,
              s.peer_stopped_screen_sharing.user_id, s.peer_stopped_screen_sharing.service_id);
      e.peer_stopped_screen_sharing.has_reason = s.peer_stopped_screen_sharing.has_reason;
      e.peer_stopped_screen_sharing.reason = s.peer_stopped_screen_sharing.reason;
      break;
    case SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_SET_ROOM_SHARED_CONTENTS:
      CopyIds(e.set_shared_contents.user_id, e.set_shared_contents.service_id, s.set_shared_contents.user_id,
              s.set_shared_contents.service_id);
      e.set_shared_contents.age_ms = s.set_shared_contents.age_ms;
      if (s.set_shared_contents.data != nullptr && s.set_shared_contents.len > 0) {
        e.set_shared_contents.data =
            CopyBlock(s.set_shared_contents.data, static_cast<size_t>(s.set_shared_contents.len));
        e.set_shared_contents.len = s.set_shared_contents.len;
      }
      break;
    case SONAVI_EVENT_TYPE_PEER_UNSET_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_UNSET_ROOM_SHARED_CONTENTS:
      CopyIds(e.unset_shared_contents.user_id, e.unset_shared_contents.service_id, s.unset_shared_contents.user_id,
              s.unset_shared_contents.service_id);
      break;
    case SONAVI_EVENT_TYPE_DATA_SESS_INCOMING:
      e.data_sess_incoming.stream_id = s.data_sess_incoming.stream_id;
      e.data_sess_incoming.type = s.data_sess_incoming.type;
      break;
    case SONAVI_EVENT_TYPE_CALL_PEER_MEDIA_UNSUPPORTED:
    case SONAVI_EVENT_TYPE_MEDIA_NO_SRC:
    default:
      SNV_LOG_ERROR("Sonavi::CoreEventParam::_CopyData",
                    "Undefined sonavi event. Can't create SonaviEventParam" << s.type);
      break;
  }
}

CoreEventParam::~CoreEventParam() {
  sonavi_event_t& e = m_sEvent;
  switch (e.type) {
    case SONAVI_EVENT_TYPE_CONF_UPDATED:
      ReleaseArray(e.conf_updated.connected, e.conf_updated.connected_cnt, &sonavi_peer_info_release);
      ReleaseArray(e.conf_updated.disconnected, e.conf_updated.disconnected_cnt, &sonavi_peer_info_release);
      delete[] m_pConnectedSubGroupNames;
      delete[] m_pDisconnectedSubGroupNames;
      m_pConnectedSubGroupNames = nullptr;
      m_pDisconnectedSubGroupNames = nullptr;
      break;
    case SONAVI_EVENT_TYPE_CONF_RECV_APP_CTRL_MSG:
      FreeBlock(e.conf_recv_app_ctrl_msg.data);
      break;
    case SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED:
      if (e.subgrp_peer_updated.subgrp != nullptr) sonavi_subgrp_info_release(e.subgrp_peer_updated.subgrp);
      if (m_pPeersArray != nullptr) sonavi_peers_array_release(m_pPeersArray);
      m_pPeersArray = nullptr;
      ReleaseArray(e.subgrp_peer_updated.subscribed, e.subgrp_peer_updated.subscribed_cnt,
                   &sonavi_subgrp_peer_release);
      ReleaseArray(e.subgrp_peer_updated.unsubscribed, e.subgrp_peer_updated.unsubscribed_cnt,
                   &sonavi_subgrp_peer_release);
      break;
    case SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED:
      if (e.subgrp_video_updated.subgrp != nullptr) sonavi_subgrp_info_release(e.subgrp_video_updated.subgrp);
      ReleaseArray(e.subgrp_video_updated.video_activated, e.subgrp_video_updated.video_activated_cnt,
                   &sonavi_subgrp_peer_release);
      ReleaseArray(e.subgrp_video_updated.video_inactivated, e.subgrp_video_updated.video_inactivated_cnt,
                   &sonavi_subgrp_peer_release);
      break;
    case SONAVI_EVENT_TYPE_DISCONNECTED:
      FreeText(e.disconnected.release_text);
      break;
    case SONAVI_EVENT_TYPE_RECV_PEER_HOLD:
      FreeText(e.recv_peer_hold.reason);
      break;
    case SONAVI_EVENT_TYPE_PEER_UPDATED:
      FreeText(e.peer_updated.user_id);
      FreeText(e.peer_updated.service_id);
      break;
    case SONAVI_EVENT_TYPE_RECV_PEER_MIC_STATUS:
      FreeText(e.recv_peer_mic_status.user_id);
      FreeText(e.recv_peer_mic_status.service_id);
      break;
    case SONAVI_EVENT_TYPE_RECV_AUDIO_SEND_MUTE_REQ:
      FreeText(e.recv_audio_send_mute_req.user_id);
      FreeText(e.recv_audio_send_mute_req.service_id);
      break;
    case SONAVI_EVENT_TYPE_PEER_STARTED_SCREEN_SHARING:
      FreeText(e.peer_started_screen_sharing.user_id);
      FreeText(e.peer_started_screen_sharing.service_id);
      break;
    case SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING:
      FreeText(e.peer_stopped_screen_sharing.user_id);
      FreeText(e.peer_stopped_screen_sharing.service_id);
      break;
    case SONAVI_EVENT_TYPE_PEER_UNSET_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_UNSET_ROOM_SHARED_CONTENTS:
      FreeText(e.unset_shared_contents.user_id);
      FreeText(e.unset_shared_contents.service_id);
      break;
    case SONAVI_EVENT_TYPE_RECV_SHORT_DATA:
      FreeText(e.recv_short_data.user_id);
      FreeText(e.recv_short_data.service_id);
      FreeText(e.recv_short_data.type);
      FreeBlock(e.recv_short_data.data);
      break;
    case SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_SET_ROOM_SHARED_CONTENTS:
      FreeText(e.set_shared_contents.user_id);
      FreeText(e.set_shared_contents.service_id);
      FreeBlock(e.set_shared_contents.data);
      break;
    default:
      break;
  }
}

// ---- PresentationRequestResultEventParam.

PresentationRequestResultEventParam* PresentationRequestResultEventParam::Create(
    SonaviConference* pConference, void* pUserData, IRequestVideoResultHandler* pHandler) {
  PresentationRequestResultEventParam* param = new PresentationRequestResultEventParam();
  param->m_pConference = pConference;
  param->m_pUserData = pUserData;
  param->m_pHandler = pHandler;
  return param;
}

void PresentationRequestResultEventParam::SetResult(const char* szPeerUserId, const char* szPeerServiceId,
                                                    const char* szSubGroupName, bool bSuccess, const char* szError) {
  _FreeTexts();
  m_sResult.szPeerUserId = CopyText(szPeerUserId);
  m_sResult.szPeerServiceId = CopyText(szPeerServiceId);
  m_sResult.szSubGroupName = CopyText(szSubGroupName);
  m_sResult.bSuccess = bSuccess;
  m_sResult.szError = CopyText(szError);
}

void PresentationRequestResultEventParam::_FreeTexts() {
  FreeText(m_sResult.szPeerUserId);
  FreeText(m_sResult.szPeerServiceId);
  FreeText(m_sResult.szSubGroupName);
  FreeText(m_sResult.szError);
}

PresentationRequestResultEventParam::~PresentationRequestResultEventParam() { _FreeTexts(); }

const char* SharedContentsEventName(int32_t type) {
  static const char* const kNames[] = {
      "PEER_SET_SHARED_CONTENTS",           "PEER_UNSET_SHARED_CONTENTS",
      "PEER_SET_EXCLUSIVELY_SHARED_CONTENTS", "PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS",
      "PEER_SET_ROOM_SHARED_CONTENTS",      "PEER_UNSET_ROOM_SHARED_CONTENTS"};
  const int32_t index = type - SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS;
  return index >= 0 && index < 6 ? kNames[index] : "";
}

}  // namespace Sonavi
