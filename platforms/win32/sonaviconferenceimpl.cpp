#include "sonaviconferenceimpl.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sonavicallimpl.h"
#include "sonavicontentshareconference.h"
#include "sonavicoreeventparam.h"
#include "sonavidatasessionconference.h"
#include "sonavidefine.h"
#include "sonavisubgroupconference.h"
#include "sonavisubgrouppeerinfoimpl.h"
#include "sonavivideorender.h"
#include "sonaviwavplayer.h"

#define CONF_ORIGIN(method) "Sonavi::SonaviConferenceImpl::" method

namespace Sonavi {

namespace {

const w32::UINT s_uMsgConf = w32::RegisterWindowMessageA(kMsgConf);
const w32::UINT s_uMsgPresentationRequestResult = w32::RegisterWindowMessageA(kMsgPresentationRequestResult);

// The end reason that leaves without the end tone.
constexpr int32_t kNormalEndReason = 1001;

SonaviConference* CreateConference(ConferenceJoinParam* pParam) {
  if (pParam == nullptr) return nullptr;
  return new SonaviConferenceImpl(pParam);
}
SStartResult StartJoin(SonaviConference* pConference) {
  return static_cast<SonaviConferenceImpl*>(pConference)->Join();
}

const ConferenceStarter s_starter{&CreateConference, &StartJoin};

void SetConferenceAudioRoute(void* pCore) {
  sonavi_conference_set_audio_route(static_cast<sonavi_conference_t*>(pCore), 2, false);
}

// The core turns the conference's video send off through its enable entry
// with a reason.
bool DisableConferenceVideo(void* pCore, void* pContext, sonavi_result_cb pfnResult) {
  return sonavi_conference_enable_video(static_cast<sonavi_conference_t*>(pCore), 1, pContext, pfnResult);
}

// The manager joins conferences through this unit once it is part of the
// program.
struct StarterInstaller {
  StarterInstaller() { SetConferenceStarter(&s_starter); }
} s_installer;

// Copies a text into a fixed field, cut to fit and always terminated; a
// null text leaves the field empty.
template <size_t N>
void CopyText(char (&field)[N], const char* szText) {
  if (szText == nullptr) {
    field[0] = '\0';
    return;
  }
  const size_t length = strnlen(szText, N - 1);
  memcpy(field, szText, length);
  field[length] = '\0';
}

// The peer key into a reused buffer: user id, ".", service id.
void FormPeerKey(std::string* pKey, const char* szUserId, const char* szServiceId) {
  pKey->assign(szUserId);
  pKey->push_back('.');
  pKey->append(szServiceId);
}

// Walks by position and reads the length again before each step: a
// receiver may deregister itself or another one from inside its call.
void DeliverVideo(std::vector<IConferenceVideoReceiver*>& list, SVideoFrame* pFrame, const char* szUserId,
                  const char* szServiceId) {
  for (size_t i = 0; i < list.size(); ++i) list[i]->OnVideo(pFrame, szUserId, szServiceId);
}

void RenderAll(std::vector<VideoRender*>& list, SVideoFrame* pFrame) {
  for (size_t i = 0; i < list.size(); ++i) list[i]->RenderVideoFrame(pFrame);
}

// A peer's ids are checked before the key is made from them.
bool AddRender(std::unordered_map<std::string, std::vector<VideoRender*>>& table, const char* szUserId,
               const char* szServiceId, VideoRender* pRender, const char* origin) {
  if (szUserId == nullptr || szServiceId == nullptr || pRender == nullptr) {
    SNV_LOG_ERROR(origin, "Invalid argument");
    return false;
  }
  table[MakePeerKey(szUserId, szServiceId)].push_back(pRender);
  SAFE_ADDREF(pRender, "pRender");
  SNV_LOG_INFO(origin, "Rneder added peer_id: " << szUserId << " service_id: " << szServiceId << " render ptr "
                                                << static_cast<const void*>(pRender));
  return true;
}

bool RemoveRender(std::unordered_map<std::string, std::vector<VideoRender*>>& table, const char* szUserId,
                  const char* szServiceId, VideoRender* pRender, const char* origin) {
  if (szUserId == nullptr || szServiceId == nullptr) {
    SNV_LOG_ERROR(origin, "Invalid argument");
    return false;
  }
  const std::string key = MakePeerKey(szUserId, szServiceId);
  auto entry = table.find(key);
  if (entry == table.end()) {
    SNV_LOG_ERROR(origin, "Peer not found" << key);
    return false;
  }
  std::vector<VideoRender*>& list = entry->second;
  auto it = std::find(list.begin(), list.end(), pRender);
  if (it == list.end()) {
    SNV_LOG_ERROR(origin, "render not found" << static_cast<const void*>(pRender));
    return false;
  }
  list.erase(it);
  const void* pRemoved = pRender;
  SAFE_RELEASE(pRender, "pRender");
  SNV_LOG_INFO(origin, "Rneder removed peer_id: " << szUserId << " service_id: " << szServiceId << " render ptr "
                                                  << pRemoved);
  return true;
}

void ReleaseRenders(std::unordered_map<std::string, std::vector<VideoRender*>>& table, const char* name) {
  for (auto& entry : table) {
    for (VideoRender*& pRender : entry.second) SAFE_RELEASE(pRender, name);
  }
  table.clear();
}

}  // namespace

const ConferenceStarter* SonaviConferenceStarter() { return &s_starter; }

// ---- Construction and destruction.

SonaviConferenceImpl::SonaviConferenceImpl(ConferenceJoinParam* pJoinParam)
    : m_media(SessionMediaProfile{CONF_ORIGIN(""), true, "m_psonavi_conference is null",
                                  [](void* pOwner) -> void* {
                                    return static_cast<SonaviConferenceImpl*>(pOwner)->m_psonavi_conference.load();
                                  },
                                  &SetConferenceAudioRoute},
              SessionMediaMembers{static_cast<SonaviConferenceImpl*>(this), this, this, this, this, m_csConference,
                                  m_csConference, m_csVideoCapture, m_pAudioInputDevice, m_pAudioOutputDevice,
                                  m_pVideoCapturer, m_pScreenShareCapturer}) {
  SNV_LOG_ENTER(CONF_ORIGIN("SonaviConferenceImpl"));
  m_pJoinParam = pJoinParam;
  SAFE_ADDREF(m_pJoinParam, "m_pJoinParam");
  m_pVideoCapturer = pJoinParam->MyVideoCapturer();
  m_pAudioInputDevice = pJoinParam->AudioInputDevice();
  m_pAudioOutputDevice = pJoinParam->AudioOutputDevice();
  m_bVideoCall = pJoinParam->IsVideoCall();
  m_pConferenceEvent = pJoinParam->ConferenceEvent();
  SAFE_ADDREF(m_pAudioInputDevice, "m_pAudioInputDevice");
  SAFE_ADDREF(m_pAudioOutputDevice, "m_pAudioOutputDevice");
  SAFE_ADDREF(m_pVideoCapturer, "m_pVideoCapturer");
  m_pEndTonePlayer = WavPlayer::Create(kEndTonePath);
  SNV_LOG_INFO(CONF_ORIGIN("SonaviConferenceImpl"), "ConferenceJoinParam: " << LogText(pJoinParam->ToString()));
}

SonaviConferenceImpl::~SonaviConferenceImpl() {
  SNV_LOG_ENTER(CONF_ORIGIN("~SonaviConferenceImpl"));
  _ReleaseCore();
  _ReleaseConferenceResources();
  osm::RecursiveMutexLock lock(m_csPeerTable);
  m_vecAudioParticipants.clear();
  for (auto& entry : m_mapPeers) {
    if (entry.second->pCorePeerInfo != nullptr) {
      sonavi_peer_info_release(static_cast<sonavi_peer_info_t*>(entry.second->pCorePeerInfo));
    }
    delete entry.second;
  }
  m_mapPeers.clear();
}

uint32_t SonaviConferenceImpl::AddRef() { return AddApplicationRef(); }

uint32_t SonaviConferenceImpl::Release() { return ReleaseApplicationRef(); }

void SonaviConferenceImpl::LetGo() {
  {
    // Under the lock HandleConfEvent reads the sink with.
    osm::RecursiveMutexLock lock(m_csConference);
    m_pConferenceEvent = nullptr;
    ReleaseRenders(m_mapPeerRenders, "conference peer render instances");
    ReleaseRenders(m_mapPeerScreenShareRenders, "conference screen share render instances");
    m_vecPeersVideoReceivers.clear();
    m_pPeerScreenShareReceiver = nullptr;
  }
  {
    osm::RecursiveMutexLock lock(m_csVideoCapture);
    m_vecMyVideoReceivers.clear();
    m_pMyScreenShareReceiver = nullptr;
  }
  {
    osm::RecursiveMutexLock lock(m_csAudioReceivers);
    m_vecMyAudioReceivers.clear();
    m_vecPeersAudioReceivers.clear();
  }
  // The application has seen the conference's end: the core reports
  // nothing more. A join or a conference the core still runs is left as the
  // application would leave it, and the core's DISCONNECTED then lets go of
  // the object.
  sonavi_conference_t* pCore = m_psonavi_conference.load(std::memory_order_acquire);
  if (m_eConferenceState.load() == kStateDisconnected) {
    DropCoreHold();
  } else if (pCore != nullptr && CoreHeld() && MarkEndRequested()) {
    SNV_LOG_INFO(CONF_ORIGIN("Release"), "the conference is still running: leaving it");
    if (sonavi_conference_leave(pCore, kNormalEndReason) == 0) DropCoreHold();
  }
}

// ---- Join and leave.

SStartResult SonaviConferenceImpl::Join() {
  SNV_LOG_ENTER(CONF_ORIGIN("Join"));
  SStartResult result{false, 0};
  sonavi_conference_t* pCore = nullptr;
  if ((result.eFailReason = m_media.Start("Join", m_bVideoCall)) != 0) {
    // The start logged which step failed.
  } else if ((pCore = sonavi_conference_create()) == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("Join"), "sonavi_conference_create failed");
    result.eFailReason = 1000;
  } else {
    ConferenceJoinParam* p = m_pJoinParam;
    sonavi_conference_param_t param;
    sonavi_conference_param_init(&param);
    param.my_id = p->UserId();
    param.my_service_id = p->UserServiceId();
    param.my_country_code = p->UserCountryCode();
    param.room_id = p->RoomId();
    param.room_service_id = p->RoomServiceId();
    param.user_conf_data = p->Stid();
    param.type = p->ConferenceRoomType();
    param.start_with_video = m_bVideoCall ? 1 : 0;
    param.disable_auto_disconn_on_bad_net = p->DisableAutoDisconnectOnBadNetwork() ? 1 : 0;
    const SVideoCapability& send = p->SendVideoCapability();
    param.vid_param.tx_capa = {static_cast<uint32_t>(send.eMaxResolution), static_cast<uint32_t>(send.eMaxFps),
                               send.bPreferHWCodec ? 1u : 0u};
    for (int32_t i = 0; i < 4; ++i) {
      int32_t kbps = 0;
      p->PreferredVideoResolutionBitrate(static_cast<EVideoResolution>(i), &kbps);
      param.vid_param.res_values[i] = kbps;
    }
    param.vid_param.res_values[4] = 0;
    const int32_t rxHw = p->UseRxHWVidCodec() ? 1 : 0;
    param.vid_param.rx_prefer_video_hw_codec = rxHw;
    param.vid_param.rx_handler = &SonaviConferenceImpl::ConferenceVideoFrameCallback;
    param.vid_param.user_ptr = this;
    param.scrn_shr_param.tx_capa = {4u, 1u, static_cast<uint32_t>(rxHw)};
    param.scrn_shr_param.rx_handler = &SonaviConferenceImpl::ConferenceScreenShareFrameCallback;
    param.scrn_shr_param.user_ptr = this;
    m_media.SetCommParam(&param.comm_param, p->CommParam(), p->DisableMLNS());
    param.fs_list = nullptr;
    param.arg = this;
    param.handler = &SonaviConferenceImpl::ConferenceEventCallback;
    // The core reports to this object from the join on until its
    // DISCONNECTED; its first event may come before the join returns.
    TakeCoreHold();
    const int32_t code = p->ConnectToken() == CONNECT_TOKEN_ACCESS_TOKEN
                             ? sonavi_conference_join(pCore, p->AccessToken(), &param)
                             : sonavi_conference_join_with_api_key(pCore, p->APIKey(), &param);
    if (code != 0) {
      SNV_LOG_ERROR(CONF_ORIGIN("Join"), "sonavi_conference_join returned: " << code);
      DropCoreHold();
      sonavi_conference_release(pCore);
      result.eFailReason = static_cast<uint32_t>(code);
    } else {
      m_psonavi_conference = pCore;
      m_pContentShareConference = ContentShareConference::Create(pCore);
      m_pDataSessionConference = DataSessionConference::Create(pCore);
      m_pSubGroupConference = SubGroupConference::Create(pCore);
      result.bSuccess = true;
    }
  }
  if (!result.bSuccess) {
    _ReleaseConferenceResources();
    SNV_LOG_INFO(CONF_ORIGIN("Join"), "Join() fail");
  }
  return result;
}

