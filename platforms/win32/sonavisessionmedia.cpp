#include "sonavisessionmedia.h"

#include <chrono>
#include <cstring>

#include "sonaviconfigs.h"
#include "sonavidefine.h"
#include "sonavinetworkhelper.h"
#include "sonavivideorender.h"
#include "sonaviwavplayer.h"

namespace Sonavi {

namespace {

const w32::UINT s_uMsgResultHandler = w32::RegisterWindowMessageA(kMsgResultHandler);

}  // namespace

// ---- Helpers of both sessions.

int32_t ConvertNetworkType(int32_t nNetworkType) {
  return nNetworkType >= 1 && nNetworkType <= 6 ? nNetworkType : 0;
}

int32_t FrameRotation(int64_t value) { return value >= 1 && value <= 3 ? static_cast<int32_t>(value) : 0; }

SResultHandlerParam* NewResultContext(void* pUserData, IResultHandler* pHandler) {
  return new SResultHandlerParam{pHandler, pUserData, false};
}

bool HandedToCore(bool bAccepted, SResultHandlerParam* pContext) {
  if (!bAccepted) delete pContext;
  return bAccepted;
}

sonavi_audio_hw_type_e AudioHwTypeOf(AudioDevice* pDevice) {
  const int32_t flow = pDevice->GetDataFlow();
  if (flow == 1) return SONAVI_AUDIO_HW_TYPE_MIC;
  if (flow == 2) return SONAVI_AUDIO_HW_TYPE_SPK;
  return SONAVI_AUDIO_HW_TYPE_NONE;
}

void PostResultContext(void* pContext, int32_t nResult) {
  SResultHandlerParam* pParam = static_cast<SResultHandlerParam*>(pContext);
  if (pParam == nullptr) return;
  pParam->bResult = nResult != 0;
  EventManager::GetInstance()->Post(s_uMsgResultHandler, nullptr, pParam);
  delete pParam;
}

// ---- Origins.

SessionOrigin::SessionOrigin(const char* szClass, const char* szMethod) {
  const size_t nClass = strnlen(szClass, sizeof(m_sz) - 1);
  const size_t nMethod = strnlen(szMethod, sizeof(m_sz) - 1 - nClass);
  memcpy(m_sz, szClass, nClass);
  memcpy(m_sz + nClass, szMethod, nMethod);
  m_sz[nClass + nMethod] = '\0';
}

SessionMedia::SessionMedia(const SessionMediaProfile& profile, const SessionMediaMembers& members)
    : m_profile(profile), m_members(members) {}

SessionOrigin SessionMedia::EnteredOrigin(const char* szMethod) const {
  SessionOrigin origin = Origin(szMethod);
  SNV_LOG_ENTER(origin.c_str());
  return origin;
}

SessionOrigin SessionMedia::HelperOrigin(const char* szMethod) const {
  SessionOrigin origin = Origin(szMethod);
  if (m_profile.bTraceHelpers) SNV_LOG_ENTER(origin.c_str());
  return origin;
}

IAudioDeviceInputDelegate* SessionMedia::InputDelegate() const {
  HelperOrigin("GetAudioDeviceInputDelegate");
  return m_members.pInputDelegate;
}

IAudioDeviceOutputDelegate* SessionMedia::OutputDelegate() const {
  HelperOrigin("GetAudioDeviceOutputDelegate");
  return m_members.pOutputDelegate;
}

// ---- Start.

uint32_t SessionMedia::Start(const char* szMethod, bool bStartVideo) {
  const SessionOrigin origin = Origin(szMethod);
  if (!UpdateNetworkType()) {
    SNV_LOG_ERROR(origin.c_str(), "_UpdateNetworkType failed");
    return 1000;
  }
  if (m_members.rpInputDevice != nullptr && !StartAudioDevice(true)) {
    SNV_LOG_ERROR(origin.c_str(), "_StartAudioInputDevice failed");
    return 1001;
  }
  if (m_members.rpOutputDevice != nullptr && !StartAudioDevice(false)) {
    SNV_LOG_ERROR(origin.c_str(), "_StartAudioOutputDevice failed");
    return 1002;
  }
  if (bStartVideo && m_members.rpCapturer != nullptr && !StartVideoCapturer()) {
    SNV_LOG_ERROR(origin.c_str(), "Make video call failed");
    return 1003;
  }
  return 0;
}

bool SessionMedia::UpdateNetworkType() {
  const SessionOrigin origin = HelperOrigin("_UpdateNetworkType");
  char szServerUrl[2048] = {};
  SonaviManager* pManager = SonaviManager::GetInstance();
  if (pManager == nullptr || !pManager->GetServerUrl(szServerUrl, sizeof(szServerUrl))) {
    SNV_LOG_ERROR(origin.c_str(), "GetServerUrl failed");
    return false;
  }
  const int32_t eNetworkType = NetworkHelper::GetNetworkType(szServerUrl);
  sonavi_update_network_type(ConvertNetworkType(eNetworkType));
  SNV_LOG_INFO(origin.c_str(), "eNetworkType: " << eNetworkType);
  SNV_LOG_INFO(origin.c_str(), "szServerUrl: " << szServerUrl);
  return true;
}

void SessionMedia::SetCommParam(sonavi_comm_param_t* pCommParam, const SCommParam& comm, bool bDisableMLNS) {
  const SessionOrigin origin = HelperOrigin("_SetCommParam");
  sonavi_comm_param_init(pCommParam);
  pCommParam->aud_tx_no_src_sec = comm.nAudioInputNoSrcTimeOutSec;
  pCommParam->vid_tx_no_src_sec = comm.nVideoInputNoSrcTimeOutSec;
  pCommParam->max_tx_link_bw_kbps = static_cast<uint32_t>(comm.nMaxSendLinkBandwidth);
  pCommParam->max_rx_link_bw_kbps = static_cast<uint32_t>(comm.nMaxReceiveLinkBandwidth);
  if (ConfigHelper::IsMLNSSupported() && !bDisableMLNS) {
    pCommParam->aud_tx_ns_type = 1;
    SNV_LOG_INFO(origin.c_str(), "MLNS enabled");
  }
}

// ---- Audio devices.

bool SessionMedia::StartAudioDevice(bool bInput) {
  const SessionOrigin origin = Origin(bInput ? "_StartAudioInputDevice" : "_StartAudioOutputDevice");
  osm::RecursiveMutexLock lock(m_members.mtxDevices);
  AudioDevice* pDevice = bInput ? m_members.rpInputDevice : m_members.rpOutputDevice;
  if (pDevice == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), (bInput ? "m_pAudioInputDevice is null" : "m_pAudioOutputDevice is null"));
    return false;
  }
  const bool registered = bInput ? pDevice->RegisterAudioDeviceDelegate(InputDelegate())
                                 : pDevice->RegisterAudioDeviceDelegate(OutputDelegate());
  if (!registered) {
    SNV_LOG_ERROR(origin.c_str(), (bInput ? "m_pAudioInputDevice->RegisterAudioDeviceDelegate fail"
                                          : "m_pAudioOutputDevice->RegisterAudioDeviceDelegate fail"));
    return false;
  }
  if (!pDevice->IsStarted() && !pDevice->Start()) {
    SNV_LOG_ERROR(origin.c_str(),
                  (bInput ? "m_pAudioInputDevice->Start() fail" : "m_pAudioOutputDevice->Start() fail"));
    return false;
  }
  WatchVolume(pDevice, true);
  InformHwLevel(pDevice);
  SetAudioRoute();
  return true;
}

