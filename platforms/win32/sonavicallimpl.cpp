/*
 * Binds one core call to the application. MakeCall or VerifyCall starts the media, creates the
 * core call and gives it static callbacks with this object as their argument. Core events are
 * relayed to HandleCallEvent, which updates m_eCallState and tells the sink; that state then
 * decides what the audio and capture callbacks do, from ring tones to live media. Many requests go
 * to m_media, which works on this object's own device members by reference. Sink, renders,
 * receivers and capturers are guarded by separate recursive mutexes, while media threads read the
 * state and the core pointer as atomics.
 */
#include "sonavicallimpl.h"

#include <cstring>
#include <string>

#include "sonavicontentsharecall.h"
#include "sonavicoreeventparam.h"
#include "sonavidatasessioncall.h"
#include "sonavidefine.h"
#include "sonavivideorender.h"
#include "sonaviwavplayer.h"

// Joins string literals at compile time, so the argument has to be a literal. The empty one passed
// to m_media yields just the class prefix.
#define CALL_ORIGIN(method) "Sonavi::SonaviCallImpl::" method

namespace Sonavi {

namespace {

// Windows returns the same id for the same string to every caller in the session, so the sender
// and the window that receives the message agree without a shared constant.
const w32::UINT s_uMsgCall = w32::RegisterWindowMessageA(kMsgCall);

// Plain function for the core's C interface. pUser has to be the SonaviCallImpl itself, since the
// cast is unchecked.
bool IagcLevelCallback(void* pUser, sonavi_audio_hw_type_e eType, float fLevel) {
  return static_cast<SonaviCallImpl*>(pUser)->ProcessIagcRecommandEvent(eType, fLevel);
}

// The constructor reads pParam without a test, so null has to be turned away here.
SonaviCall* CreateCall(CallInitParam* pParam) {
  if (pParam == nullptr) return nullptr;
  return new SonaviCallImpl(pParam);
}
// The downcast holds only for calls that CreateCall made, so the three entries of the table below
// must be used together.
SStartResult StartMake(SonaviCall* pCall) { return static_cast<SonaviCallImpl*>(pCall)->MakeCall(); }
SStartResult StartVerify(SonaviCall* pCall) { return static_cast<SonaviCallImpl*>(pCall)->VerifyCall(); }

const CallStarter s_starter{&CreateCall, &StartMake, &StartVerify};

// m_media keeps the core call as an untyped pointer. The cast is right because the getter in the
// constructor's profile returns a sonavi_call_t; the two have to change together.
void SetCallAudioRoute(void* pCore) { sonavi_call_set_audio_route(static_cast<sonavi_call_t*>(pCore), 2, false); }

bool DisableCallVideo(void* pCore, void* pContext, sonavi_result_cb pfnResult) {
  return sonavi_call_disable_video(static_cast<sonavi_call_t*>(pCore), 1, pContext, pfnResult);
}

// The manager makes 1:1 calls through this unit once it is part of the
// program.
struct StarterInstaller {
  // Runs during static initialisation. s_starter stands earlier in the same unit, so it is ready
  // when its address is handed over.
  StarterInstaller() { SetCallStarter(&s_starter); }
} s_installer;

}  // namespace

// Gives the same table by name. A reference to this function also makes the linker take the unit
// from a static library, without which the installer above would not run.
const CallStarter* SonaviCallStarter() { return &s_starter; }

// ---- Construction and destruction.

SonaviCallImpl::SonaviCallImpl(CallInitParam* pParam)
    : m_media(SessionMediaProfile{CALL_ORIGIN(""), false, "m_psonavi_call is null",
                                  [](void* pOwner) -> void* {
                                    // Read afresh at each request, because the core call does not
                                    // exist yet during construction and becomes null again in
                                    // _ReleaseCore.
                                    return static_cast<SonaviCallImpl*>(pOwner)->m_psonavi_call.load();
                                  },
                                  &SetCallAudioRoute},
              SessionMediaMembers{static_cast<SonaviCallImpl*>(this), this, this, this, this, m_mtxAudioDevices,
                                  m_mtxVideoCapturer, m_mtxScreenShareCapturer, m_pAudioInputDevice,
                                  m_pAudioOutputDevice, m_pVideoCapturer, m_pScreenShareCapturer}) {
  // m_media was bound to the mutexes and device members by reference, so the assignments below
  // reach it without a further call. The object takes its own reference to the parameters, both
  // audio devices and the capturer; _ReleaseCallResource gives them back.
  SNV_LOG_ENTER(CALL_ORIGIN("SonaviCallImpl"));
  m_pCallInitParam = pParam;
  SAFE_ADDREF(m_pCallInitParam, "m_pCallInitParam");
  // The sink is kept without a reference. It has to outlive the call or be taken away, which LetGo
  // and RegisterCallEvent do under m_mtxCallEvent.
  m_pCallEvent = pParam->CallEvent();
  m_bVideoCall = pParam->IsVideoCall();
  m_pAudioInputDevice = pParam->AudioInputDevice();
  SAFE_ADDREF(m_pAudioInputDevice, "m_pAudioInputDevice");
  m_pAudioOutputDevice = pParam->AudioOutputDevice();
  SAFE_ADDREF(m_pAudioOutputDevice, "m_pAudioOutputDevice");
  m_pVideoCapturer = pParam->MyVideoCapturer();
  SAFE_ADDREF(m_pVideoCapturer, "m_pVideoCapturer");
  // Create returns null for a tone it cannot open. That does not fail the call: WillPlay tests
  // each player and leaves the frame untouched when it is missing.
  m_pRingTonePlayer = WavPlayer::Create(pParam->RingTonePath());
  m_pRingBackTonePlayer = WavPlayer::Create(pParam->RingBackTonePath());
  m_pEndTonePlayer = WavPlayer::Create(kEndTonePath);
  m_pHoldTonePlayer = WavPlayer::Create(pParam->HoldTonePath());
  SNV_LOG_INFO(CALL_ORIGIN("SonaviCallImpl"), "CallInitParam: " << LogText(pParam->ToString()));
}

// The core call goes first, so the getter in m_media yields null by the time the devices are
// released. After a failed start the resources are already gone, and the second release finds null
// members.
SonaviCallImpl::~SonaviCallImpl() {
  SNV_LOG_ENTER(CALL_ORIGIN("~SonaviCallImpl"));
  _ReleaseCore();
  _ReleaseCallResource();
}

// Counts only the application's references. The core's hold is separate (TakeCoreHold,
// DropCoreHold), which lets the object outlive the application's interest until DISCONNECTED.
uint32_t SonaviCallImpl::AddRef() { return AddApplicationRef(); }

uint32_t SonaviCallImpl::Release() { return ReleaseApplicationRef(); }

// Cuts all ways back to the application when it gives up the call, though the object may live on
// for the core. The locks are taken one at a time and never nested, so this cannot deadlock with
// paths that hold two. A delivery already running under a lock finishes first; the next one finds
// null or an empty list.
void SonaviCallImpl::LetGo() {
  {
    osm::RecursiveMutexLock lock(m_mtxCallEvent);
    m_pCallEvent = nullptr;
  }
  {
    osm::RecursiveMutexLock lock(m_mtxPeerVideoRender);
    // Renders are released here and not left to the destructor, because a call that is still
    // running may need some time until the core reports its end.
    SAFE_RELEASE(m_pPeerVideoRender, "m_pPeerVideoRender");
  }
  {
    osm::RecursiveMutexLock lock(m_mtxScreenShareRender);
    SAFE_RELEASE(m_pScreenShareRender, "m_pScreenShareRender");
  }
  {
    osm::RecursiveMutexLock lock(m_mtxScreenShareReceiver);
    m_pScreenShareVideoReceiver = nullptr;
  }
  {
    osm::RecursiveMutexLock lock(m_mtxMyVideoReceivers);
    m_vecMyVideoReceivers.clear();
  }
  {
    osm::RecursiveMutexLock lock(m_mtxPeerVideoReceivers);
    m_vecPeerVideoReceivers.clear();
  }
  {
    osm::RecursiveMutexLock lock(m_mtxMyAudioReceivers);
    m_vecMyAudioReceivers.clear();
  }
  {
    osm::RecursiveMutexLock lock(m_mtxPeerAudioReceivers);
    m_vecPeerAudioReceivers.clear();
  }
  // The application has seen the call's end: the core reports nothing
  // more. A call the core still runs is ended as the application would end
  // it (the core turns NORMAL into CANCEL or DECLINE while the call is being
  // set up), and the core's DISCONNECTED then lets go of the object.
  sonavi_call_t* pCoreCall = m_psonavi_call.load(std::memory_order_acquire);
  // In the second branch MarkEndRequested comes last, so the mark is set only for a core call that
  // exists and is still held.
  if (m_eCallState.load() == CALL_STATE_DISCONNECTED) {
    DropCoreHold();
  } else if (pCoreCall != nullptr && CoreHeld() && MarkEndRequested()) {
    SNV_LOG_INFO(CALL_ORIGIN("Release"), "the call is still running: ending it");
    // When the core refuses the end, there is no DISCONNECTED to wait for, so the hold is dropped
    // at once; otherwise the object would never be freed.
    if (!sonavi_call_end(pCoreCall, NORMAL)) DropCoreHold();
  }
}

// ---- Start.

void SonaviCallImpl::_CreateCallObjects(sonavi_call_t* pCoreCall) {
  // The core reports to this object until its DISCONNECTED.
  TakeCoreHold();
  // This store opens the media paths and the requests, which fail on a null pointer before it. It
  // comes only after the core has accepted the start, so a refused call is never visible to them.
  m_psonavi_call = pCoreCall;
  // Both sub-objects may be null; HandleCallEvent and HandOut test for it.
  m_pContentShareCall = ContentShareCall::Create(pCoreCall);
  m_pDataSessionCall = DataSessionCall::Create(pCoreCall);
}

namespace {

// The video capabilities, the received-frame and event handlers and the
// common parameters MakeCall and VerifyCall hand the core alike.
template <class Param>
void FillCallParam(Param* param, SonaviCallImpl* pCall, CallInitParam* p, SessionMedia& media) {
  // A template because the two parameter types are distinct C structs that share these field
  // names. The fields that differ are set by the callers.
  const SVideoCapability& send = p->SendVideoCapability();
  const SVideoCapability& recv = p->RecvVideoCapability();
  param->vid_tx_cap = {static_cast<uint32_t>(send.eMaxResolution), static_cast<uint32_t>(send.eMaxFps),
                       send.bPreferHWCodec ? 1u : 0u};
  param->vid_rx_cap = {static_cast<uint32_t>(recv.eMaxResolution), static_cast<uint32_t>(recv.eMaxFps),
                       recv.bPreferHWCodec ? 1u : 0u};
  // The core gets the bare object pointer for video, screen share and events. It stays valid
  // because _CreateCallObjects takes a hold that lasts until DISCONNECTED.
  param->vid_rx_handler = &SonaviCallImpl::CallPeerVideoFrameCallback;
  param->vid_rx_user_ptr = pCall;
  param->scr_rx_cap = {4u, 1u, send.bPreferHWCodec ? 1u : 0u};
  param->scr_rx_handler = &SonaviCallImpl::CallScreenShareFrameCallback;
  param->scr_rx_user_ptr = pCall;
  media.SetCommParam(&param->comm, p->CommParam(), p->DisableMLNS());
  param->fs_list = nullptr;
  param->arg = pCall;
  param->handler = &SonaviCallImpl::CallEventCallback;
}

}  // namespace

// The steps are media, core object, core start. A failing one puts its code in eFailReason: the
// one m_media returned, 1000 when no core object could be made, or the core's own code. Failures
// meet in the cleanup at the end, which also gives up m_pCallInitParam, so a failed object has
// nothing left to start again with.
SStartResult SonaviCallImpl::MakeCall() {
  SNV_LOG_ENTER(CALL_ORIGIN("MakeCall"));
  SStartResult result{false, 0};
  sonavi_call_t* pCoreCall = nullptr;
  // Zero means success here; any other value is stored as the reason in the same step and skips
  // the rest of the chain.
  if ((result.eFailReason = m_media.Start("MakeCall", m_bVideoCall)) != 0) {
    // The start logged which step failed.
  } else if ((pCoreCall = sonavi_call_create()) == nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("MakeCall"), "sonavi_call_create() failed");
    result.eFailReason = 1000;
  } else {
    CallInitParam* p = m_pCallInitParam;
    // The core is given a pointer to this copy, which ends with the function, so the application's
    // own data is never exposed to changes by the core.
    SCallInitData initData = *p->CallInitData();
    sonavi_call_param_t param;
    sonavi_call_param_init(&param);
    param.my_id = p->UserId();
    param.my_service_id = p->UserServiceId();
    param.my_country_code = p->UserCountryCode();
    param.peer_id = p->PeerUserId();
    param.peer_service_id = p->PeerServiceId();
    param.peer_country_code = nullptr;
    param.user_call_data = p->Stid();
    param.start_with_video = p->IsVideoCall() ? 1u : 0u;
    FillCallParam(&param, this, p, m_media);
    param.init_data = &initData;
    // The connect token only selects which credential is sent; the parameters and the meaning of
    // the returned code are the same for both entries.
    const int32_t code = p->ConnectToken() == CONNECT_TOKEN_ACCESS_TOKEN
                             ? sonavi_call_make(pCoreCall, p->AccessToken(), &param)
                             : sonavi_call_make_with_api_key(pCoreCall, p->APIKey(), &param);
    if (code != 0) {
      SNV_LOG_ERROR(CALL_ORIGIN("MakeCall"), "sonavi_call_make returned: " << code);
      result.eFailReason = static_cast<uint32_t>(code);
      // The pointer has not been stored in m_psonavi_call yet, so _ReleaseCore would not find it
      // and it has to be released here.
      sonavi_call_release(pCoreCall);
    } else {
      _CreateCallObjects(pCoreCall);
      result.bSuccess = true;
      SNV_LOG_INFO(CALL_ORIGIN("MakeCall"), "MakeCall result:  " << 1);
    }
  }
  if (!result.bSuccess) {
    // Devices started by m_media must not keep running for a call that does not exist, so they are
    // given up at once and not in the destructor.
    _ReleaseCallResource();
    SNV_LOG_INFO(CALL_ORIGIN("MakeCall"), "MakeCall() fail");
  }
  return result;
}

