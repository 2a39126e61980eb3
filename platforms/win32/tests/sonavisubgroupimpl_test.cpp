// The sub-group record: its peer table in key order, its binding to the
// core's info, the flags read through it, and the references it takes and
// gives back.
#include "sonavisubgroupimpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sonavi_core_fake.h"
#include "sonavi_subgroup_test_util.h"

namespace Sonavi {
namespace {

using sonavi_test::CountLogged;
using sonavi_test::Logged;
using sonavi_test::LogsWith;
using sonavi_test::References;

class SubGroupImplTest : public ::testing::Test {
 protected:
  void SetUp() override { sonavi_fake::Reset(); }
  void TearDown() override {
    for (sonavi_peer_info_t* pPeer : m_peers) sonavi_peer_info_release(pPeer);
    EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
  }

  // A peer of the test, released at its end.
  sonavi_peer_info_t* Peer(const char* user, const char* service) {
    m_peers.push_back(sonavi_fake::NewPeer(user, service));
    return m_peers.back();
  }

  static std::vector<std::string> Keys(SubGroupImpl* pRecord, size_t nCapacity) {
    std::vector<SubGroupPeerInfo*> buffer(nCapacity + 1, nullptr);
    size_t written = 12345;
    EXPECT_TRUE(pRecord->GetPeerList(buffer.data(), nCapacity, &written));
    std::vector<std::string> keys;
    for (size_t i = 0; i < written; ++i) {
      keys.push_back(std::string(buffer[i]->UserId()) + "." + buffer[i]->ServiceId());
      buffer[i]->Release();
    }
    EXPECT_EQ(buffer[written], nullptr);
    return keys;
  }

  std::vector<sonavi_peer_info_t*> m_peers;
};

TEST_F(SubGroupImplTest, MainRecordIsBoundAndNameless) {
  sonavi_subgrp_info_t* pMain = sonavi_fake::NewSubGroup(nullptr, 1, 1);
  SubGroupImpl* pRecord = SubGroupImpl::Create(pMain);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::SubGroupImpl():  in "));
  EXPECT_EQ(References(pMain), 2);
  EXPECT_EQ(pRecord->GetSubGroupName(), nullptr);
  EXPECT_TRUE(pRecord->IsSubscribed());
  EXPECT_EQ(LogsWith("IsSubscribed(): m_pInfo : 0x").size(), 1u);
  EXPECT_EQ(pRecord->GetPeerUpdateType(), PUBLIC);
  EXPECT_TRUE(pRecord->EnableVideoUpdate());
  EXPECT_EQ(pRecord->GetPeerListLength(), 0u);
  EXPECT_EQ(pRecord->Release(), 0u);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::~SubGroupImpl():  in "));
  EXPECT_TRUE(LogsWith("Release Main SubGroup").empty());
  EXPECT_EQ(References(pMain), 1);
  sonavi_subgrp_info_release(pMain);
}

TEST_F(SubGroupImplTest, FlagsAndOptionsComeFromTheBoundInfo) {
  sonavi_subgrp_info_t* pInfo = sonavi_fake::NewSubGroup("S1", 2, 0);
  SubGroupImpl* pRecord = SubGroupImpl::Create(pInfo);
  EXPECT_STREQ(pRecord->GetSubGroupName(), "S1");
  EXPECT_EQ(pRecord->GetPeerUpdateType(), PRIVATE);
  EXPECT_FALSE(pRecord->EnableVideoUpdate());
  EXPECT_FALSE(pRecord->IsAudioRecvSilenced());
  EXPECT_FALSE(pRecord->IsAudioRecvAutoVolumeControlEnabled());
  sonavi_fake::SetSubGroupFlags(pInfo, true, true);
  sonavi_fake::ClearLogs();
  EXPECT_TRUE(pRecord->IsAudioRecvSilenced());
  EXPECT_TRUE(pRecord->IsAudioRecvAutoVolumeControlEnabled());
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::IsAudioRecvSilenced(): bSilenced: 1"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::IsAudioRecvAutoVolumeControlEnabled(): bEnabled: 1"));

  // A video-update value is a flag: any non-zero value is on.
  sonavi_subgrp_info_t* pOther = sonavi_fake::NewSubGroup("S2", 0, 7);
  pRecord->SetCoreInfo(pOther);
  EXPECT_EQ(References(pInfo), 1);
  EXPECT_EQ(References(pOther), 2);
  EXPECT_TRUE(pRecord->EnableVideoUpdate());
  EXPECT_EQ(pRecord->GetPeerUpdateType(), NONE);
  EXPECT_STREQ(pRecord->GetSubGroupName(), "S1");  // the name never changes

  pRecord->SetCoreInfo(nullptr);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::SetCoreInfo(): pInfo: 0"));
  EXPECT_EQ(References(pOther), 1);
  EXPECT_FALSE(pRecord->IsSubscribed());
  pRecord->Release();
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::~SubGroupImpl(): Release Main SubGroup: S1"));
  sonavi_subgrp_info_release(pInfo);
  sonavi_subgrp_info_release(pOther);
}

