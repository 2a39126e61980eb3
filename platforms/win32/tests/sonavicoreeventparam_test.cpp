// The event records: every text and block of a copied core event is the
// record's own, every core object is retained while the record lives.
#include "sonavicoreeventparam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sonavi_core_fake.h"

namespace Sonavi {
namespace {

class CoreEventParamTest : public ::testing::Test {
 protected:
  void SetUp() override { sonavi_fake::Reset(); }

  static std::vector<std::string> ErrorLines() {
    std::vector<std::string> lines;
    for (const auto& log : sonavi_fake::Logs()) {
      if (log.level == 2) lines.push_back(log.text);
    }
    return lines;
  }
};

// Texts and blocks of a source event, overwritten after the copy so that a
// record still pointing at them would show it.
struct Sources {
  std::string user = "user-1";
  std::string service = "service-1";
  std::string type = "type-1";
  std::string text = "some text";
  std::string config = "user-config";
  std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  void Scribble() {
    for (std::string* s : {&user, &service, &type, &text, &config}) std::fill(s->begin(), s->end(), 'X');
    std::fill(data.begin(), data.end(), 0xEE);
  }
};

bool OwnedCopy(const char* copy, const char* source, const char* expected) {
  return copy != nullptr && copy != source && std::string(copy) == expected;
}

bool OwnedBlock(const void* copy, const void* source, const std::vector<uint8_t>& expected) {
  return copy != nullptr && copy != source && memcmp(copy, expected.data(), expected.size()) == 0;
}

TEST(DuplicateText, Table) {
  const std::string exact(512, 'a');
  const std::string longer = std::string(512, 'b') + "cut";
  const std::string cut = longer.substr(0, 512);
  struct Case {
    bool outGiven;
    const char* text;
    int result;
    const char* expected;  // null: the out-pointer's target stays untouched
  };
  const Case cases[] = {
      {false, "abc", kDuplicateTextInvalidArgument, nullptr},
      {true, nullptr, kDuplicateTextInvalidArgument, nullptr},
      {true, "", 0, nullptr},
      {true, "abc", 0, "abc"},
      {true, exact.c_str(), 0, exact.c_str()},
      {true, longer.c_str(), 0, cut.c_str()},
  };
  for (const Case& c : cases) {
    char sentinel = 0;
    char* out = &sentinel;
    EXPECT_EQ(DuplicateText(c.outGiven ? &out : nullptr, c.text), c.result);
    if (c.expected == nullptr) {
      EXPECT_EQ(out, &sentinel);
    } else {
      ASSERT_NE(out, &sentinel);
      EXPECT_EQ(std::string(out), std::string(c.expected));
      delete[] out;
    }
  }
}

// The 33 event types as the core fills them, with what the copy must hold.
struct TypeCase {
  int32_t type;
  std::function<void(sonavi_event_t&, Sources&)> fill;
  std::function<void(const sonavi_event_t&, const sonavi_event_t&, const Sources&)> check;
};

void FillIds(const char*& user, const char*& service, Sources& s) {
  user = s.user.c_str();
  service = s.service.c_str();
}

#define EXPECT_IDS(copy, source, member)                                                 \
  do {                                                                                   \
    EXPECT_TRUE(OwnedCopy(copy.member.user_id, source.member.user_id, "user-1"));        \
    EXPECT_TRUE(OwnedCopy(copy.member.service_id, source.member.service_id, "service-1")); \
  } while (0)

std::vector<TypeCase> AllTypes() {
  using E = sonavi_event_t;
  using S = Sources;
  auto none = [](E&, S&) {};
  auto nothing = [](const E& c, const E&, const S&) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&c.call_verified);
    for (size_t i = 0; i < sizeof(c.call_verified); ++i) ASSERT_EQ(bytes[i], 0) << i;
  };
  auto setShared = [](E& e, S& s) {
    FillIds(e.set_shared_contents.user_id, e.set_shared_contents.service_id, s);
    e.set_shared_contents.age_ms = 1500;
    e.set_shared_contents.data = s.data.data();
    e.set_shared_contents.len = static_cast<int32_t>(s.data.size());
  };
  auto setSharedCheck = [](const E& c, const E& e, const S&) {
    EXPECT_IDS(c, e, set_shared_contents);
    EXPECT_EQ(c.set_shared_contents.age_ms, 1500);
    EXPECT_TRUE(OwnedBlock(c.set_shared_contents.data, e.set_shared_contents.data, {1, 2, 3, 4, 5}));
    EXPECT_EQ(c.set_shared_contents.len, 5);
  };
  auto unsetShared = [](E& e, S& s) {
    FillIds(e.unset_shared_contents.user_id, e.unset_shared_contents.service_id, s);
  };
  auto unsetSharedCheck = [](const E& c, const E& e, const S&) { EXPECT_IDS(c, e, unset_shared_contents); };
  return {
      {0, [](E& e, S& s) { e.call_waitanswer.user_config = s.config.c_str(); }, nothing},
      {1,
       [](E& e, S& s) {
         e.call_verified.peer_resp_prep = 1;
         memset(e.call_verified.init_data, 'v', sizeof(e.call_verified.init_data));
         e.call_verified.user_config = s.config.c_str();
       },
       [](const E& c, const E&, const S&) {
         EXPECT_EQ(c.call_verified.peer_resp_prep, 1);
         EXPECT_EQ(std::string(c.call_verified.init_data, 200), std::string(200, 'v'));
         EXPECT_EQ(c.call_verified.user_config, nullptr);
       }},
      {2,
       [](E& e, S&) {
         e.call_connected.media_type = 3;
         e.call_connected.video_hw_codec = 1;
         e.call_connected.data_sess_supported = 1;
         e.call_connected.peer_resp_prep = 1;
         memset(e.call_connected.peer_init_data, 'p', sizeof(e.call_connected.peer_init_data));
       },
       [](const E& c, const E&, const S&) {
         EXPECT_EQ(c.call_connected.media_type, 3);
         EXPECT_EQ(c.call_connected.video_hw_codec, 1);
         EXPECT_EQ(c.call_connected.data_sess_supported, 0);  // not carried
         EXPECT_EQ(c.call_connected.peer_resp_prep, 1);
         EXPECT_EQ(std::string(c.call_connected.peer_init_data, 200), std::string(200, 'p'));
       }},
      {3, none, nothing},
      {4, [](E& e, S&) { e.call_peer_media_unsupported.media_type = 2; }, nothing},
      {5, [](E& e, S&) { e.keep_video_paused = 1; },
       [](const E& c, const E&, const S&) { EXPECT_EQ(c.keep_video_paused, 1); }},
      {6, [](E& e, S&) { e.call_video_disabled_by_peer.reason = 4; },
       [](const E& c, const E&, const S&) { EXPECT_EQ(c.call_video_disabled_by_peer.reason, 4); }},
      {7,
       [](E& e, S&) {
         e.call_net_unavailable.peer_side = 1;
         e.call_net_unavailable.release_after_sec = 30;
       },
       [](const E& c, const E&, const S&) {
         EXPECT_EQ(c.call_net_unavailable.peer_side, 1);
         EXPECT_EQ(c.call_net_unavailable.release_after_sec, 30u);
       }},
      {8, [](E& e, S&) { e.call_net_reavailable.peer_side = 1; },
       [](const E& c, const E&, const S&) { EXPECT_EQ(c.call_net_reavailable.peer_side, 1); }},
      {9,
       [](E& e, S& s) {
         e.conf_connected.video_hw_codec = 1;
         e.conf_connected.user_config = s.config.c_str();
       },
       [](const E& c, const E&, const S&) {
         EXPECT_EQ(c.conf_connected.video_hw_codec, 1);
         EXPECT_EQ(c.conf_connected.user_config, nullptr);
       }},
      {10, [](E& e, S&) { e.conf_updated.member_cnt = 7; },
       [](const E& c, const E&, const S&) {
         EXPECT_EQ(c.conf_updated.member_cnt, 7);
         EXPECT_EQ(c.conf_updated.connected, nullptr);
         EXPECT_EQ(c.conf_updated.connected_cnt, 0);
       }},
      {11,
       [](E& e, S& s) {
         e.conf_recv_app_ctrl_msg.data = s.data.data();
         e.conf_recv_app_ctrl_msg.len = static_cast<int32_t>(s.data.size());
       },
       [](const E& c, const E& e, const S&) {
         EXPECT_TRUE(OwnedBlock(c.conf_recv_app_ctrl_msg.data, e.conf_recv_app_ctrl_msg.data, {1, 2, 3, 4, 5}));
         EXPECT_EQ(c.conf_recv_app_ctrl_msg.len, 5);
       }},
      {12, none, [](const E& c, const E&, const S&) { EXPECT_EQ(c.subgrp_peer_updated.subgrp, nullptr); }},
      {13, none, [](const E& c, const E&, const S&) { EXPECT_EQ(c.subgrp_video_updated.subgrp, nullptr); }},
      {14, [](E& e, S&) { e.conf_bad_network_detected.disconnect_after_sec = 20; },
       [](const E& c, const E&, const S&) { EXPECT_EQ(c.conf_bad_network_detected.disconnect_after_sec, 20); }},
      {15, none, nothing},
      {16,
       [](E& e, S& s) {
         e.disconnected.by_remote = 1;
         e.disconnected.reason = 1001;
         e.disconnected.release_text = s.text.c_str();
       },
       [](const E& c, const E& e, const S&) {
         EXPECT_EQ(c.disconnected.by_remote, 1);
         EXPECT_EQ(c.disconnected.reason, 1001);
         EXPECT_TRUE(OwnedCopy(c.disconnected.release_text, e.disconnected.release_text, "some text"));
       }},
      {17,
       [](E& e, S& s) {
         FillIds(e.peer_updated.user_id, e.peer_updated.service_id, s);
         e.peer_updated.video_paused = 1;
         e.peer_updated.pause_reason = 6;
       },
       [](const E& c, const E& e, const S&) {
         EXPECT_IDS(c, e, peer_updated);
         EXPECT_EQ(c.peer_updated.video_paused, 1);
         EXPECT_EQ(c.peer_updated.pause_reason, 6);
       }},
      {18,
       [](E& e, S& s) {
         FillIds(e.media_no_src.user_id, e.media_no_src.service_id, s);
         e.media_no_src.value = 1;
       },
       nothing},
      {19,
       [](E& e, S& s) {
         FillIds(e.recv_short_data.user_id, e.recv_short_data.service_id, s);
         e.recv_short_data.type = s.type.c_str();
         e.recv_short_data.data = s.data.data();
         e.recv_short_data.len = static_cast<uint32_t>(s.data.size());
       },
       [](const E& c, const E& e, const S&) {
         EXPECT_IDS(c, e, recv_short_data);
         EXPECT_TRUE(OwnedCopy(c.recv_short_data.type, e.recv_short_data.type, "type-1"));
         EXPECT_TRUE(OwnedBlock(c.recv_short_data.data, e.recv_short_data.data, {1, 2, 3, 4, 5}));
         EXPECT_EQ(c.recv_short_data.len, 5u);
       }},
      {20,
       [](E& e, S& s) {
         FillIds(e.recv_peer_mic_status.user_id, e.recv_peer_mic_status.service_id, s);
         e.recv_peer_mic_status.muted = 1;
       },
       [](const E& c, const E& e, const S&) {
         EXPECT_IDS(c, e, recv_peer_mic_status);
         EXPECT_EQ(c.recv_peer_mic_status.muted, 1);
       }},
      {21,
       [](E& e, S& s) {
         FillIds(e.recv_audio_send_mute_req.user_id, e.recv_audio_send_mute_req.service_id, s);
         e.recv_audio_send_mute_req.mute = 1;
       },
       [](const E& c, const E& e, const S&) {
         EXPECT_IDS(c, e, recv_audio_send_mute_req);
         EXPECT_EQ(c.recv_audio_send_mute_req.mute, 1);
       }},
      {22,
       [](E& e, S& s) {
         FillIds(e.recv_peer_hold.user_id, e.recv_peer_hold.service_id, s);
         e.recv_peer_hold.pause_rx = 1;
         e.recv_peer_hold.reason = s.text.c_str();
       },
       [](const E& c, const E& e, const S&) {
         EXPECT_EQ(c.recv_peer_hold.user_id, nullptr);  // the ids are not carried
         EXPECT_EQ(c.recv_peer_hold.service_id, nullptr);
         EXPECT_EQ(c.recv_peer_hold.pause_rx, 1);
         EXPECT_TRUE(OwnedCopy(c.recv_peer_hold.reason, e.recv_peer_hold.reason, "some text"));
       }},
      {23, [](E& e, S& s) { FillIds(e.recv_peer_unhold.user_id, e.recv_peer_unhold.service_id, s); }, nothing},
      {24,
       [](E& e, S& s) {
         FillIds(e.peer_started_screen_sharing.user_id, e.peer_started_screen_sharing.service_id, s);
       },
       [](const E& c, const E& e, const S&) { EXPECT_IDS(c, e, peer_started_screen_sharing); }},
      {25,
       [](E& e, S& s) {
         FillIds(e.peer_stopped_screen_sharing.user_id, e.peer_stopped_screen_sharing.service_id, s);
         e.peer_stopped_screen_sharing.has_reason = 1;
         e.peer_stopped_screen_sharing.reason = 12;
       },
       [](const E& c, const E& e, const S&) {
         EXPECT_IDS(c, e, peer_stopped_screen_sharing);
         EXPECT_EQ(c.peer_stopped_screen_sharing.has_reason, 1);
         EXPECT_EQ(c.peer_stopped_screen_sharing.reason, 12);
       }},
      {26, setShared, setSharedCheck},
      {27, unsetShared, unsetSharedCheck},
      {28, setShared, setSharedCheck},
      {29, unsetShared, unsetSharedCheck},
      {30, setShared, setSharedCheck},
      {31, unsetShared, unsetSharedCheck},
      {32,
       [](E& e, S&) {
         e.data_sess_incoming.stream_id = 150;
         e.data_sess_incoming.type = 2;
       },
       [](const E& c, const E&, const S&) {
         EXPECT_EQ(c.data_sess_incoming.stream_id, 150u);
         EXPECT_EQ(c.data_sess_incoming.type, 2);
       }},
  };
}