// Takes up an incoming call from the parameter string the application received. It follows the
// same chain as MakeCall, but passes false for video to the media start: the capturer is started
// in AcceptCall, once the user has agreed to the call.
SStartResult SonaviCallImpl::VerifyCall() {
  SNV_LOG_ENTER(CALL_ORIGIN("VerifyCall"));
  SStartResult result{false, 0};
  sonavi_call_t* pCoreCall = nullptr;
  if ((result.eFailReason = m_media.Start("VerifyCall", false)) != 0) {
    // The start logged which step failed.
  } else if ((pCoreCall = sonavi_call_create()) == nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("VerifyCall"), "sonavi_call_verify() returned null");
    result.eFailReason = 1000;
  } else {
    CallInitParam* p = m_pCallInitParam;
    sonavi_call_verify_param_t param;
    sonavi_call_verify_param_init(&param);
    param.my_id = p->UserId();
    param.my_service_id = p->UserServiceId();
    param.peer_id = p->PeerUserId();
    // An incoming call is described by this string, so neither a token nor an API key is passed.
    param.b64_call_param = p->CcParam();
    FillCallParam(&param, this, p, m_media);
    const int32_t code = sonavi_call_verify(pCoreCall, &param);
    if (code != 0) {
      SNV_LOG_ERROR(CALL_ORIGIN("VerifyCall"), "sonavi_call_verify returned: " << code);
      result.eFailReason = static_cast<uint32_t>(code);
      sonavi_call_release(pCoreCall);
    } else {
      _CreateCallObjects(pCoreCall);
      result.bSuccess = true;
      SNV_LOG_INFO(CALL_ORIGIN("VerifyCall"), "VerifyCall() success");
    }
  }
  if (!result.bSuccess) {
    _ReleaseCallResource();
    SNV_LOG_INFO(CALL_ORIGIN("VerifyCall"), "VerifyCall() fail");
  }
  return result;
}

