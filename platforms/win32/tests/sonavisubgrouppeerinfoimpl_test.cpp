// The sub-group peer record: the ids are copied once; the sending-video flag
// and the volume follow the core entry it carries, and every entry it takes
// is given back once.
#include "sonavisubgrouppeerinfoimpl.h"

#include <gtest/gtest.h>

#include "sonavi_core_fake.h"
#include "sonavi_subgroup_test_util.h"

namespace Sonavi {
namespace {

using sonavi_test::Logged;
using sonavi_test::References;

class SubGroupPeerInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sonavi_fake::Reset();
    m_pSubGroup = sonavi_fake::NewSubGroup("S1", 1, 1);
    m_pPeer = sonavi_fake::NewPeer("user-1", "svc-1");
    m_pEntry = sonavi_fake::AddSubGroupPeer(m_pSubGroup, m_pPeer);
  }
  void TearDown() override {
    sonavi_peer_info_release(m_pPeer);
    sonavi_subgrp_info_release(m_pSubGroup);
    EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
  }
  sonavi_subgrp_info_t* m_pSubGroup = nullptr;
  sonavi_peer_info_t* m_pPeer = nullptr;
  sonavi_subgrp_peer_t* m_pEntry = nullptr;
};

TEST(MakePeerKey, UserDotService) {
  struct Case {
    const char* user;
    const char* service;
    const char* key;
  };
  const Case cases[] = {
      {"alice", "svc", "alice.svc"}, {"", "svc", ".svc"}, {"a.b", "c", "a.b.c"},
      {nullptr, "svc", ".svc"},      {"alice", nullptr, "alice."},
  };
  for (const Case& c : cases) EXPECT_EQ(MakePeerKey(c.user, c.service), c.key) << c.key;
}

TEST_F(SubGroupPeerInfoTest, IdOnlyObjectAnswersItsIdsAndNothingElse) {
  SubGroupPeerInfoImpl* pPeer = new SubGroupPeerInfoImpl("user-2", "svc-2");
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupPeerInfoImpl::SubGroupPeerInfoImpl():  in "));
  EXPECT_STREQ(pPeer->UserId(), "user-2");
  EXPECT_STREQ(pPeer->ServiceId(), "svc-2");
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupPeerInfoImpl::UserId():  in "));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupPeerInfoImpl::ServiceId():  in "));
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(pPeer->SendingVideo());
  EXPECT_EQ(pPeer->AudioVolumeSetting(), 0);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SubGroupPeerInfoImpl::SendingVideo(): Core instance is null", 2));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SubGroupPeerInfoImpl::AudioVolumeSetting(): Core instance is null", 2));
  EXPECT_EQ(sonavi_fake::Logs().size(), 4u);  // two entries, two errors

  // Stripping an id-only object changes nothing.
  pPeer->SetCoreInfo(nullptr);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupPeerInfoImpl::SetCoreInfo(): pInfo: 0"));
  EXPECT_FALSE(pPeer->SendingVideo());
  EXPECT_EQ(pPeer->AddRef(), 2u);
  EXPECT_EQ(pPeer->Release(), 1u);
  EXPECT_EQ(pPeer->Release(), 0u);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupPeerInfoImpl::~SubGroupPeerInfoImpl():  in "));
}

TEST_F(SubGroupPeerInfoTest, ReadsFollowTheCarriedEntry) {
  SubGroupPeerInfoImpl* pPeer = new SubGroupPeerInfoImpl(m_pEntry);
  EXPECT_EQ(References(m_pEntry), 2);  // the sub-group's and the object's
  EXPECT_STREQ(pPeer->UserId(), "user-1");
  EXPECT_STREQ(pPeer->ServiceId(), "svc-1");
  EXPECT_FALSE(pPeer->SendingVideo());
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupPeerInfoImpl::SendingVideo(): bSendingVideo: 0"));
  EXPECT_EQ(pPeer->AudioVolumeSetting(), 100);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupPeerInfoImpl::AudioVolumeSetting(): nAudioVolumeSetting: 100"));

  sonavi_fake::SetVolumeSetting(m_pEntry, 110);
  sonavi_fake::SetSendingVideo(m_pEntry, true);
  EXPECT_EQ(pPeer->AudioVolumeSetting(), 110);
  EXPECT_TRUE(pPeer->SendingVideo());
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupPeerInfoImpl::SendingVideo(): bSendingVideo: 1"));

  // A later entry of the same peer replaces the first one.
  sonavi_subgrp_info_t* pOther = sonavi_fake::NewSubGroup("S2", 1, 0);
  sonavi_subgrp_peer_t* pSecond = sonavi_fake::AddSubGroupPeer(pOther, m_pPeer);
  pPeer->SetCoreInfo(pSecond);
  EXPECT_EQ(References(m_pEntry), 1);
  EXPECT_EQ(References(pSecond), 2);
  EXPECT_FALSE(pPeer->SendingVideo());  // read from the second entry
  EXPECT_EQ(pPeer->AudioVolumeSetting(), 100);
  EXPECT_EQ(sonavi_test::LogsWith("SetCoreInfo(): pInfo : 0x").size(), 1u);

  // The object outlives the sub-group's entry; its last release gives its
  // own reference back, once.
  ASSERT_TRUE(sonavi_fake::RemoveSubGroupPeer(pOther, pSecond));
  EXPECT_EQ(References(pSecond), 1);
  EXPECT_STREQ(pPeer->UserId(), "user-1");
  EXPECT_EQ(pPeer->Release(), 0u);
  EXPECT_FALSE(sonavi_fake::Counters(pSecond).alive);
  EXPECT_EQ(sonavi_fake::Counters(pSecond).releases, 2);
  sonavi_subgrp_info_release(pOther);
}

TEST_F(SubGroupPeerInfoTest, TheVolumeIsTheLowByteOfTheSetting) {
  SubGroupPeerInfoImpl* pPeer = new SubGroupPeerInfoImpl(m_pEntry);
  const uint32_t settings[] = {0, 1, 99, 100, 110};
  for (uint32_t setting : settings) {
    sonavi_fake::SetVolumeSetting(m_pEntry, setting);
    EXPECT_EQ(pPeer->AudioVolumeSetting(), setting);
  }
  // Out of the core's range, the whole value is logged and the low byte
  // answered.
  sonavi_fake::SetVolumeSetting(m_pEntry, 0x1234);
  EXPECT_EQ(pPeer->AudioVolumeSetting(), 0x34);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupPeerInfoImpl::AudioVolumeSetting(): nAudioVolumeSetting: 4660"));
  pPeer->Release();
}

TEST_F(SubGroupPeerInfoTest, EntryOfAPeerWithoutIds) {
  sonavi_peer_info_t* pBare = sonavi_fake::NewPeer(nullptr, nullptr);
  sonavi_subgrp_peer_t* pEntry = sonavi_fake::AddSubGroupPeer(m_pSubGroup, pBare);
  SubGroupPeerInfoImpl* pPeer = new SubGroupPeerInfoImpl(pEntry);
  EXPECT_STREQ(pPeer->UserId(), "");
  EXPECT_STREQ(pPeer->ServiceId(), "");
  pPeer->Release();
  sonavi_peer_info_release(pBare);
}

}  // namespace
}  // namespace Sonavi