TEST_F(SubGroupImplTest, UnboundRecordAnswersItsFallbacks) {
  SubGroupImpl* pRecord = SubGroupImpl::CreateWithName("S1");
  struct Case {
    const char* op;
    bool result;
    bool expected;
  };
  sonavi_fake::ClearLogs();
  const Case cases[] = {
      {"IsAudioRecvSilenced", pRecord->IsAudioRecvSilenced(), false},
      {"IsAudioRecvAutoVolumeControlEnabled", pRecord->IsAudioRecvAutoVolumeControlEnabled(), false},
      {"GetPeerUpdateType", pRecord->GetPeerUpdateType() == PUBLIC, true},
      {"EnableVideoUpdate", pRecord->EnableVideoUpdate(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.expected) << c.op;
    EXPECT_TRUE(Logged(std::string("[ERROR] Sonavi::SubGroupImpl::") + c.op + "(): Core instance is null", 2)) << c.op;
  }
  EXPECT_FALSE(pRecord->IsSubscribed());
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::IsSubscribed(): m_pInfo: 0"));
  EXPECT_EQ(LogsWith("[ERROR]").size(), 4u);  // IsSubscribed is no error
  pRecord->Release();

  // A name is copied, at most 1024 characters of it.
  const std::string longName(1500, 'n');
  pRecord = SubGroupImpl::CreateWithName(longName.c_str());
  EXPECT_EQ(std::string(pRecord->GetSubGroupName()), longName.substr(0, 1024));
  pRecord->Release();
  pRecord = SubGroupImpl::CreateWithName(nullptr);
  EXPECT_EQ(pRecord->GetSubGroupName(), nullptr);
  pRecord->Release();
}

TEST_F(SubGroupImplTest, PeerListIsInKeyOrder) {
  SubGroupImpl* pRecord = SubGroupImpl::CreateWithName("S1");
  // Bytes compare unsigned: 0xC3 after every ASCII letter.
  for (const char* user : {"b", "\xC3\xA4", "ab", "a"}) EXPECT_TRUE(pRecord->AddPeer(user, "x"));
  EXPECT_EQ(pRecord->GetPeerListLength(), 4u);
  EXPECT_EQ(Keys(pRecord, 10), (std::vector<std::string>{"a.x", "ab.x", "b.x", "\xC3\xA4.x"}));

  // A short buffer gets the first keys, each object with one more reference.
  SubGroupPeerInfo* buffer[2] = {};
  size_t written = 0;
  ASSERT_TRUE(pRecord->GetPeerList(buffer, 2, &written));
  ASSERT_EQ(written, 2u);
  EXPECT_STREQ(buffer[0]->UserId(), "a");
  EXPECT_STREQ(buffer[1]->UserId(), "ab");
  EXPECT_EQ(buffer[0]->AddRef(), 3u);  // the table's, the list's, this one
  buffer[0]->Release();

  written = 7;
  EXPECT_TRUE(pRecord->GetPeerList(buffer, 0, &written));
  EXPECT_EQ(written, 0u);
  written = 7;
  EXPECT_FALSE(pRecord->GetPeerList(nullptr, 2, &written));
  EXPECT_EQ(written, 7u);
  EXPECT_EQ(LogsWith("[ERROR] Sonavi::SubGroupImpl::GetPeerList(): Invalid param: pDstBuffer: 0 nWrittenCount: 0x")
                .size(),
            1u);
  EXPECT_FALSE(pRecord->GetPeerList(buffer, 2, nullptr));

  // The record's end leaves the objects the caller holds alive.
  EXPECT_EQ(pRecord->Release(), 0u);
  EXPECT_STREQ(buffer[0]->UserId(), "a");
  EXPECT_EQ(buffer[0]->Release(), 0u);
  EXPECT_EQ(buffer[1]->Release(), 0u);
}

TEST_F(SubGroupImplTest, AddAndRemoveById) {
  SubGroupImpl* pRecord = SubGroupImpl::CreateWithName("S1");
  sonavi_fake::ClearLogs();
  EXPECT_TRUE(pRecord->AddPeer("u1", "svc"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::AddPeer(): SubGroup: S1"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::AddPeer(): peer added: u1.svc"));
  EXPECT_FALSE(pRecord->AddPeer("u1", "svc"));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SubGroupImpl::AddPeer(): Peer already exists. u1.svc", 2));
  EXPECT_EQ(pRecord->GetPeerListLength(), 1u);

  EXPECT_FALSE(pRecord->RemovePeer("u2", "svc"));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SubGroupImpl::RemovePeer(): Peer does not exist. u2.svc", 2));
  EXPECT_TRUE(pRecord->RemovePeer("u1", "svc"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::RemovePeer(): SubGroup: S1"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::RemovePeer(): peer removed: u1.svc"));
  EXPECT_EQ(pRecord->GetPeerListLength(), 0u);
  pRecord->Release();

  // The main record names no sub-group in these entries.
  pRecord = SubGroupImpl::CreateWithName(nullptr);
  sonavi_fake::ClearLogs();
  EXPECT_TRUE(pRecord->AddPeer("u1", "svc"));
  EXPECT_TRUE(pRecord->RemovePeer("u1", "svc"));
  EXPECT_TRUE(LogsWith("SubGroup: ").empty());
  pRecord->Release();
}

TEST_F(SubGroupImplTest, SubscribeRefreshAndUnsubscribe) {
  sonavi_subgrp_info_t* pInfo = sonavi_fake::NewSubGroup("S1", 1, 1);
  sonavi_subgrp_peer_t* pEntryA = sonavi_fake::AddSubGroupPeer(pInfo, Peer("a", "x"));
  sonavi_subgrp_peer_t* pEntryB = sonavi_fake::AddSubGroupPeer(pInfo, Peer("b", "x"));
  SubGroupImpl* pRecord = SubGroupImpl::Create(pInfo);
  EXPECT_TRUE(pRecord->AddPeer("c", "x"));  // an id-only peer met before

  sonavi_peers_array_t* pArray = sonavi_subgrp_info_get_peers(pInfo);
  ASSERT_NE(pArray, nullptr);
  sonavi_fake::ClearLogs();
  EXPECT_TRUE(pRecord->UpdatePeerListOnSubscribe(pArray));
  EXPECT_EQ(LogsWith("UpdatePeerListOnSubscribe(): Add SubGroupPeer ").size(), 2u);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupImpl::UpdatePeerListOnSubscribe(): Add SubGroupPeer a.x"));
  EXPECT_EQ(pRecord->GetPeerListLength(), 3u);
  EXPECT_EQ(References(pEntryA), 3);  // the info's, the array's, the record's object

  sonavi_fake::ClearLogs();
  EXPECT_TRUE(pRecord->UpdatePeerListOnSubscribe(pArray));
  EXPECT_EQ(LogsWith("UpdatePeerListOnSubscribe(): Update SubGroupPeer ").size(), 2u);
  EXPECT_TRUE(LogsWith("Add SubGroupPeer").empty());
  EXPECT_EQ(pRecord->GetPeerListLength(), 3u);
  EXPECT_EQ(References(pEntryA), 3);  // the old entry given back, the same one taken
  sonavi_peers_array_release(pArray);

  EXPECT_FALSE(pRecord->UpdatePeerListOnSubscribe(nullptr));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SubGroupImpl::UpdatePeerListOnSubscribe(): subgrp_peers_array is nullptr", 2));

  // Lookups by the core entry.
  SubGroupPeerInfo* pObject = pRecord->GetPeerInfo(pEntryB);
  ASSERT_NE(pObject, nullptr);
  EXPECT_STREQ(pObject->UserId(), "b");
  EXPECT_TRUE(pObject->SendingVideo() == false);
  sonavi_fake::SetSendingVideo(pEntryB, true);
  EXPECT_TRUE(pObject->SendingVideo());

  sonavi_subgrp_info_t* pOther = sonavi_fake::NewSubGroup("S2", 1, 1);
  sonavi_subgrp_peer_t* pStranger = sonavi_fake::AddSubGroupPeer(pOther, Peer("z", "x"));
  EXPECT_EQ(pRecord->GetPeerInfo(pStranger), nullptr);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SubGroupImpl::GetPeerInfo(): Peer does not exist. z.x", 2));
  EXPECT_FALSE(pRecord->RemovePeer(pStranger));

  // Removal by entry: the object lives on in the caller's hand.
  EXPECT_TRUE(pRecord->RemovePeer(pEntryB));
  EXPECT_EQ(pRecord->GetPeerListLength(), 2u);
  EXPECT_STREQ(pObject->UserId(), "b");
  EXPECT_TRUE(pObject->SendingVideo());

  // Unsubscribed: every listed object becomes id-only; the list stays.
  EXPECT_TRUE(pRecord->UpdatePeerListOnUnsubscribe());
  EXPECT_EQ(pRecord->GetPeerListLength(), 2u);
  EXPECT_EQ(References(pEntryA), 1);
  SubGroupPeerInfo* buffer[2] = {};
  size_t written = 0;
  ASSERT_TRUE(pRecord->GetPeerList(buffer, 2, &written));
  sonavi_fake::ClearLogs();
  for (size_t i = 0; i < written; ++i) {
    EXPECT_FALSE(buffer[i]->SendingVideo());
    EXPECT_EQ(buffer[i]->AudioVolumeSetting(), 0);
    buffer[i]->Release();
  }
  EXPECT_EQ(LogsWith("Core instance is null").size(), 4u);

  pObject->Release();
  pRecord->Release();
  sonavi_subgrp_info_release(pOther);
  sonavi_subgrp_info_release(pInfo);
}

}  // namespace
}  // namespace Sonavi