// The core accepts first and the capturer starts second, so a capturer that fails has to end a
// call which is already accepted. The result is then 1003; the other failures give 1000 and leave
// the call as it was.
SStartResult SonaviCallImpl::AcceptCall(int32_t nAcceptOption, SCallInitData* pInitData) {
  SNV_LOG_ENTER(CALL_ORIGIN("AcceptCall"));
  SStartResult result{false, 0};
  sonavi_call_t* pCoreCall = m_psonavi_call;
  if (pCoreCall == nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("AcceptCall"), "m_psonavi_call is null");
    result.eFailReason = 1000;
  } else if (pInitData == nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("AcceptCall"), "Invalid argument");
    result.eFailReason = 1000;
  } else {
    // A local copy is handed over, as the core takes a writable pointer and the caller's data
    // should stay unchanged.
    SCallInitData initData = *pInitData;
    if (!sonavi_call_accept(pCoreCall, nAcceptOption, &initData)) {
      SNV_LOG_INFO(CALL_ORIGIN("AcceptCall"), "Accept call fail");
      result.eFailReason = 1000;
    } else {
      // Held from the test to the cleanup so that no other thread swaps the capturer in between.
      // m_media uses the same mutex, which works because it is recursive.
      osm::RecursiveMutexLock lock(m_mtxVideoCapturer);
      // A video call without a capturer is no failure: the test stops at the null pointer and the
      // call is accepted without sending video.
      if (m_bVideoCall && m_pVideoCapturer != nullptr && !m_media.StartVideoCapturer()) {
        EndCall(INTERNAL_ERROR_BY_LOCAL);
        m_media.ReleaseVideoCapturer();
        SNV_LOG_ERROR(CALL_ORIGIN("AcceptCall"), "Accept video call failed");
        result.eFailReason = 1003;
      } else {
        result.bSuccess = true;
      }
    }
  }
  SNV_LOG_INFO(CALL_ORIGIN("AcceptCall"), "Accept call result: " << result.bSuccess);
  return result;
}

// Only asks the core to end the call. State, sink and end tone follow when DISCONNECTED reaches
// HandleCallEvent.
bool SonaviCallImpl::EndCall(EDisconnectReason eReason) {
  auto* pCoreCall = static_cast<sonavi_call_t*>(m_media.EnteredCore("EndCall", "m_psonavi_call was null success"));
  if (pCoreCall == nullptr) return false;
  // Hanging up normally silences the end tone; with any other reason the flag keeps its value.
  if (eReason == NORMAL) m_bPlayEndTone = false;
  const bool bEnded = sonavi_call_end(pCoreCall, eReason);
  // Recorded only after the core has agreed, so a refused request is not taken for an end that is
  // under way when LetGo looks at the mark.
  if (bEnded) SetEndRequested();
  return bEnded;
}

bool SonaviCallImpl::FinishPreperation() {
  auto* pCoreCall = static_cast<sonavi_call_t*>(m_media.EnteredCore("FinishPreperation", "m_psonavi_call is null"));
  if (pCoreCall == nullptr) return false;
  return sonavi_call_finish_preparation(pCoreCall);
}

ECallState SonaviCallImpl::GetCallState() { return static_cast<ECallState>(m_eCallState.load()); }

// Runs after a failed start and again from the destructor, so each release must leave its member
// null. The order of the steps matters: end tone, then devices, then what the device threads read.
void SonaviCallImpl::_ReleaseCallResource() {
  // The end tone keeps playing through the output device until it has
  // played once; its signal is freed at the end of the first pass.
  WaitEndTone(m_pEndTonePlayer, m_bPlayEndTone, kEndToneWaitMs);
  m_media.ReleaseAudioDevices();
  m_media.ReleaseVideoCapturer();
  m_media.ReleaseScreenShareCapturer();
  {
    osm::RecursiveMutexLock lock(m_mtxPeerVideoRender);
    SAFE_RELEASE(m_pPeerVideoRender, "m_pPeerVideoRender");
  }
  {
    osm::RecursiveMutexLock lock(m_mtxScreenShareRender);
    SAFE_RELEASE(m_pScreenShareRender, "m_pScreenShareRender");
  }
  // WillPlay reads the tone players on the output thread without a lock, so they may go only after
  // the audio devices have been given up above.
  SAFE_RELEASE(m_pRingTonePlayer, "m_pRingTonePlayer");
  SAFE_RELEASE(m_pRingBackTonePlayer, "m_pRingBackTonePlayer");
  SAFE_RELEASE(m_pEndTonePlayer, "m_pEndTonePlayer");
  SAFE_RELEASE(m_pHoldTonePlayer, "m_pHoldTonePlayer");
  SAFE_RELEASE(m_pContentShareCall, "m_pContentShareCall");
  SAFE_RELEASE(m_pDataSessionCall, "m_pDataSessionCall");
  SAFE_RELEASE(m_pCallInitParam, "m_pCallInitParam");
}

// The exchange hands the pointer to exactly one caller, so the core call is released once even if
// this runs twice.
void SonaviCallImpl::_ReleaseCore() {
  sonavi_call_t* pCoreCall = m_psonavi_call.exchange(nullptr);
  if (pCoreCall != nullptr) sonavi_call_release(pCoreCall);
}

// ---- Core callbacks.

void SonaviCallImpl::CallResultCallback(void* pContext, int32_t nResult) { PostResultContext(pContext, nResult); }

// Once the application has let go, the event is no longer answered, and no capturer is started for
// it, but it is still relayed: DISCONNECTED has to arrive to end the core's hold.
void SonaviCallImpl::CallEventCallback(void* pArg, sonavi_event_t* pEvent) {
  SonaviCallImpl* pCall = static_cast<SonaviCallImpl*>(pArg);
  if (pCall == nullptr || pEvent == nullptr) return;
  // Must come before the relay, because HandleCallEvent later reads keep_video_paused from the
  // relayed event.
  if (pCall->HeldByApplication()) pCall->FillSetTypeParam(pEvent);
  pCall->RelayCoreEvent(s_uMsgCall, pEvent);
}

// Frames that arrive after the application let go are dropped here, before any lock is taken.
void SonaviCallImpl::CallPeerVideoFrameCallback(void* pArg, sonavi_video_param_t* pParam) {
  auto* pCall = static_cast<SonaviCallImpl*>(pArg);
  if (pCall != nullptr && pParam != nullptr && pCall->HeldByApplication()) pCall->OnPeerVideoFrame(pParam);
}

void SonaviCallImpl::CallScreenShareFrameCallback(void* pArg, sonavi_video_param_t* pParam) {
  auto* pCall = static_cast<SonaviCallImpl*>(pArg);
  if (pCall != nullptr && pParam != nullptr && pCall->HeldByApplication()) pCall->OnPeerScreenShareFrame(pParam);
}

