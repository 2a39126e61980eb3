#include "sdk/core/sonavi_peer_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/osm_obj.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

// A stand-in of an engine stream: any runtime object.
struct FakeStream {
  osm_obj_t obj;
  int destroyed = 0;
};

void fake_destroy(void* p) { static_cast<FakeStream*>(p)->destroyed++; }

mrl_stream_t* as_stream(FakeStream* s) { return reinterpret_cast<mrl_stream_t*>(s); }

class SonaviPeerInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    sonavi_test_log_start();
    for (auto& s : streams_) osm_obj_init(&s, "strm", fake_destroy, &s);
    peer_ = sonavi_peer_info_create("alice", "svc", SONAVI_PEER_MEDIA_AUDIO);
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override {
    sonavi_peer_info_release(peer_);
    // The peer gave back every reference it took.
    for (auto& s : streams_) EXPECT_EQ(osm_obj_get_refcnt(&s), 1);
    for (auto& s : streams_) osm_obj_release_default(&s);
  }
  FakeStream streams_[2];
  sonavi_peer_info_t* peer_ = nullptr;
};

TEST_F(SonaviPeerInfo, IdentityAndFlags) {
  EXPECT_STREQ(sonavi_peer_info_get_user_id(peer_), "alice");
  EXPECT_STREQ(sonavi_peer_info_get_service_id(peer_), "svc");
  sonavi_peer_info_set_media_flags(peer_, 7);
  EXPECT_EQ(sonavi_peer_info_get_media_flags(peer_), 7u);
  EXPECT_EQ(sonavi_peer_info_get_media_type(peer_), 3);
  sonavi_peer_info_t* anon = sonavi_peer_info_create(nullptr, nullptr, 0);
  ASSERT_NE(anon, nullptr);
  EXPECT_EQ(sonavi_peer_info_get_user_id(anon), nullptr);
  EXPECT_TRUE(sonavi_peer_info_retain(anon));
  sonavi_peer_info_release(anon);
  sonavi_peer_info_release(anon);
}

TEST_F(SonaviPeerInfo, StreamsAreRetainedAndNullKeepsTheVideoFlag) {
  sonavi_peer_info_set_video_stream(peer_, as_stream(&streams_[0]));
  EXPECT_EQ(osm_obj_get_refcnt(&streams_[0]), 2);
  EXPECT_EQ(sonavi_peer_info_get_media_flags(peer_), 3u);
  // A new stream replaces the old one.
  sonavi_peer_info_set_video_stream(peer_, as_stream(&streams_[1]));
  EXPECT_EQ(osm_obj_get_refcnt(&streams_[0]), 1);
  EXPECT_EQ(sonavi_peer_info_get_video_stream(peer_), as_stream(&streams_[1]));
  sonavi_peer_info_set_video_stream(peer_, nullptr);
  EXPECT_EQ(osm_obj_get_refcnt(&streams_[1]), 1);
  EXPECT_EQ(sonavi_peer_info_get_video_stream(peer_), nullptr);
  EXPECT_EQ(sonavi_peer_info_get_media_flags(peer_), 3u);

  sonavi_peer_info_set_presentation_stream(peer_, as_stream(&streams_[0]));
  EXPECT_TRUE(sonavi_peer_info_has_presentation_stream(peer_));
  EXPECT_EQ(sonavi_peer_info_get_media_flags(peer_), 3u);
  sonavi_peer_info_set_presentation_stream(peer_, nullptr);
  EXPECT_FALSE(sonavi_peer_info_has_presentation_stream(peer_));
  // Left set: the peer's destruction releases it (checked in TearDown).
  sonavi_peer_info_set_video_stream(peer_, as_stream(&streams_[1]));
}