bool SessionMedia::SetAudioDevice(AudioDevice* pNewDevice, bool bInput) {
  const SessionOrigin origin = Origin(bInput ? "SetAudioInputDevice" : "SetAudioOutputDevice");
  const char* label = bInput ? "m_pAudioInputDevice" : "m_pAudioOutputDevice";
  IAudioDeviceInputDelegate* pIn = m_members.pInputDelegate;
  IAudioDeviceOutputDelegate* pOut = m_members.pOutputDelegate;
  osm::RecursiveMutexLock lock(m_members.mtxDevices);
  AudioDevice*& rMember = bInput ? m_members.rpInputDevice : m_members.rpOutputDevice;
  // Hold the new device before the old one goes: it may be the same object.
  SAFE_ADDREF(pNewDevice, label);
  if (rMember != nullptr) {
    const bool deregistered =
        bInput ? rMember->DeregisterAudioDeviceDelegate(pIn) : rMember->DeregisterAudioDeviceDelegate(pOut);
    if (!deregistered) {
      SNV_LOG_ERROR(origin.c_str(), "DeregisterAudioDeviceDelegate fail");
      SAFE_RELEASE(pNewDevice, label);
      return false;
    }
    WatchVolume(rMember, false);
    SAFE_RELEASE(rMember, label);
  }
  if (pNewDevice == nullptr) {
    SNV_LOG_INFO(origin.c_str(), (bInput ? "pNewdevice is nullptr " : "pDevice is null"));
    return true;
  }
  const bool registered =
      bInput ? pNewDevice->RegisterAudioDeviceDelegate(pIn) : pNewDevice->RegisterAudioDeviceDelegate(pOut);
  if (!registered) {
    SNV_LOG_ERROR(origin.c_str(), "RegisterAudioDeviceDelegate fail");
    SAFE_RELEASE(pNewDevice, label);
    return false;
  }
  if (!pNewDevice->IsStarted()) {
    if (!pNewDevice->Start()) {
      SNV_LOG_ERROR(origin.c_str(), "StartAudioDevice fail");
      // The session holds no reference to it: it must never call us.
      if (bInput) {
        pNewDevice->DeregisterAudioDeviceDelegate(pIn);
      } else {
        pNewDevice->DeregisterAudioDeviceDelegate(pOut);
      }
      SAFE_RELEASE(pNewDevice, label);
      return false;
    }
    SNV_LOG_INFO(origin.c_str(), "Started pNewdevice");
  }
  rMember = pNewDevice;
  WatchVolume(rMember, true);
  InformHwLevel(rMember);
  SetAudioRoute();
  return true;
}

