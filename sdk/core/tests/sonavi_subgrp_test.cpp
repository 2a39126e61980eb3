// Sub-groups of a conference over the call-control stand-ins and the real
// audio streams: subscriptions and their fail reasons, the peer and video
// events of subscribed sub-groups and of the main sub-group (split into
// events of at most 100 entries), a peer leaving the room, the stream
// operations' checks, and the peer volume as the audio receive stream gets
// it (the talker-level call is wrapped for this program to record its
// level, then runs for real).
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "sdk/core/tests/sonavi_conf_ops_fixture.h"
#include "signalling/proto/sonavi_util.h"
#include "callengine/testing/mrl_call_state_guard.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(mrl_stream_audio_set_talker_level) __wrap_mrl_stream_audio_set_talker_level;
extern "C" decltype(mrl_stream_audio_set_talker_level) __real_mrl_stream_audio_set_talker_level;

namespace {
std::mutex g_level_mu;
std::vector<float> g_levels;
}  // namespace

extern "C" {
bool __wrap_mrl_stream_audio_set_talker_level(mrl_stream_t* s, const char* uid, const char* sid, bool all,
                                              const char* chan, float level, mrl_stream_completion_cb cb, void* user) {
  {
    std::lock_guard<std::mutex> g(g_level_mu);
    g_levels.push_back(level);
  }
  return __real_mrl_stream_audio_set_talker_level(s, uid, sid, all, chan, level, cb, user);
}
}

