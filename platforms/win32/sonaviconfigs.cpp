/*
 * Collects the settings for a call or a conference join in reference-counted parameter objects,
 * and decides from core count and clock speed whether MLNS counts as supported. CallInitParam and
 * ConferenceJoinParam build on ConnectParam: their constructors, assignments and text summaries
 * use the base part and add their own fields. Texts go into fixed fields through StoreText, while
 * the access token and the last summary live in heap buffers that the object owns. The default
 * video capabilities come from one process-wide source, asked during construction, so it has to be
 * installed before the objects it should affect. Plain fields have no lock here, so setters must
 * not run while another thread reads the same object.
 */
#include "sonaviconfigs.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sonavidefine.h"
#include "sonavisystemhelper.h"

namespace Sonavi {

namespace {

// Installed by the manager's thread, read by whichever thread makes a
// parameter object.
std::atomic<DefaultVideoCapabilitySource> g_defaultCapabilitySource{nullptr};

// The exported classes keep the layout of their plain fields: the reference
// count and the video-enable answer are atomics of the same size.
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && alignof(std::atomic<int32_t>) == alignof(int32_t));
static_assert(sizeof(std::atomic<EResponseOnVideoEnable>) == sizeof(EResponseOnVideoEnable) &&
              alignof(std::atomic<EResponseOnVideoEnable>) == alignof(EResponseOnVideoEnable));

// Copies a text into a fixed field: null stores an empty text, a longer one
// is cut to the field and stays terminated.
template <size_t N>
void StoreText(char (&field)[N], const char* text) {
  // Null clears the field instead of keeping the old text, so passing null to a setter built on
  // this helper is the way to reset it.
  if (text == nullptr) {
    field[0] = '\0';
    return;
  }
  // Looks at no more than N - 1 characters, which leaves room for the terminator. With an 8-byte
  // field, "conference" gives n = 7 and stores "confere" with the terminator at index 7; "abc"
  // gives n = 3.
  const size_t n = strnlen(text, N - 1);
  memcpy(field, text, n);
  // Bytes behind the terminator keep whatever an earlier, longer text left there, so readers must
  // stop at the terminator.
  field[n] = '\0';
}

// The copy comes from malloc and must go back through free, not delete. Null means either a null
// source or a failed allocation; an empty text still gives a one-byte buffer holding the
// terminator.
char* DuplicateText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = strlen(text);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy != nullptr) memcpy(copy, text, n + 1);
  return copy;
}

// Pointers print as the decimal value of their low 32 bits.
uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Affects objects constructed from now on; existing ones keep the capabilities they were given.
// Null switches the source off, and new objects then start with zeroed capabilities. Since
// constructors call the source on their own threads, it can be entered by several threads at once.
void SetDefaultVideoCapabilitySource(DefaultVideoCapabilitySource source) {
  g_defaultCapabilitySource.store(source);
}

// ---------------------------------------------------------------------------
// ConnectParam

ConnectParam::ConnectParam()
    : m_nRefCount(1),
      m_szUserId{},
      m_szUserServiceId{},
      m_szUserCountryCode{},
      m_szAPIKey{},
      m_strAccessToken(nullptr),
      m_szStid{},
      m_bIsVideoCall(false),
      m_pAudioInputDevice(nullptr),
      m_pAudioOutputDevice(nullptr),
      m_pVideoCapturer(nullptr),
      m_sSend{},
      m_sCommParam{},
      m_eConnectToken(CONNECT_TOKEN_ACCESS_TOKEN),
      m_bDisableMLNS(false),
      m_bShareMicStatus(false),
      m_bAecReferenceFromUser(false),
      m_szSummary(nullptr) {
  // The source fills both directions in one call, but this class has a send side only; the receive
  // half is dropped here and asked for again by the CallInitParam constructor.
  SVideoCapability receive{};
  const DefaultVideoCapabilitySource source = g_defaultCapabilitySource.load();
  // A source that returns false may already have written part of the structure, so the send
  // capability is zeroed again rather than left half filled.
  if (source != nullptr && !source(&m_sSend, &receive)) m_sSend = {};
}