void SessionMedia::ReleaseAudioDevices() {
  osm::RecursiveMutexLock lock(m_members.mtxDevices);
  if (m_members.rpInputDevice != nullptr) {
    m_members.rpInputDevice->DeregisterAudioDeviceDelegate(InputDelegate());
    WatchVolume(m_members.rpInputDevice, false);
    SAFE_RELEASE(m_members.rpInputDevice, "m_pAudioInputDevice");
  }
  if (m_members.rpOutputDevice != nullptr) {
    m_members.rpOutputDevice->DeregisterAudioDeviceDelegate(OutputDelegate());
    WatchVolume(m_members.rpOutputDevice, false);
    SAFE_RELEASE(m_members.rpOutputDevice, "m_pAudioOutputDevice");
  }
}

bool SessionMedia::WatchVolume(AudioDevice* pDevice, bool bWatch) {
  const SessionOrigin origin =
      HelperOrigin(bWatch ? "_AddAudioDeviceVolumeChangedEvent" : "_RemoveAudioDeviceVolumeChangedEvent");
  const bool bDone = bWatch ? pDevice->AddVolumeChangedEvent(m_members.pVolumeEvent)
                            : pDevice->RemoveVolumeChangedEvent(m_members.pVolumeEvent);
  if (!bDone) {
    SNV_LOG_ERROR(origin.c_str(), (bWatch ? "AddVolumeChangedEvent failed" : "RemoveVolumeChangedEvent failed"));
    return false;
  }
  return true;
}

