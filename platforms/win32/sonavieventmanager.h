// The event window: events that the core and the devices report on their
// own threads reach the application on the thread that called
// SonaviManager::Initialize. Post copies or references what must survive,
// wraps it with its sender and posts one of eight registered messages to a
// hidden window owned by that thread; the window procedure then hands the
// event to the object it is for, on that thread, in posting order.
//
// The objects the window procedure reaches implement the small target
// interfaces below (the call, the conference, the audio manager, the audio
// device and the sub-group object), so this unit knows none of them.
#pragma once

#include <atomic>
#include <cstdint>

#include "sonavi_classes.h"
#include "w32_window.h"

namespace Sonavi {

class CoreEventParam;
class EventParam;

// ---- Plain records that Post copies; the poster keeps its own.

// The result of an asynchronous request for the application's handler.
struct SResultHandlerParam {
  IResultHandler* pResultHandler;  // may be null: the result is then dropped
  void* pUserData;
  bool bResult;
};

// An exception of a data session for the application's handler.
struct SDataSessionExceptionParam {
  IDataSessionExceptionHandler* pExceptionHandler;  // may be null
  void* pUserData;
  int32_t nCode;
  bool bFlag;
};

// A device notification of the audio manager: eventType 0 the default
// device changed, 1 a device was added, 2 one was removed. pManager is the
// audio manager that processes it (an AudioManagerEventTarget).
struct AudioDeviceEventParam {
  int32_t eventType;
  SAudioDeviceInfo info;
  AudioManager* pManager;
};

// (The volume record is the exported SAudioDeviceVolumeInfo, whose
// pAudioDevice is an AudioDeviceEventTarget.)

// What travels as the message's LPARAM: the sender (one reference) and the
// copy or the referenced record.
struct SWndEventParam {
  Base* pSender;
  void* pEventParam;
};

// ---- The targets of the window procedure.

// SNVK_EVENT_CALL: the sender. The record stays the window's.
class CallEventTarget {
 public:
  virtual void HandleCallEvent(CoreEventParam* pCoreEventParam) = 0;

 protected:
  ~CallEventTarget() = default;
};

// SNVK_EVENT_CONF: the sender. The record stays the window's.
class ConferenceEventTarget {
 public:
  virtual void HandleConfEvent(CoreEventParam* pCoreEventParam) = 0;

 protected:
  ~ConferenceEventTarget() = default;
};

// SNVK_EVENT_AUDIO_DEVICE: the record's pManager. The record stays the window's.
class AudioManagerEventTarget {
 public:
  virtual void ProcessAudioDeviceEvent(AudioDeviceEventParam* pParam) = 0;

 protected:
  ~AudioManagerEventTarget() = default;
};

// SNVK_EVENT_AUDIO_DEVICE_VOLUME_CHANGE: the record's pAudioDevice. The
// record stays the window's.
class AudioDeviceEventTarget {
 public:
  virtual void ProcessVolumeChangedEvent(SAudioDeviceVolumeInfo* pInfo) = 0;

 protected:
  ~AudioDeviceEventTarget() = default;
};

// SNVK_EVENT_SUBGROUP_SUBSCRIBE_RESULT: the sender. The record (posted as
// its EventParam base) passes to the target, which releases it.
class SubGroupEventTarget {
 public:
  virtual void ProcessSubscribeEvent(EventParam* pParam) = 0;

 protected:
  ~SubGroupEventTarget() = default;
};

// ---- The event window.

class EventManager {
 public:
  // The process-wide event manager, created on first use.
  static EventManager* GetInstance();
  // Creates the singleton if needed and the hidden window, owned by the
  // calling thread; false when the window cannot be made.
  static bool Initialize();

  // From any thread. uMsg is one of the eight registered numbers; pSender
  // (may be null) is referenced until dispatch. pEventParam is, by message:
  // AUDIO_DEVICE an AudioDeviceEventParam*, AUDIO_DEVICE_VOLUME_CHANGE an
  // SAudioDeviceVolumeInfo*, RESULT_HANDLER an SResultHandlerParam*,
  // DATA_SESSION_EXCEPTION an SDataSessionExceptionParam* (each copied; the
  // poster keeps its own); CALL and CONF a CoreEventParam*,
  // PRESENTATION_REQUEST_RESULT a PresentationRequestResultEventParam*
  // (referenced; the poster keeps its reference); SUBGROUP_SUBSCRIBE_RESULT
  // the record's EventParam* (the poster's reference passes to the message,
  // and is released here when the window does not exist yet).
  // Refused (logged, nothing taken, nothing delivered): before the window
  // exists, for another number, without a record. When the post itself is
  // refused, everything taken or passed is given back and nothing is
  // delivered later.
  void Post(uint32_t uMsg, Base* pSender, void* pEventParam);

  static w32::LRESULT WndEventProc(HWND hWnd, w32::UINT uMsg, w32::WPARAM wParam, w32::LPARAM lParam);

  // The hidden window, null before Initialize succeeded.
  HWND GetWindowHandle() const { return m_hWnd.load(std::memory_order_acquire); }

 private:
  EventManager() = default;
  bool _Initialize();

  static AudioDeviceEventParam* _CopyEventParam(const AudioDeviceEventParam* pParam);
  static SAudioDeviceVolumeInfo* _CopyEventParam(const SAudioDeviceVolumeInfo* pParam);
  static SResultHandlerParam* _CopyEventParam(const SResultHandlerParam* pParam);
  static SDataSessionExceptionParam* _CopyEventParam(const SDataSessionExceptionParam* pParam);

  std::atomic<HWND> m_hWnd{nullptr};
  std::atomic<bool> m_bInitialized{false};
};

}  // namespace Sonavi
