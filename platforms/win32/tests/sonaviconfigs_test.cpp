// Parameter objects: factories, accessors, the token rules, the bitrate
// table, copies, the summary text; and the noise-suppressor admission.
#include "sonaviconfigs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "sonavi_core_fake.h"
#include "sonavisystemhelper.h"

namespace Sonavi {
namespace {

// Fixture that gives each test a fresh fake core. SetUp clears the fake before the body runs, and
// TearDown removes the hooks a test may have installed.
class ParamTest : public ::testing::Test {
 protected:
  void SetUp() override { sonavi_fake::Reset(); }
  // gtest runs TearDown even when an ASSERT ends the body early, so a capability source or a facts
  // object from one test can't reach the next. This matters most for the facts: they may point at
  // a local of the test body, which is gone by now.
  void TearDown() override {
    SetDefaultVideoCapabilitySource(nullptr);
    SystemHelper::SetFacts(nullptr);
  }
};

// Exposes the protected token accessors the call and conference read.
class CallParamView : public ConnectParam {
 public:
  // C++ lets a derived class name a protected base member only through itself, hence
  // &CallParamView::AccessToken. The resulting pointer has the type of the class that declares the
  // member, so it can be applied to a plain CallInitParam that is not a CallParamView. No
  // CallParamView object is ever created.
  static const char* Token(CallInitParam* p) { return (p->*(&CallParamView::AccessToken))(); }
  static const char* Key(CallInitParam* p) { return (p->*(&CallParamView::APIKey))(); }
  static EConnectToken Mode(CallInitParam* p) { return (p->*(&CallParamView::ConnectToken))(); }
  static void SetToken(CallInitParam* p, const char* t, int32_t n) { (p->*(&CallParamView::SetAccessToken))(t, n); }
};

TEST_F(ParamTest, FactoriesSetModeAndSecret) {
  CallInitParam* byKey = CallInitParam::CreateWithAPIKey("key-123");
  EXPECT_EQ(CallParamView::Mode(byKey), CONNECT_TOKEN_API_KEY);
  EXPECT_STREQ(CallParamView::Key(byKey), "key-123");
  // The two absent secrets read differently: a parameter made with a key has a null token, while
  // one made with a token has an empty, non-null key. Callers have to test each in its own way.
  EXPECT_EQ(CallParamView::Token(byKey), nullptr);

  CallInitParam* byToken = CallInitParam::CreateWithAccessToken("tok-abcdef", 10);
  EXPECT_EQ(CallParamView::Mode(byToken), CONNECT_TOKEN_ACCESS_TOKEN);
  EXPECT_STREQ(CallParamView::Token(byToken), "tok-abcdef");
  EXPECT_STREQ(CallParamView::Key(byToken), "");

  // A length shorter than the text keeps only that many characters.
  CallInitParam* cut = CallInitParam::CreateWithAccessToken("abcdef", 3);
  EXPECT_STREQ(CallParamView::Token(cut), "abc");
  // A null token or a length of 0 or below leaves no token.
  CallInitParam* none = CallInitParam::CreateWithAccessToken(nullptr, 5);
  EXPECT_EQ(CallParamView::Token(none), nullptr);
  // The token is already null here, so these calls check that a length of 0 or below doesn't
  // create an empty one: the getter must still return null, not "".
  CallParamView::SetToken(none, "x", 0);
  CallParamView::SetToken(none, "x", -4);
  EXPECT_EQ(CallParamView::Token(none), nullptr);

  // Each factory hands over an object with a count of 1, so a single Release must return 0 and
  // free it.
  for (CallInitParam* p : {byKey, byToken, cut, none}) EXPECT_EQ(p->Release(), 0u);

  // A null key still yields a usable object, and a text field that was never set reads as ""
  // rather than null.
  ConferenceJoinParam* conf = ConferenceJoinParam::CreateWithAPIKey(nullptr);
  EXPECT_STREQ(conf->UserId(), "");
  EXPECT_EQ(conf->Release(), 0u);
}

TEST_F(ParamTest, ReferenceCountsTwoOneZero) {
  CallInitParam* p = CallInitParam::CreateWithAPIKey("k");
  EXPECT_EQ(p->AddRef(), 2u);
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_EQ(p->Release(), 0u);  // freed: ASan reports any later use or leak
}

TEST_F(ParamTest, AccessTokenLongerThenShorterKeepsExactlyTheLatest) {
  CallInitParam* p = CallInitParam::CreateWithAccessToken("short", 5);
  CallParamView::SetToken(p, "a-much-longer-token", 19);
  EXPECT_STREQ(CallParamView::Token(p), "a-much-longer-token");
  // Remember where the 19-character token lives, to tell a reused buffer from a new one below.
  const char* buffer = CallParamView::Token(p);
  // The new end must be written after the fourth character. Without it the reused buffer would
  // read "tinych-longer-token", the tail of the previous token.
  CallParamView::SetToken(p, "tiny", 4);
  EXPECT_STREQ(CallParamView::Token(p), "tiny");
  EXPECT_EQ(CallParamView::Token(p), buffer);  // reused
  // Growing again, from 4 to 16 characters, stays below the 19 held earlier. Only the text is
  // checked, so the setter may keep the buffer or replace it.
  CallParamView::SetToken(p, "tiny-but-longer!", 16);
  EXPECT_STREQ(CallParamView::Token(p), "tiny-but-longer!");
  p->Release();
}

// Covers the edges of the fixed-size texts: user ids keep at most 255 characters, and Stid and
// CcParam keep 1023. Longer input is cut without an error and still terminated, so 300 characters
// come back as 255. A null input reads back as "".
TEST_F(ParamTest, TextFieldsCutAndTerminated) {
  CallInitParam* p = CallInitParam::CreateWithAPIKey("k");
  const std::string fits(255, 'a');
  const std::string tooLong(300, 'b');
  p->SetUserId(fits.c_str());
  EXPECT_EQ(std::string(p->UserId()), fits);
  p->SetPeerUserId(tooLong.c_str());
  EXPECT_EQ(std::string(p->PeerUserId()), std::string(255, 'b'));
  p->SetStid(std::string(2000, 's').c_str());
  EXPECT_EQ(strlen(p->Stid()), 1023u);
  p->SetCcParam(std::string(1023, 'c').c_str());
  EXPECT_EQ(strlen(p->CcParam()), 1023u);
  p->SetUserServiceId(nullptr);
  EXPECT_STREQ(p->UserServiceId(), "");
  p->Release();
}

TEST_F(ParamTest, AccessorsStoreWhatWasGiven) {
  CallInitParam* p = CallInitParam::CreateWithAPIKey("k");
  p->SetUserServiceId("svc");
  p->SetUserCountryCode("82");
  p->SetPeerServiceId("peer-svc");
  p->SetHoldTonePath("hold.wav");
  p->SetRingBackTonePath("rb.wav");
  p->SetRingTonePath("ring.wav");
  p->SetIsVideoCall(true);
  p->SetDisableMLNS(true);
  p->SetShareMicStatus(true);
  p->SetAecReferenceFromUser(true);
  // Made-up addresses are enough because the parameter object only stores these pointers. Storing,
  // reading back and the final Release must not dereference them.
  auto* device = reinterpret_cast<AudioDevice*>(uintptr_t{0x1000});
  p->SetAudioInputDevice(device);
  p->SetAudioOutputDevice(device);
  p->SetMyVideoCapturer(reinterpret_cast<VideoCapturer*>(uintptr_t{0x2000}));
  // Send and receive get different numbers in every field, so a setter that wrote to the wrong one
  // of the two would show up below.
  p->SetSendVideoCapability(SVideoCapability{2, 4, true});
  p->SetRecvVideoCapability(SVideoCapability{3, 5, false});
  p->SetCommParam(SCommParam{100, 200, 5, 6});
  p->SetResponseOnVideoEnable(RESPONSE_ENABLE_MY_VIDEO);
  // The braces zero the whole struct, so the four bytes of "prep" are followed by zeros.
  SCallInitData data{};
  data.bPreperation = true;
  memcpy(data.data, "prep", 4);
  p->SetCallInitData(&data);

  EXPECT_STREQ(p->UserServiceId(), "svc");
  EXPECT_STREQ(p->UserCountryCode(), "82");
  EXPECT_STREQ(p->PeerServiceId(), "peer-svc");
  EXPECT_STREQ(p->HoldTonePath(), "hold.wav");
  EXPECT_STREQ(p->RingBackTonePath(), "rb.wav");
  EXPECT_STREQ(p->RingTonePath(), "ring.wav");
  EXPECT_TRUE(p->IsVideoCall() && p->DisableMLNS() && p->ShareMicStatus() && p->AecReferenceFromUser());
  EXPECT_EQ(p->AudioInputDevice(), device);
  EXPECT_EQ(p->AudioOutputDevice(), device);
  EXPECT_EQ(p->SendVideoCapability().eMaxFps, 4);
  EXPECT_EQ(p->RecvVideoCapability().eMaxResolution, 3);
  EXPECT_EQ(p->CommParam().nMaxReceiveLinkBandwidth, 200);
  EXPECT_EQ(p->ResponseOnVideoEnable(), RESPONSE_ENABLE_MY_VIDEO);
  EXPECT_TRUE(p->CallInitData()->bPreperation);
  EXPECT_EQ(memcmp(p->CallInitData()->data, "prep", 4), 0);
  // Null is a valid argument meaning "clear": the flag and the data go back to zero, and
  // CallInitData still returns a non-null pointer.
  p->SetCallInitData(nullptr);
  EXPECT_FALSE(p->CallInitData()->bPreperation);
  EXPECT_EQ(p->CallInitData()->data[0], 0);
  p->Release();

  ConferenceJoinParam* c = ConferenceJoinParam::CreateWithAPIKey("k");
  c->SetRoomId("room");
  c->SetRoomServiceId("room-svc");
  c->SetUseRxHWVidCodec(true);
  c->SetShareCameraStatus(true);
  c->SetDisableAutoDisconnectOnBadNetwork(true);
  c->SetConferenceRoomType(CONFERENCE_ROOM_TYPE_SUBGROUP);
  EXPECT_STREQ(c->RoomId(), "room");
  EXPECT_STREQ(c->RoomServiceId(), "room-svc");
  EXPECT_TRUE(c->UseRxHWVidCodec() && c->ShareCameraStatus() && c->DisableAutoDisconnectOnBadNetwork());
  EXPECT_EQ(c->ConferenceRoomType(), CONFERENCE_ROOM_TYPE_SUBGROUP);
  c->Release();
}

TEST_F(ParamTest, PreferredBitrateTable) {
  ConferenceJoinParam* c = ConferenceJoinParam::CreateWithAPIKey("k");
  struct Case {
    int32_t index;
    bool accepted;
  };
  // Valid indexes are 0 to 3. The table tries both ends, the first value beyond each end, and one
  // far outside that would hit unrelated memory if the range check were missing.
  static const Case kCases[] = {{0, true}, {3, true}, {4, false}, {-1, false}, {1 << 30, false}};
  for (const Case& k : kCases) {
    EXPECT_EQ(c->SetPreferredVideoResolutionBitrate(static_cast<EVideoResolution>(k.index), 700 + k.index),
              k.accepted)
        << k.index;
    // The sentinel -5 shows that a rejected read leaves the output alone. For index 3 the value
    // becomes 703; for index 4 the getter returns false and out is still -5.
    int32_t out = -5;
    EXPECT_EQ(c->PreferredVideoResolutionBitrate(static_cast<EVideoResolution>(k.index), &out), k.accepted);
    EXPECT_EQ(out, k.accepted ? 700 + k.index : -5);
  }
  int32_t out = 0;
  // The loop stored values at 0 and 3 only, so a readable entry it never set succeeds with 0. A
  // true result therefore doesn't mean that somebody chose a bitrate.
  EXPECT_TRUE(c->PreferredVideoResolutionBitrate(VIDEO_RESOLUTION_HD, &out));
  EXPECT_EQ(out, 0);  // untouched entries stay 0
  c->Release();
}

// Checks that copy construction and assignment duplicate the token text but never the reference
// count. A shared token pointer would be freed twice, and a copied count would leak the copy or
// free it too early.
TEST_F(ParamTest, CopyOwnsItsTokenAndItsCount) {
  CallInitParam* original = CallInitParam::CreateWithAccessToken("secret-token", 12);
  original->SetUserId("me");
  // Raising the count to 2 makes a copied count visible: the copy's first Release would then
  // return 1 instead of 0.
  original->AddRef();  // the original's count is 2 now
  CallInitParam* copy = new CallInitParam(*original);
  EXPECT_STREQ(copy->UserId(), "me");
  EXPECT_STREQ(CallParamView::Token(copy), "secret-token");
  EXPECT_NE(CallParamView::Token(copy), CallParamView::Token(original));
  EXPECT_EQ(copy->Release(), 0u);  // a copy starts at 1 and is freed by one Release
  EXPECT_STREQ(CallParamView::Token(original), "secret-token");

  CallInitParam* other = CallInitParam::CreateWithAccessToken("other", 5);
  *other = *original;
  // The assignment target already owned a token, "other", which has to give way to a separate copy
  // of the source's. Its own count stays 1, so one Release frees it while the original's token
  // remains readable.
  EXPECT_STREQ(CallParamView::Token(other), "secret-token");
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_STREQ(CallParamView::Token(original), "secret-token");

  ConferenceJoinParam* conf = ConferenceJoinParam::CreateWithAccessToken("conf-token", 10);
  conf->SetPreferredVideoResolutionBitrate(VIDEO_RESOLUTION_FHD, 1500);
  ConferenceJoinParam* confCopy = new ConferenceJoinParam(*conf);
  int32_t kbps = 0;
  EXPECT_TRUE(confCopy->PreferredVideoResolutionBitrate(VIDEO_RESOLUTION_FHD, &kbps));
  EXPECT_EQ(kbps, 1500);
  EXPECT_EQ(confCopy->Release(), 0u);
  EXPECT_EQ(conf->Release(), 0u);

  // The original still holds the two references from creation and AddRef, whatever happened to its
  // copies, so it counts down 1, then 0.
  EXPECT_EQ(original->Release(), 1u);
  EXPECT_EQ(original->Release(), 0u);
}

TEST_F(ParamTest, DefaultCapabilitiesComeFromTheInstalledSource) {
  // Created before a source is installed, so its capabilities are all zero. Defaults are taken in
  // when a parameter object is created, which is why the source must be set before the factory
  // call.
  CallInitParam* before = CallInitParam::CreateWithAPIKey("k");
  EXPECT_EQ(before->SendVideoCapability().eMaxResolution, 0);
  EXPECT_EQ(before->RecvVideoCapability().eMaxFps, 0);
  before->Release();

  // The lambda captures nothing, so it can serve as a plain function. Send and receive differ in
  // resolution, 3 against 2, to reveal a swap.
  SetDefaultVideoCapabilitySource([](SVideoCapability* send, SVideoCapability* receive) {
    *send = SVideoCapability{3, 4, true};
    *receive = SVideoCapability{2, 4, true};
    return true;
  });
  CallInitParam* call = CallInitParam::CreateWithAPIKey("k");
  EXPECT_EQ(call->SendVideoCapability().eMaxResolution, 3);
  EXPECT_EQ(call->RecvVideoCapability().eMaxResolution, 2);
  EXPECT_TRUE(call->RecvVideoCapability().bPreferHWCodec);
  call->Release();
  ConferenceJoinParam* conf = ConferenceJoinParam::CreateWithAPIKey("k");
  EXPECT_EQ(conf->SendVideoCapability().eMaxFps, 4);
  conf->Release();
}

// Splits at each newline and keeps empty lines in the middle, but a final newline adds no empty
// entry: "a\nb\n" gives two lines. That is why the tests check the closing newline separately.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST_F(ParamTest, CallSummaryLabelsAndNoSecrets) {
  CallInitParam* p = CallInitParam::CreateWithAPIKey("API-KEY-SECRET");
  p->SetUserId("alice");
  p->SetCcParam("CALL-TOKEN-PARAM");
  p->SetSendVideoCapability(SVideoCapability{1, 4, true});
  // Four distinct values tie each label to its field: the summary prints receive bandwidth (22)
  // before send bandwidth (11), the reverse of the struct's order.
  p->SetCommParam(SCommParam{11, 22, 33, 44});
  p->SetIsVideoCall(true);
  const std::string text = p->ToString();
  EXPECT_EQ(text.find("API-KEY-SECRET"), std::string::npos);
  EXPECT_EQ(text.find("CALL-TOKEN-PARAM"), std::string::npos);