bool SessionMedia::InformHwLevel(AudioDevice* pDevice) {
  const SessionOrigin origin = HelperOrigin("_IagcInformHwLevel");
  void* pCore = Core();
  if (pCore == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "Core instance is null");
    return false;
  }
  if (pDevice == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "pDevice is null");
    return false;
  }
  float fVolume = 0.0f;
  pDevice->GetDeviceVolume(&fVolume);
  const sonavi_audio_hw_type_e eType = AudioHwTypeOf(pDevice);
  SNV_LOG_INFO(origin.c_str(), "[IAGC] client device volume change. eType: " << eType << " volume level" << fVolume);
  if (!sonavi_iagc_inform_hw_level(pCore, eType, fVolume, nullptr, nullptr)) {
    SNV_LOG_ERROR(origin.c_str(), "Core api returned false");
    return false;
  }
  return true;
}

bool SessionMedia::SetAudioRoute() {
  const SessionOrigin origin = HelperOrigin("_SetAudioRoute");
  void* pCore = Core();
  if (pCore == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "Core instance is null");
    return false;
  }
  m_profile.pfnSetAudioRoute(pCore);
  return true;
}

void SessionMedia::OnVolumeNotify(AudioDevice* pDevice) {
  const SessionOrigin origin = HelperOrigin("OnNotify");
  if (pDevice == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "pAudioDevice is null");
    return;
  }
  InformHwLevel(pDevice);
}

// ---- Interactive gain control.

bool SessionMedia::ConfigureGainControl(sonavi_iagc_level_cb pfnLevel, sonavi_result_cb pfnResult) {
  osm::RecursiveMutexLock lock(m_members.mtxDevices);
  const SessionOrigin origin = HelperOrigin("ConfigureInteractiveAudioGainControl");
  void* pCore = Core();
  if (pCore == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "Core instance is null");
    return false;
  }
  AudioDevice* pInput = m_members.rpInputDevice;
  AudioDevice* pOutput = m_members.rpOutputDevice;
  if (pInput == nullptr || pOutput == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "audio device is not available");
    return false;
  }
  float fInput = 0.0f;
  float fOutput = 0.0f;
  if (!pInput->GetDeviceVolume(&fInput)) {
    SNV_LOG_ERROR(origin.c_str(), "unable to get audio input device volume");
    return false;
  }
  if (!pOutput->GetDeviceVolume(&fOutput)) {
    SNV_LOG_ERROR(origin.c_str(), "unable to get audio output device volume");
    return false;
  }
  SResultHandlerParam* pContext = NewResultContext(nullptr, nullptr);
  if (!HandedToCore(sonavi_iagc_start(pCore, fInput, fOutput, m_members.pOwner, pfnLevel, pContext, pfnResult),
                    pContext)) {
    SNV_LOG_ERROR(origin.c_str(), "Core api returned false");
    return false;
  }
  SNV_LOG_INFO(origin.c_str(), "[IAGC] iagc start");
  return true;
}

bool SessionMedia::ApplyGainRecommendation(sonavi_audio_hw_type_e eType, float fLevel) {
  osm::RecursiveMutexLock lock(m_members.mtxDevices);
  const SessionOrigin origin = HelperOrigin("ProcessIagcRecommandEvent");
  SNV_LOG_INFO(origin.c_str(), "[IAGC] Core recommend eType: " << eType << " volume level" << fLevel);
  if (eType < SONAVI_AUDIO_HW_TYPE_MIC || eType > SONAVI_AUDIO_HW_TYPE_ALL) {
    SNV_LOG_ERROR(origin.c_str(), "Unknown sonavi_audio_hw_type_e");
    return false;
  }
  if ((eType == SONAVI_AUDIO_HW_TYPE_MIC || eType == SONAVI_AUDIO_HW_TYPE_ALL) && m_members.rpInputDevice != nullptr) {
    m_members.rpInputDevice->SetDeviceVolume(fLevel);
  }
  if ((eType == SONAVI_AUDIO_HW_TYPE_SPK || eType == SONAVI_AUDIO_HW_TYPE_ALL) &&
      m_members.rpOutputDevice != nullptr) {
    m_members.rpOutputDevice->SetDeviceVolume(fLevel);
  }
  return true;
}

// ---- The camera capturer.