// The copy starts with one reference of its own, whatever the count of the source. Both owned
// pointers must be null before the assignment runs, because it frees the old token, and
// KeepSummary and the destructor free the old summary.
ConnectParam::ConnectParam(const ConnectParam& other) : Base(other), m_nRefCount(1), m_strAccessToken(nullptr),
                                                        m_szSummary(nullptr) {
  *this = other;
}

// Copies the settings but not the summary buffer: each object frees its own, and a pointer
// obtained earlier from this object's ToString stays valid across the assignment.
ConnectParam& ConnectParam::operator=(const ConnectParam& other) {
  // Self-assignment has to leave early, since memcpy on a region that overlaps itself is
  // undefined.
  if (this == &other) return *this;
  // The reference count stays this object's own: copying it would leave the
  // copy with references nobody holds.
  memcpy(m_szUserId, other.m_szUserId, sizeof(m_szUserId));
  memcpy(m_szUserServiceId, other.m_szUserServiceId, sizeof(m_szUserServiceId));
  memcpy(m_szUserCountryCode, other.m_szUserCountryCode, sizeof(m_szUserCountryCode));
  memcpy(m_szAPIKey, other.m_szAPIKey, sizeof(m_szAPIKey));
  // The token is duplicated, not shared, because both destructors free theirs. A null token in the
  // source leaves this object with a null token too.
  char* token = DuplicateText(other.m_strAccessToken);
  free(m_strAccessToken);
  m_strAccessToken = token;
  memcpy(m_szStid, other.m_szStid, sizeof(m_szStid));
  m_bIsVideoCall = other.m_bIsVideoCall;
  // Devices and the capturer are copied as bare pointers: both objects then refer to the same
  // ones, and no reference is added here.
  m_pAudioInputDevice = other.m_pAudioInputDevice;
  m_pAudioOutputDevice = other.m_pAudioOutputDevice;
  m_pVideoCapturer = other.m_pVideoCapturer;
  m_sSend = other.m_sSend;
  m_sCommParam = other.m_sCommParam;
  m_eConnectToken = other.m_eConnectToken;
  m_bDisableMLNS = other.m_bDisableMLNS;
  m_bShareMicStatus = other.m_bShareMicStatus;
  m_bAecReferenceFromUser = other.m_bAecReferenceFromUser;
  return *this;
}

// Releases just the two heap texts. Devices and the capturer are not owned by this object and are
// left alone.
ConnectParam::~ConnectParam() {
  free(m_strAccessToken);
  free(m_szSummary);
}

const char* ConnectParam::AccessToken() const { return m_strAccessToken; }

uint32_t ConnectParam::AddRef() {
  // fetch_add returns the count before the increment, so one is added to report the new count: a
  // fresh object goes from 1 to 2 and returns 2.
  return static_cast<uint32_t>(m_nRefCount.fetch_add(1, std::memory_order_acq_rel) + 1);
}

bool ConnectParam::AecReferenceFromUser() const { return m_bAecReferenceFromUser; }

const char* ConnectParam::APIKey() const { return m_szAPIKey; }

AudioDevice* ConnectParam::AudioInputDevice() const { return m_pAudioInputDevice; }

AudioDevice* ConnectParam::AudioOutputDevice() const { return m_pAudioOutputDevice; }

const SCommParam& ConnectParam::CommParam() const { return m_sCommParam; }