// Answers the peer's switch to video directly in the core's event. If the capturer cannot start,
// the answer goes from 0 back to 1, so the peer's request ends with this side's video paused and
// the sink is told false.
void SonaviCallImpl::FillSetTypeParam(sonavi_event_t* pEvent) {
  if (pEvent == nullptr || pEvent->type != SONAVI_EVENT_TYPE_CALL_VIDEO_ENABLED_BY_PEER) return;
  SNV_LOG_INFO(CALL_ORIGIN("FillSetTypeParam"), "SONAVI_EVENT_TYPE_CALL_VIDEO_ENABLED_BY_PEER");
  CallInitParam* p = m_pCallInitParam;
  // Without parameters the response is -1, which matches neither branch and leaves the event as
  // the core filled it.
  const int32_t response = p != nullptr ? p->ResponseOnVideoEnable() : -1;
  if (response == RESPONSE_KEEP_VIDEO_PAUSED) {
    pEvent->keep_video_paused = 1;
  } else if (response == RESPONSE_ENABLE_MY_VIDEO) {
    pEvent->keep_video_paused = 0;
    m_bVideoCall = true;
    // Covers both the start and the release after a failure, so a capturer set by another thread
    // in between cannot be released by mistake.
    osm::RecursiveMutexLock lock(m_mtxVideoCapturer);
    if (!m_media.StartVideoCapturer()) {
      pEvent->keep_video_paused = 1;
      m_media.ReleaseVideoCapturer();
      SNV_LOG_ERROR(CALL_ORIGIN("FillSetTypeParam"), "Enable video open device failed");
    }
  }
}

// ---- Event dispatch.

void SonaviCallImpl::HandleCallEvent(CoreEventParam* pCoreEventParam) {
  // Held through the whole dispatch, including the sink's method, so LetGo and RegisterCallEvent
  // on another thread wait until the sink has returned. The sink itself may call back into this
  // object because the mutex is recursive. In each case the state is set before the sink is told,
  // so GetCallState already gives the new value there.
  osm::RecursiveMutexLock lock(m_mtxCallEvent);
  if (pCoreEventParam == nullptr) {
    SNV_LOG_WARN(CALL_ORIGIN("HandleCallEvent"), "Event param was nullptr");
    return;
  }
  const sonavi_event_t& e = pCoreEventParam->m_sEvent;
  ICallEvent* pSink = m_pCallEvent;
#define CALL_EVENT_INFO(name) SNV_LOG_INFO(CALL_ORIGIN("HandleCallEvent"), "SONAVI_EVENT_TYPE_" name)
  switch (e.type) {
    case SONAVI_EVENT_TYPE_CALL_WAITANSWER:
      CALL_EVENT_INFO("CALL_WAITANSWER");
      // From this store on, WillPlay plays the ring-back tone.
      m_eCallState = CALL_STATE_WAIT_ANSWER;
      if (pSink != nullptr) pSink->OnWaitAnswer(this);
      break;
    case SONAVI_EVENT_TYPE_CALL_VERIFIED: {
      CALL_EVENT_INFO("CALL_VERIFIED");
      // From this store on, WillPlay plays the ring tone.
      m_eCallState = CALL_STATE_VERIFIED;
      SCallInitData peer{};
      peer.bPreperation = e.call_verified.peer_resp_prep != 0;
      // The size is that of the destination, so the core's array must be at least as long as
      // SCallInitData::data.
      memcpy(peer.data, e.call_verified.init_data, sizeof(peer.data));
      m_bPeerPreparation = peer.bPreperation;
      if (pSink != nullptr) pSink->OnVerified(this, &peer);
      break;
    }
    case SONAVI_EVENT_TYPE_CALL_CONNECTED: {
      CALL_EVENT_INFO("CALL_CONNECTED");
      // Opens the live paths: DidCapture and onCapture drop their frames before this, and WillPlay
      // changes from tones to the peer's audio.
      m_eCallState = CALL_STATE_CONNECTED;
      // Set up before the sink hears of the connection. The result is not used, so a refusal does
      // not hold up the call.
      ConfigureInteractiveAudioGainControl();
      SCallConnectedParam param{};
      param.sPeerInitData.bPreperation = e.call_connected.peer_resp_prep != 0;
      memcpy(param.sPeerInitData.data, e.call_connected.peer_init_data, sizeof(param.sPeerInitData.data));
      param.eMediaType = static_cast<uint32_t>(e.call_connected.media_type);
      param.bVideoHWCodec = e.call_connected.video_hw_codec != 0;
      m_bPeerPreparation = param.sPeerInitData.bPreperation;
      if (pSink != nullptr) pSink->OnConnected(this, &param);
      break;
    }
    case SONAVI_EVENT_TYPE_CALL_PREPARATION_FINISHED:
      CALL_EVENT_INFO("CALL_PREPARATION_FINISHED");
      if (pSink != nullptr) pSink->OnPreparationFinished(this);
      break;
    case SONAVI_EVENT_TYPE_CALL_VIDEO_ENABLED_BY_PEER: {
      // True only if the application asked for its own video and FillSetTypeParam got the capturer
      // running. With a failed capturer keep_video_paused is 1 and the sink gets false.
      const bool enabled = m_pCallInitParam != nullptr &&
                           m_pCallInitParam->ResponseOnVideoEnable() == RESPONSE_ENABLE_MY_VIDEO &&
                           e.keep_video_paused == 0;
      if (pSink != nullptr) pSink->OnVideoEnabledByPeer(this, enabled);
      break;
    }
    case SONAVI_EVENT_TYPE_CALL_VIDEO_DISABLED_BY_PEER:
      CALL_EVENT_INFO("CALL_VIDEO_DISABLED_BY_PEER");
      if (pSink != nullptr) pSink->OnVideoDisabledByPeer(this, e.call_video_disabled_by_peer.reason);
      break;
    case SONAVI_EVENT_TYPE_CALL_NET_UNAVAILABLE:
      CALL_EVENT_INFO("CALL_NET_UNAVAILABLE");
      if (pSink != nullptr) {
        pSink->OnNetworkUnavailable(this, e.call_net_unavailable.peer_side != 0,
                                    e.call_net_unavailable.release_after_sec);
      }
      break;
    case SONAVI_EVENT_TYPE_CALL_NET_REAVAILABLE:
      CALL_EVENT_INFO("CALL_NET_REAVAILABLE");
      if (pSink != nullptr) pSink->OnNetworkReavailable(this, e.call_net_reavailable.peer_side != 0);
      break;
    case SONAVI_EVENT_TYPE_DISCONNECTED: {
      CALL_EVENT_INFO("DISCONNECTED");
      // Stops live audio and captured video at once; from here WillPlay gives only the end tone.
      m_eCallState = CALL_STATE_DISCONNECTED;
      SCallDisconnectedParam param{};
      FillDisconnectedParam(e, &param);
      if (pSink != nullptr) pSink->OnDisconnected(this, &param);
      // Only an end from the remote side switches the tone on. After a local end the flag stays as
      // EndCall left it.
      if (param.bByRemote) m_bPlayEndTone = true;
      break;
    }
    case SONAVI_EVENT_TYPE_PEER_UPDATED: {
      CALL_EVENT_INFO("PEER_UPDATED");
      SCallPeerVideoUpdateParam param{};
      FillPeerVideoUpdateParam(e, &param);
      if (param.bVideoPaused) {
        // The first frame after the peer resumes is announced again.
        osm::RecursiveMutexLock renderLock(m_mtxPeerVideoRender);
        // This lock is taken inside m_mtxCallEvent, so code that holds the render lock must not
        // ask for the event lock.
        if (m_pPeerVideoRender != nullptr) m_pPeerVideoRender->ResetFirstFrameEvent();
      }
      if (pSink != nullptr) pSink->OnPeerVideoUpdated(this, &param);
      break;
    }
    case SONAVI_EVENT_TYPE_RECV_SHORT_DATA: {
      CALL_EVENT_INFO("RECV_SHORT_DATA");
      SCallShortDataParam param{};
      FillShortDataParam(e, &param);
      if (pSink != nullptr) pSink->OnShortDataReceived(this, &param);
      break;
    }
    case SONAVI_EVENT_TYPE_RECV_PEER_MIC_STATUS:
      CALL_EVENT_INFO("RECV_PEER_MIC_STATUS");
      if (pSink != nullptr) pSink->OnPeerMicStatusChanged(this, e.recv_peer_mic_status.muted != 0);
      break;
    case SONAVI_EVENT_TYPE_RECV_AUDIO_SEND_MUTE_REQ:
      CALL_EVENT_INFO("RECV_AUDIO_SEND_MUTE_REQ");
      if (pSink != nullptr) pSink->OnAudioSendMuteRequested(this, e.recv_audio_send_mute_req.mute != 0);
      break;
    case SONAVI_EVENT_TYPE_RECV_PEER_HOLD:
      CALL_EVENT_INFO("RECV_PEER_HOLD");
      // The hold tone replaces the peer's audio only if the hold pauses the received streams.
      // Otherwise WillPlay keeps pulling audio, and the sink alone learns of the hold.
      if (e.recv_peer_hold.pause_rx != 0) m_bPeerOnHold = true;
      if (pSink != nullptr) pSink->OnPeerHold(this, e.recv_peer_hold.reason);
      break;
    case SONAVI_EVENT_TYPE_RECV_PEER_UNHOLD:
      CALL_EVENT_INFO("RECV_PEER_UNHOLD");
      m_bPeerOnHold = false;
      // The next hold then plays the tone from its beginning and not from where this one broke
      // off.
      if (m_pHoldTonePlayer != nullptr) m_pHoldTonePlayer->Rewind();
      if (pSink != nullptr) pSink->OnPeerUnhold(this);
      break;
    case SONAVI_EVENT_TYPE_PEER_STARTED_SCREEN_SHARING:
      CALL_EVENT_INFO("PEER_STARTED_SCREEN_SHARING");
      if (pSink != nullptr) pSink->OnPeerScreenShareStarted(this);
      break;
    case SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING:
      CALL_EVENT_INFO("PEER_STOPPED_SCREEN_SHARING");
      if (pSink != nullptr) {
        pSink->OnPeerScreenShareStopped(this, e.peer_stopped_screen_sharing.has_reason != 0,
                                        e.peer_stopped_screen_sharing.reason);
      }
      break;
    case SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_UNSET_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS: {
      // These four go to the content share object and not to the call's sink. An event that cannot
      // be converted, or that finds no such object, is dropped after the log line.
      SNV_LOG_INFO(CALL_ORIGIN("HandleCallEvent"), "SONAVI_EVENT_TYPE_" << SharedContentsEventName(e.type));
      SContentShareEventParam param;
      if (m_pContentShareCall != nullptr && MakeContentShareEventParam(&e, &param)) {
        m_pContentShareCall->ProcessContentShareEvent(&param);
      }
      break;
    }
    case SONAVI_EVENT_TYPE_DATA_SESS_INCOMING: {
      CALL_EVENT_INFO("DATA_SESS_INCOMING");
      SDataSessionEventParam param;
      // Goes to the data session object in the same way and never to the call's sink.
      if (m_pDataSessionCall != nullptr && MakeDataSessionEventParam(&e, &param)) {
        m_pDataSessionCall->ProcessDataSessionEvent(&param);
      }
      break;
    }
    default:
      SNV_LOG_ERROR(CALL_ORIGIN("HandleCallEvent"), "Undefined sonavi event");
      break;
  }
#undef CALL_EVENT_INFO
}