bool SonaviConferenceImpl::Leave(EDisconnectReason eReason) {
  SNV_LOG_ENTER(CONF_ORIGIN("Leave"));
  SNV_LOG_INFO(CONF_ORIGIN("Leave"), "eCallEndReason: " << static_cast<int32_t>(eReason));
  sonavi_conference_t* pCore = m_psonavi_conference;
  if (pCore == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("Leave"), "m_psonavi_conference was nullptr");
    return false;
  }
  m_bPlayEndTone = static_cast<int32_t>(eReason) != kNormalEndReason;
  if (sonavi_conference_leave(pCore, static_cast<int32_t>(eReason)) != 0) SetEndRequested();
  return true;
}

// ---- Resources.

void SonaviConferenceImpl::_ReleaseCore() {
  SNV_LOG_ENTER(CONF_ORIGIN("_ReleaseCore"));
  sonavi_conference_t* pCore = m_psonavi_conference.exchange(nullptr);
  if (pCore != nullptr) sonavi_conference_release(pCore);
}

void SonaviConferenceImpl::_ReleaseConferenceResources() {
  osm::RecursiveMutexLock lock(m_csConference);
  SNV_LOG_ENTER(CONF_ORIGIN("_ReleaseConferenceResources"));
  // The end tone's signal is freed when it has played through once.
  WaitEndTone(m_pEndTonePlayer, m_bPlayEndTone, kConferenceEndToneWaitMs);
  m_media.ReleaseAudioDevices();
  m_media.ReleaseVideoCapturer();
  m_media.ReleaseScreenShareCapturer();
  ReleaseRenders(m_mapPeerRenders, "conference peer render instances");
  ReleaseRenders(m_mapPeerScreenShareRenders, "conference screen share render instances");
  SAFE_RELEASE(m_pEndTonePlayer, "m_pEndTonePlayer");
  SAFE_RELEASE(m_pContentShareConference, "m_pContentShareConference");
  SAFE_RELEASE(m_pDataSessionConference, "m_pDataSessionConference");
  SAFE_RELEASE(m_pSubGroupConference, "m_pSubGroupConference");
  SAFE_RELEASE(m_pJoinParam, "m_pJoinParam");
}

// ---- Core callbacks.

void SonaviConferenceImpl::ConferenceEventCallback(void* pArg, sonavi_event_t* pEvent) {
  auto* pConference = static_cast<SonaviConferenceImpl*>(pArg);
  if (pConference != nullptr) pConference->RelayCoreEvent(s_uMsgConf, pEvent);
}

void SonaviConferenceImpl::ConferenceVideoFrameCallback(void* pArg, sonavi_video_param_t* pParam) {
  auto* pConference = static_cast<SonaviConferenceImpl*>(pArg);
  if (pConference != nullptr && pConference->HeldByApplication()) pConference->HandleVideoFrame(pParam);
}

void SonaviConferenceImpl::ConferenceScreenShareFrameCallback(void* pArg, sonavi_video_param_t* pParam) {
  auto* pConference = static_cast<SonaviConferenceImpl*>(pArg);
  if (pConference != nullptr && pConference->HeldByApplication()) pConference->HandleScreenShareFrame(pParam);
}

bool SonaviConferenceImpl::ConferenceIagcLevelHandler(void* pUser, sonavi_audio_hw_type_e eType, float fLevel) {
  auto* pConference = static_cast<SonaviConferenceImpl*>(pUser);
  if (pConference == nullptr || !pConference->HeldByApplication()) return false;
  return pConference->ProcessIagcRecommandEvent(eType, fLevel);
}

// ---- Event dispatch.