bool SessionMedia::StartVideoCapturer() {
  const SessionOrigin origin = Origin("_StartVideoCapturer");
  osm::RecursiveMutexLock lock(m_members.mtxCapturer);
  VideoCapturer* pCapturer = m_members.rpCapturer;
  if (pCapturer == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "m_pVideoCapturer was null");
    return false;
  }
  if (!pCapturer->IsRunning() && !pCapturer->Start()) {
    SNV_LOG_ERROR(origin.c_str(), "m_pVideoCapturer->Start() returned false");
    return false;
  }
  if (!pCapturer->RegisterCaptureDelegate(m_members.pCaptureDelegate)) {
    SNV_LOG_ERROR(origin.c_str(), "m_pVideoCapturer->RegisterCaptureDelegate() returned false");
    return false;
  }
  return true;
}

void SessionMedia::ReleaseVideoCapturer() {
  osm::RecursiveMutexLock lock(m_members.mtxCapturer);
  HelperOrigin("_ReleaseMyVideoCapturer");
  if (m_members.rpCapturer == nullptr) return;
  m_members.rpCapturer->DeregisterCaptureDelegate(m_members.pCaptureDelegate);
  SAFE_RELEASE(m_members.rpCapturer, "m_pVideoCapturer");
}

void SessionMedia::ReplaceVideoCapturer(VideoCapturer* pCapturer) {
  osm::RecursiveMutexLock lock(m_members.mtxCapturer);
  // The new reference first, so the same capturer is never destroyed here.
  SAFE_ADDREF(pCapturer, "m_pVideoCapturer");
  ReleaseVideoCapturer();
  m_members.rpCapturer = pCapturer;
  m_members.rpCapturer->RegisterCaptureDelegate(m_members.pCaptureDelegate);
}

bool SessionMedia::AddVideoCapturer(VideoCapturer* pCapturer) {
  const SessionOrigin origin = EnteredOrigin("AddMyVideoCapturer");
  if (pCapturer == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "pVideoCapturer is null");
    return false;
  }
  osm::RecursiveMutexLock lock(m_members.mtxCapturer);
  if (m_members.rpCapturer != nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "m_pVideoCapturer is not null");
    return false;
  }
  m_members.rpCapturer = pCapturer;
  m_members.rpCapturer->RegisterCaptureDelegate(m_members.pCaptureDelegate);
  SAFE_ADDREF(m_members.rpCapturer, "m_pVideoCapturer");
  return true;
}

bool SessionMedia::RemoveVideoCapturer() {
  const SessionOrigin origin = EnteredOrigin("RemoveMyVideoCapturer");
  osm::RecursiveMutexLock lock(m_members.mtxCapturer);
  if (m_members.rpCapturer == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "pVideoCapturer is null");
    return false;
  }
  ReleaseVideoCapturer();
  return true;
}

bool SessionMedia::ChangeVideoCapturer(VideoCapturer* pCapturer) {
  const SessionOrigin origin = EnteredOrigin("ChangeMyVideoCapturer");
  if (pCapturer == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "pVideoCapturer is null");
    return false;
  }
  osm::RecursiveMutexLock lock(m_members.mtxCapturer);
  ReplaceVideoCapturer(pCapturer);
  return true;
}

bool SessionMedia::EnableVideoSend(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler,
                                   sonavi_result_cb pfnResult, const char* szRefused) {
  const SessionOrigin origin = EnteredOrigin("EnableVideoSend");
  osm::RecursiveMutexLock lock(m_members.mtxCapturer);
  void* pCore = Core();
  if (pCore == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), m_profile.szCoreNull);
    return false;
  }
  if (pCapturer == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "pVideoCapturer is null");
    return false;
  }
  ReplaceVideoCapturer(pCapturer);
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  if (!HandedToCore(sonavi_call_enable_video(pCore, pContext, pfnResult), pContext)) {
    SNV_LOG_ERROR(origin.c_str(), szRefused);
    return false;
  }
  return true;
}