TEST_F(CoreEventParamTest, EveryTypeKeepsOwnedCopiesOfItsPayload) {
  const auto cases = AllTypes();
  ASSERT_EQ(cases.size(), 33u);
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.type);
    sonavi_fake::ClearLogs();
    Sources sources;
    sonavi_event_t event;
    memset(&event, 0, sizeof(event));
    event.type = c.type;
    c.fill(event, sources);
    const sonavi_event_t original = event;
    CoreEventParam* param = CoreEventParam::Create(&event);
    ASSERT_NE(param, nullptr);
    sources.Scribble();
    memset(&event, 0x5A, sizeof(event));
    EXPECT_EQ(param->m_sEvent.type, c.type);
    c.check(param->m_sEvent, original, Sources{});
    if (c.type != 5) {
      EXPECT_EQ(param->m_sEvent.keep_video_paused, 0);
    }
    const bool undefined = c.type == 4 || c.type == 18;
    const auto errors = ErrorLines();
    if (undefined) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], "[ERROR] Sonavi::CoreEventParam::_CopyData(): Undefined sonavi event. Can't create "
                           "SonaviEventParam" + std::to_string(c.type));
    } else {
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(param->Release(), 0u);
  }
}

TEST_F(CoreEventParamTest, NumbersOutsideTheTableKeepOnlyTheType) {
  for (int32_t type : {33, 1000, -1}) {
    sonavi_fake::ClearLogs();
    sonavi_event_t event;
    memset(&event, 0x11, sizeof(event));
    event.type = type;
    CoreEventParam* param = CoreEventParam::Create(&event);
    EXPECT_EQ(param->m_sEvent.type, type);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&param->m_sEvent.set_shared_contents);
    for (size_t i = 0; i < sizeof(param->m_sEvent.set_shared_contents); ++i) EXPECT_EQ(bytes[i], 0);
    ASSERT_EQ(ErrorLines().size(), 1u);
    EXPECT_NE(ErrorLines()[0].find("Can't create SonaviEventParam" + std::to_string(type)), std::string::npos);
    param->Release();
  }
  CoreEventParam* empty = CoreEventParam::Create(nullptr);
  EXPECT_EQ(empty->m_sEvent.type, 0);
  EXPECT_EQ(empty->m_pPeersArray, nullptr);
  EXPECT_EQ(empty->AddRef(), 2u);
  EXPECT_EQ(empty->Release(), 1u);
  EXPECT_EQ(empty->Release(), 0u);
}