// ---- Local audio and device controls.

// Mute and unmute send one value through the same core entry. The
// microphone share gets a result context of its own only when the call
// shares that status; a refused request frees both contexts at once.
bool SonaviCallImpl::MuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                                 IResultHandler* pShareHandler) {
  // Once the parameters have been released, the status counts as not shared.
  const bool share = m_pCallInitParam != nullptr && m_pCallInitParam->ShareMicStatus();
  return m_media.MuteAudioSend("MuteMyAudio", "m_psonavi_call is null", true, share, pUserData, pHandler,
                               pShareUserData, pShareHandler, &CallResultCallback);
}

bool SonaviCallImpl::UnmuteMyAudio(void* pUserData, IResultHandler* pHandler, void* pShareUserData,
                                   IResultHandler* pShareHandler) {
  const bool share = m_pCallInitParam != nullptr && m_pCallInitParam->ShareMicStatus();
  return m_media.MuteAudioSend("UnmuteMyAudio", "m_psonavi_call is null", false, share, pUserData, pHandler,
                               pShareUserData, pShareHandler, &CallResultCallback);
}

bool SonaviCallImpl::IsMyAudioMuted() { return m_media.IsAudioSendMuted("m_psonavi_call is null"); }

// The context carries the user data and the handler to CallResultCallback. It is made only after
// the core call was found, so the early return leaves nothing behind. HandedToCore takes the
// core's answer along with the context, because a refused request gets no callback that could free
// it.
bool SonaviCallImpl::PauseMyVideo(void* pUserData, IResultHandler* pHandler) {
  auto* pCoreCall = static_cast<sonavi_call_t*>(m_media.EnteredCore("PauseMyVideo", "m_psonavi_call is null", true));
  if (pCoreCall == nullptr) return false;
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(sonavi_call_pause_video_send(pCoreCall, 0, pContext, &CallResultCallback), pContext);
}

bool SonaviCallImpl::ResumeMyVideo(void* pUserData, IResultHandler* pHandler) {
  auto* pCoreCall = static_cast<sonavi_call_t*>(m_media.EnteredCore("ResumeMyVideo", "m_psonavi_call is null", true));
  if (pCoreCall == nullptr) return false;
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);
  return HandedToCore(sonavi_call_resume_video_send(pCoreCall, pContext, &CallResultCallback), pContext);
}

// Swaps the capturer, then resumes sending. Both checks come before the swap, so an invalid call
// leaves the current capturer in place.
bool SonaviCallImpl::ResumeMyVideo(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler) {
  SNV_LOG_ENTER(CALL_ORIGIN("ResumeMyVideo"));
  if (m_psonavi_call.load() == nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("ResumeMyVideo"), "m_psonavi_call is null");
    return false;
  }
  if (pCapturer == nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("ResumeMyVideo"), "pVideoCaptuer is null");
    return false;
  }
  osm::RecursiveMutexLock lock(m_mtxVideoCapturer);
  // The new reference first, so the same capturer is never destroyed here.
  SAFE_ADDREF(pCapturer, "m_pVideoCapturer");
  m_media.ReleaseVideoCapturer();
  // Takes over the reference added above, so no second one is needed.
  m_pVideoCapturer = pCapturer;
  if (!m_media.StartVideoCapturer()) {
    SNV_LOG_ERROR(CALL_ORIGIN("ResumeMyVideo"), "ResumeMyVideo failed");
    // The former capturer is already released at this point, so a failure leaves the call with
    // none.
    m_media.ReleaseVideoCapturer();
    return false;
  }
  m_bVideoCall = true;
  // The resume the core refused is reported as refused: no result follows.
  return ResumeMyVideo(pUserData, pHandler);
}

bool SonaviCallImpl::IsMyVideoPaused() { return m_media.IsVideoSendPaused("m_psonavi_call is null", true); }

// The second argument picks the direction: true is the input device, false in the method below is
// the output device.
bool SonaviCallImpl::SetAudioInputDevice(AudioDevice* pDevice) {
  SNV_LOG_ENTER(CALL_ORIGIN("SetAudioInputDevice"));
  return m_media.SetAudioDevice(pDevice, true);
}