bool SessionMedia::DisableVideoSend(void* pUserData, IResultHandler* pHandler, sonavi_result_cb pfnResult,
                                    bool (*pfnDisable)(void* pCore, void* pContext, sonavi_result_cb pfnResult),
                                    const char* szRefused) {
  const SessionOrigin origin = EnteredOrigin("DisableVideoSend");
  osm::RecursiveMutexLock lock(m_members.mtxCapturer);
  void* pCore = Core();
  if (pCore == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), m_profile.szCoreNull);
    return false;
  }
  ReleaseVideoCapturer();
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  if (!HandedToCore(pfnDisable(pCore, pContext, pfnResult), pContext)) {
    SNV_LOG_ERROR(origin.c_str(), szRefused);
    return false;
  }
  return true;
}

// ---- Voice processing.

bool SessionMedia::MuteAudioSend(const char* szMethod, const char* szCoreNull, bool bMute, bool bShare,
                                 void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                                 IResultHandler* pShareHandler, sonavi_result_cb pfnResult) {
  const SessionOrigin origin = EnteredOrigin(szMethod);
  void* pCore = Core();
  if (pCore == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), szCoreNull);
    return false;
  }
  SharedContexts c(pUserData, pHandler, bShare, pShareUserData, pShareHandler);
  return c.Handed(sonavi_mute_audio_send(pCore, bMute, bShare, c.pContext, pfnResult, c.pShare, pfnResult));
}

bool SessionMedia::SetNoiseSuppressor(bool bEnable, void* pUserData, IResultHandler* pHandler,
                                      sonavi_result_cb pfnResult) {
  const SessionOrigin origin = EnteredOrigin("SetNoiseSuppressor");
  void* pCore = Core();
  if (pCore == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "Core instance is null");
    return false;
  }
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  if (!HandedToCore(sonavi_set_send_ns(pCore, bEnable, pContext, pfnResult), pContext)) {
    SNV_LOG_ERROR(origin.c_str(), "Core api returned false");
    return false;
  }
  return true;
}

bool SessionMedia::SetEchoReference(bool bStart, void* pUserData, IResultHandler* pHandler,
                                    sonavi_result_cb pfnResult, const char* szSession) {
  const char* szMethod = bStart ? "StartAECReferenceData" : "StopAECReferenceData";
  const SessionOrigin origin = EnteredOrigin(szMethod);
  void* pCore = Core();
  if (pCore == nullptr) {
    SNV_LOG_ERROR(origin.c_str(), "Core instance is null");
    return false;
  }
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  const bool bAccepted = HandedToCore(bStart ? sonavi_start_user_aec_ref(pCore, pContext, pfnResult)
                                             : sonavi_stop_user_aec_ref(pCore, pContext, pfnResult),
                                      pContext);
  SNV_LOG_INFO(origin.c_str(), szSession << " " << szMethod << " Result : " << bAccepted);
  return bAccepted;
}

int32_t SessionMedia::PutEchoReference(SAudioFrame* pFrame) {
  void* pCore = Core();
  if (pCore == nullptr) {
    SNV_LOG_ERROR(Origin("PutAECReferenceData").c_str(), "Core instance is null");
    return 0;
  }
  if (pFrame == nullptr) {
    SNV_LOG_ERROR(Origin("PutAECReferenceData").c_str(), "pFrame is null");
    return 0;
  }
  uint8_t status = 0;
  return sonavi_put_aec_ref_audio_data(pCore, pFrame->unSampleRate, pFrame->nSampleFormat == 1, pFrame->pData,
                                       pFrame->unDataSize, &status);
}

// ---- Requests and questions of the core.

void* SessionMedia::EnteredCore(const char* szMethod, const char* szCoreNull, bool bWarn) const {
  const SessionOrigin origin = EnteredOrigin(szMethod);
  void* pCore = Core();
  if (pCore == nullptr) {
    if (bWarn) {
      SNV_LOG_WARN(origin.c_str(), szCoreNull);
    } else {
      SNV_LOG_ERROR(origin.c_str(), szCoreNull);
    }
  }
  return pCore;
}