TEST_F(CoreEventParamTest, TextsAreCopiedUpTo512Characters) {
  const std::string exact(512, 'r');
  const std::string longer(700, 's');
  for (const std::string* text : {&exact, &longer}) {
    sonavi_event_t event{};
    event.type = SONAVI_EVENT_TYPE_DISCONNECTED;
    event.disconnected.release_text = text->c_str();
    CoreEventParam* param = CoreEventParam::Create(&event);
    EXPECT_EQ(std::string(param->m_sEvent.disconnected.release_text), text->substr(0, 512));
    param->Release();
  }
}

TEST_F(CoreEventParamTest, EmptyDataAndTextsStayNull) {
  Sources s;
  sonavi_event_t shortData{};
  shortData.type = SONAVI_EVENT_TYPE_RECV_SHORT_DATA;
  FillIds(shortData.recv_short_data.user_id, shortData.recv_short_data.service_id, s);
  shortData.recv_short_data.type = s.type.c_str();
  shortData.recv_short_data.data = s.data.data();
  shortData.recv_short_data.len = 0;
  CoreEventParam* p19 = CoreEventParam::Create(&shortData);
  EXPECT_NE(p19->m_sEvent.recv_short_data.user_id, nullptr);
  EXPECT_NE(p19->m_sEvent.recv_short_data.service_id, nullptr);
  EXPECT_EQ(p19->m_sEvent.recv_short_data.type, nullptr);
  EXPECT_EQ(p19->m_sEvent.recv_short_data.data, nullptr);
  p19->Release();

  for (bool pointerWithoutLength : {true, false}) {
    sonavi_event_t set{};
    set.type = SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS;
    set.set_shared_contents.data = pointerWithoutLength ? s.data.data() : nullptr;
    set.set_shared_contents.len = pointerWithoutLength ? 0 : 5;
    CoreEventParam* p26 = CoreEventParam::Create(&set);
    EXPECT_EQ(p26->m_sEvent.set_shared_contents.data, nullptr);
    EXPECT_EQ(p26->m_sEvent.set_shared_contents.len, 0);
    EXPECT_EQ(p26->m_sEvent.set_shared_contents.user_id, nullptr);  // no ids given
    p26->Release();
  }

  sonavi_event_t disconnected{};
  disconnected.type = SONAVI_EVENT_TYPE_DISCONNECTED;
  disconnected.disconnected.release_text = "";
  CoreEventParam* p16 = CoreEventParam::Create(&disconnected);
  EXPECT_EQ(p16->m_sEvent.disconnected.release_text, nullptr);
  p16->Release();
}