// Returns the text by value and leaves the kept summary untouched, so the ToString of a derived
// class can embed it in a longer one.
std::string ConnectParam::ConnectSummary() const {
  std::ostringstream os;
  os << "ConnectParam Summary\n";
  os << "\tm_szUserId. val: " << m_szUserId << "\n";
  os << "\tm_szUserServiceId. val: " << m_szUserServiceId << "\n";
  os << "\tm_szUserCountryCode. val: " << m_szUserCountryCode << "\n";
  // The API key and the token appear by length only, which keeps the credentials out of any log
  // that receives the summary. strlen relies on the terminator that the constructor and StoreText
  // guarantee.
  os << "\tm_szAPIKey. val: " << strlen(m_szAPIKey) << "\n";
  os << "\tm_strAccessToken val: ";
  // A null token must be caught before strlen. It prints a word, whereas a token that is set but
  // empty prints 0.
  if (m_strAccessToken == nullptr) {
    os << "emptry";
  } else {
    os << strlen(m_strAccessToken);
  }
  os << "\n";
  os << "\tm_szStid val: " << m_szStid << "\n";
  os << "\tm_pAudioInputDevice. val: " << Low32(m_pAudioInputDevice) << "\n";
  os << "\tm_pAudioOutputDevice. val: " << Low32(m_pAudioOutputDevice) << "\n";
  os << "\tm_pVideoCapturer. val: " << Low32(m_pVideoCapturer) << "\n";
  os << "\tm_bIsVideoCall. val: " << m_bIsVideoCall << "\n";
  os << "\tm_sSend.eMaxFps. val: " << m_sSend.eMaxFps << "\n";
  os << "\tm_sSend.eMaxResolution. val: " << m_sSend.eMaxResolution << "\n";
  os << "\tm_sSend.bPreferHWCodec. val: " << m_sSend.bPreferHWCodec << "\n";
  os << "\tm_sCommParam.nMaxReceiveLinkBandwidth. val: " << m_sCommParam.nMaxReceiveLinkBandwidth << "\n";
  os << "\tm_sCommParam.nMaxSendLinkBandwidth val: " << m_sCommParam.nMaxSendLinkBandwidth << "\n";
  os << "\tm_sCommParam.nAudioInputNoSrcTimeOutSec. val: " << m_sCommParam.nAudioInputNoSrcTimeOutSec << "\n";
  os << "\tm_sCommParam.nVideoInputNoSrcTimeOutSec val: " << m_sCommParam.nVideoInputNoSrcTimeOutSec << "\n";
  os << "\tm_bDisableMLNS. val: " << m_bDisableMLNS << "\n";
  os << "\tm_bShareMicStatus. val: " << m_bShareMicStatus << "\n";
  os << "\tm_bAecReferenceFromUser. val: " << m_bAecReferenceFromUser << "\n";
  return os.str();
}

EConnectToken ConnectParam::ConnectToken() const { return m_eConnectToken; }

bool ConnectParam::DisableMLNS() const { return m_bDisableMLNS; }

bool ConnectParam::IsVideoCall() const { return m_bIsVideoCall; }

// Gives a summary a lifetime beyond the call that built it. The returned pointer belongs to this
// object and is valid until the next successful KeepSummary or until destruction, so callers must
// not free it and should copy what they need longer. Concurrent calls on one object need outside
// serialization, because one may free the text another is reading.
const char* ConnectParam::KeepSummary(const std::string& text) {
  char* copy = DuplicateText(text.c_str());
  // When the allocation fails the caller still gets a readable empty literal, and the earlier
  // summary stays in place.
  if (copy == nullptr) return "";
  free(m_szSummary);
  m_szSummary = copy;
  return m_szSummary;
}

VideoCapturer* ConnectParam::MyVideoCapturer() const { return m_pVideoCapturer; }

