// Parameter objects that describe a 1:1 call (CallInitParam) or a conference
// (ConferenceJoinParam) before it starts. Plain value holders: setters copy,
// getters return what was stored. Texts are kept in fixed zero-terminated
// fields; a null text stores an empty one, a longer text is cut to the field.
// The objects do not own the devices, the capturer or the listeners they
// carry. Reference counted (start at 1); not locked: fill one on one thread.
#pragma once

#include <atomic>
#include <string>

#include "sonavi_classes.h"

namespace Sonavi {

class SONAVI_API ConnectParam : public Base {
 public:
  uint32_t AddRef() override;
  uint32_t Release() override;
  // A multi-line summary for logs; valid until the next ToString or the
  // object's end. Secrets appear as lengths only.
  virtual const char* ToString();

  // A copy starts with its own reference count of 1 and its own token.
  ConnectParam(const ConnectParam& other);
  ConnectParam& operator=(const ConnectParam& other);

  const char* UserId() const;
  void SetUserId(const char* szUserId);
  const char* UserServiceId() const;
  void SetUserServiceId(const char* szUserServiceId);
  const char* UserCountryCode() const;
  void SetUserCountryCode(const char* szUserCountryCode);
  const char* Stid() const;
  void SetStid(const char* szStid);
  bool IsVideoCall() const;
  void SetIsVideoCall(bool bIsVideoCall);
  AudioDevice* AudioInputDevice() const;
  void SetAudioInputDevice(AudioDevice* pDevice);
  AudioDevice* AudioOutputDevice() const;
  void SetAudioOutputDevice(AudioDevice* pDevice);
  VideoCapturer* MyVideoCapturer() const;
  void SetMyVideoCapturer(VideoCapturer* pCapturer);
  const SVideoCapability& SendVideoCapability() const;
  void SetSendVideoCapability(const SVideoCapability& sCapability);
  const SCommParam& CommParam() const;
  void SetCommParam(const SCommParam& sCommParam);
  bool DisableMLNS() const;
  void SetDisableMLNS(bool bDisable);
  bool ShareMicStatus() const;
  void SetShareMicStatus(bool bShare);
  bool AecReferenceFromUser() const;
  void SetAecReferenceFromUser(bool bFromUser);

  // Read by the call and the conference when they start.
  friend class SonaviCallImpl;
  friend class SonaviConferenceImpl;

 protected:
  ConnectParam();
  virtual ~ConnectParam();

  const char* APIKey() const;
  void SetAPIKey(const char* szAPIKey);
  const char* AccessToken() const;
  // Ignores a null token or a length of 0 or below; otherwise stores at
  // most nLength characters, reusing the buffer when it is large enough.
  void SetAccessToken(const char* szToken, int32_t nLength);
  EConnectToken ConnectToken() const;
  void SetConnectToken(EConnectToken eToken);

  // The ConnectParam lines of ToString, and keeping a summary text in the
  // object until the next ToString.
  std::string ConnectSummary() const;
  const char* KeepSummary(const std::string& text);

  std::atomic<int32_t> m_nRefCount;  // 1 after creation
  char m_szUserId[256];
  char m_szUserServiceId[256];
  char m_szUserCountryCode[256];
  char m_szAPIKey[256];
  char* m_strAccessToken;  // owned, or null
  char m_szStid[1024];
  bool m_bIsVideoCall;
  AudioDevice* m_pAudioInputDevice;
  AudioDevice* m_pAudioOutputDevice;
  VideoCapturer* m_pVideoCapturer;
  SVideoCapability m_sSend;
  SCommParam m_sCommParam;
  EConnectToken m_eConnectToken;
  bool m_bDisableMLNS;
  bool m_bShareMicStatus;
  bool m_bAecReferenceFromUser;
  char* m_szSummary;  // the last ToString text, owned
};

class SONAVI_API CallInitParam : public ConnectParam {
 public:
  static CallInitParam* CreateWithAPIKey(const char* szAPIKey);
  static CallInitParam* CreateWithAccessToken(const char* szToken, int32_t nLength);