TEST_F(CoreEventParamTest, ConferenceUpdateRetainsPeersAndCopiesTheirSubGroupNames) {
  std::vector<sonavi_peer_info_t*> connected = {
      sonavi_fake::NewPeerInfo({"alpha", "beta"}), sonavi_fake::NewPeerInfo({}),
      sonavi_fake::NewPeerInfo({"gamma", "a-name-too-long-for-16"})};
  sonavi_event_t event{};
  event.type = SONAVI_EVENT_TYPE_CONF_UPDATED;
  event.conf_updated.member_cnt = 4;
  event.conf_updated.connected_cnt = 3;
  event.conf_updated.connected = connected.data();
  event.conf_updated.disconnected_cnt = 0;
  CoreEventParam* param = CoreEventParam::Create(&event);
  const auto& copy = param->m_sEvent.conf_updated;
  ASSERT_EQ(copy.connected_cnt, 3);
  EXPECT_NE(copy.connected, connected.data());
  EXPECT_EQ(copy.disconnected_cnt, 0);
  EXPECT_EQ(copy.disconnected, nullptr);
  EXPECT_EQ(param->m_pDisconnectedSubGroupNames, nullptr);
  ASSERT_NE(param->m_pConnectedSubGroupNames, nullptr);
  EXPECT_EQ(param->m_pConnectedSubGroupNames[0].count, 2);
  EXPECT_STREQ(param->m_pConnectedSubGroupNames[0].names[1], "beta");
  EXPECT_EQ(param->m_pConnectedSubGroupNames[1].count, 0);
  EXPECT_STREQ(param->m_pConnectedSubGroupNames[2].names[0], "gamma");
  EXPECT_STREQ(param->m_pConnectedSubGroupNames[2].names[1], "");  // skipped: too long
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(copy.connected[i], connected[i]);
    EXPECT_EQ(sonavi_fake::Counters(connected[i]).references, 2);
  }
  param->Release();
  for (sonavi_peer_info_t* peer : connected) {
    const auto counters = sonavi_fake::Counters(peer);
    EXPECT_EQ(counters.retains, counters.releases);
    EXPECT_EQ(counters.references, 1);
    sonavi_peer_info_release(peer);
  }
}