uint32_t ConnectParam::Release() {
  // The result is kept in a local because the object may be gone when it is returned. The
  // acquire-release order makes writes done by other threads before their own Release visible to
  // the thread that runs the destructor.
  const int32_t count = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // Deletes the object itself, so an object that is released down to zero must have been created
  // with new, as the Create functions do.
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

const SVideoCapability& ConnectParam::SendVideoCapability() const { return m_sSend; }

void ConnectParam::SetAccessToken(const char* szToken, int32_t nLength) {
  // Unlike the setters built on StoreText, null or a non-positive length changes nothing, so this
  // call cannot clear a token.
  if (szToken == nullptr || nLength <= 0) return;
  const size_t length = static_cast<size_t>(nLength);
  // The buffer holds at least the current token and its terminator, so its length is a lower bound
  // for the capacity. With a 10-character token stored, nLength 8 is written in place and nLength
  // 12 allocates 13 bytes. A pointer taken from AccessToken before the call may therefore show the
  // new text or be freed.
  if (m_strAccessToken == nullptr || strlen(m_strAccessToken) < length) {
    char* buffer = static_cast<char*>(malloc(length + 1));
    if (buffer == nullptr) return;  // keeps the previous token
    free(m_strAccessToken);
    m_strAccessToken = buffer;
  }
  // At most nLength characters: a shorter token ends at its terminator.
  const size_t n = strnlen(szToken, length);
  memcpy(m_strAccessToken, szToken, n);
  m_strAccessToken[n] = '\0';
}

void ConnectParam::SetAecReferenceFromUser(bool bFromUser) { m_bAecReferenceFromUser = bFromUser; }

void ConnectParam::SetAPIKey(const char* szAPIKey) { StoreText(m_szAPIKey, szAPIKey); }

// Keeps the bare pointer, as the output device and capturer setters do: no reference is taken on
// the new object and none is dropped on the old, so this parameter object does not keep a device
// alive.
void ConnectParam::SetAudioInputDevice(AudioDevice* pDevice) { m_pAudioInputDevice = pDevice; }

void ConnectParam::SetAudioOutputDevice(AudioDevice* pDevice) { m_pAudioOutputDevice = pDevice; }

void ConnectParam::SetCommParam(const SCommParam& sCommParam) { m_sCommParam = sCommParam; }

void ConnectParam::SetConnectToken(EConnectToken eToken) { m_eConnectToken = eToken; }

void ConnectParam::SetDisableMLNS(bool bDisable) { m_bDisableMLNS = bDisable; }

void ConnectParam::SetIsVideoCall(bool bIsVideoCall) { m_bIsVideoCall = bIsVideoCall; }

void ConnectParam::SetMyVideoCapturer(VideoCapturer* pCapturer) { m_pVideoCapturer = pCapturer; }

void ConnectParam::SetSendVideoCapability(const SVideoCapability& sCapability) { m_sSend = sCapability; }

void ConnectParam::SetShareMicStatus(bool bShare) { m_bShareMicStatus = bShare; }

void ConnectParam::SetStid(const char* szStid) { StoreText(m_szStid, szStid); }

void ConnectParam::SetUserCountryCode(const char* szUserCountryCode) {
  StoreText(m_szUserCountryCode, szUserCountryCode);
}

// A text too long for its field is cut without any signal; a caller who needs to know can compare
// UserId() with what was passed in.
void ConnectParam::SetUserId(const char* szUserId) { StoreText(m_szUserId, szUserId); }

void ConnectParam::SetUserServiceId(const char* szUserServiceId) { StoreText(m_szUserServiceId, szUserServiceId); }

bool ConnectParam::ShareMicStatus() const { return m_bShareMicStatus; }

const char* ConnectParam::Stid() const { return m_szStid; }

const char* ConnectParam::ToString() { return KeepSummary(ConnectSummary()); }

const char* ConnectParam::UserCountryCode() const { return m_szUserCountryCode; }

const char* ConnectParam::UserId() const { return m_szUserId; }

const char* ConnectParam::UserServiceId() const { return m_szUserServiceId; }

// ---------------------------------------------------------------------------
// CallInitParam

CallInitParam::CallInitParam()
    : m_szPeerUserId{},
      m_szPeerServiceId{},
      m_szHoldTonePath{},
      m_szRingBackTonePath{},
      m_szRingTonePath{},
      m_szCcParam{},
      m_pCallEvent(nullptr),
      m_sReceive{},
      m_sCallInitData{},
      m_eResponse(RESPONSE_KEEP_VIDEO_PAUSED) {
  // The base constructor has already asked the source for the send side. This second call keeps
  // only the receive side, and a false answer zeroes it in the same way.
  SVideoCapability send{};
  const DefaultVideoCapabilitySource source = g_defaultCapabilitySource.load();
  if (source != nullptr && !source(&send, &m_sReceive)) m_sReceive = {};
}

// The base copy constructor runs the base assignment once and the full assignment below runs it
// again. The second pass frees the first token copy before storing its own, so one copy remains.
CallInitParam::CallInitParam(const CallInitParam& other) : ConnectParam(other) { *this = other; }

CallInitParam& CallInitParam::operator=(const CallInitParam& other) {
  if (this == &other) return *this;
  // The base part carries the token, devices and connection settings; without this call the copy
  // would get only the fields listed below.
  ConnectParam::operator=(other);
  memcpy(m_szPeerUserId, other.m_szPeerUserId, sizeof(m_szPeerUserId));
  memcpy(m_szPeerServiceId, other.m_szPeerServiceId, sizeof(m_szPeerServiceId));
  memcpy(m_szHoldTonePath, other.m_szHoldTonePath, sizeof(m_szHoldTonePath));
  memcpy(m_szRingBackTonePath, other.m_szRingBackTonePath, sizeof(m_szRingBackTonePath));
  memcpy(m_szRingTonePath, other.m_szRingTonePath, sizeof(m_szRingTonePath));
  memcpy(m_szCcParam, other.m_szCcParam, sizeof(m_szCcParam));
  // The copy reports to the same listener as the source; only the pointer is taken over.
  m_pCallEvent = other.m_pCallEvent;
  m_sReceive = other.m_sReceive;
  m_sCallInitData = other.m_sCallInitData;
  // An atomic cannot be copy-assigned from another atomic, so the value is loaded from the source
  // and stored here.
  SetResponseOnVideoEnable(other.ResponseOnVideoEnable());
  return *this;
}

CallInitParam::~CallInitParam() = default;

// Points into this object, so the caller can edit the data in place. The pointer must not be used
// after the last Release.
SCallInitData* CallInitParam::CallInitData() { return &m_sCallInitData; }

ICallEvent* CallInitParam::CallEvent() const { return m_pCallEvent; }

const char* CallInitParam::CcParam() const { return m_szCcParam; }

// The object comes back with one reference that belongs to the caller, who gives it up with
// Release. A null token or a non-positive length still yields an object, but its AccessToken() is
// null.
CallInitParam* CallInitParam::CreateWithAccessToken(const char* szToken, int32_t nLength) {
  CallInitParam* param = new CallInitParam();
  param->SetConnectToken(CONNECT_TOKEN_ACCESS_TOKEN);
  param->SetAccessToken(szToken, nLength);
  return param;
}

// The key goes through StoreText: null gives an empty key, an overlong one is cut, and an object
// is returned in either case. The token stays null.
CallInitParam* CallInitParam::CreateWithAPIKey(const char* szAPIKey) {
  CallInitParam* param = new CallInitParam();
  param->SetConnectToken(CONNECT_TOKEN_API_KEY);
  param->SetAPIKey(szAPIKey);
  return param;
}

const char* CallInitParam::HoldTonePath() const { return m_szHoldTonePath; }

const char* CallInitParam::PeerServiceId() const { return m_szPeerServiceId; }

const char* CallInitParam::PeerUserId() const { return m_szPeerUserId; }

const SVideoCapability& CallInitParam::RecvVideoCapability() const { return m_sReceive; }

// The application may change the answer while a call runs, and the call reads
// it on the thread that fills the core's event and again on the event
// window's thread: the field is an atomic of the exported type's size.
EResponseOnVideoEnable CallInitParam::ResponseOnVideoEnable() const {
  // Relaxed order is enough because the answer stands alone: no other field becomes readable
  // through it. A reader sees either the old or the new value, never a mixture.
  return m_eResponse.load(std::memory_order_relaxed);
}

const char* CallInitParam::RingBackTonePath() const { return m_szRingBackTonePath; }

const char* CallInitParam::RingTonePath() const { return m_szRingTonePath; }

void CallInitParam::SetCallEvent(ICallEvent* pEvent) { m_pCallEvent = pEvent; }

void CallInitParam::SetCallInitData(const SCallInitData* pData) {
  if (pData == nullptr) {
    // Null resets the whole structure to zeros, including the data array.
    m_sCallInitData = {};
  } else {
    m_sCallInitData = *pData;
  }
}

void CallInitParam::SetCcParam(const char* szCcParam) { StoreText(m_szCcParam, szCcParam); }

void CallInitParam::SetHoldTonePath(const char* szPath) { StoreText(m_szHoldTonePath, szPath); }

void CallInitParam::SetPeerServiceId(const char* szPeerServiceId) { StoreText(m_szPeerServiceId, szPeerServiceId); }

void CallInitParam::SetPeerUserId(const char* szPeerUserId) { StoreText(m_szPeerUserId, szPeerUserId); }

void CallInitParam::SetRecvVideoCapability(const SVideoCapability& sCapability) { m_sReceive = sCapability; }

void CallInitParam::SetResponseOnVideoEnable(EResponseOnVideoEnable eResponse) {
  m_eResponse.store(eResponse, std::memory_order_relaxed);
}

void CallInitParam::SetRingBackTonePath(const char* szPath) { StoreText(m_szRingBackTonePath, szPath); }

void CallInitParam::SetRingTonePath(const char* szPath) { StoreText(m_szRingTonePath, szPath); }

const char* CallInitParam::ToString() {
  std::ostringstream os;
  os << "CallInitParam Summary ptr: " << static_cast<const void*>(this) << "\n";
  os << ConnectSummary();
  os << "m_szPeerUserId. val: " << m_szPeerUserId << "\n";
  os << "m_szPeerServiceId. val: " << m_szPeerServiceId << "\n";
  os << "m_szHoldTonePath val: " << m_szHoldTonePath << "\n";
  os << "m_szRingBackTonePath val: " << m_szRingBackTonePath << "\n";
  // The pushed call parameter carries the call token: its length only.
  os << "m_szCcParam val: " << strlen(m_szCcParam) << "\n";
  os << "m_szRingTonePath val: " << m_szRingTonePath << "\n";
  os << "m_pCallEvent. val: " << Low32(m_pCallEvent) << "\n";
  os << "m_sCallInitData.bPreperation val: " << m_sCallInitData.bPreperation << "\n";
  os << "m_sCallInitData.data val: ";
  // The structure is copied in as the caller filled it, so data may use its whole array without a
  // terminator. strnlen stops at the array size, and write needs no terminator.
  os.write(m_sCallInitData.data,
           static_cast<std::streamsize>(strnlen(m_sCallInitData.data, sizeof(m_sCallInitData.data))));
  os << "\n";
  os << "m_sReceive.eMaxFps. val: " << m_sReceive.eMaxFps << "\n";
  os << "m_sReceive.eMaxResolution. val: " << m_sReceive.eMaxResolution << "\n";
  os << "m_sReceive.bPreferHWCodec. val: " << m_sReceive.bPreferHWCodec << "\n";
  os << "m_eResponse. val: " << static_cast<int32_t>(ResponseOnVideoEnable()) << "\n";
  return KeepSummary(os.str());
}

// ---------------------------------------------------------------------------
// ConferenceJoinParam

ConferenceJoinParam::ConferenceJoinParam()
    : m_szRoomId{},
      m_szRoomServiceId{},
      m_pConferenceEvent(nullptr),
      m_bShareCameraStatus(false),
      m_bUseRxHWVidCodec(false),
      m_bDisableAutoDisconnectOnBadNetwork(false),
      m_eConferenceRoomType(CONFERENCE_ROOM_TYPE_DEFAULT),
      m_nPreferredVideoResolutionBitrateKbps{} {}

// As with CallInitParam, the base copy constructor sets up the count and the owned buffers first,
// which the assignment below depends on when it frees the old token.
ConferenceJoinParam::ConferenceJoinParam(const ConferenceJoinParam& other) : ConnectParam(other) {
  *this = other;
}

ConferenceJoinParam& ConferenceJoinParam::operator=(const ConferenceJoinParam& other) {
  if (this == &other) return *this;
  ConnectParam::operator=(other);
  memcpy(m_szRoomId, other.m_szRoomId, sizeof(m_szRoomId));
  memcpy(m_szRoomServiceId, other.m_szRoomServiceId, sizeof(m_szRoomServiceId));
  m_pConferenceEvent = other.m_pConferenceEvent;
  m_bShareCameraStatus = other.m_bShareCameraStatus;
  m_bUseRxHWVidCodec = other.m_bUseRxHWVidCodec;
  m_bDisableAutoDisconnectOnBadNetwork = other.m_bDisableAutoDisconnectOnBadNetwork;
  m_eConferenceRoomType = other.m_eConferenceRoomType;
  // The bitrates are an array of plain integers, so one memcpy sized by the array takes every
  // entry, including those still at zero.
  memcpy(m_nPreferredVideoResolutionBitrateKbps, other.m_nPreferredVideoResolutionBitrateKbps,
         sizeof(m_nPreferredVideoResolutionBitrateKbps));
  return *this;
}

ConferenceJoinParam::~ConferenceJoinParam() = default;

IConferenceEvent* ConferenceJoinParam::ConferenceEvent() const { return m_pConferenceEvent; }

EConferenceRoomType ConferenceJoinParam::ConferenceRoomType() const { return m_eConferenceRoomType; }

// Same ownership as the CallInitParam version: one reference for the caller. Room, service and
// listener are still unset and must be filled through the setters.
ConferenceJoinParam* ConferenceJoinParam::CreateWithAccessToken(const char* szToken, int32_t nLength) {
  ConferenceJoinParam* param = new ConferenceJoinParam();
  param->SetConnectToken(CONNECT_TOKEN_ACCESS_TOKEN);
  param->SetAccessToken(szToken, nLength);
  return param;
}

ConferenceJoinParam* ConferenceJoinParam::CreateWithAPIKey(const char* szAPIKey) {
  ConferenceJoinParam* param = new ConferenceJoinParam();
  param->SetConnectToken(CONNECT_TOKEN_API_KEY);
  param->SetAPIKey(szAPIKey);
  return param;
}

bool ConferenceJoinParam::DisableAutoDisconnectOnBadNetwork() const { return m_bDisableAutoDisconnectOnBadNetwork; }

bool ConferenceJoinParam::PreferredVideoResolutionBitrate(EVideoResolution eResolution, int32_t* pnKbps) const {
  const uint32_t index = static_cast<uint32_t>(eResolution);
  // The cast to unsigned lets one comparison reject both ends: a value of -1 becomes 4294967295
  // and fails just like 4. On false the caller's variable is untouched.
  if (index > 3 || pnKbps == nullptr) return false;
  *pnKbps = m_nPreferredVideoResolutionBitrateKbps[index];
  // True says only that the index was valid. An entry never set reads as 0, so a caller has to
  // treat 0 as no preference stored.
  return true;
}

const char* ConferenceJoinParam::RoomId() const { return m_szRoomId; }

const char* ConferenceJoinParam::RoomServiceId() const { return m_szRoomServiceId; }

void ConferenceJoinParam::SetConferenceEvent(IConferenceEvent* pEvent) { m_pConferenceEvent = pEvent; }

void ConferenceJoinParam::SetConferenceRoomType(EConferenceRoomType eType) { m_eConferenceRoomType = eType; }

void ConferenceJoinParam::SetDisableAutoDisconnectOnBadNetwork(bool bDisable) {
  m_bDisableAutoDisconnectOnBadNetwork = bDisable;
}

// Accepts the same indexes as the getter, 0 to 3, and returns false without storing for others.
// The rate itself is kept as given, with no range check.
bool ConferenceJoinParam::SetPreferredVideoResolutionBitrate(EVideoResolution eResolution, int32_t nKbps) {
  const uint32_t index = static_cast<uint32_t>(eResolution);
  if (index > 3) return false;
  m_nPreferredVideoResolutionBitrateKbps[index] = nKbps;
  return true;
}

void ConferenceJoinParam::SetRoomId(const char* szRoomId) { StoreText(m_szRoomId, szRoomId); }

void ConferenceJoinParam::SetRoomServiceId(const char* szRoomServiceId) { StoreText(m_szRoomServiceId, szRoomServiceId); }

void ConferenceJoinParam::SetShareCameraStatus(bool bShare) { m_bShareCameraStatus = bShare; }

void ConferenceJoinParam::SetUseRxHWVidCodec(bool bUse) { m_bUseRxHWVidCodec = bUse; }

bool ConferenceJoinParam::ShareCameraStatus() const { return m_bShareCameraStatus; }

const char* ConferenceJoinParam::ToString() {
  std::ostringstream os;
  os << "ConferenceJoinParam Summary ptr: " << static_cast<const void*>(this) << "\n";
  os << ConnectSummary();
  os << "m_szRoomId. val: " << m_szRoomId << "\n";
  os << "m_szRoomServiceId. val: " << m_szRoomServiceId << "\n";
  os << "m_pConferenceEvent. val: " << Low32(m_pConferenceEvent) << "\n";
  os << "m_bUseRxHWVidCodec val: " << m_bUseRxHWVidCodec << "\n";
  os << "m_bShareCameraStatus. val: " << m_bShareCameraStatus << "\n";
  os << "m_eConferenceRoomType. val: " << static_cast<int32_t>(m_eConferenceRoomType) << "\n";
  // Prints exactly the four entries that the index checks of the bitrate getter and setter let
  // through; the bounds have to change together.
  for (int i = 0; i < 4; ++i) {
    os << "m_nPreferredVideoResolutionBitrateKbps[" << i << "] val: " << m_nPreferredVideoResolutionBitrateKbps[i]
       << "\n";
  }
  return KeepSummary(os.str());
}

bool ConferenceJoinParam::UseRxHWVidCodec() const { return m_bUseRxHWVidCodec; }

// ---------------------------------------------------------------------------
// ConfigHelper

bool ConfigHelper::IsMLNSSupported() {
  // Estimates processing power as physical cores times maximum clock. 2 cores at 2400 MHz give
  // 4800 and are refused, 4 cores at 1500 MHz give 6000 and pass.
  const uint32_t cores = SystemHelper::GetCountOfPhysicalCore();
  const uint32_t mhz = SystemHelper::GetCoreMaxMhz();
  const uint32_t total = cores * mhz;
  SNV_LOG_INFO("Sonavi::ConfigHelper::IsMLNSSupported", "nPhysicalCoreCount: " << cores);
  SNV_LOG_INFO("Sonavi::ConfigHelper::IsMLNSSupported", "nCoreMaxMhz: " << mhz);
  SNV_LOG_INFO("Sonavi::ConfigHelper::IsMLNSSupported", "nTotalProcessorMhz: " << total);
  // Exactly 5000 passes. If either helper reports 0 the product is 0, so an unknown processor
  // counts as not supported.
  if (total < 5000) {
    SNV_LOG_INFO("Sonavi::ConfigHelper::IsMLNSSupported", "mlns not supported");
    return false;
  }
  SNV_LOG_INFO("Sonavi::ConfigHelper::IsMLNSSupported", "mlns supported");
  return true;
}

}  // namespace Sonavi
