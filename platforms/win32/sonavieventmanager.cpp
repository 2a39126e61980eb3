#include "sonavieventmanager.h"

#include <cstdio>
#include <cstdlib>

#include "sonavicoreeventparam.h"
#include "sonavidefine.h"
#include "sonavisystemhelper.h"

namespace Sonavi {

namespace {

// The eight messages, registered at load (every unit that posts or
// dispatches one registers the name itself; the numbers agree).
const w32::UINT s_uMsgAudioDevice = w32::RegisterWindowMessageA(kMsgAudioDevice);
const w32::UINT s_uMsgAudioDeviceVolumeChange = w32::RegisterWindowMessageA(kMsgAudioDeviceVolumeChange);
const w32::UINT s_uMsgResultHandler = w32::RegisterWindowMessageA(kMsgResultHandler);
const w32::UINT s_uMsgDataSessionException = w32::RegisterWindowMessageA(kMsgDataSessionException);
const w32::UINT s_uMsgSubGroupSubscribeResult = w32::RegisterWindowMessageA(kMsgSubGroupSubscribeResult);
const w32::UINT s_uMsgCall = w32::RegisterWindowMessageA(kMsgCall);
const w32::UINT s_uMsgConf = w32::RegisterWindowMessageA(kMsgConf);
const w32::UINT s_uMsgPresentationRequestResult = w32::RegisterWindowMessageA(kMsgPresentationRequestResult);

// The table of eight, in its order.
enum EventKind : int {
  kAudioDevice = 0,
  kAudioDeviceVolumeChange = 1,
  kResultHandler = 2,
  kDataSessionException = 3,
  kCall = 4,
  kConf = 5,
  kSubGroupSubscribeResult = 6,
  kPresentationRequestResult = 7,
  kUndefined = -1,
};

EventKind KindOf(w32::UINT uMsg) {
  const w32::UINT table[8] = {s_uMsgAudioDevice, s_uMsgAudioDeviceVolumeChange, s_uMsgResultHandler,
                              s_uMsgDataSessionException, s_uMsgCall, s_uMsgConf,
                              s_uMsgSubGroupSubscribeResult, s_uMsgPresentationRequestResult};
  if (uMsg == 0) return kUndefined;
  for (int i = 0; i < 8; ++i) {
    if (table[i] == uMsg) return static_cast<EventKind>(i);
  }
  return kUndefined;
}

// Gives back what a message owns besides its sender: frees a copy, drops
// the reference on a counted record.
void FreeRecord(EventKind kind, void* pRecord) {
  switch (kind) {
    case kAudioDevice: delete static_cast<AudioDeviceEventParam*>(pRecord); break;
    case kAudioDeviceVolumeChange: delete static_cast<SAudioDeviceVolumeInfo*>(pRecord); break;
    case kResultHandler: delete static_cast<SResultHandlerParam*>(pRecord); break;
    case kDataSessionException: delete static_cast<SDataSessionExceptionParam*>(pRecord); break;
    case kCall:
    case kConf: {
      CoreEventParam* pCoreEventParam = static_cast<CoreEventParam*>(pRecord);
      SAFE_RELEASE(pCoreEventParam, "pCoreEventParam");
      break;
    }
    case kPresentationRequestResult: {
      PresentationRequestResultEventParam* pPresentationRequestResultParam =
          static_cast<PresentationRequestResultEventParam*>(pRecord);
      SAFE_RELEASE(pPresentationRequestResultParam, "pPresentationRequestResultParam");
      break;
    }
    case kSubGroupSubscribeResult: {
      EventParam* pEventParam = static_cast<EventParam*>(pRecord);
      SAFE_RELEASE(pEventParam, "pEventParam");
      break;
    }
    case kUndefined: break;
  }
}

}  // namespace

EventManager* EventManager::GetInstance() {
  static EventManager* s_pEventManager = new EventManager();
  return s_pEventManager;
}

bool EventManager::Initialize() {
  SNV_LOG_ENTER("Sonavi::EventManager::Initialize");
  if (!GetInstance()->_Initialize()) {
    SNV_LOG_ERROR("Sonavi::EventManager::Initialize", "s_pEventManager init failed");
    return false;
  }
  return true;
}

bool EventManager::_Initialize() {
  SNV_LOG_ENTER("Sonavi::EventManager::_Initialize");
  char szClassName[3000];
  snprintf(szClassName, sizeof(szClassName), "%s%d", "SonaviEventManager", rand());

  w32::WNDCLASSA wc{};
  wc.lpfnWndProc = &EventManager::WndEventProc;
  wc.hInstance = GetModuleInstance();
  wc.lpszClassName = szClassName;
  if (w32::RegisterClassA(&wc) == 0) {
    SNV_LOG_ERROR("Sonavi::EventManager::_Initialize", "Register class faied. Err: " << w32::GetLastError());
    return false;
  }
  HWND hWnd = w32::CreateWindowExA(0, szClassName, szClassName, w32::WS_POPUP, 20, 20, 150, 30, nullptr, nullptr,
                                   GetModuleInstance(), nullptr);
  m_hWnd.store(hWnd, std::memory_order_release);
  if (hWnd == nullptr) {
    SNV_LOG_ERROR("Sonavi::EventManager::_Initialize", "m_hWnd is null.  Err: " << w32::GetLastError());
    return false;
  }
  m_bInitialized.store(true, std::memory_order_release);
  SNV_LOG_INFO("Sonavi::EventManager::_Initialize", "Event manager initialized");
  return true;
}

AudioDeviceEventParam* EventManager::_CopyEventParam(const AudioDeviceEventParam* pParam) {
  SNV_LOG_ENTER("Sonavi::EventManager::_CopyEventParam");
  AudioDeviceEventParam* copy = new AudioDeviceEventParam{};
  copy->eventType = pParam->eventType;
  copy->pManager = pParam->pManager;
  AudioManager::CopySAudioDeviceInfo(&copy->info, &pParam->info);
  return copy;
}

SAudioDeviceVolumeInfo* EventManager::_CopyEventParam(const SAudioDeviceVolumeInfo* pParam) {
  SNV_LOG_ENTER("Sonavi::EventManager::_CopyEventParam");
  return new SAudioDeviceVolumeInfo(*pParam);
}

SResultHandlerParam* EventManager::_CopyEventParam(const SResultHandlerParam* pParam) {
  SNV_LOG_ENTER("Sonavi::EventManager::_CopyEventParam");
  return new SResultHandlerParam{pParam->pResultHandler, pParam->pUserData, pParam->bResult};
}

SDataSessionExceptionParam* EventManager::_CopyEventParam(const SDataSessionExceptionParam* pParam) {
  SNV_LOG_ENTER("Sonavi::EventManager::_CopyEventParam");
  return new SDataSessionExceptionParam{pParam->pExceptionHandler, pParam->pUserData, pParam->nCode,
                                        pParam->bFlag};
}

void EventManager::Post(uint32_t uMsg, Base* pSender, void* pEventParam) {
  SNV_LOG_ENTER("Sonavi::EventManager::Post");
  const EventKind kind = KindOf(uMsg);
  if (!m_bInitialized.load(std::memory_order_acquire)) {
    SNV_LOG_ERROR("Sonavi::EventManager::Post", "Event manager not initialized.");
    // A sub-group result record is the message's in every case: its poster
    // has let it go, so a refused one ends here.
    if (kind == kSubGroupSubscribeResult && pEventParam != nullptr) FreeRecord(kind, pEventParam);
    return;
  }
  if (kind == kUndefined) {
    SNV_LOG_ERROR("Sonavi::EventManager::Post", "eventType undefined");
    return;
  }
  if (pEventParam == nullptr) {
    SNV_LOG_ERROR("Sonavi::EventManager::Post", "pEventParam is null");
    return;
  }
  SAFE_ADDREF(pSender, "pSender");

  void* pRecord = nullptr;
  switch (kind) {
    case kAudioDevice: pRecord = _CopyEventParam(static_cast<const AudioDeviceEventParam*>(pEventParam)); break;
    case kResultHandler: pRecord = _CopyEventParam(static_cast<const SResultHandlerParam*>(pEventParam)); break;
    case kAudioDeviceVolumeChange:
      pRecord = _CopyEventParam(static_cast<const SAudioDeviceVolumeInfo*>(pEventParam));
      break;
    case kDataSessionException:
      pRecord = _CopyEventParam(static_cast<const SDataSessionExceptionParam*>(pEventParam));
      break;
    case kCall:
    case kConf:
      SAFE_ADDREF(static_cast<CoreEventParam*>(pEventParam), "pEventParam");
      pRecord = pEventParam;
      break;
    case kPresentationRequestResult:
      SAFE_ADDREF(static_cast<PresentationRequestResultEventParam*>(pEventParam), "pEventParam");
      pRecord = pEventParam;
      break;
    case kSubGroupSubscribeResult:
      pRecord = pEventParam;  // the poster's reference passes to the message
      break;
    case kUndefined: break;
  }

  SWndEventParam* pWndEventParam = new SWndEventParam{pSender, pRecord};
  if (!w32::PostMessageA(GetWindowHandle(), uMsg, 0, reinterpret_cast<w32::LPARAM>(pWndEventParam))) {
    // Nothing will see the message: give back what it would have owned.
    const w32::DWORD error = w32::GetLastError();
    FreeRecord(kind, pWndEventParam->pEventParam);
    SAFE_RELEASE(pWndEventParam->pSender, "pWndEventParam->pSender");
    delete pWndEventParam;
    SNV_LOG_ERROR("Sonavi::EventManager::Post", "PostMessageA failed. Err: " << error);
  }
}

w32::LRESULT EventManager::WndEventProc(HWND hWnd, w32::UINT uMsg, w32::WPARAM wParam, w32::LPARAM lParam) {
  const EventKind kind = KindOf(uMsg);
  if (kind == kUndefined) return w32::DefWindowProcA(hWnd, uMsg, wParam, lParam);
  SWndEventParam* pWndEventParam = reinterpret_cast<SWndEventParam*>(lParam);
  if (pWndEventParam == nullptr) {
    SNV_LOG_ERROR("Sonavi::EventManager::WndEventProc", "pWndEventParam is null");
    return w32::DefWindowProcA(hWnd, uMsg, wParam, lParam);
  }
  Base* pSender = pWndEventParam->pSender;
  void* pRecord = pWndEventParam->pEventParam;

  switch (kind) {
    case kAudioDevice: {
      AudioDeviceEventParam* pParam = static_cast<AudioDeviceEventParam*>(pRecord);
      AudioManagerEventTarget* pTarget = dynamic_cast<AudioManagerEventTarget*>(pParam->pManager);
      if (pTarget != nullptr) {
        pTarget->ProcessAudioDeviceEvent(pParam);
      } else {
        SNV_LOG_ERROR("Sonavi::EventManager::WndEventProc", "pManager is not an audio manager");
      }
      break;
    }
    case kResultHandler: {
      SResultHandlerParam* pParam = static_cast<SResultHandlerParam*>(pRecord);
      if (pParam->pResultHandler != nullptr) {
        pParam->pResultHandler->OnResult(pParam->pUserData, pParam->bResult);
      } else {
        SNV_LOG_ERROR("Sonavi::EventManager::WndEventProc", "IResultHandler is null");
      }
      break;
    }
    case kDataSessionException: {
      SDataSessionExceptionParam* pParam = static_cast<SDataSessionExceptionParam*>(pRecord);
      if (pParam->pExceptionHandler != nullptr) {
        pParam->pExceptionHandler->OnDataSessionException(pParam->pUserData, pParam->nCode, pParam->bFlag);
      } else {
        SNV_LOG_ERROR("Sonavi::EventManager::WndEventProc", "IResultHandler is null");
      }
      break;
    }
    case kAudioDeviceVolumeChange: {
      SAudioDeviceVolumeInfo* pInfo = static_cast<SAudioDeviceVolumeInfo*>(pRecord);
      AudioDeviceEventTarget* pTarget = dynamic_cast<AudioDeviceEventTarget*>(pInfo->pAudioDevice);
      if (pTarget != nullptr) {
        pTarget->ProcessVolumeChangedEvent(pInfo);
      } else {
        SNV_LOG_ERROR("Sonavi::EventManager::WndEventProc", "pAudioDevice is not an audio device");
      }
      break;
    }
    case kCall: {
      CallEventTarget* pTarget = dynamic_cast<CallEventTarget*>(pSender);
      if (pTarget != nullptr) {
        pTarget->HandleCallEvent(static_cast<CoreEventParam*>(pRecord));
      } else {
        SNV_LOG_ERROR("Sonavi::EventManager::WndEventProc", "pSender is not a call");
      }
      break;
    }
    case kConf: {
      ConferenceEventTarget* pTarget = dynamic_cast<ConferenceEventTarget*>(pSender);
      if (pTarget != nullptr) {
        pTarget->HandleConfEvent(static_cast<CoreEventParam*>(pRecord));
      } else {
        SNV_LOG_ERROR("Sonavi::EventManager::WndEventProc", "pSender is not a conference");
      }
      break;
    }
    case kSubGroupSubscribeResult: {
      SubGroupEventTarget* pTarget = dynamic_cast<SubGroupEventTarget*>(pSender);
      if (pTarget != nullptr) {
        pTarget->ProcessSubscribeEvent(static_cast<EventParam*>(pRecord));  // releases the record
        pRecord = nullptr;
      } else {
        SNV_LOG_ERROR("Sonavi::EventManager::WndEventProc", "pSender is not a sub-group object");
      }
      break;
    }
    case kPresentationRequestResult: {
      PresentationRequestResultEventParam* pParam = static_cast<PresentationRequestResultEventParam*>(pRecord);
      if (pParam->m_pHandler != nullptr) {
        pParam->m_pHandler->OnRequestVideoResult(pParam->m_pConference, &pParam->m_sResult, pParam->m_pUserData);
      }
      break;
    }
    case kUndefined: break;
  }
  FreeRecord(kind, pRecord);

  SAFE_RELEASE(pWndEventParam->pSender, "pWndEventParam->pSender");
  delete pWndEventParam;
  return w32::DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

}  // namespace Sonavi