namespace {

// Answers of subscribe and unsubscribe requests, in arrival order.
struct SubAnswer {
  std::string tag;
  bool with_info;
  std::string name;
  bool success;
  int32_t fail;
};
std::mutex g_sub_mu;
std::vector<SubAnswer> g_sub_answers;

void OnSub(void* ctx, sonavi_subgrp_info_t* info, const char* name, bool success, int32_t fail) {
  std::lock_guard<std::mutex> g(g_sub_mu);
  g_sub_answers.push_back({static_cast<const char*>(ctx), info != nullptr, name ? name : "", success, fail});
}
std::vector<SubAnswer> TakeSub() {
  std::lock_guard<std::mutex> g(g_sub_mu);
  std::vector<SubAnswer> out;
  out.swap(g_sub_answers);
  return out;
}

class Subgroups : public ConfOpsFixture {
 protected:
  void SetUp() override {
    ConfOpsFixture::SetUp();
    TakeSub();
    std::lock_guard<std::mutex> g(g_level_mu);
    g_levels.clear();
  }
  bool Subscribe(const char* name, int32_t type = SONAVI_SUBGRP_PEER_UPDATE_PUBLIC, bool video = true) {
    return sonavi_conference_subscribe_subgrp(conf_, name, type, video, const_cast<char*>("sub"), OnSub);
  }
  // Subscribes and answers with success.
  sonavi_subgrp_info_t* Subscribed(const char* name, int32_t type = SONAVI_SUBGRP_PEER_UPDATE_PUBLIC,
                                   bool video = true) {
    EXPECT_TRUE(Subscribe(name, type, video));
    EXPECT_EQ(1, mrl_call_standin_complete_chan_reqs(MRL_RESULT_OK, QUARN_REL_CODE_NORMAL));
    DrainAll();
    TakeSub();
    sonavi_subgrp_info_t* info = nullptr;
    OnCbq([&] { info = _get_subgrp_info(conf_, name); });
    return info;
  }
  // Puts the peers into the sub-group as the engine's channel update does.
  void Join(const char* chan, const std::vector<MrlChanMember>& joined, const std::vector<MrlChanMember>& left = {}) {
    ASSERT_TRUE(mrl_call_standin_chan_participants(call_, chan, joined, left));
    DrainAll();
  }
  static std::vector<float> Levels() {
    std::lock_guard<std::mutex> g(g_level_mu);
    return g_levels;
  }
};

// ---- subscriptions ----------------------------------------------------------------

TEST_F(Subgroups, NamesUpToFifteenCharactersAreSubscribed) {
  struct Case {
    const char* name;
    bool accepted;
    const char* line;
  };
  const Case cases[] = {
      {"fifteen-chars-1", true, nullptr},
      {"sixteen-chars-12", false, "subgroup name is too long"},
      {"", false, "cannot subscribe subgroup without a name"},
      {nullptr, false, "cannot subscribe subgroup without a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    sonavi_test_log_clear();
    const size_t before = mrl_call_standin_chan_reqs().size();
    EXPECT_EQ(c.accepted, Subscribe(c.name));
    EXPECT_EQ(before + (c.accepted ? 1 : 0), mrl_call_standin_chan_reqs().size());
    if (c.line) {
      EXPECT_EQ(1, sonavi_test_log_count(c.line));
    }
  }
  const MrlChanReq r = mrl_call_standin_chan_reqs().back();
  EXPECT_TRUE(r.subscribe);
  EXPECT_EQ("fifteen-chars-1", r.chan);
}

TEST_F(Subgroups, ACompletionNamesItsFailReasonAndOnlySuccessHandsTheInfo) {
  ASSERT_NE(nullptr, Subscribed("grp"));
  struct Case {
    const char* name;
    int32_t result;
    int32_t rel_code;
    bool success;
    int32_t fail;
  };
  const Case cases[] = {
      {"grp", MRL_RESULT_NOK, QUARN_REL_CODE_USR_INTERNAL_ERR, false, 4},  // already subscribed
      {"other", MRL_RESULT_NOK, QUARN_REL_CODE_USR_INTERNAL_ERR, false, 1000},
      {"other", MRL_RESULT_NOK, QUARN_REL_CODE_REQ_TIMEOUT, false, 1},
      {"other", MRL_RESULT_NOK, QUARN_REL_CODE_ROOM_CHAN_ATTRS_ERROR, false, 2},
      {"other", MRL_RESULT_NOK, QUARN_REL_CODE_ROOM_CHAN_CREATE_FAIL, false, 3},
      {"other", MRL_RESULT_NOK, QUARN_REL_CODE_INTERNAL_ERROR, false, 1000},
      {"other", MRL_RESULT_OK, QUARN_REL_CODE_NORMAL, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rel_code));
    ASSERT_TRUE(Subscribe(c.name));
    ASSERT_EQ(1, mrl_call_standin_complete_chan_reqs(c.result, c.rel_code));
    DrainAll();
    const auto got = TakeSub();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.name, got[0].name);
    EXPECT_EQ(c.success, got[0].success);
    EXPECT_EQ(c.fail, got[0].fail);
    EXPECT_EQ(c.success, got[0].with_info);
  }
  EXPECT_EQ(1, sonavi_test_log_count("subgroup [grp] is aleady subscribed"));
}

TEST_F(Subgroups, AnUnsubscriptionNamesItsFailReasonAndASuccessDropsTheSubgroup) {
  ASSERT_NE(nullptr, Subscribed("grp"));
  struct Case {
    int32_t result;
    int32_t rel_code;
    int32_t fail;
  };
  const Case cases[] = {
      {MRL_RESULT_NOK, QUARN_REL_CODE_CHAN_UNSUBS_FAIL_ACTIVE_AUDIO, 1},
      {MRL_RESULT_NOK, QUARN_REL_CODE_CHAN_UNSUBS_FAIL_ACTIVE_VIDEO, 2},
      {MRL_RESULT_NOK, QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN, 3},
      {MRL_RESULT_NOK, QUARN_REL_CODE_REQ_TIMEOUT, 1000},
      {MRL_RESULT_OK, QUARN_REL_CODE_NORMAL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel_code);
    ASSERT_TRUE(sonavi_conference_unsubscribe_subgrp(conf_, "grp", const_cast<char*>("unsub"), OnSub));
    ASSERT_EQ(1, mrl_call_standin_complete_chan_reqs(c.result, c.rel_code));
    DrainAll();
    const auto got = TakeSub();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.fail, got[0].fail);
    EXPECT_TRUE(got[0].with_info) << "the info is handed while it is subscribed";
  }
  sonavi_subgrp_info_t* info = reinterpret_cast<sonavi_subgrp_info_t*>(1);
  OnCbq([&] { info = _get_subgrp_info(conf_, "grp"); });
  EXPECT_EQ(nullptr, info);
}