bool SessionMedia::StartScreenShare(void* pUserData, IResultHandler* pHandler, sonavi_result_cb pfnResult) {
  void* pCore = EnteredCore("StartMyScreenShare", m_profile.szCoreNull);
  if (pCore == nullptr) return false;
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(sonavi_start_screen_sharing(pCore, pContext, pfnResult), pContext);
}

bool SessionMedia::StopScreenShare(bool bWithReason, int32_t nReason, void* pUserData, IResultHandler* pHandler,
                                   sonavi_result_cb pfnResult) {
  void* pCore = EnteredCore("StopMyScreenShare", m_profile.szCoreNull);
  if (pCore == nullptr) return false;
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(bWithReason ? sonavi_stop_screen_sharing_with_reason(pCore, nReason, pContext, pfnResult)
                                  : sonavi_stop_screen_sharing(pCore, pContext, pfnResult),
                      pContext);
}

bool SessionMedia::SilencePeers(bool bSilence, void* pUserData, IResultHandler* pHandler,
                                sonavi_result_cb pfnResult) {
  void* pCore = EnteredCore("SilencePeerAudio", m_profile.szCoreNull);
  if (pCore == nullptr) return false;
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(sonavi_silence_all_peers_audio_playout(pCore, bSilence, pContext, pfnResult), pContext);
}

bool SessionMedia::IsPeerAudioSilenced() {
  void* pCore = EnteredCore("IsPeerAudioSilenced", m_profile.szCoreNull);
  return pCore != nullptr && sonavi_is_peer_audio_silenced(pCore);
}

bool SessionMedia::IsAudioSendMuted(const char* szCoreNull) {
  void* pCore = EnteredCore("IsMyAudioMuted", szCoreNull);
  return pCore != nullptr && sonavi_is_audio_send_muted(pCore);
}

bool SessionMedia::IsVideoSendPaused(const char* szCoreNull, bool bWarn) {
  void* pCore = EnteredCore("IsMyVideoPaused", szCoreNull, bWarn);
  return pCore != nullptr && sonavi_is_video_send_paused(pCore);
}

int32_t SessionMedia::Duration(const char* szMethod) {
  void* pCore = EnteredCore(szMethod, m_profile.szCoreNull);
  return pCore != nullptr ? sonavi_get_duration(pCore) : -1;
}

// ---- The screen-share capturer.

bool SessionMedia::SetScreenShareCapturer(VideoCapturer* pCapturer, const char* szSetText) {
  const SessionOrigin origin = EnteredOrigin("SetMyScreenShareCapturer");
  osm::RecursiveMutexLock lock(m_members.mtxScreenCapturer);
  SNV_LOG_INFO(origin.c_str(), szSetText << static_cast<const void*>(pCapturer));
  VideoCapturer*& rMember = m_members.rpScreenCapturer;
  // The new reference first: the capturer already set may be the one given.
  SAFE_ADDREF(pCapturer, "m_pScreenShareCapturer");
  if (rMember != nullptr) {
    if (!rMember->DeregisterCaptureDelegate(m_members.pCaptureDelegate)) {
      SNV_LOG_ERROR(origin.c_str(), "m_pScreenShareCapturer->DeregisterCaptureDelegate returned false");
    }
    SAFE_RELEASE(rMember, "m_pScreenShareCapturer");
  }
  rMember = pCapturer;
  if (rMember != nullptr && !rMember->RegisterCaptureDelegate(m_members.pCaptureDelegate)) {
    SNV_LOG_ERROR(origin.c_str(), "m_pScreenShareCapturer->RegisterCaptureDelegate returned false");
  }
  return true;
}

void SessionMedia::ReleaseScreenShareCapturer() {
  osm::RecursiveMutexLock lock(m_members.mtxScreenCapturer);
  if (m_members.rpScreenCapturer != nullptr) {
    m_members.rpScreenCapturer->DeregisterCaptureDelegate(m_members.pCaptureDelegate);
    SAFE_RELEASE(m_members.rpScreenCapturer, "m_pScreenShareCapturer");
  }
}

// ---- Media paths.