  const std::vector<std::string> lines = Lines(text);
  // The whole layout is compared character by character, spelling, tabs and uneven punctuation
  // included, so any change to the summary must be made here too. Secrets appear only as lengths:
  // 14 for "API-KEY-SECRET" and 16 for "CALL-TOKEN-PARAM".
  const std::vector<std::string> expected = {
      "",  // the address line, checked below
      "ConnectParam Summary",
      "\tm_szUserId. val: alice",
      "\tm_szUserServiceId. val: ",
      "\tm_szUserCountryCode. val: ",
      "\tm_szAPIKey. val: 14",
      "\tm_strAccessToken val: emptry",
      "\tm_szStid val: ",
      "\tm_pAudioInputDevice. val: 0",
      "\tm_pAudioOutputDevice. val: 0",
      "\tm_pVideoCapturer. val: 0",
      "\tm_bIsVideoCall. val: 1",
      "\tm_sSend.eMaxFps. val: 4",
      "\tm_sSend.eMaxResolution. val: 1",
      "\tm_sSend.bPreferHWCodec. val: 1",
      "\tm_sCommParam.nMaxReceiveLinkBandwidth. val: 22",
      "\tm_sCommParam.nMaxSendLinkBandwidth val: 11",
      "\tm_sCommParam.nAudioInputNoSrcTimeOutSec. val: 33",
      "\tm_sCommParam.nVideoInputNoSrcTimeOutSec val: 44",
      "\tm_bDisableMLNS. val: 0",
      "\tm_bShareMicStatus. val: 0",
      "\tm_bAecReferenceFromUser. val: 0",
      "m_szPeerUserId. val: ",
      "m_szPeerServiceId. val: ",
      "m_szHoldTonePath val: ",
      "m_szRingBackTonePath val: ",
      "m_szCcParam val: 16",
      "m_szRingTonePath val: ",
      "m_pCallEvent. val: 0",
      "m_sCallInitData.bPreperation val: 0",
      "m_sCallInitData.data val: ",
      "m_sReceive.eMaxFps. val: 0",
      "m_sReceive.eMaxResolution. val: 0",
      "m_sReceive.bPreferHWCodec. val: 0",
      "m_eResponse. val: 0",
  };
  ASSERT_EQ(lines.size(), expected.size()) << text;
  // The address differs from run to run, so only the start of the line is compared. Calling rfind
  // with position 0 can match at the very beginning only, which makes it a prefix test.
  EXPECT_EQ(lines[0].rfind("CallInitParam Summary ptr: ", 0), 0u) << lines[0];
  for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  EXPECT_EQ(text.back(), '\n');
  // The secrets must not reach the log either, in case building the summary or setting a field
  // writes one.
  for (const auto& entry : sonavi_fake::Logs()) {
    EXPECT_EQ(entry.text.find("API-KEY-SECRET"), std::string::npos);
    EXPECT_EQ(entry.text.find("CALL-TOKEN-PARAM"), std::string::npos);
  }
  p->Release();
}

TEST_F(ParamTest, ConferenceSummaryWithTokenPrintsItsLength) {
  ConferenceJoinParam* c = ConferenceJoinParam::CreateWithAccessToken("ACCESS-TOKEN-XYZ", 16);
  c->SetRoomId("room-1");
  c->SetConferenceRoomType(CONFERENCE_ROOM_TYPE_SUBGROUP);
  c->SetPreferredVideoResolutionBitrate(VIDEO_RESOLUTION_LEVEL_3, 2500);
  const std::string text = c->ToString();
  EXPECT_EQ(text.find("ACCESS-TOKEN-XYZ"), std::string::npos);
  const std::vector<std::string> lines = Lines(text);
  // One address line, then the 21 lines shared with the call summary at indexes 1 to 21, then 10
  // conference lines at 22 to 31. The last four of those are the bitrate table, so entry 3 is
  // found at 28 + 3 = 31.
  ASSERT_EQ(lines.size(), 1u + 21u + 10u) << text;
  EXPECT_EQ(lines[0].rfind("ConferenceJoinParam Summary ptr: ", 0), 0u);
  EXPECT_EQ(lines[5], "\tm_szAPIKey. val: 0");
  EXPECT_EQ(lines[6], "\tm_strAccessToken val: 16");
  EXPECT_EQ(lines[22], "m_szRoomId. val: room-1");
  EXPECT_EQ(lines[23], "m_szRoomServiceId. val: ");
  EXPECT_EQ(lines[24], "m_pConferenceEvent. val: 0");
  EXPECT_EQ(lines[25], "m_bUseRxHWVidCodec val: 0");
  EXPECT_EQ(lines[26], "m_bShareCameraStatus. val: 0");
  EXPECT_EQ(lines[27], "m_eConferenceRoomType. val: 1");
  EXPECT_EQ(lines[28], "m_nPreferredVideoResolutionBitrateKbps[0] val: 0");
  EXPECT_EQ(lines[31], "m_nPreferredVideoResolutionBitrateKbps[3] val: 2500");
  // The text stays valid until the next ToString.
  const char* kept = c->ToString();
  EXPECT_EQ(std::string(kept), text);
  c->Release();
}

// Stands in for the machine with a chosen core count and clock speed, so that admission can be
// tested without depending on the real processor.
class CoresAndMhz final : public SystemFacts {
 public:
  CoresAndMhz(uint32_t cores, uint32_t mhz) : cores_(cores), mhz_(mhz) {}
  bool GetVersion(VersionSource*) override { return false; }
  int32_t GetProcessorArchitecture() override { return kArchitectureAmd64; }
  bool GetProcessorTopology(ProcessorTopology* out, int*) override {
    *out = ProcessorTopology{};
    // The rest of the topology was zeroed just before, so the core count is the only processor
    // detail offered.
    out->cores = cores_;
    return true;
  }
  uint32_t GetMaxMhz() override { return mhz_; }