void SonaviConferenceImpl::HandleConfEvent(CoreEventParam* pCoreEventParam) {
  osm::RecursiveMutexLock lock(m_csConference);
  if (pCoreEventParam == nullptr) {
    SNV_LOG_WARN(CONF_ORIGIN("HandleConfEvent"), "Event param was nullptr");
    return;
  }
  const sonavi_event_t& e = pCoreEventParam->m_sEvent;
  IConferenceEvent* pSink = m_pConferenceEvent;
#define CONF_EVENT_INFO(name) SNV_LOG_INFO(CONF_ORIGIN("HandleConfEvent"), "SONAVI_EVENT_TYPE_" name)
  switch (e.type) {
    case SONAVI_EVENT_TYPE_CONF_CONNECTED: {
      CONF_EVENT_INFO("CONF_CONNECTED");
      ConfigureInteractiveAudioGainControl();
      m_eConferenceState = kStateConnected;
      SConferenceConnectedParam param{};
      param.bVideoHWCodec = e.conf_connected.video_hw_codec != 0;
      if (pSink != nullptr) pSink->OnConnected(this, &param);
      break;
    }
    case SONAVI_EVENT_TYPE_CONF_UPDATED: {
      CONF_EVENT_INFO("CONF_UPDATED");
      SConferenceUpdateParam update{};
      _ProcessConnectedParam(&update, pCoreEventParam);
      _ProcessDisconnectedParam(&update, pCoreEventParam);
      SNV_LOG_INFO(CONF_ORIGIN("HandleConfEvent"), "[conf updated]  connected : "
                                                       << update.nConnectedCount << " disconnected : "
                                                       << update.nDisconnectedCount
                                                       << " updated : " << update.nUpdatedCount);
      if (m_pSubGroupConference != nullptr) m_pSubGroupConference->ProcessSubGroupEvent(pCoreEventParam);
      if (pSink != nullptr) pSink->OnPeerListUpdated(this, &update);
      _FreeConferenceUpdateParam(&update);
      break;
    }
    case SONAVI_EVENT_TYPE_CONF_RECV_APP_CTRL_MSG:
      CONF_EVENT_INFO("CONF_RECV_APP_CTRL_MSG");
      if (pSink != nullptr) {
        pSink->OnAppControlMessageReceived(this, static_cast<const char*>(e.conf_recv_app_ctrl_msg.data),
                                           e.conf_recv_app_ctrl_msg.len);
      }
      break;
    case SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED:
    case SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED:
      SNV_LOG_INFO(CONF_ORIGIN("HandleConfEvent"),
                   "SONAVI_EVENT_TYPE_" << (e.type == SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED
                                                ? "CONF_SUBGRP_PEER_UPDATED"
                                                : "CONF_SUBGRP_VIDEO_UPDATED"));
      if (m_pSubGroupConference != nullptr) m_pSubGroupConference->ProcessSubGroupEvent(pCoreEventParam);
      break;
    case SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_DETECTED:
      CONF_EVENT_INFO("CONF_BAD_NETWORK_DETECTED");
      if (pSink != nullptr) pSink->OnBadNetworkDetected(this, e.conf_bad_network_detected.disconnect_after_sec);
      break;
    case SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_RESOLVED:
      CONF_EVENT_INFO("CONF_BAD_NETWORK_RESOLVED");
      if (pSink != nullptr) pSink->OnBadNetworkResolved(this);
      break;
    case SONAVI_EVENT_TYPE_DISCONNECTED: {
      CONF_EVENT_INFO("DISCONNECTED");
      m_eConferenceState = kStateDisconnected;
      SConferenceDisconnectedParam param{};
      FillDisconnectedParam(e, &param);
      if (pSink != nullptr) pSink->OnDisconnected(this, &param);
      if (param.bByRemote) m_bPlayEndTone = true;
      break;
    }
    case SONAVI_EVENT_TYPE_PEER_UPDATED: {
      CONF_EVENT_INFO("PEER_UPDATED");
      SConferencePeerVideoUpdateParam param{};
      FillPeerVideoUpdateParam(e, &param);
      if (param.bVideoPaused) {
        // The first frame after the peer resumes is announced again.
        auto it = m_mapPeerRenders.end();
        if (param.szPeerUserId != nullptr && param.szPeerServiceId != nullptr) {
          it = m_mapPeerRenders.find(MakePeerKey(param.szPeerUserId, param.szPeerServiceId));
        }
        if (it == m_mapPeerRenders.end()) {
          SNV_LOG_WARN(CONF_ORIGIN("HandleConfEvent"), "Render not found");
        } else {
          for (size_t i = 0; i < it->second.size(); ++i) it->second[i]->ResetFirstFrameEvent();
        }
      }
      if (pSink != nullptr) pSink->OnPeerVideoUpdated(this, &param);
      break;
    }
    case SONAVI_EVENT_TYPE_RECV_SHORT_DATA: {
      CONF_EVENT_INFO("RECV_SHORT_DATA");
      SConferenceShortDataParam param{};
      FillShortDataParam(e, &param);
      if (pSink != nullptr) pSink->OnShortDataReceived(this, &param);
      break;
    }
    case SONAVI_EVENT_TYPE_RECV_PEER_MIC_STATUS:
      CONF_EVENT_INFO("RECV_PEER_MIC_STATUS");
      if (pSink != nullptr) {
        SNV_LOG_INFO(CONF_ORIGIN("HandleConfEvent"), "[mic status] id: "
                                                         << LogText(e.recv_peer_mic_status.user_id)
                                                         << " service id: "
                                                         << LogText(e.recv_peer_mic_status.service_id));
        SPeerId peer{e.recv_peer_mic_status.user_id, e.recv_peer_mic_status.service_id};
        pSink->OnPeerMicStatusChanged(this, &peer, e.recv_peer_mic_status.muted != 0);
      }
      break;
    case SONAVI_EVENT_TYPE_RECV_AUDIO_SEND_MUTE_REQ:
      CONF_EVENT_INFO("RECV_AUDIO_SEND_MUTE_REQ");
      if (pSink != nullptr) {
        SPeerId peer{e.recv_audio_send_mute_req.user_id, e.recv_audio_send_mute_req.service_id};
        pSink->OnAudioSendMuteRequested(this, &peer, e.recv_audio_send_mute_req.mute != 0);
      }
      break;
    case SONAVI_EVENT_TYPE_RECV_PEER_HOLD:
      CONF_EVENT_INFO("RECV_PEER_HOLD");
      if (pSink != nullptr) pSink->OnPeerHold(this, e.recv_peer_hold.reason);
      break;
    case SONAVI_EVENT_TYPE_RECV_PEER_UNHOLD:
      CONF_EVENT_INFO("RECV_PEER_UNHOLD");
      if (pSink != nullptr) pSink->OnPeerUnhold(this);
      break;
    case SONAVI_EVENT_TYPE_PEER_STARTED_SCREEN_SHARING:
      CONF_EVENT_INFO("PEER_STARTED_SCREEN_SHARING");
      if (pSink != nullptr) {
        pSink->OnPeerScreenShareStarted(this, e.peer_started_screen_sharing.user_id,
                                        e.peer_started_screen_sharing.service_id);
      }
      break;
    case SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING:
      CONF_EVENT_INFO("PEER_STOPPED_SCREEN_SHARING");
      if (pSink != nullptr) {
        pSink->OnPeerScreenShareStopped(this, e.peer_stopped_screen_sharing.user_id,
                                        e.peer_stopped_screen_sharing.service_id,
                                        e.peer_stopped_screen_sharing.has_reason != 0,
                                        e.peer_stopped_screen_sharing.reason);
      }
      break;
    case SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_UNSET_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_SET_ROOM_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_UNSET_ROOM_SHARED_CONTENTS: {
      SNV_LOG_INFO(CONF_ORIGIN("HandleConfEvent"), "SONAVI_EVENT_TYPE_" << SharedContentsEventName(e.type));
      SContentShareEventParam param;
      if (m_pContentShareConference != nullptr && MakeContentShareEventParam(&e, &param)) {
        m_pContentShareConference->ProcessContentShareEvent(&param);
      }
      break;
    }
    case SONAVI_EVENT_TYPE_DATA_SESS_INCOMING: {
      CONF_EVENT_INFO("DATA_SESS_INCOMING");
      SDataSessionEventParam param;
      if (m_pDataSessionConference != nullptr && MakeDataSessionEventParam(&e, &param)) {
        m_pDataSessionConference->ProcessDataSessionEvent(&param);
      }
      break;
    }
    default:
      SNV_LOG_ERROR(CONF_ORIGIN("HandleConfEvent"), "Undefined event " << e.type);
      break;
  }
#undef CONF_EVENT_INFO
}

// ---- The peer table.

bool SonaviConferenceImpl::_GetPeerInfoFromCoreInfo(sonavi_peer_info_t* pCoreInfo, const sonavi_subgrp_names_t* pNames,
                                                    ConferencePeerInfo* pInfo) {
  if (pCoreInfo == nullptr || pInfo == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("_GetPeerInfoFromCoreInfo"), "Argument was nullptr");
    return false;
  }
  memset(pInfo, 0, sizeof(*pInfo));
  CopyText(pInfo->szUserId, sonavi_peer_info_get_user_id(pCoreInfo));
  CopyText(pInfo->szServiceId, sonavi_peer_info_get_service_id(pCoreInfo));
  pInfo->eMediaType = sonavi_peer_info_get_media_type(pCoreInfo) & 3;
  pInfo->bDataSupported = sonavi_peer_info_get_data_sess_support(pCoreInfo) != 0;
  uint8_t paused = 0;
  int32_t reason = 0;
  sonavi_peer_info_get_video_pause_status(pCoreInfo, &paused, &reason);
  pInfo->bVideoPaused = paused != 0;
  pInfo->eVideoPauseReason = reason;
  pInfo->bMicMuted = sonavi_peer_info_get_mic_muted(pCoreInfo) != 0;
  pInfo->bScreenSharing = sonavi_peer_info_has_presentation_stream(pCoreInfo);
  uint8_t onHold = 0;
  const char* szHoldReason = nullptr;
  sonavi_peer_info_get_hold_status(pCoreInfo, &onHold, &szHoldReason);
  pInfo->bOnHold = onHold != 0;
  if (szHoldReason != nullptr) CopyText(pInfo->szHoldReason, szHoldReason);
  if (pNames != nullptr) {
    const int32_t count = std::clamp<int32_t>(pNames->count, 0, 100);
    memcpy(pInfo->szSubGroupNames, pNames->names, sizeof(pInfo->szSubGroupNames));
    for (auto& name : pInfo->szSubGroupNames) name[sizeof(name) - 1] = '\0';
    pInfo->nSubGroupNameCount = static_cast<uint64_t>(count);
  }
  pInfo->pCorePeerInfo = pCoreInfo;
  return true;
}

