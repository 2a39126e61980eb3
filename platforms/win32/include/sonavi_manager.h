// The SDK's entry: the manager singleton, created by the first successful
// Initialize and never reference counted. Initialize must run on a thread
// that runs a message loop: every event callback arrives on it.
#pragma once

#include "sonavi_params.h"

namespace Sonavi {

class SONAVI_API SonaviManager {
 public:
  static SonaviManager* GetInstance();
  static bool Initialize(const SManagerInitParam* pParam);
  static bool IsInitialized();

  SStartResult MakeCall(CallInitParam* pParam, SonaviCall** ppCall);
  SStartResult VerifyCall(CallInitParam* pParam, SonaviCall** ppCall);
  SStartResult JoinConference(ConferenceJoinParam* pParam, SonaviConference** ppConference);
  AudioManager* GetAudioManager();
  VideoCaptureManager* GetVideoCaptureManager();
  bool UpdateServerUrl(const char* szUrl);
  bool GetServerUrl(char* szBuffer, size_t nBufferSize);
  const char* SonaviVersion();
  bool GetDefaultVideoCapSend(SVideoCapability* pCapability);
  bool GetDefaultVideoCapReceive(SVideoCapability* pCapability);
  bool CanSupportVideoHWCodec();
  LogStorageInterface* CreateLogStorage(ELogStorageType eType, size_t nSize);

  SonaviManager& operator=(const SonaviManager&);

 private:
  SonaviManager();
  ~SonaviManager();
};

}  // namespace Sonavi