 private:
  uint32_t cores_;
  uint32_t mhz_;
};

TEST_F(ParamTest, NoiseSuppressorAdmission) {
  struct Case {
    uint32_t cores;
    uint32_t mhz;
    bool supported;
  };
  // The rows fit a rule on the product of cores and MHz: 4 x 1200 = 4800 is refused, 4 x 1250 =
  // 5000 is admitted, and so is a single core at 5000. A zero in either factor gives 0 and is
  // refused, however large the other is.
  static const Case kCases[] = {{4, 1200, false}, {4, 1250, true}, {8, 0, false}, {1, 5000, true}, {0, 9000, false}};
  for (const Case& c : kCases) {
    CoresAndMhz facts(c.cores, c.mhz);
    // Only the address of a loop local is handed over, so each pass must install its own object
    // before asking, and the last one is removed after the loop.
    SystemHelper::SetFacts(&facts);
    // Cleared on each pass so that the last entry read below comes from this case and not from the
    // previous one.
    sonavi_fake::ClearLogs();
    EXPECT_EQ(ConfigHelper::IsMLNSSupported(), c.supported) << c.cores << " x " << c.mhz;
    const auto logs = sonavi_fake::Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().text, std::string("[INFO] Sonavi::ConfigHelper::IsMLNSSupported(): ") +
                                    (c.supported ? "mlns supported" : "mlns not supported"));
  }
  SystemHelper::SetFacts(nullptr);
}