bool SonaviConferenceImpl::_CopyPeerInfo(ConferencePeerInfo* pDst, const ConferencePeerInfo* pSrc) {
  if (pDst == nullptr || pSrc == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("_CopyPeerInfo"), "Argument was nullptr");
    return false;
  }
  memcpy(pDst, pSrc, sizeof(*pDst));
  return true;
}

void SonaviConferenceImpl::_ProcessConnectedParam(SConferenceUpdateParam* pUpdate, CoreEventParam* pEvent) {
  osm::RecursiveMutexLock lock(m_csPeerTable);
  const sonavi_event_t::conf_updated_t& updated = pEvent->m_sEvent.conf_updated;
  std::vector<const ConferencePeerInfo*> connected;
  std::vector<const ConferencePeerInfo*> refreshed;
  ConferencePeerInfo fresh;
  for (int32_t i = 0; i < updated.connected_cnt && updated.connected != nullptr; ++i) {
    sonavi_peer_info_t* pCoreInfo = updated.connected[i];
    const sonavi_subgrp_names_t* pNames =
        pEvent->m_pConnectedSubGroupNames != nullptr ? &pEvent->m_pConnectedSubGroupNames[i] : nullptr;
    if (!_GetPeerInfoFromCoreInfo(pCoreInfo, pNames, &fresh)) continue;
    const std::string key = MakePeerKey(fresh.szUserId, fresh.szServiceId);
    auto it = m_mapPeers.find(key);
    if (it == m_mapPeers.end()) {
      ConferencePeerInfo* pStored = new ConferencePeerInfo;
      _CopyPeerInfo(pStored, &fresh);
      if (!sonavi_peer_info_retain(pCoreInfo)) pStored->pCorePeerInfo = nullptr;
      m_mapPeers.emplace(key, pStored);
      connected.push_back(pStored);
    } else {
      // The table holds one core reference per record: the new object's
      // is taken before the old one's goes (it may be the same object).
      ConferencePeerInfo* pStored = it->second;
      sonavi_peer_info_t* pOld = static_cast<sonavi_peer_info_t*>(pStored->pCorePeerInfo);
      if (pOld != pCoreInfo) {
        if (!sonavi_peer_info_retain(pCoreInfo)) fresh.pCorePeerInfo = nullptr;
        if (pOld != nullptr) sonavi_peer_info_release(pOld);
      }
      _CopyPeerInfo(pStored, &fresh);
      refreshed.push_back(pStored);
    }
  }
  pUpdate->nConnectedCount = connected.size();
  pUpdate->nUpdatedCount = refreshed.size();
  if (!connected.empty()) {
    pUpdate->pConnected = new ConferencePeerInfo[connected.size()];
    for (size_t i = 0; i < connected.size(); ++i) _CopyPeerInfo(&pUpdate->pConnected[i], connected[i]);
  }
  if (!refreshed.empty()) {
    pUpdate->pUpdated = new ConferencePeerInfo[refreshed.size()];
    for (size_t i = 0; i < refreshed.size(); ++i) _CopyPeerInfo(&pUpdate->pUpdated[i], refreshed[i]);
  }
}

void SonaviConferenceImpl::_ProcessDisconnectedParam(SConferenceUpdateParam* pUpdate, CoreEventParam* pEvent) {
  osm::RecursiveMutexLock lock(m_csPeerTable);
  const sonavi_event_t::conf_updated_t& updated = pEvent->m_sEvent.conf_updated;
  std::vector<ConferencePeerInfo*> gone;
  ConferencePeerInfo fresh;
  for (int32_t i = 0; i < updated.disconnected_cnt && updated.disconnected != nullptr; ++i) {
    if (!_GetPeerInfoFromCoreInfo(updated.disconnected[i], nullptr, &fresh)) continue;
    auto it = m_mapPeers.find(MakePeerKey(fresh.szUserId, fresh.szServiceId));
    if (it == m_mapPeers.end()) {
      SNV_LOG_ERROR(CONF_ORIGIN("_ProcessDisconnectedParam"), "Unknown disconnected user");
      continue;
    }
    ConferencePeerInfo* pStored = it->second;
    // The played-audio list points into the table: the record leaves it
    // before it is freed.
    auto participant = std::find(m_vecAudioParticipants.begin(), m_vecAudioParticipants.end(), pStored);
    if (participant != m_vecAudioParticipants.end()) m_vecAudioParticipants.erase(participant);
    gone.push_back(pStored);
    m_mapPeers.erase(it);
  }
  pUpdate->nDisconnectedCount = gone.size();
  if (!gone.empty()) pUpdate->pDisconnected = new ConferencePeerInfo[gone.size()];
  for (size_t i = 0; i < gone.size(); ++i) {
    _CopyPeerInfo(&pUpdate->pDisconnected[i], gone[i]);
    if (gone[i]->pCorePeerInfo != nullptr) {
      sonavi_peer_info_release(static_cast<sonavi_peer_info_t*>(gone[i]->pCorePeerInfo));
    }
    delete gone[i];
  }
}

void SonaviConferenceImpl::_FreeConferenceUpdateParam(SConferenceUpdateParam* pUpdate) {
  if (pUpdate->nConnectedCount != 0) delete[] pUpdate->pConnected;
  if (pUpdate->nDisconnectedCount != 0) delete[] pUpdate->pDisconnected;
  if (pUpdate->nUpdatedCount != 0) delete[] pUpdate->pUpdated;
  *pUpdate = SConferenceUpdateParam{};
}

bool SonaviConferenceImpl::_GetCoreInfo(std::string strPeerKey, sonavi_peer_info_t** ppCoreInfo) {
  osm::RecursiveMutexLock lock(m_csPeerTable);
  SNV_LOG_ENTER(CONF_ORIGIN("_GetCoreInfo"));
  if (m_psonavi_conference.load() == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("_GetCoreInfo"), "Core instance is null");
    return false;
  }
  auto it = m_mapPeers.find(strPeerKey);
  if (it == m_mapPeers.end()) {
    SNV_LOG_INFO(CONF_ORIGIN("_GetCoreInfo"), "Sonavi id does not exist: " << strPeerKey);
    return false;
  }
  if (ppCoreInfo != nullptr) *ppCoreInfo = static_cast<sonavi_peer_info_t*>(it->second->pCorePeerInfo);
  return true;
}

bool SonaviConferenceImpl::CopyPeerList(ConferencePeerInfo* pPeers, size_t nCapacity, size_t* pnCount) {
  osm::RecursiveMutexLock lock(m_csPeerTable);
  size_t written = 0;
  if (pnCount != nullptr) *pnCount = 0;
  for (size_t i = 0; i < m_vecAudioParticipants.size() && written < nCapacity && pPeers != nullptr; ++i) {
    _CopyPeerInfo(&pPeers[written], m_vecAudioParticipants[i]);
    ++written;
  }
  if (pnCount != nullptr) *pnCount = written;
  return true;
}

bool SonaviConferenceImpl::GetPeerList(ConferencePeerInfo* pPeers, size_t nCapacity, size_t* pnCount) {
  SNV_LOG_ENTER(CONF_ORIGIN("GetPeerList"));
  osm::RecursiveMutexLock lock(m_csPeerTable);
  size_t written = 0;
  for (auto it = m_mapPeers.begin(); it != m_mapPeers.end() && written < nCapacity && pPeers != nullptr; ++it) {
    _CopyPeerInfo(&pPeers[written], it->second);
    ++written;
  }
  if (pnCount != nullptr) *pnCount = written;
  return true;
}

// ---- Sub-objects and monitoring.

namespace {

// Hands out a sub-object of the conference with a reference for the
// caller; the lines name the member (`szMember`) and the out parameter
// (`szOut`).
template <class Interface, class Object>
bool HandOut(const char* szOrigin, Object* pObject, const char* szMember, Interface** ppOut, const char* szOut) {
  SNV_LOG_ENTER(szOrigin);
  SNV_LOG_INFO(szOrigin, szMember << " ptr: " << static_cast<const void*>(pObject));
  if (pObject == nullptr || ppOut == nullptr) {
    SNV_LOG_ERROR(szOrigin, szMember << " is null");
    return false;
  }
  *ppOut = pObject;
  SAFE_ADDREF(*ppOut, ("*" + std::string(szOut)).c_str());
  return true;
}

}  // namespace

bool SonaviConferenceImpl::GetContentShareInterface(ContentShareInterface** ppContentShareInterface) {
  return HandOut(CONF_ORIGIN("GetContentShareInterface"), m_pContentShareConference, "m_pContentShareConference",
                 ppContentShareInterface, "ppContentShareInterface");
}

bool SonaviConferenceImpl::GetDataSessionInterface(DataSessionInterface** ppDataSessionInterface) {
  return HandOut(CONF_ORIGIN("GetDataSessionInterface"), m_pDataSessionConference, "m_pDataSessionConference",
                 ppDataSessionInterface, "ppDataSessionInterface");
}