TEST_F(Subgroups, AnUnknownPeerUpdateTypeIsSentAsNoneAndKeptAsGiven) {
  sonavi_subgrp_info_t* info = Subscribed("grp", 7, false);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(0, mrl_call_standin_chan_reqs().back().noti_type);
  EXPECT_EQ(0, mrl_call_standin_chan_reqs().back().rx_media_update);
  EXPECT_EQ(1, sonavi_test_log_count("unknown subgroup peer update type (7)"));
  EXPECT_EQ(7, sonavi_subgrp_info_get_options(info)->peer_update_type);
  EXPECT_EQ(0, sonavi_subgrp_info_get_options(info)->video_update);
}

// ---- updates --------------------------------------------------------------------------

TEST_F(Subgroups, ASubgroupReportsPeersAndVideoAsItsOptionsAsk) {
  struct Case {
    const char* name;
    int32_t type;
    bool video;
    size_t peer_events, video_events;
    bool lists_peers;
  };
  const Case cases[] = {
      {"public", SONAVI_SUBGRP_PEER_UPDATE_PUBLIC, true, 2, 1, true},
      {"none", SONAVI_SUBGRP_PEER_UPDATE_NONE, true, 0, 1, false},
      {"silent", SONAVI_SUBGRP_PEER_UPDATE_NONE, false, 0, 0, false},
  };
  Peer("a");
  Peer("b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sonavi_subgrp_info_t* info = Subscribed(c.name, c.type, c.video);
    ASSERT_NE(nullptr, info);
    Join(c.name, {{"a", "svc"}, {"b", "svc"}, {"ghost", "svc"}});
    sonavi_peers_array_t* peers = sonavi_subgrp_info_get_peers(info);
    EXPECT_EQ(c.lists_peers, peers != nullptr);
    if (peers) {
      EXPECT_EQ(2, sonavi_peers_array_get_count(peers)) << "the unknown peer is skipped";
      EXPECT_EQ(nullptr, sonavi_peers_array_get(peers, 2));
      sonavi_peers_array_release(peers);
    }
    ASSERT_TRUE(mrl_call_standin_chan_media(call_, c.name, {{{"a", "svc"}, 1, 3}, {{"b", "svc"}, 3, 3}}));
    DrainAll();
    Join(c.name, {}, {{"b", "svc"}});
    size_t peer_events = 0, video_events = 0;
    for (const ConfEvt& e : TakeConfEvents()) {
      EXPECT_EQ(c.name, e.subgrp);
      if (e.type == SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED) ++peer_events;
      if (e.type == SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED) {
        ++video_events;
        EXPECT_EQ(std::vector<std::string>{"a@svc"}, e.first);
        EXPECT_TRUE(e.second.empty());
      }
    }
    EXPECT_EQ(c.peer_events, peer_events);
    EXPECT_EQ(c.video_events, video_events);
    sonavi_subgrp_peer_t* a = nullptr;
    OnCbq([&] { a = sonavi_subgrp_info_find_peer(info, sonavi_comm_get_peer(comm_, "a", "svc")); });
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, sonavi_subgrp_peer_is_sending_video(a));
    EXPECT_EQ(100u, sonavi_subgrp_peer_get_volume_setting(a));
  }
}