// The application may change the answer to a peer's video while a call reads
// it on the core's and the event window's threads: every read sees one of the
// values written, and the thread sanitizer sees no race.
TEST_F(ParamTest, ResponseOnVideoEnableMayChangeWhileACallReadsIt) {
  CallInitParam* p = CallInitParam::CreateWithAPIKey("key");
  // This has to come before the thread starts: a failed ASSERT returns at once, and destroying a
  // thread that hasn't been joined ends the process.
  ASSERT_NE(p, nullptr);
  std::atomic<bool> done{false};
  std::thread app([&] {
    for (int i = 0; i < 20000; ++i)
      p->SetResponseOnVideoEnable(i % 2 ? RESPONSE_ENABLE_MY_VIDEO : RESPONSE_KEEP_VIDEO_PAUSED);
    done = true;
  });
  // Counts reads that match neither written value. Adding up and checking once after the join
  // avoids a gtest check on every pass of a tight loop.
  int odd = 0;
  while (!done) {
    const EResponseOnVideoEnable r = p->ResponseOnVideoEnable();
    odd += r != RESPONSE_ENABLE_MY_VIDEO && r != RESPONSE_KEEP_VIDEO_PAUSED;
  }
  // The writer uses p and done by reference, so it must have finished before p is released and the
  // locals go away.
  app.join();
  EXPECT_EQ(odd, 0);
  // The last pass has i = 19999, which is odd, so the final value is RESPONSE_ENABLE_MY_VIDEO.
  // After the join the result no longer depends on timing.
  EXPECT_EQ(p->ResponseOnVideoEnable(), RESPONSE_ENABLE_MY_VIDEO);
  p->Release();
}

}  // namespace
}  // namespace Sonavi