TEST_F(CoreEventParamTest, SubGroupEventsRetainTheirObjects) {
  for (int32_t type : {12, 13}) {
    SCOPED_TRACE(type);
    sonavi_fake::Reset();
    sonavi_subgrp_info_t* info = sonavi_fake::NewSubGroupInfo(true);
    std::vector<sonavi_subgrp_peer_t*> first = {sonavi_fake::NewSubGroupPeer(), sonavi_fake::NewSubGroupPeer()};
    std::vector<sonavi_subgrp_peer_t*> second = {sonavi_fake::NewSubGroupPeer()};
    // A peer the core has already let go of is left out.
    sonavi_subgrp_peer_t* gone = sonavi_fake::NewSubGroupPeer();
    sonavi_subgrp_peer_release(gone);
    second.push_back(gone);
    sonavi_event_t event{};
    event.type = type;
    if (type == 12) {
      event.subgrp_peer_updated = {info, first.data(), 2, second.data(), 2};
    } else {
      event.subgrp_video_updated = {info, first.data(), 2, second.data(), 2};
    }
    CoreEventParam* param = CoreEventParam::Create(&event);
    if (type == 12) {
      EXPECT_EQ(param->m_sEvent.subgrp_peer_updated.subgrp, info);
      EXPECT_EQ(param->m_sEvent.subgrp_peer_updated.subscribed_cnt, 2u);
      EXPECT_EQ(param->m_sEvent.subgrp_peer_updated.unsubscribed_cnt, 1u);
      ASSERT_EQ(sonavi_fake::PeersArrays().size(), 1u);
      EXPECT_EQ(param->m_pPeersArray, sonavi_fake::PeersArrays()[0]);
    } else {
      EXPECT_EQ(param->m_sEvent.subgrp_video_updated.subgrp, info);
      EXPECT_EQ(param->m_sEvent.subgrp_video_updated.video_activated_cnt, 2u);
      EXPECT_EQ(param->m_sEvent.subgrp_video_updated.video_inactivated_cnt, 1u);
      EXPECT_TRUE(sonavi_fake::PeersArrays().empty());
      EXPECT_EQ(param->m_pPeersArray, nullptr);
    }
    EXPECT_EQ(sonavi_fake::Counters(info).references, 2);
    param->Release();
    for (const void* object : std::vector<const void*>{info, first[0], first[1], second[0]}) {
      const auto counters = sonavi_fake::Counters(object);
      EXPECT_EQ(counters.retains, counters.releases);
    }
    for (const void* array : sonavi_fake::PeersArrays()) EXPECT_FALSE(sonavi_fake::Counters(array).alive);
    sonavi_subgrp_info_release(info);
    for (auto* p : first) sonavi_subgrp_peer_release(p);
    sonavi_subgrp_peer_release(second[0]);
  }
}

TEST_F(CoreEventParamTest, PresentationResultOwnsItsTexts) {
  int conference = 0;
  auto* param = PresentationRequestResultEventParam::Create(reinterpret_cast<SonaviConference*>(&conference),
                                                            &conference, nullptr);
  std::string user = "peer", service = "svc", error = "on-hold";
  param->SetResult(user.c_str(), service.c_str(), nullptr, false, error.c_str());
  user.assign(4, 'X');
  error.assign(7, 'X');
  EXPECT_STREQ(param->m_sResult.szPeerUserId, "peer");
  EXPECT_STREQ(param->m_sResult.szPeerServiceId, "svc");
  EXPECT_EQ(param->m_sResult.szSubGroupName, nullptr);
  EXPECT_STREQ(param->m_sResult.szError, "on-hold");
  EXPECT_FALSE(param->m_sResult.bSuccess);
  param->SetResult("peer2", "svc2", "group", true, nullptr);
  EXPECT_STREQ(param->m_sResult.szSubGroupName, "group");
  EXPECT_EQ(param->m_sResult.szError, nullptr);
  EXPECT_EQ(param->m_pUserData, &conference);
  EXPECT_EQ(param->Release(), 0u);
}

}  // namespace
}  // namespace Sonavi