bool SonaviCallImpl::SetAudioOutputDevice(AudioDevice* pDevice) {
  SNV_LOG_ENTER(CALL_ORIGIN("SetAudioOutputDevice"));
  return m_media.SetAudioDevice(pDevice, false);
}

// ---- Media receivers, renders and capturers.

bool SonaviCallImpl::RegisterCallEvent(ICallEvent* pEvent) {
  SNV_LOG_ENTER(CALL_ORIGIN("RegisterCallEvent"));
  osm::RecursiveMutexLock lock(m_mtxCallEvent);
  // Replaces the former sink. Null is taken too: events then still change the state but are
  // reported to nobody.
  m_pCallEvent = pEvent;
  SNV_LOG_INFO(CALL_ORIGIN("RegisterCallEvent"), "SonaviCallEvent set");
  return true;
}

namespace {

// Walks by position and reads the length again before each step: a
// receiver may deregister itself or another one from inside its call.
void DeliverVideo(std::vector<ICallVideoReceiver*>& list, SVideoFrame* pFrame) {
  for (size_t i = 0; i < list.size(); ++i) list[i]->OnVideo(pFrame);
}

}  // namespace

// The list keeps bare pointers. A receiver gets frames from this call's camera and must stay alive
// until it is deregistered.
bool SonaviCallImpl::RegisterMyVideoReceiver(ICallVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CALL_ORIGIN("RegisterMyVideoReceiver"));
  if (!ReceiverGiven(pReceiver, CALL_ORIGIN("RegisterMyVideoReceiver"))) return false;
  osm::RecursiveMutexLock lock(m_mtxMyVideoReceivers);
  AddReceiver(m_vecMyVideoReceivers, pReceiver, CALL_ORIGIN("RegisterMyVideoReceiver"),
              "RegisterMyVideoReceiver set. ptr : ");
  return true;
}

bool SonaviCallImpl::RegisterPeerVideoReceiver(ICallVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CALL_ORIGIN("RegisterPeerVideoReceiver"));
  if (!ReceiverGiven(pReceiver, CALL_ORIGIN("RegisterPeerVideoReceiver"))) return false;
  osm::RecursiveMutexLock lock(m_mtxPeerVideoReceivers);
  AddReceiver(m_vecPeerVideoReceivers, pReceiver, CALL_ORIGIN("RegisterPeerVideoReceiver"),
              "RegisterPeerVideoReceiver set. ptr : ");
  return true;
}

// OnVideo runs under this mutex, so once the call returns on another thread, no delivery from that
// entry is still running and the receiver may be destroyed.
bool SonaviCallImpl::DeregisterMyVideoReceiver(ICallVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CALL_ORIGIN("DeregisterMyVideoReceiver"));
  osm::RecursiveMutexLock lock(m_mtxMyVideoReceivers);
  return RemoveReceiver(m_vecMyVideoReceivers, pReceiver, CALL_ORIGIN("DeregisterMyVideoReceiver"),
                        "DeregisterMyVideoReceiver remove. ptr : ", "pReceiver is not registered. ptr : ");
}

bool SonaviCallImpl::DeregisterPeerVideoReceiver(ICallVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CALL_ORIGIN("DeregisterPeerVideoReceiver"));
  osm::RecursiveMutexLock lock(m_mtxPeerVideoReceivers);
  return RemoveReceiver(m_vecPeerVideoReceivers, pReceiver, CALL_ORIGIN("DeregisterPeerVideoReceiver"),
                        "DeregisterPeerVideoReceiver remove. ptr : ", "pReceiver is not registered. ptr : ");
}

// Unlike the lists above this is a single slot: it has to be emptied before another receiver can
// take it.
bool SonaviCallImpl::RegisterScreenShareVideoReceiver(ICallVideoReceiver* pReceiver) {
  SNV_LOG_ENTER(CALL_ORIGIN("RegisterScreenShareVideoReceiver"));
  osm::RecursiveMutexLock lock(m_mtxScreenShareReceiver);
  return FillReceiverSlot(m_pScreenShareVideoReceiver, pReceiver, CALL_ORIGIN("RegisterScreenShareVideoReceiver"),
                          "m_pScreenShareVideoReceiver is not null");
}

bool SonaviCallImpl::DeregisterScreenShareVideoReceiver() {
  SNV_LOG_ENTER(CALL_ORIGIN("DeregisterScreenShareVideoReceiver"));
  osm::RecursiveMutexLock lock(m_mtxScreenShareReceiver);
  return EmptyReceiverSlot(m_pScreenShareVideoReceiver, CALL_ORIGIN("DeregisterScreenShareVideoReceiver"),
                           "m_pScreenShareVideoReceiver is null");
}

// Replaces a render that is already set, unlike the screen share version below. The new reference
// is taken first, so setting the same render again cannot destroy it in between.
bool SonaviCallImpl::AddPeerRender(VideoRender* pRender) {
  SNV_LOG_ENTER(CALL_ORIGIN("AddPeerRender"));
  osm::RecursiveMutexLock lock(m_mtxPeerVideoRender);
  SAFE_ADDREF(pRender, "m_pPeerVideoRender");
  SAFE_RELEASE(m_pPeerVideoRender, "m_pPeerVideoRender");
  m_pPeerVideoRender = pRender;
  return true;
}

// Succeeds even with no render set, whereas removing a missing screen share render is an error.
bool SonaviCallImpl::RemovePeerRender() {
  SNV_LOG_ENTER(CALL_ORIGIN("RemovePeerRender"));
  osm::RecursiveMutexLock lock(m_mtxPeerVideoRender);
  SAFE_RELEASE(m_pPeerVideoRender, "m_pPeerVideoRender");
  return true;
}

// A second render is refused and gets no reference, so the caller has to remove the first one
// before.
bool SonaviCallImpl::AddPeerScreenShareRender(VideoRender* pRender) {
  SNV_LOG_ENTER(CALL_ORIGIN("AddPeerScreenShareRender"));
  osm::RecursiveMutexLock lock(m_mtxScreenShareRender);
  if (m_pScreenShareRender != nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("AddPeerScreenShareRender"), "m_pScreenShareRender is not null");
    return false;
  }
  m_pScreenShareRender = pRender;
  SAFE_ADDREF(m_pScreenShareRender, "m_pScreenShareRender");
  return true;
}

bool SonaviCallImpl::RemovePeerScreenShareRender() {
  SNV_LOG_ENTER(CALL_ORIGIN("RemovePeerScreenShareRender"));
  osm::RecursiveMutexLock lock(m_mtxScreenShareRender);
  if (m_pScreenShareRender == nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("RemovePeerScreenShareRender"), "m_pScreenShareRender is null");
    return false;
  }
  // Has to leave the member null, since the next AddPeerScreenShareRender tests it.
  SAFE_RELEASE(m_pScreenShareRender, "m_pScreenShareRender");
  return true;
}

// Gives the level that the capture path keeps for this call, without asking the core.
int32_t SonaviCallImpl::GetMyAudioLevel() { return m_nMyAudioLevel; }

int32_t SonaviCallImpl::GetPeerAudioLevel() { return m_nPeerAudioLevel; }

bool SonaviCallImpl::AddMyVideoCapturer(VideoCapturer* pCapturer) { return m_media.AddVideoCapturer(pCapturer); }

bool SonaviCallImpl::RemoveMyVideoCapturer() { return m_media.RemoveVideoCapturer(); }

bool SonaviCallImpl::ChangeMyVideoCapturer(VideoCapturer* pCapturer) { return m_media.ChangeVideoCapturer(pCapturer); }

// A refusal by the core is reported as false; otherwise the outcome arrives at pHandler through
// CallResultCallback.
bool SonaviCallImpl::EnableVideoSend(VideoCapturer* pCapturer, void* pUserData, IResultHandler* pHandler) {
  return m_media.EnableVideoSend(pCapturer, pUserData, pHandler, &CallResultCallback,
                                 "sonavi_call_enable_video returned false");
}

