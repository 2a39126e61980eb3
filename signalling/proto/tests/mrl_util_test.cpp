#include "signalling/proto/mrl_util.h"

#include <gtest/gtest.h>

#include <string>

TEST(MrlUtil, MediaTypeMaskKeepsAudioVideoData) {
  const uint32_t cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {7, 7}, {8, 0}, {0x0f, 7}, {0x80000005u, 5}, {0xffffffffu, 7}};
  for (const auto& c : cases) EXPECT_EQ(mrl_util_media_type_mask(c[0]), c[1]) << c[0];
}

TEST(MrlUtil, RecvRtpToWire) {
  EXPECT_EQ(mrl_util_recv_rtp_to_pb(0), QUARN_UE_RECV_RTP__UE_RECV_UNDEFIEND);
  EXPECT_EQ(mrl_util_recv_rtp_to_pb(1), QUARN_UE_RECV_RTP__NORMAL);
  EXPECT_EQ(mrl_util_recv_rtp_to_pb(2), QUARN_UE_RECV_RTP__XRTP);
  EXPECT_EQ(mrl_util_recv_rtp_to_pb(3), QUARN_UE_RECV_RTP__UE_RECV_UNDEFIEND);
}

TEST(MrlUtil, ChanStateToWire) {
  const struct {
    uint32_t state;
    QuarnMediaState wire;
  } cases[] = {{0, QUARN_MEDIA_STATE__MEDIA_STATE_UNDEFINED},
               {1, QUARN_MEDIA_STATE__OFF},
               {2, QUARN_MEDIA_STATE__ON},
               {3, QUARN_MEDIA_STATE__MEDIA_STATE_UNDEFINED},
               {0xffffffffu, QUARN_MEDIA_STATE__MEDIA_STATE_UNDEFINED}};
  for (const auto& c : cases) EXPECT_EQ(mrl_util_chan_state_to_pb(c.state), c.wire) << c.state;
}

TEST(MrlUtil, EngineConversions) {
  const struct {
    uint32_t (*fn)(uint32_t);
    uint32_t in, out;
  } cases[] = {
      {mrl_util_av_type_mask, 7, 3},        {mrl_util_av_type_mask, 4, 0},        {mrl_util_enum3_to_cirra, 2, 2},
      {mrl_util_rotation_to_cirra, 3, 3},   {mrl_util_vframe_fmt_to_cirra, 0, 0}, {mrl_util_vframe_fmt_to_cirra, 1, 7},
      {mrl_util_res_to_cirra_res, 3, 3},    {mrl_util_res_to_cirra_res, 4, 0},    {mrl_util_res_to_cirra_res, 5, 0},
      {mrl_util_res_class_of, 1, 0},        {mrl_util_res_class_of, 2, 1},        {mrl_util_res_class_of, 3, 2},
      {mrl_util_res_class_of, 4, 3},        {mrl_util_res_class_of, 5, 4},        {mrl_util_res_class_of, 0, 3},
      {mrl_util_net_type_to_umbel, 0, 0},   {mrl_util_net_type_to_umbel, 6, 6},   {mrl_util_net_type_to_umbel, 7, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
  EXPECT_EQ(mrl_util_afrm_fmt_to_cirra(true), 0u);
  EXPECT_EQ(mrl_util_afrm_fmt_to_cirra(false), 2u);
}

TEST(MrlUtil, IpPolicyNames) {
  const char* const names[] = {"IPV4_ONLY", "PREFER_IPV4", "PREFER_IPV6", "PREFER_IPV4_WITH_V6_FALLBACK",
                               "PREFER_IPV6_WITH_V4_FALLBACK"};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(std::string(mrl_ip_policy_str(i)), names[i]);
  EXPECT_EQ(std::string(mrl_ip_policy_str(5)), "undef-ip-policy");
}