TEST_F(Subgroups, APeerLeavingTheRoomIsReportedOncePerSubgroup) {
  sonavi_peer_info_t* p = Peer("p");
  struct Sub {
    const char* name;
    int32_t type;
    bool video;
  };
  const Sub subs[] = {
      {"peers", SONAVI_SUBGRP_PEER_UPDATE_PUBLIC, false},
      {"video", SONAVI_SUBGRP_PEER_UPDATE_NONE, true},
      {"quiet", SONAVI_SUBGRP_PEER_UPDATE_NONE, false},
  };
  for (const Sub& s : subs) {
    ASSERT_NE(nullptr, Subscribed(s.name, s.type, s.video));
    Join(s.name, {{"p", "svc"}});
  }
  const sonavi_subgrp_member_t member{"p", "svc", 1};
  OnCbq([&] { _proc_subgroup_update(conf_, &member, 1, nullptr, 0); });
  TakeConfEvents();
  OnCbq([&] { _proc_subgroup_update(conf_, nullptr, 0, &member, 1); });
  std::vector<std::string> seen;
  for (const ConfEvt& e : TakeConfEvents()) {
    ASSERT_TRUE(e.first.empty());
    ASSERT_EQ(std::vector<std::string>{"p@svc"}, e.second);
    seen.push_back(std::to_string(e.type) + " " + e.subgrp);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((std::vector<std::string>{"12 ", "12 peers", "13 video"}), seen) << "main room, peers, video; quiet: none";
  OnCbq([&] {
    for (const Sub& s : subs) EXPECT_EQ(nullptr, sonavi_subgrp_info_find_peer(_get_subgrp_info(conf_, s.name), p));
    EXPECT_EQ(nullptr, sonavi_subgrp_info_find_peer(conf_->main_subgrp, p));
  });
}

TEST_F(Subgroups, LargeUpdatesComeInEventsOfAtMostAHundredEntries) {
  // 150 peers: 100 join a sub-group; the room reports all 150 connected
  // (50 with video), then 120 of them gone.
  std::vector<MrlChanMember> members;
  std::vector<std::string> uids;
  for (int i = 0; i < 150; ++i) {
    uids.push_back("u" + std::to_string(i));
    Peer(uids.back());
    if (i < 100) members.push_back({uids.back(), "svc"});
  }
  ASSERT_NE(nullptr, Subscribed("big"));
  Join("big", members);
  std::vector<sonavi_subgrp_member_t> room;
  for (int i = 0; i < 150; ++i) room.push_back({uids[i].c_str(), "svc", i < 50 ? 3u : 1u});
  OnCbq([&] { _proc_subgroup_update(conf_, room.data(), room.size(), nullptr, 0); });
  OnCbq([&] { _proc_subgroup_update(conf_, nullptr, 0, room.data(), 120); });
  // Each (event, sub-group, list, peer) once.
  std::multiset<std::string> named;
  for (const ConfEvt& e : TakeConfEvents()) {
    EXPECT_LE(e.first.size(), 100u);
    EXPECT_LE(e.second.size(), 100u);
    if (e.subgrp == "big" && e.type == SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED && e.second.empty()) {
      EXPECT_EQ(100u, e.first.size()) << "the engine's update of 100 joined peers in one event";
    }
    for (const std::string& w : e.first) named.insert(std::to_string(e.type) + e.subgrp + "+" + w);
    for (const std::string& w : e.second) named.insert(std::to_string(e.type) + e.subgrp + "-" + w);
  }
  std::multiset<std::string> want;
  for (int i = 0; i < 150; ++i) {
    const std::string w = uids[i] + "@svc";
    want.insert("12+" + w);                      // added to the main room
    if (i < 100) want.insert("12big+" + w);      // joined the sub-group
    if (i < 50) want.insert("13+" + w);          // sends video in the main room
    if (i < 120) want.insert("12-" + w);         // left the main room
    if (i < 100) want.insert("12big-" + w);      // left the sub-group with the room
  }
  EXPECT_EQ(want, named);
}

// ---- stream operations ------------------------------------------------------------------

TEST_F(Subgroups, PeerVolumeReachesTheAudioReceiveStreamInDecibels) {
  sonavi_peer_info_t* p = Peer("p");
  ASSERT_NE(nullptr, RoomAudio());
  sonavi_subgrp_info_t* info = Subscribed("grp");
  Join("grp", {{"p", "svc"}});
  OnCbq([&] { sonavi_subgrp_info_add_peer(conf_->main_subgrp, p); });
  struct Case {
    uint32_t volume;
    bool accepted;
    float db;
  };
  const Case cases[] = {{110, true, 9.0f}, {100, true, 0.0f}, {0, true, -90.309f}, {111, false, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    const size_t before = Levels().size();
    EXPECT_EQ(c.accepted, sonavi_conference_audio_recv_set_peer_volume(conf_, "p", "svc", true, nullptr, c.volume,
                                                                       const_cast<char*>("vol"), CommAnswers::On));
    DrainAll();
    const auto levels = Levels();
    ASSERT_EQ(before + (c.accepted ? 1 : 0), levels.size());
    if (!c.accepted) continue;
    EXPECT_NEAR(c.db, levels.back(), 0.001f);
    for (sonavi_subgrp_info_t* i : {info, conf_->main_subgrp}) {
      sonavi_subgrp_peer_t* e = nullptr;
      OnCbq([&] { e = sonavi_subgrp_info_find_peer(i, p); });
      ASSERT_NE(nullptr, e);
      EXPECT_EQ(c.volume, sonavi_subgrp_peer_get_volume_setting(e)) << "stored in every sub-group";
    }
  }
  EXPECT_EQ(1, sonavi_test_log_count("cannot set peer volume greater than 110"));
  EXPECT_EQ(3u, CommAnswers::Take().size()) << "each accepted request is answered";
}

TEST_F(Subgroups, AutomaticVolumeControlTakesOneToAHundredNamesAndEmptyIsTheMainRoom) {
  ASSERT_NE(nullptr, RoomAudio());
  sonavi_subgrp_info_t* grp = Subscribed("grp");
  std::vector<const char*> many(101, "grp");
  const char* empty[] = {""};
  EXPECT_FALSE(sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl(conf_, many.data(), 0, nullptr, nullptr));
  EXPECT_FALSE(sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl(conf_, many.data(), 101, nullptr, nullptr));
  EXPECT_EQ(1, sonavi_test_log_count("subgroup count invalid [0]"));
  EXPECT_EQ(1, sonavi_test_log_count("subgroup count invalid [101]"));
  EXPECT_TRUE(sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl(conf_, many.data(), 100, nullptr, nullptr));
  DrainAll();
  EXPECT_EQ(1, sonavi_subgrp_info_is_auto_volume_focused(grp));
  EXPECT_EQ(0, sonavi_subgrp_info_is_auto_volume_focused(conf_->main_subgrp));
  EXPECT_TRUE(sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl(conf_, empty, 1, const_cast<char*>("auto"),
                                                                          CommAnswers::On));
  DrainAll();
  EXPECT_EQ(0, sonavi_subgrp_info_is_auto_volume_focused(grp));
  EXPECT_EQ(1, sonavi_subgrp_info_is_auto_volume_focused(conf_->main_subgrp));
  // The flags follow the accepted request whatever the engine answers.
  EXPECT_EQ(1u, CommAnswers::Take().size());
  EXPECT_TRUE(sonavi_conference_subgrp_audio_recv_silence_subgrp(conf_, "grp", true, nullptr, nullptr));
  DrainAll();
  EXPECT_EQ(1, sonavi_subgrp_info_is_silenced(grp));
}

TEST_F(Subgroups, SendChangesReachTheSendStreamsAndAreAnsweredOnce) {
  mrl_stream_t* atx = Own(MRL_MEDIA_AUDIO);
  mrl_stream_t* vtx = Own(MRL_MEDIA_VIDEO);
  ASSERT_TRUE(atx && vtx);
  SetOwn(SONAVI_COMM_STRM_AUD_TX, atx);
  SetOwn(SONAVI_COMM_STRM_VID_TX, vtx);
  char* tag = const_cast<char*>("send");
  const sonavi_result_cb On = CommAnswers::On;
  const std::vector<std::pair<const char*, std::function<bool()>>> ops = {
      {"audio to grp", [&] { return sonavi_conference_subgrp_audio_send_change_subgrp(conf_, "grp", tag, On); }},
      {"audio to the main room",
       [&] { return sonavi_conference_subgrp_audio_send_change_subgrp(conf_, nullptr, tag, On); }},
      {"audio tagged",
       [&] { return sonavi_conference_subgrp_audio_send_tag_subgrp_of_main_room(conf_, "grp", tag, On); }},
      {"video to grp", [&] { return sonavi_conference_subgrp_video_send_change_subgrp(conf_, "grp", tag, On); }},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.first);
    ASSERT_TRUE(op.second());
    DrainAll();
    EXPECT_EQ(1u, CommAnswers::Take().size());
  }
  EXPECT_EQ(1, sonavi_test_log_count("atx-ch-tag-subgrp  result="));
  // Without video the video send has nothing to move.
  comm_->media_type = SONAVI_COMM_MEDIA_AUDIO;
  EXPECT_FALSE(sonavi_conference_subgrp_video_send_change_subgrp(conf_, "grp", nullptr, nullptr));
  EXPECT_EQ(1, sonavi_test_log_count("conference does not have video. cannot change send subgroup"));
}

TEST_F(Subgroups, ADefaultRoomRefusesEverySubgroupOperationButAPlainPeerVolume) {
  Peer("p");
  ASSERT_NE(nullptr, RoomAudio());
  conf_->room_type = SONAVI_CONF_ROOM_DEFAULT;
  const char* names[] = {"grp"};
  const std::vector<std::pair<const char*, std::function<bool()>>> ops = {
      {"subscribe", [&] { return Subscribe("grp"); }},
      {"unsubscribe", [&] { return sonavi_conference_unsubscribe_subgrp(conf_, "grp", nullptr, OnSub); }},
      {"audio change",
       [&] { return sonavi_conference_subgrp_audio_send_change_subgrp(conf_, "grp", nullptr, nullptr); }},
      {"audio tag",
       [&] { return sonavi_conference_subgrp_audio_send_tag_subgrp_of_main_room(conf_, "grp", nullptr, nullptr); }},
      {"video change",
       [&] { return sonavi_conference_subgrp_video_send_change_subgrp(conf_, "grp", nullptr, nullptr); }},
      {"silence",
       [&] { return sonavi_conference_subgrp_audio_recv_silence_subgrp(conf_, "grp", true, nullptr, nullptr); }},
      {"auto on",
       [&] { return sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl(conf_, names, 1, nullptr, nullptr); }},
      {"auto off",
       [&] { return sonavi_conference_subgrp_audio_recv_disable_auto_volume_ctrl(conf_, nullptr, nullptr); }},
      {"volume in a subgroup",
       [&] {
         return sonavi_conference_audio_recv_set_peer_volume(conf_, "p", "svc", false, "grp", 50, nullptr, nullptr);
       }},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.first);
    EXPECT_FALSE(op.second());
  }
  EXPECT_EQ(static_cast<int32_t>(ops.size()), sonavi_test_log_count("room type is not subgroup"));
  EXPECT_TRUE(sonavi_conference_audio_recv_set_peer_volume(conf_, "p", "svc", false, nullptr, 50,
                                                           const_cast<char*>("vol"), CommAnswers::On));
  DrainAll();
  EXPECT_EQ(1u, CommAnswers::Take().size());
  EXPECT_TRUE(mrl_call_standin_chan_reqs().empty());
}

TEST_F(Subgroups, OperationsOfAConferenceNotJoinedAreRefused) {
  comm_->in_use = 0;
  EXPECT_FALSE(Subscribe("grp"));
  EXPECT_FALSE(sonavi_conference_audio_recv_set_peer_volume(conf_, "p", "svc", false, nullptr, 50, nullptr, nullptr));
  EXPECT_EQ(2, sonavi_test_log_count("conf instance is empty"));
  comm_->in_use = 1;
}

}  // namespace