// m_media does not know the core's call type, so the matching core entry is passed in as
// DisableCallVideo.
bool SonaviCallImpl::DisableVideoSend(void* pUserData, IResultHandler* pHandler) {
  return m_media.DisableVideoSend(pUserData, pHandler, &CallResultCallback, &DisableCallVideo,
                                  "sonavi_call_disable_video returned false");
}

bool SonaviCallImpl::SetMyScreenShareCapturer(VideoCapturer* pCapturer) {
  return m_media.SetScreenShareCapturer(pCapturer, "pCapturer ");
}

// ---- Media paths (real-time threads: no allocation, no copy).

bool SonaviCallImpl::DidCapture(SAudioFrame* pFrame) {
  // The input device may already run while the call is being set up; its frames are dropped until
  // both sides are connected.
  if (m_eCallState.load(std::memory_order_acquire) != CALL_STATE_CONNECTED) return false;
  // The core gets the frame before the receivers do, so what a receiver does to the samples cannot
  // change what is sent.
  PutAudioFrame(pFrame);
  osm::RecursiveMutexLock lock(m_mtxMyAudioReceivers);
  DeliverAudio(m_vecMyAudioReceivers, pFrame);
  return true;
}

// Returns 0 without a core call, for example after _ReleaseCore.
int32_t SonaviCallImpl::PutAudioFrame(SAudioFrame* pFrame) {
  sonavi_call_t* pCoreCall = m_psonavi_call.load(std::memory_order_acquire);
  if (pCoreCall == nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("PutAudioFrame"), "m_psonavi_call was null");
    return 0;
  }
  return PutCapturedAudio(pCoreCall, pFrame, m_nMyAudioLevel);
}

// The call state alone picks the source. A branch that writes nothing still returns true, and
// AudioOutputdevice clears its buffer before asking, so such a pass is silent. The default returns
// false for states in which the call has nothing to play.
bool SonaviCallImpl::WillPlay(SAudioFrame* pFrame) {
  switch (m_eCallState.load(std::memory_order_acquire)) {
    case CALL_STATE_WAIT_ANSWER:
      if (m_pRingBackTonePlayer != nullptr) m_pRingBackTonePlayer->GetAudioData(pFrame);
      return true;
    case CALL_STATE_VERIFIED:
      if (m_pRingTonePlayer != nullptr) m_pRingTonePlayer->GetAudioData(pFrame);
      return true;
    case CALL_STATE_CONNECTED:
      // During a hold the core is not asked for audio at all, so the peer audio receivers get no
      // frames either.
      if (m_bPeerOnHold.load(std::memory_order_acquire)) {
        if (m_pHoldTonePlayer != nullptr) m_pHoldTonePlayer->GetAudioData(pFrame);
      } else if (PullAudioFrame(pFrame) != 0) {
        // Reached only when the core returned audio. The lock is not held during the pull, so
        // registering a receiver never waits for the core.
        osm::RecursiveMutexLock lock(m_mtxPeerAudioReceivers);
        DeliverAudio(m_vecPeerAudioReceivers, pFrame);
      }
      return true;
    case CALL_STATE_DISCONNECTED:
      // The end tone plays once: the player's loop count is 0 during the first pass through the
      // file and stops the tone from 1 on. _ReleaseCallResource waits for this before it gives up
      // the devices.
      if (m_bPlayEndTone.load(std::memory_order_acquire) && m_pEndTonePlayer != nullptr &&
          m_pEndTonePlayer->m_nLoopCount.load() == 0) {
        m_pEndTonePlayer->GetAudioData(pFrame);
      }
      return true;
    default:
      return false;
  }
}

int32_t SonaviCallImpl::PullAudioFrame(SAudioFrame* pFrame) {
  sonavi_call_t* pCoreCall = m_psonavi_call.load(std::memory_order_acquire);
  if (pCoreCall == nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("PullAudioFrame"), "m_psonavi_call was null");
    return 0;
  }
  // Serves only as scratch space for the core; the peer's level is what is kept afterwards.
  sonavi_rx_audio_level_info_t levels;
  return PullPlayoutAudio(pCoreCall, pFrame, &levels, m_nPeerAudioLevel);
}

// Takes frames from the camera as well as from the screen share capturer, which is why the
// capturer is passed along to the core side.
void SonaviCallImpl::onCapture(VideoCapturer* pCapturer, SVideoFrame* pFrame) {
  if (m_eCallState.load(std::memory_order_acquire) != CALL_STATE_CONNECTED) return;
  if (pCapturer == nullptr || pFrame == nullptr) return;
  sonavi_call_t* pCoreCall = m_psonavi_call.load(std::memory_order_acquire);
  // The returned capturer type decides: camera frames are also shown to the application's own
  // receivers, while screen share frames go to the core alone.
  if (PutCapturedVideo(pCoreCall, pCapturer, pFrame) == VIDEO_CAPTURER_TYPE_CAMERA) {
    osm::RecursiveMutexLock lock(m_mtxMyVideoReceivers);
    DeliverVideo(m_vecMyVideoReceivers, pFrame);
  }
}

// The render draws before the receivers see the frame, and its lock is held until they are done.
// The order is render lock, then receiver lock, so no code may take them the other way round. The
// frame lives on the stack and is gone when the method returns, so a receiver that needs it later
// has to copy it.
void SonaviCallImpl::OnPeerVideoFrame(const sonavi_video_param_t* pParam) {
  osm::RecursiveMutexLock renderLock(m_mtxPeerVideoRender);
  SVideoFrame frame;
  FillReceivedVideoFrame(pParam, &frame);
  // The core's timestamp goes into the millisecond field only, unlike in the screen share path.
  frame.ullTimestampUs = 0;
  frame.ullTimestampMs = pParam->timestamp;
  if (m_pPeerVideoRender != nullptr) m_pPeerVideoRender->RenderVideoFrame(&frame);
  osm::RecursiveMutexLock receiverLock(m_mtxPeerVideoReceivers);
  DeliverVideo(m_vecPeerVideoReceivers, &frame);
}

// Both locks are taken up front, in the same order as for the peer's video: render first, receiver
// second.
void SonaviCallImpl::OnPeerScreenShareFrame(const sonavi_video_param_t* pParam) {
  osm::RecursiveMutexLock renderLock(m_mtxScreenShareRender);
  osm::RecursiveMutexLock receiverLock(m_mtxScreenShareReceiver);
  SVideoFrame frame;
  FillReceivedVideoFrame(pParam, &frame);
  // Keeps the low 32 bits here and the full value in the field below. A timestamp of 4294967301
  // would give 5.
  frame.ullTimestampUs = pParam->timestamp & 0xFFFFFFFFull;
  frame.ullTimestampMs = pParam->timestamp;
  if (m_pScreenShareRender != nullptr) m_pScreenShareRender->RenderVideoFrame(&frame);
  if (m_pScreenShareVideoReceiver != nullptr) m_pScreenShareVideoReceiver->OnVideo(&frame);
}

// ---- Voice processing, screen share and call controls.

bool SonaviCallImpl::ConfigureInteractiveAudioGainControl() {
  // The level callback ends in ProcessIagcRecommandEvent of this object, and the result callback
  // only reports how the core took the request.
  return m_media.ConfigureGainControl(&IagcLevelCallback, &CallResultCallback);
}

bool SonaviCallImpl::ProcessIagcRecommandEvent(sonavi_audio_hw_type_e eType, float fLevel) {
  return m_media.ApplyGainRecommendation(eType, fLevel);
}

// The volume record is ignored; m_media is given just the device whose volume changed.
void SonaviCallImpl::OnNotify(AudioDevice* pAudioDevice, const SAudioDeviceVolumeInfo*) {
  m_media.OnVolumeNotify(pAudioDevice);
}

