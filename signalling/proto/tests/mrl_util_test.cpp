#include "signalling/proto/mrl_util.h"

#include <gtest/gtest.h>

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