bool SonaviConferenceImpl::GetSubGroupInterface(SubGroupInterface** ppSubGroupInterface) {
  return HandOut(CONF_ORIGIN("GetSubGroupInterface"), m_pSubGroupConference, "m_pSubGroupConference",
                 ppSubGroupInterface, "ppSubGroupInterface");
}

int32_t SonaviConferenceImpl::DebugMonitoringInfo(char* szBuffer, size_t nBufferSize) {
  return FormatMonitoringInfo(CONF_ORIGIN("DebugMonitoringInfo"), m_psonavi_conference.load(), szBuffer,
                              nBufferSize);
}

// ---- Media paths.

bool SonaviConferenceImpl::DidCapture(SAudioFrame* pFrame) {
  if (m_eConferenceState.load(std::memory_order_acquire) != kStateConnected) return true;
  sonavi_conference_t* pCore = m_psonavi_conference.load(std::memory_order_acquire);
  if (pCore == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("DidCapture"), "m_psonavi_conference was nullptr");
    return false;
  }
  if (pFrame == nullptr) return false;
  PutCapturedAudio(pCore, pFrame, m_nMyAudioLevel);
  osm::RecursiveMutexLock lock(m_csAudioReceivers);
  DeliverAudio(m_vecMyAudioReceivers, pFrame);
  return true;
}

bool SonaviConferenceImpl::WillPlay(SAudioFrame* pFrame) {
  if (pFrame == nullptr) return false;
  switch (m_eConferenceState.load(std::memory_order_acquire)) {
    case kStateConnected: {
      sonavi_conference_t* pCore = m_psonavi_conference.load(std::memory_order_acquire);
      if (pCore == nullptr) {
        SNV_LOG_ERROR(CONF_ORIGIN("WillPlay"), "m_psonavi_conference was nullptr");
        return false;
      }
      // About 16 kB on the render thread's stack: nothing is allocated per
      // block.
      sonavi_rx_audio_level_info_t levels;
      PullPlayoutAudio(pCore, pFrame, &levels, m_nPeerAudioLevel);
      {
        osm::RecursiveMutexLock lock(m_csAudioReceivers);
        DeliverAudio(m_vecPeersAudioReceivers, pFrame);
      }
      osm::RecursiveMutexLock lock(m_csPeerTable);
      m_vecAudioParticipants.clear();
      const int32_t count = std::clamp<int32_t>(levels.count, 0, 500);
      for (int32_t i = 0; i < count; ++i) {
        const sonavi_rx_audio_level_entry_t& entry = levels.entries[i];
        if (entry.user_id == nullptr || entry.service_id == nullptr) continue;
        FormPeerKey(&m_strPlayoutKey, entry.user_id, entry.service_id);
        auto it = m_mapPeers.find(m_strPlayoutKey);
        if (it == m_mapPeers.end()) {
          SNV_LOG_WARN(CONF_ORIGIN("WillPlay"), "Audio participant does not exist. strId: " << m_strPlayoutKey);
          continue;
        }
        it->second->nAudioLevel = sonavi_audio_level_to_percent(entry.level);
        m_vecAudioParticipants.push_back(it->second);
      }
      return true;
    }
    case kStateDisconnected: {
      osm::RecursiveMutexLock lock(m_csPeerTable);
      m_vecAudioParticipants.clear();
      WavPlayer* pTone = m_pEndTonePlayer;
      if (pTone != nullptr && m_bPlayEndTone.load(std::memory_order_acquire) && pTone->m_nLoopCount.load() == 0) {
        pTone->GetAudioData(pFrame);
      }
      return true;
    }
    default:
      return true;
  }
}

void SonaviConferenceImpl::onCapture(VideoCapturer* pCapturer, SVideoFrame* pFrame) {
  if (m_eConferenceState.load(std::memory_order_acquire) != kStateConnected) return;
  sonavi_conference_t* pCore = m_psonavi_conference.load(std::memory_order_acquire);
  if (pCore == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("onCapture"), "m_psonavi_conference was nullptr");
    return;
  }
  if (pCapturer == nullptr || pFrame == nullptr) return;
  osm::RecursiveMutexLock lock(m_csVideoCapture);
  switch (PutCapturedVideo(pCore, pCapturer, pFrame)) {
    case VIDEO_CAPTURER_TYPE_CAMERA:
      DeliverVideo(m_vecMyVideoReceivers, pFrame, " ", " ");
      break;
    case VIDEO_CAPTURER_TYPE_SCREEN:
    case VIDEO_CAPTURER_TYPE_WINDOW:
      if (m_pMyScreenShareReceiver != nullptr) m_pMyScreenShareReceiver->OnVideo(pFrame, " ", " ");
      break;
    default:
      break;
  }
}

void SonaviConferenceImpl::HandleVideoFrame(const sonavi_video_param_t* pParam) {
  osm::RecursiveMutexLock lock(m_csConference);
  if (pParam == nullptr || pParam->user_id == nullptr || pParam->service_id == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("HandleVideoFrame"), "sonavi_video_param_t attribute was null");
    return;
  }
  SVideoFrame frame;
  FillReceivedVideoFrame(pParam, &frame);
  frame.ullTimestampUs = pParam->timestamp;
  frame.ullTimestampMs = pParam->timestamp;
  FormPeerKey(&m_strVideoKey, pParam->user_id, pParam->service_id);
  if (m_pJoinParam != nullptr && m_pJoinParam->ConferenceRoomType() == CONFERENCE_ROOM_TYPE_SUBGROUP) {
    osm::RecursiveMutexLock peerLock(m_csPeerTable);
    auto peer = m_mapPeers.find(m_strVideoKey);
    if (peer != m_mapPeers.end()) {
      if (pParam->subgrp_name != nullptr) {
        CopyText(frame.szSubGroupName, pParam->subgrp_name);
      } else {
        frame.bNoSubGroupName = 1;
      }
      if (pParam->tagged_subgrp_name != nullptr) {
        CopyText(peer->second->szTaggedSubGroupName, pParam->tagged_subgrp_name);
      } else {
        peer->second->bNoTaggedSubGroup = true;
      }
    }
  }
  auto renders = m_mapPeerRenders.find(m_strVideoKey);
  if (renders != m_mapPeerRenders.end()) RenderAll(renders->second, &frame);
  DeliverVideo(m_vecPeersVideoReceivers, &frame, pParam->user_id, pParam->service_id);
}

void SonaviConferenceImpl::HandleScreenShareFrame(const sonavi_video_param_t* pParam) {
  osm::RecursiveMutexLock lock(m_csConference);
  if (pParam == nullptr || pParam->user_id == nullptr || pParam->service_id == nullptr) return;
  SVideoFrame frame;
  FillReceivedVideoFrame(pParam, &frame);
  frame.ullTimestampUs = 0;
  frame.ullTimestampMs = pParam->timestamp;
  FormPeerKey(&m_strVideoKey, pParam->user_id, pParam->service_id);
  auto renders = m_mapPeerScreenShareRenders.find(m_strVideoKey);
  if (renders != m_mapPeerScreenShareRenders.end()) RenderAll(renders->second, &frame);
  if (m_pPeerScreenShareReceiver != nullptr) {
    m_pPeerScreenShareReceiver->OnVideo(&frame, pParam->user_id, pParam->service_id);
  }
}

void SonaviConferenceImpl::OnNotify(AudioDevice* pAudioDevice, const SAudioDeviceVolumeInfo*) {
  m_media.OnVolumeNotify(pAudioDevice);
}

bool SonaviConferenceImpl::ProcessIagcRecommandEvent(sonavi_audio_hw_type_e eType, float fLevel) {
  return m_media.ApplyGainRecommendation(eType, fLevel);
}

// ---- Devices, network type and voice processing.

IAudioDeviceInputDelegate* SonaviConferenceImpl::GetAudioDeviceInputDelegate() {
  SNV_LOG_ENTER(CONF_ORIGIN("GetAudioDeviceInputDelegate"));
  return this;
}

IAudioDeviceOutputDelegate* SonaviConferenceImpl::GetAudioDeviceOutputDelegate() {
  SNV_LOG_ENTER(CONF_ORIGIN("GetAudioDeviceOutputDelegate"));
  return this;
}

bool SonaviConferenceImpl::ConfigureInteractiveAudioGainControl() {
  return m_media.ConfigureGainControl(&ConferenceIagcLevelHandler, &PostResultContext);
}

// ---- Local controls.

#define CONF_CORE_OR_REFUSE(method, nullText, refused)                                      \
  auto* pCore = static_cast<sonavi_conference_t*>(m_media.EnteredCore(method, nullText)); \
  if (pCore == nullptr) return refused