// Shared body of the plain requests. It relies on parameters named pUserData and pHandler, and
// declares pCoreCall, pContext and bAccepted for the method to use. The coreCall text is expanded
// after pContext exists, so it may name it. The early return comes before the context is made, so
// nothing has to be freed there.
#define CALL_FORWARD(method, nullText, coreCall)                                              \
  auto* pCoreCall = static_cast<sonavi_call_t*>(m_media.EnteredCore(method, nullText));       \
  if (pCoreCall == nullptr) return false;                                                     \
  SResultHandlerParam* pContext = NewResultContext(pUserData, pHandler);                      \
  const bool bAccepted = HandedToCore((coreCall), pContext)

bool SonaviCallImpl::SetNoiseSuppressor(bool bEnable, void* pUserData, IResultHandler* pHandler) {
  return m_media.SetNoiseSuppressor(bEnable, pUserData, pHandler, &CallResultCallback);
}

bool SonaviCallImpl::StartAECReferenceData(void* pUserData, IResultHandler* pHandler) {
  return m_media.SetEchoReference(true, pUserData, pHandler, &CallResultCallback, "Call");
}

bool SonaviCallImpl::StopAECReferenceData(void* pUserData, IResultHandler* pHandler) {
  return m_media.SetEchoReference(false, pUserData, pHandler, &CallResultCallback, "Call");
}

bool SonaviCallImpl::StartMyScreenShare(void* pUserData, IResultHandler* pHandler) {
  return m_media.StartScreenShare(pUserData, pHandler, &CallResultCallback);
}

bool SonaviCallImpl::StopMyScreenShare(int32_t nStopReason, void* pUserData, IResultHandler* pHandler) {
  return m_media.StopScreenShare(true, nStopReason, pUserData, pHandler, &CallResultCallback);
}

// Without a reason m_media is passed false, and the 0 is then only a filler.
bool SonaviCallImpl::StopMyScreenShare(void* pUserData, IResultHandler* pHandler) {
  return m_media.StopScreenShare(false, 0, pUserData, pHandler, &CallResultCallback);
}

bool SonaviCallImpl::Hold(const char* szReason, bool bPauseReceivedStreams, void* pUserData,
                          IResultHandler* pHandler) {
  CALL_FORWARD("Hold", "m_psonavi_call is null",
               sonavi_call_hold(pCoreCall, szReason, bPauseReceivedStreams, pContext, &CallResultCallback));
  // True means the core took the request. Whether it worked is reported to pHandler later.
  return bAccepted;
}

bool SonaviCallImpl::Unhold(void* pUserData, IResultHandler* pHandler) {
  CALL_FORWARD("Unhold", "m_psonavi_call is null", sonavi_call_unhold(pCoreCall, pContext, &CallResultCallback));
  return bAccepted;
}

// This is a request to the peer. When such a request arrives, HandleCallEvent only passes it to
// the sink, so whether to mute is left to the peer's application.
bool SonaviCallImpl::RequestMutePeerAudioSend(bool bMute, void* pUserData, IResultHandler* pHandler) {
  CALL_FORWARD("RequestMutePeerAudioSend", "m_psonavi_call is null",
               sonavi_call_req_mute_peer_audio_send(pCoreCall, bMute, pContext, &CallResultCallback));
  return bAccepted;
}

bool SonaviCallImpl::SilencePeerAudio(bool bSilence, void* pUserData, IResultHandler* pHandler) {
  return m_media.SilencePeers(bSilence, pUserData, pHandler, &CallResultCallback);
}

bool SonaviCallImpl::SendShortData(SShortData* pData, void* pUserData, IResultHandler* pHandler) {
  // Tested before the macro, because the core call text inside it reads pData. EnteredCore is not
  // reached on this path, so the entry line is logged here.
  if (pData == nullptr) {
    SNV_LOG_ENTER(CALL_ORIGIN("SendShortData"));
    SNV_LOG_ERROR(CALL_ORIGIN("SendShortData"), "pData is null");
    return false;
  }
  CALL_FORWARD("SendShortData", "m_psonavi_call is null",
               sonavi_call_send_short_data_to_peer(pCoreCall, pData->szType, pData->pData, pData->nSize, pContext,
                                                   &CallResultCallback));
  return bAccepted;
}

#undef CALL_FORWARD

bool SonaviCallImpl::IsPeerAudioSilenced() { return m_media.IsPeerAudioSilenced(); }

bool SonaviCallImpl::GetPeerVideoPauseState(bool* pbPaused, int32_t* pnReason) {
  auto* pCoreCall =
      static_cast<sonavi_call_t*>(m_media.EnteredCore("GetPeerVideoPauseState", "m_psonavi_call is null"));
  if (pCoreCall == nullptr) return false;
  // Checked before the first write. After this point both out values are set, even when the core's
  // query fails: the caller then reads false and 2.
  if (pbPaused == nullptr || pnReason == nullptr) {
    SNV_LOG_ERROR(CALL_ORIGIN("GetPeerVideoPauseState"), "Invalid parameters");
    return false;
  }
  // Defined values for a peer the core has no record of: not paused,
  // reason 2 (UNDEFINED).
  *pbPaused = false;
  int32_t nReason = 2;
  const bool result = sonavi_call_get_peer_video_pause_state(pCoreCall, pbPaused, &nReason);
  *pnReason = nReason;
  return result;
}

int32_t SonaviCallImpl::GetCallDuration() { return m_media.Duration("GetCallDuration"); }

int32_t SonaviCallImpl::PutAECReferenceData(SAudioFrame* pFrame) { return m_media.PutEchoReference(pFrame); }

int32_t SonaviCallImpl::DebugMonitoringInfo(char* szBuffer, size_t nBufferSize) {
  // The core pointer is loaded once and passed on even when null, so the formatter has to deal
  // with a call that is not running.
  return FormatMonitoringInfo(CALL_ORIGIN("DebugMonitoringInfo"), m_psonavi_call.load(), szBuffer, nBufferSize);
}

namespace {

// Hands out a sub-object of the call with a reference for the caller; the
// lines name the member (`szMember`) and the out parameter (`szOut`).
template <class Interface, class Object>
bool HandOut(const char* szOrigin, Object* pObject, const char* szMember, Interface** ppOut, const char* szOut) {
  // On failure the out parameter is left as it was, so the caller has to look at the result before
  // using it.
  SNV_LOG_ENTER(szOrigin);
  SNV_LOG_ARG(szOrigin, szMember, static_cast<const void*>(pObject));
  if (ppOut == nullptr) {
    SNV_LOG_ERROR(szOrigin, szOut << " is null");
    return false;
  }
  if (pObject == nullptr) {
    SNV_LOG_ERROR(szOrigin, szMember << " is null");
    return false;
  }
  *ppOut = pObject;
  // This reference belongs to the caller, who has to release it. It keeps the sub-object alive
  // even after _ReleaseCallResource has given up the call's own.
  SAFE_ADDREF(*ppOut, ("*" + std::string(szOut)).c_str());
  return true;
}

}  // namespace

// Fails until MakeCall or VerifyCall has succeeded, since only then does _CreateCallObjects make
// the sub-object.
bool SonaviCallImpl::GetContentShareInterface(ContentShareInterface** ppContentShareInterface) {
  return HandOut(CALL_ORIGIN("GetContentShareInterface"), m_pContentShareCall, "m_pContentShareCall",
                 ppContentShareInterface, "ppContentShareInterface");
}

bool SonaviCallImpl::GetDataSessionInterface(DataSessionInterface** ppDataSessionInterface) {
  return HandOut(CALL_ORIGIN("GetDataSessionInterface"), m_pDataSessionCall, "m_pDataSessionCall",
                 ppDataSessionInterface, "ppDataSessionInterface");
}

}  // namespace Sonavi