int32_t PutCapturedAudio(void* pCore, SAudioFrame* pFrame, std::atomic<int32_t>& rnLevel) {
  int8_t level = 0;
  const int32_t result = sonavi_put_audio_data(pCore, pFrame->unSampleRate, pFrame->nSampleFormat == 1,
                                               pFrame->pData, pFrame->unDataSize, &level);
  rnLevel.store(sonavi_audio_level_to_percent(level), std::memory_order_relaxed);
  return result;
}

int32_t PullPlayoutAudio(void* pCore, SAudioFrame* pFrame, sonavi_rx_audio_level_info_t* pLevels,
                         std::atomic<int32_t>& rnLevel) {
  memset(pLevels, 0, sizeof(*pLevels));
  const int32_t result = sonavi_get_audio_data(pCore, pFrame->unSampleRate, pFrame->nSampleFormat == 1,
                                               pFrame->unFrameCount, pFrame->pData, pFrame->unDataSize, pLevels);
  pFrame->unFrameCount = static_cast<uint32_t>(result > 0 ? result : 0);
  rnLevel.store(sonavi_audio_level_to_percent(pLevels->level), std::memory_order_relaxed);
  return result;
}

int32_t PutCapturedVideo(void* pCore, VideoCapturer* pCapturer, SVideoFrame* pFrame) {
  const uint32_t rotation = static_cast<uint32_t>(FrameRotation(pFrame->eRotation));
  const int32_t type = pCapturer->GetCapturerType();
  switch (type) {
    case VIDEO_CAPTURER_TYPE_CAMERA:
      sonavi_put_video_data(pCore, pFrame->ullTimestampUs, pFrame->unWidth, pFrame->unHeight, rotation,
                            pFrame->pbuffer);
      break;
    case VIDEO_CAPTURER_TYPE_SCREEN:
    case VIDEO_CAPTURER_TYPE_WINDOW:
      sonavi_put_screen_sharing_data(pCore, pFrame->ullTimestampUs, pFrame->unWidth, pFrame->unHeight, rotation,
                                     pFrame->pbuffer);
      break;
    default:
      break;
  }
  return type;
}

void FillReceivedVideoFrame(const sonavi_video_param_t* pParam, SVideoFrame* pFrame) {
  memset(pFrame, 0, sizeof(*pFrame));
  pFrame->pbuffer = const_cast<uint8_t*>(pParam->image);
  pFrame->unBufferSize = static_cast<uint32_t>(I420FrameSize(pParam->width, pParam->height));
  pFrame->unDataLength = pFrame->unBufferSize;
  pFrame->unWidth = pParam->width;
  pFrame->unHeight = pParam->height;
  pFrame->eRotation = FrameRotation(pParam->rotation);
}

// ---- Session odds and ends.

void WaitEndTone(WavPlayer* pPlayer, bool bPlaying, int32_t nWaitMs) {
  if (pPlayer == nullptr || !bPlaying) return;
  if (pPlayer->m_mtxToneEnd.try_lock_for(std::chrono::milliseconds(nWaitMs))) pPlayer->m_mtxToneEnd.unlock();
}

int32_t FormatMonitoringInfo(const char* szOrigin, void* pCore, char* szBuffer, size_t nBufferSize) {
  if (pCore == nullptr) {
    SNV_LOG_ERROR(szOrigin, "Core instance is null");
    return 0;
  }
  sonavi_dbg_mon_info_t* pInfo = sonavi_get_dbg_mon_info(pCore);
  if (pInfo == nullptr) return 0;
  return sonavi_dbg_mon_format(szBuffer, nBufferSize, pInfo);
}

SharedContexts::SharedContexts(void* pUserData, IResultHandler* pHandler, bool bShare, void* pShareUserData,
                               IResultHandler* pShareHandler)
    : pContext(NewResultContext(pUserData, pHandler)),
      pShare(bShare ? NewResultContext(pShareUserData, pShareHandler) : nullptr) {}

bool SharedContexts::Handed(bool bAccepted) {
  if (!bAccepted) {
    delete pContext;
    delete pShare;
  }
  return bAccepted;
}

}  // namespace Sonavi