bool SonaviConferenceImpl::SendShortData(SShortData* pData, SPeerId* pTargets, int32_t nTargetCount,
                                         void* pUserData, IResultHandler* pHandler) {
  CONF_CORE_OR_REFUSE("SendShortData", "m_psonavi_conference is nullptr", false);
  if (pData == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("SendShortData"), "Invalid argument");
    return false;
  }
  sonavi_short_data_target_t* pCoreTargets = nullptr;
  int32_t nCount = 0;
  if (pTargets != nullptr && nTargetCount != 0) {
    // A negative count makes the allocation fail, as an oversized one does.
    if (nTargetCount > 0) pCoreTargets = new (std::nothrow) sonavi_short_data_target_t[nTargetCount];
    if (pCoreTargets == nullptr) {
      SNV_LOG_ERROR(CONF_ORIGIN("SendShortData"), "Fail to allocate memory. core_target is null");
      return false;
    }
    for (int32_t i = 0; i < nTargetCount; ++i) pCoreTargets[i] = {pTargets[i].szUserId, pTargets[i].szServiceId};
    nCount = nTargetCount;
  }
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  const bool bAccepted =
      HandedToCore(sonavi_conference_send_short_data_to_peer(pCore, pCoreTargets, nCount, pData->szType,
                                                             pData->pData, pData->nSize, pContext, &PostResultContext),
                   pContext);
  delete[] pCoreTargets;
  return bAccepted;
}

bool SonaviConferenceImpl::SendShortDataToAllPeers(SShortData* pData, void* pUserData, IResultHandler* pHandler) {
  CONF_CORE_OR_REFUSE("SendShortDataToAllPeers", "m_psonavi_conference is nullptr", false);
  if (pData == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("SendShortDataToAllPeers"), "Invalid argument");
    return false;
  }
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(sonavi_conference_send_short_data_to_peer(pCore, nullptr, 0, pData->szType, pData->pData,
                                                                pData->nSize, pContext, &PostResultContext),
                      pContext);
}

bool SonaviConferenceImpl::EnableVideoSend(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler) {
  return m_media.EnableVideoSend(pCapturer, pUserData, pHandler, &PostResultContext,
                                 "sonavi_conference_enable_video returned false");
}

bool SonaviConferenceImpl::DisableVideoSend(void* pUserData, IResultHandler* pHandler) {
  return m_media.DisableVideoSend(pUserData, pHandler, &PostResultContext, &DisableConferenceVideo,
                                  "sonavi_conference_enable_video returned false");
}

int32_t SonaviConferenceImpl::GetMyAudioLevel() { return m_nMyAudioLevel.load(std::memory_order_relaxed); }

int32_t SonaviConferenceImpl::GetPeerAudioLevel() { return m_nPeerAudioLevel.load(std::memory_order_relaxed); }

int32_t SonaviConferenceImpl::GetConferenceDuration() { return m_media.Duration("GetConferenceDuration"); }

int32_t SonaviConferenceImpl::PutAECReferenceData(SAudioFrame* pFrame) {
  // The conference reports the block's size for any block the core took.
  return m_media.PutEchoReference(pFrame) != 0 ? static_cast<int32_t>(pFrame->unDataSize) : 0;
}

bool SonaviConferenceImpl::StartAECReferenceData(void* pUserData, IResultHandler* pHandler) {
  return m_media.SetEchoReference(true, pUserData, pHandler, &PostResultContext, "Conf");
}

bool SonaviConferenceImpl::StopAECReferenceData(void* pUserData, IResultHandler* pHandler) {
  return m_media.SetEchoReference(false, pUserData, pHandler, &PostResultContext, "Conf");
}

bool SonaviConferenceImpl::SetNoiseSuppressor(bool bEnable, void* pUserData, IResultHandler* pHandler) {
  osm::RecursiveMutexLock lock(m_csConference);
  return m_media.SetNoiseSuppressor(bEnable, pUserData, pHandler, &PostResultContext);
}

bool SonaviConferenceImpl::AudioSendSetHighPriority(bool bHighPriority, void* pUserData, IResultHandler* pHandler) {
  osm::RecursiveMutexLock lock(m_csConference);
  CONF_CORE_OR_REFUSE("AudioSendSetHighPriority", "Core instance is null", false);
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  if (!HandedToCore(
          sonavi_conference_audio_send_set_high_priority(pCore, bHighPriority, pContext, &PostResultContext),
          pContext)) {
    SNV_LOG_ERROR(CONF_ORIGIN("AudioSendSetHighPriority"), "Core api returned false");
    return false;
  }
  return true;
}

// ---- Local media: hold, mute, pause and device switching.

bool SonaviConferenceImpl::Hold(const char* szReason, void* pUserData, IResultHandler* pHandler) {
  osm::RecursiveMutexLock lock(m_csConference);
  CONF_CORE_OR_REFUSE("Hold", "m_psonavi_conference is null", false);
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(sonavi_conference_hold(pCore, szReason, pContext, &PostResultContext), pContext);
}

bool SonaviConferenceImpl::Unhold(void* pUserData, IResultHandler* pHandler) {
  osm::RecursiveMutexLock lock(m_csConference);
  CONF_CORE_OR_REFUSE("Unhold", "m_psonavi_conference is null", false);
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(sonavi_conference_unhold(pCore, pContext, &PostResultContext), pContext);
}

bool SonaviConferenceImpl::MuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                                       IResultHandler* pShareHandler) {
  osm::RecursiveMutexLock lock(m_csConference);
  const bool share = m_pJoinParam != nullptr && m_pJoinParam->ShareMicStatus();
  return m_media.MuteAudioSend("MuteMyAudio", "m_psonavi_conference was nullptr", true, share, pUserData, pHandler,
                               pShareUserData, pShareHandler, &PostResultContext);
}

bool SonaviConferenceImpl::UnmuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                                         IResultHandler* pShareHandler) {
  osm::RecursiveMutexLock lock(m_csConference);
  const bool share = m_pJoinParam != nullptr && m_pJoinParam->ShareMicStatus();
  return m_media.MuteAudioSend("UnmuteMyAudio", "m_psonavi_conference was nullptr", false, share, pUserData,
                               pHandler, pShareUserData, pShareHandler, &PostResultContext);
}

bool SonaviConferenceImpl::IsMyAudioMuted() { return m_media.IsAudioSendMuted("m_psonavi_conference is nullptr"); }

bool SonaviConferenceImpl::PauseMyVideo(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                                        IResultHandler* pShareHandler) {
  CONF_CORE_OR_REFUSE("PauseMyVideo", "m_psonavi_conference was nullptr", false);
  const bool share = m_pJoinParam != nullptr && m_pJoinParam->ShareCameraStatus();
  SharedContexts c(pUserData, pHandler, share, pShareUserData, pShareHandler);
  return c.Handed(sonavi_conference_pause_video_send(pCore, 0, share, c.pContext, &PostResultContext, c.pShare,
                                                     &PostResultContext));
}

bool SonaviConferenceImpl::ResumeMyVideo(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                                         IResultHandler* pShareHandler) {
  CONF_CORE_OR_REFUSE("ResumeMyVideo", "m_psonavi_conference was nullptr", false);
  const bool share = m_pJoinParam != nullptr && m_pJoinParam->ShareCameraStatus();
  SharedContexts c(pUserData, pHandler, share, pShareUserData, pShareHandler);
  return c.Handed(sonavi_conference_resume_video_send(pCore, share, c.pContext, &PostResultContext, c.pShare,
                                                      &PostResultContext));
}

bool SonaviConferenceImpl::IsMyVideoPaused() {
  return m_media.IsVideoSendPaused("m_psonavi_conference is nullptr", false);
}

bool SonaviConferenceImpl::SetAudioInputDevice(AudioDevice* pDevice) {
  SNV_LOG_ENTER(CONF_ORIGIN("SetAudioInputDevice"));
  return m_media.SetAudioDevice(pDevice, true);
}

bool SonaviConferenceImpl::SetAudioOutputDevice(AudioDevice* pDevice) {
  SNV_LOG_ENTER(CONF_ORIGIN("SetAudioOutputDevice"));
  return m_media.SetAudioDevice(pDevice, false);
}

// ---- Receivers, renders and capturers.

bool SonaviConferenceImpl::RegisterConferenceEvent(IConferenceEvent* pEvent) {
  SNV_LOG_ENTER(CONF_ORIGIN("RegisterConferenceEvent"));
  osm::RecursiveMutexLock lock(m_csConference);
  m_pConferenceEvent = pEvent;
  return true;
}

bool SonaviConferenceImpl::RegisterMyAudioReceiver(IConferenceAudioReceiver* pReceiver) {
  SNV_LOG_ENTER(CONF_ORIGIN("RegisterMyAudioReceiver"));
  if (!ReceiverGiven(pReceiver, CONF_ORIGIN("RegisterMyAudioReceiver"))) return false;
  osm::RecursiveMutexLock lock(m_csAudioReceivers);
  AddReceiver(m_vecMyAudioReceivers, pReceiver, CONF_ORIGIN("RegisterMyAudioReceiver"), "receiver set. ptr: ");
  return true;
}

bool SonaviConferenceImpl::RegisterPeersAudioReceiver(IConferenceAudioReceiver* pReceiver) {
  SNV_LOG_ENTER(CONF_ORIGIN("RegisterPeersAudioReceiver"));
  if (!ReceiverGiven(pReceiver, CONF_ORIGIN("RegisterPeersAudioReceiver"))) return false;
  osm::RecursiveMutexLock lock(m_csAudioReceivers);
  AddReceiver(m_vecPeersAudioReceivers, pReceiver, CONF_ORIGIN("RegisterPeersAudioReceiver"), "receiver set. ptr: ");
  return true;
}

