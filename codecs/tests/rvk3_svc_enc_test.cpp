#include "codecs/rvk3_svc_enc.h"

#include <gtest/gtest.h>

namespace {

TEST(Rvk3SvcConfig, DefaultLayoutsPerProfile) {
  EXPECT_EQ(rvk_codec_get_svc_config(VP8), nullptr);
  EXPECT_EQ(rvk_codec_get_svc_config(AVC), nullptr);
  EXPECT_EQ(rvk_codec_get_svc_config(4), nullptr);
  for (int32_t profile : {SVC_SW, SVC_HW}) {
    SCOPED_TRACE(profile);
    const rvk3_svc_config_t* c = rvk_codec_get_svc_config(profile);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->layer_cnt, 3u);
    EXPECT_EQ(c->ref_lyr_idx, 1u);
    const uint32_t target[] = {300, 700, 500}, min[] = {200, 500, 400}, max[] = {400, 900, 600};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c->is_requested[i], 0);
      EXPECT_EQ(c->is_independent[i], i == 0 ? 1 : 0);
      EXPECT_EQ(c->spatial_id[i], static_cast<uint32_t>(i + 1));
      EXPECT_EQ(c->temporal_id[i], 1u);
      EXPECT_EQ(c->res_class[i], static_cast<uint32_t>(i + 1));
      EXPECT_EQ(c->profile[i], (profile == SVC_HW && i == 1) ? 1u : 0u);  // SVC_HW: H.264 VGA layer
      EXPECT_EQ(c->target_br_kbps[i], target[i]);
      EXPECT_EQ(c->min_br_kbps[i], min[i]);
      EXPECT_EQ(c->max_br_kbps[i], max[i]);
    }
    for (int i = 3; i < RVK3_SVC_MAX_LAYERS; ++i) {
      EXPECT_EQ(c->spatial_id[i], 0u);
      EXPECT_EQ(c->target_br_kbps[i], 0u);
    }
  }
}

TEST(Rvk3SvcConfig, BaseLayer) {
  const struct {
    int32_t profile, tid, sid;
    bool base;
  } cases[] = {{SVC_SW, 1, 1, true},  {SVC_HW, 1, 1, true},  {SVC_SW, 6, 3, true},  {SVC_HW, 2, 6, true},
               {SVC_SW, 1, 2, false}, {SVC_SW, 0, 1, false}, {SVC_HW, -1, 1, false}, {VP8, 1, 1, false},
               {AVC, 6, 6, false}};
  for (const auto& c : cases)
    EXPECT_EQ(rvk3_svc_is_base_layer(c.profile, c.tid, c.sid), c.base) << c.profile << " " << c.tid << " " << c.sid;
}

}  // namespace