  const char* ToString() override;

  CallInitParam(const CallInitParam& other);
  CallInitParam& operator=(const CallInitParam& other);

  const char* PeerUserId() const;
  void SetPeerUserId(const char* szPeerUserId);
  const char* PeerServiceId() const;
  void SetPeerServiceId(const char* szPeerServiceId);
  const char* HoldTonePath() const;
  void SetHoldTonePath(const char* szPath);
  const char* RingBackTonePath() const;
  void SetRingBackTonePath(const char* szPath);
  const char* RingTonePath() const;
  void SetRingTonePath(const char* szPath);
  const char* CcParam() const;
  void SetCcParam(const char* szCcParam);
  ICallEvent* CallEvent() const;
  void SetCallEvent(ICallEvent* pEvent);
  const SVideoCapability& RecvVideoCapability() const;
  void SetRecvVideoCapability(const SVideoCapability& sCapability);
  SCallInitData* CallInitData();
  // Copies the whole record; null sets it to zero.
  void SetCallInitData(const SCallInitData* pData);
  EResponseOnVideoEnable ResponseOnVideoEnable() const;
  void SetResponseOnVideoEnable(EResponseOnVideoEnable eResponse);

 private:
  CallInitParam();
  ~CallInitParam() override;

  char m_szPeerUserId[256];
  char m_szPeerServiceId[256];
  char m_szHoldTonePath[256];
  char m_szRingBackTonePath[256];
  char m_szRingTonePath[256];
  char m_szCcParam[1024];
  ICallEvent* m_pCallEvent;
  SVideoCapability m_sReceive;
  SCallInitData m_sCallInitData;
  std::atomic<EResponseOnVideoEnable> m_eResponse;  // the application may change it while a call reads it
};

class SONAVI_API ConferenceJoinParam : public ConnectParam {
 public:
  static ConferenceJoinParam* CreateWithAPIKey(const char* szAPIKey);
  static ConferenceJoinParam* CreateWithAccessToken(const char* szToken, int32_t nLength);

  const char* ToString() override;

  ConferenceJoinParam(const ConferenceJoinParam& other);
  ConferenceJoinParam& operator=(const ConferenceJoinParam& other);

  const char* RoomId() const;
  void SetRoomId(const char* szRoomId);
  const char* RoomServiceId() const;
  void SetRoomServiceId(const char* szRoomServiceId);
  IConferenceEvent* ConferenceEvent() const;
  void SetConferenceEvent(IConferenceEvent* pEvent);
  bool UseRxHWVidCodec() const;
  void SetUseRxHWVidCodec(bool bUse);
  bool ShareCameraStatus() const;
  void SetShareCameraStatus(bool bShare);
  EConferenceRoomType ConferenceRoomType() const;
  void SetConferenceRoomType(EConferenceRoomType eType);
  bool DisableAutoDisconnectOnBadNetwork() const;
  void SetDisableAutoDisconnectOnBadNetwork(bool bDisable);
  // Indexes 0 to 3; anything else (negative included) gives false.
  bool PreferredVideoResolutionBitrate(EVideoResolution eResolution, int32_t* pnKbps) const;
  bool SetPreferredVideoResolutionBitrate(EVideoResolution eResolution, int32_t nKbps);

 private:
  ConferenceJoinParam();
  ~ConferenceJoinParam() override;

  char m_szRoomId[256];
  char m_szRoomServiceId[256];
  IConferenceEvent* m_pConferenceEvent;
  bool m_bShareCameraStatus;
  bool m_bUseRxHWVidCodec;
  bool m_bDisableAutoDisconnectOnBadNetwork;
  EConferenceRoomType m_eConferenceRoomType;
  int32_t m_nPreferredVideoResolutionBitrateKbps[4];
};

}  // namespace Sonavi