TEST_F(SonaviPeerInfo, VideoRequestHoldAndValues) {
  osm_ostr_t* grp = osm_ostr_create_with_str(nullptr, "team-a");
  sonavi_peer_info_set_video_req(peer_, 720, grp);
  EXPECT_EQ(sonavi_peer_info_get_video_req_res(peer_), 720);
  EXPECT_EQ(sonavi_peer_info_get_video_req_subgrp(peer_), grp);
  sonavi_peer_info_set_video_req(peer_, 0, nullptr);
  EXPECT_EQ(sonavi_peer_info_get_video_req_res(peer_), 0);
  EXPECT_EQ(sonavi_peer_info_get_video_req_subgrp(peer_), nullptr);
  EXPECT_EQ(osm_ostr_get_len(grp), 6u);

  osm_ostr_t* why = osm_ostr_create_with_str(nullptr, "phone");
  sonavi_peer_info_set_hold_status(peer_, 1, why);
  osm_ostr_release(why);  // the peer keeps its own reference
  uint8_t on_hold = 0;
  const char* reason = nullptr;
  ASSERT_TRUE(sonavi_peer_info_get_hold_status(peer_, &on_hold, &reason));
  EXPECT_EQ(on_hold, 1);
  EXPECT_STREQ(reason, "phone");
  sonavi_peer_info_set_video_req(peer_, 360, grp);
  osm_ostr_release(grp);  // kept by the peer until its end

  sonavi_peer_info_set_video_pause_status(peer_, 1, 4);
  uint8_t paused = 0;
  int32_t pause_reason = 0;
  ASSERT_TRUE(sonavi_peer_info_get_video_pause_status(peer_, &paused, &pause_reason));
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(pause_reason, 4);
  EXPECT_TRUE(sonavi_peer_info_get_video_pause_status(peer_, nullptr, nullptr));
  sonavi_peer_info_set_mic_muted(peer_, 1);
  EXPECT_EQ(sonavi_peer_info_get_mic_muted(peer_), 1);
  sonavi_peer_info_set_data_sess_support(peer_, 1);
  EXPECT_EQ(sonavi_peer_info_get_data_sess_support(peer_), 1);

  int32_t* v = sonavi_peer_info_set_value_list(peer_, 31);
  ASSERT_NE(v, nullptr);
  for (int i = 0; i < 31; ++i) v[i] = i * 3;
  uint32_t n = 0;
  EXPECT_EQ(sonavi_peer_info_get_value_list(peer_, &n), v);
  EXPECT_EQ(n, 31u);
  EXPECT_NE(sonavi_peer_info_set_value_list(peer_, 2), nullptr);  // replaced as a whole
  EXPECT_EQ(sonavi_peer_info_set_value_list(peer_, 0), nullptr);
  sonavi_peer_info_get_value_list(peer_, &n);
  EXPECT_EQ(n, 0u);
  sonavi_peer_info_set_value_list(peer_, 5);  // freed with the peer
}

TEST_F(SonaviPeerInfo, SubgroupNames) {
  char names[120][SONAVI_PEER_SUBGRP_NAME_SIZE];
  for (int i = 0; i < 120; ++i) snprintf(names[i], sizeof(names[i]), "grp-%d", i);
  sonavi_peer_info_set_subgrp_names(peer_, names, 120);
  sonavi_subgrp_names_t out{};
  sonavi_peer_info_copy_subgrp_names(peer_, &out);
  EXPECT_EQ(out.count, 100);
  EXPECT_STREQ(out.names[0], "grp-0");
  EXPECT_STREQ(out.names[99], "grp-99");

  // A 16-character entry (no terminator in its slot) keeps the slot's old
  // content; a 15-character one fits.
  char update[3][SONAVI_PEER_SUBGRP_NAME_SIZE];
  memcpy(update[0], "sixteen-chars-xx", 16);
  snprintf(update[1], sizeof(update[1]), "%s", "fifteen-chars-x");
  snprintf(update[2], sizeof(update[2]), "%s", "z");
  sonavi_peer_info_set_subgrp_names(peer_, update, 3);
  sonavi_subgrp_names_t out2{};
  memcpy(out2.names[0], "dest-old", 9);
  sonavi_peer_info_copy_subgrp_names(peer_, &out2);
  EXPECT_EQ(out2.count, 3);
  EXPECT_STREQ(out2.names[0], "grp-0");
  EXPECT_STREQ(out2.names[1], "fifteen-chars-x");
  EXPECT_STREQ(out2.names[2], "z");
}

}  // namespace