bool SonaviConferenceImpl::DeregisterMyAudioReceiver(IConferenceAudioReceiver* pReceiver) {
  SNV_LOG_ENTER(CONF_ORIGIN("DeregisterMyAudioReceiver"));
  osm::RecursiveMutexLock lock(m_csAudioReceivers);
  return RemoveReceiver(m_vecMyAudioReceivers, pReceiver, CONF_ORIGIN("DeregisterMyAudioReceiver"),
                        "receiver removed. ptr: ", "Remove failed. ptr : ");
}

bool SonaviConferenceImpl::DeregisterPeersAudioReceiver(IConferenceAudioReceiver* pReceiver) {
  SNV_LOG_ENTER(CONF_ORIGIN("DeregisterPeersAudioReceiver"));
  osm::RecursiveMutexLock lock(m_csAudioReceivers);
  return RemoveReceiver(m_vecPeersAudioReceivers, pReceiver, CONF_ORIGIN("DeregisterPeersAudioReceiver"),
                        "receiver removed. ptr: ", "Remove failed. ptr : ");
}

bool SonaviConferenceImpl::RegisterMyVideoReceiver(IConferenceVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CONF_ORIGIN("RegisterMyVideoReceiver"));
  if (!ReceiverGiven(pReceiver, CONF_ORIGIN("RegisterMyVideoReceiver"))) return false;
  osm::RecursiveMutexLock lock(m_csVideoCapture);
  AddReceiver(m_vecMyVideoReceivers, pReceiver, CONF_ORIGIN("RegisterMyVideoReceiver"), "receiver set. ptr: ");
  return true;
}

bool SonaviConferenceImpl::RegisterPeersVideoReceiver(IConferenceVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CONF_ORIGIN("RegisterPeersVideoReceiver"));
  if (!ReceiverGiven(pReceiver, CONF_ORIGIN("RegisterPeersVideoReceiver"))) return false;
  osm::RecursiveMutexLock lock(m_csConference);
  AddReceiver(m_vecPeersVideoReceivers, pReceiver, CONF_ORIGIN("RegisterPeersVideoReceiver"), "receiver set. ptr: ");
  return true;
}

bool SonaviConferenceImpl::DeregisterMyVideoReceiver(IConferenceVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CONF_ORIGIN("DeregisterMyVideoReceiver"));
  osm::RecursiveMutexLock lock(m_csVideoCapture);
  return RemoveReceiver(m_vecMyVideoReceivers, pReceiver, CONF_ORIGIN("DeregisterMyVideoReceiver"), "ptr: ",
                        "Remove failed. ptr : ");
}

bool SonaviConferenceImpl::DeregisterPeerVideoReceiver(IConferenceVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CONF_ORIGIN("DeregisterPeerVideoReceiver"));
  osm::RecursiveMutexLock lock(m_csConference);
  return RemoveReceiver(m_vecPeersVideoReceivers, pReceiver, CONF_ORIGIN("DeregisterPeerVideoReceiver"), "ptr: ",
                        "Remove failed. ptr : ");
}

// The screen-share receivers are single slots: a registration never
// replaces one that is set.
bool SonaviConferenceImpl::RegisterMyScreenShareReceiver(IConferenceVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CONF_ORIGIN("RegisterMyScreenShareReceiver"));
  osm::RecursiveMutexLock lock(m_csVideoCapture);
  return FillReceiverSlot(m_pMyScreenShareReceiver, pReceiver, CONF_ORIGIN("RegisterMyScreenShareReceiver"),
                          "m_pMyScreenShareReceiver is not nullptr");
}

bool SonaviConferenceImpl::RegisterPeerScreenShareReceiver(IConferenceVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CONF_ORIGIN("RegisterPeerScreenShareReceiver"));
  osm::RecursiveMutexLock lock(m_csConference);
  return FillReceiverSlot(m_pPeerScreenShareReceiver, pReceiver, CONF_ORIGIN("RegisterPeerScreenShareReceiver"),
                          "m_pPeerScreenShareReceiver is not nullptr");
}

bool SonaviConferenceImpl::DeregisterMyScreenShareReceiver() {
  SNV_LOG_ENTER(CONF_ORIGIN("DeregisterMyScreenShareReceiver"));
  osm::RecursiveMutexLock lock(m_csVideoCapture);
  return EmptyReceiverSlot(m_pMyScreenShareReceiver, CONF_ORIGIN("DeregisterMyScreenShareReceiver"),
                           "m_pMyScreenShareReceiver is nullptr");
}

bool SonaviConferenceImpl::DeregisterPeerScreenShareReceiver() {
  SNV_LOG_ENTER(CONF_ORIGIN("DeregisterPeerScreenShareReceiver"));
  osm::RecursiveMutexLock lock(m_csConference);
  return EmptyReceiverSlot(m_pPeerScreenShareReceiver, CONF_ORIGIN("DeregisterPeerScreenShareReceiver"),
                           "m_pPeerScreenShareReceiver is nullptr");
}

bool SonaviConferenceImpl::AddPeerRender(const char* szPeerUserId, const char* szPeerServiceId,
                                         VideoRender* pRender) {
  SNV_LOG_ENTER(CONF_ORIGIN("AddPeerRender"));
  osm::RecursiveMutexLock lock(m_csConference);
  return AddRender(m_mapPeerRenders, szPeerUserId, szPeerServiceId, pRender, CONF_ORIGIN("AddPeerRender"));
}

bool SonaviConferenceImpl::RemovePeerRender(const char* szPeerUserId, const char* szPeerServiceId,
                                            VideoRender* pRender) {
  SNV_LOG_ENTER(CONF_ORIGIN("RemovePeerRender"));
  osm::RecursiveMutexLock lock(m_csConference);
  return RemoveRender(m_mapPeerRenders, szPeerUserId, szPeerServiceId, pRender, CONF_ORIGIN("RemovePeerRender"));
}

bool SonaviConferenceImpl::AddPeerScreenShareRender(const char* szPeerUserId, const char* szPeerServiceId,
                                                    VideoRender* pRender) {
  SNV_LOG_ENTER(CONF_ORIGIN("AddPeerScreenShareRender"));
  osm::RecursiveMutexLock lock(m_csConference);
  if (szPeerUserId == nullptr || szPeerServiceId == nullptr || pRender == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("AddPeerScreenShareRender"), "Invalid argument");
    return false;
  }
  SNV_LOG_INFO(CONF_ORIGIN("AddPeerScreenShareRender"),
               "AddPeerScreenShareRender id: " << szPeerUserId << " service id: " << szPeerServiceId);
  m_mapPeerScreenShareRenders[MakePeerKey(szPeerUserId, szPeerServiceId)].push_back(pRender);
  SAFE_ADDREF(pRender, "pRender");
  return true;
}

bool SonaviConferenceImpl::RemovePeerScreenShareRender(const char* szPeerUserId, const char* szPeerServiceId,
                                                       VideoRender* pRender) {
  SNV_LOG_ENTER(CONF_ORIGIN("RemovePeerScreenShareRender"));
  osm::RecursiveMutexLock lock(m_csConference);
  if (szPeerUserId == nullptr || szPeerServiceId == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("RemovePeerScreenShareRender"), "Invalid argument");
    return false;
  }
  SNV_LOG_INFO(CONF_ORIGIN("RemovePeerScreenShareRender"),
               "RemovePeerScreenShareRender id: " << szPeerUserId << " service id: " << szPeerServiceId);
  const std::string key = MakePeerKey(szPeerUserId, szPeerServiceId);
  auto entry = m_mapPeerScreenShareRenders.find(key);
  if (entry == m_mapPeerScreenShareRenders.end()) {
    SNV_LOG_ERROR(CONF_ORIGIN("RemovePeerScreenShareRender"), "User not found. id: " << key);
    return false;
  }
  std::vector<VideoRender*>& list = entry->second;
  auto it = std::find(list.begin(), list.end(), pRender);
  if (it == list.end()) return false;
  list.erase(it);
  SAFE_RELEASE(pRender, "pRender");
  return true;
}

bool SonaviConferenceImpl::AddMyVideoCapturer(VideoCapturer* pCapturer) {
  return m_media.AddVideoCapturer(pCapturer);
}

bool SonaviConferenceImpl::RemoveMyVideoCapturer() { return m_media.RemoveVideoCapturer(); }

bool SonaviConferenceImpl::ChangeMyVideoCapturer(VideoCapturer* pCapturer) {
  return m_media.ChangeVideoCapturer(pCapturer);
}

bool SonaviConferenceImpl::SetMyScreenShareCapturer(VideoCapturer* pCapturer) {
  return m_media.SetScreenShareCapturer(pCapturer, "pCapturer: ");
}

// ---- Peer controls and screen sharing.

// The core's answer of a peer video request: fills the record, posts it to
// the event window (which takes its own reference) and drops the request's
// reference.
void SonaviConferenceImpl::PresentationRequestCallback(void* pContext, const char* szUserId,
                                                       const char* szServiceId, const char* szSubGroupName,
                                                       bool bResult, const char* szReason) {
  PresentationRequestResultEventParam* pParam = static_cast<PresentationRequestResultEventParam*>(pContext);
  if (pParam == nullptr) return;
  pParam->SetResult(szUserId, szServiceId, szSubGroupName, bResult, szReason);
  EventManager::GetInstance()->Post(s_uMsgPresentationRequestResult, nullptr, pParam);
  SAFE_RELEASE(pParam, "pParam");
}

bool SonaviConferenceImpl::_RequestVideo(const char* szOrigin, bool bRequest, const char* szPeerUserId,
                                         const char* szPeerServiceId, const char* szSubGroupName,
                                         int32_t nResolution, void* pUserData,
                                         IRequestVideoResultHandler* pHandler) {
  SNV_LOG_ENTER(szOrigin);
  osm::RecursiveMutexLock lock(m_csConference);
  sonavi_conference_t* pCore = m_psonavi_conference;
  if (pCore == nullptr) {
    SNV_LOG_ERROR(szOrigin, "m_psonavi_conference was nullptr");
    return false;
  }
  if (szPeerUserId == nullptr || szPeerServiceId == nullptr) {
    SNV_LOG_ERROR(szOrigin, "Invalid parameters");
    return false;
  }
  PresentationRequestResultEventParam* pParam =
      PresentationRequestResultEventParam::Create(static_cast<SonaviConference*>(this), pUserData, pHandler);
  const bool bResult = sonavi_conference_req_video_data(pCore, szPeerUserId, szPeerServiceId, szSubGroupName,
                                                        bRequest ? 1 : 0, nResolution, pParam,
                                                        &PresentationRequestCallback);
  if (bRequest) {
    SNV_LOG_INFO(szOrigin, "Request peer video peer_id: "
                               << szPeerUserId << " service_id: " << szPeerServiceId << " resolution:  "
                               << nResolution << " szSubGroupName: "
                               << (szSubGroupName != nullptr ? szSubGroupName : "NULL") << " result: "
                               << (bResult ? 1 : 0));
  } else {
    SNV_LOG_INFO(szOrigin, "Stop peer video peer_id: "
                               << szPeerUserId << " service_id: " << szPeerServiceId << " szSubGroupName: "
                               << (szSubGroupName != nullptr ? szSubGroupName : "NULL") << " result: "
                               << (bResult ? 1 : 0));
  }
  // A refused request is never answered: its record goes now.
  if (!bResult) SAFE_RELEASE(pParam, "pParam");
  return bResult;
}

bool SonaviConferenceImpl::RequestPeerVideo(const char* szPeerUserId, const char* szPeerServiceId,
                                            const char* szSubGroupName, EVideoResolution eResolution,
                                            void* pUserData, IRequestVideoResultHandler* pHandler) {
  return _RequestVideo(CONF_ORIGIN("RequestPeerVideo"), true, szPeerUserId, szPeerServiceId, szSubGroupName,
                       static_cast<int32_t>(eResolution), pUserData, pHandler);
}

bool SonaviConferenceImpl::StopPeerVideo(const char* szPeerUserId, const char* szPeerServiceId,
                                         const char* szSubGroupName, void* pUserData,
                                         IRequestVideoResultHandler* pHandler) {
  // The core ignores the resolution of a stop; 5 names none.
  return _RequestVideo(CONF_ORIGIN("StopPeerVideo"), false, szPeerUserId, szPeerServiceId, szSubGroupName, 5,
                       pUserData, pHandler);
}

bool SonaviConferenceImpl::RequestMutePeerAudioSend(const char* szPeerUserId, const char* szPeerServiceId,
                                                    bool bMute, void* pUserData, IResultHandler* pHandler) {
  osm::RecursiveMutexLock lock(m_csConference);
  CONF_CORE_OR_REFUSE("RequestMutePeerAudioSend", "m_psonavi_conference is null", false);
  // Null ids would address every peer: that is RequestMuteAllPeerAudioSend.
  if (szPeerUserId == nullptr || szPeerServiceId == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("RequestMutePeerAudioSend"), "Invalid parameters");
    return false;
  }
  SNV_LOG_INFO(CONF_ORIGIN("RequestMutePeerAudioSend"),
               "RequestMutePeerAudioSend id: " << szPeerUserId << " service id: " << szPeerServiceId);
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(sonavi_conference_req_mute_peer_audio_send(pCore, bMute, szPeerUserId, szPeerServiceId,
                                                                 pContext, &PostResultContext),
                      pContext);
}

bool SonaviConferenceImpl::RequestMuteAllPeerAudioSend(bool bMute, void* pUserData, IResultHandler* pHandler) {
  osm::RecursiveMutexLock lock(m_csConference);
  CONF_CORE_OR_REFUSE("RequestMuteAllPeerAudioSend", "m_psonavi_conference is null", false);
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(
      sonavi_conference_req_mute_peer_audio_send(pCore, bMute, nullptr, nullptr, pContext, &PostResultContext),
      pContext);
}

bool SonaviConferenceImpl::PausePeerScreenShare(const char* szPeerUserId, const char* szPeerServiceId,
                                                void* pUserData, IResultHandler* pHandler) {
  CONF_CORE_OR_REFUSE("PausePeerScreenShare", "m_psonavi_conference is null", false);
  if (szPeerUserId == nullptr || szPeerServiceId == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("PausePeerScreenShare"), "Invalid parameters");
    return false;
  }
  SNV_LOG_INFO(CONF_ORIGIN("PausePeerScreenShare"),
               "PausePeerScreenShare id: " << szPeerUserId << " service id: " << szPeerServiceId);
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(sonavi_conference_pause_rx_screen_sharing(pCore, szPeerUserId, szPeerServiceId, pContext,
                                                                &PostResultContext),
                      pContext);
}

bool SonaviConferenceImpl::ResumePeerScreenShare(const char* szPeerUserId, const char* szPeerServiceId,
                                                 void* pUserData, IResultHandler* pHandler) {
  CONF_CORE_OR_REFUSE("ResumePeerScreenShare", "m_psonavi_conference is null", false);
  if (szPeerUserId == nullptr || szPeerServiceId == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("ResumePeerScreenShare"), "Invalid parameters");
    return false;
  }
  SNV_LOG_INFO(CONF_ORIGIN("ResumePeerScreenShare"),
               "ResumePeerScreenShare id: " << szPeerUserId << " service id: " << szPeerServiceId);
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(sonavi_conference_resume_rx_screen_sharing(pCore, szPeerUserId, szPeerServiceId, pContext,
                                                                 &PostResultContext),
                      pContext);
}

bool SonaviConferenceImpl::GetPeerVideoPauseState(const char* szPeerUserId, const char* szPeerServiceId,
                                                  bool* pbPaused, int32_t* pnReason) {
  osm::RecursiveMutexLock lock(m_csConference);
  CONF_CORE_OR_REFUSE("GetPeerVideoPauseState", "m_psonavi_conference is null", false);
  (void)pCore;
  if (szPeerUserId == nullptr || szPeerServiceId == nullptr || pbPaused == nullptr || pnReason == nullptr) {
    SNV_LOG_ERROR(CONF_ORIGIN("GetPeerVideoPauseState"), "Invalid parameters");
    return false;
  }
  SNV_LOG_INFO(CONF_ORIGIN("GetPeerVideoPauseState"),
               "GetPeerVideoPauseState id: " << szPeerUserId << " service id: " << szPeerServiceId);
  const std::string key = MakePeerKey(szPeerUserId, szPeerServiceId);
  sonavi_peer_info_t* pCoreInfo = nullptr;
  if (!_GetCoreInfo(key, &pCoreInfo)) {
    SNV_LOG_ERROR(CONF_ORIGIN("GetPeerVideoPauseState"), "failed to get core peer info. Sonavi id: " << key);
    return false;
  }
  uint8_t paused = 0;
  int32_t reason = 2;
  if (!sonavi_peer_info_get_video_pause_status(pCoreInfo, &paused, &reason)) {
    SNV_LOG_ERROR(CONF_ORIGIN("GetPeerVideoPauseState"),
                  "sonavi_peer_info_get_video_pause_status returned false: " << key);
    return false;
  }
  *pbPaused = paused != 0;
  *pnReason = reason;
  return true;
}

bool SonaviConferenceImpl::SilencePeerAudio(bool bSilence, void* pUserData, IResultHandler* pHandler) {
  return m_media.SilencePeers(bSilence, pUserData, pHandler, &PostResultContext);
}

bool SonaviConferenceImpl::IsPeerAudioSilenced() { return m_media.IsPeerAudioSilenced(); }

bool SonaviConferenceImpl::StartMyScreenShare(void* pUserData, IResultHandler* pHandler) {
  return m_media.StartScreenShare(pUserData, pHandler, &PostResultContext);
}

bool SonaviConferenceImpl::StopMyScreenShare(int32_t nStopReason, void* pUserData, IResultHandler* pHandler) {
  return m_media.StopScreenShare(true, nStopReason, pUserData, pHandler, &PostResultContext);
}

bool SonaviConferenceImpl::StopMyScreenShare(void* pUserData, IResultHandler* pHandler) {
  return m_media.StopScreenShare(false, 0, pUserData, pHandler, &PostResultContext);
}

#undef CONF_CORE_OR_REFUSE

}  // namespace Sonavi
