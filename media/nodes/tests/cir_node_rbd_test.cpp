// The required-buffer-delay node: the answer from the window's largest extra
// one-way delay (rounded to the next 20 ms step), the initial floor, the
// bounds, init arguments and controls.
#include <gtest/gtest.h>

#include <vector>

#include "media/nodes/cir_node_rbd.h"
#include "media/nodes/tests/cir_node_env.h"

namespace {

using nodeenv::kMs;
using nodeenv::NodeEnv;

class RbdTest : public NodeEnv {
 protected:
  // A packet that arrived at t_ms with the extra one-way delay xod_ms.
  void Feed(cir_module_t* m, int64_t t_ms, uint32_t xod_ms) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 32, "frame");
    f->desc.format |= CIR_FRAME_FMT_RTP;
    f->desc.media_time = t_ms * kMs;
    f->desc.rtp_desc.media_xod_ms = xod_ms;
    EXPECT_EQ(CIR_OK, Run(m, f));
    Release(f);
  }
  uint32_t Delay(cir_module_t* m) {
    uint32_t d = 0;
    On([&] { d = cir_node_rbd_get_required_delay(m); });
    return d;
  }
  cir_module_t* Opened(void* arg = nullptr) {
    cir_module_t* m = Node("reqd_buf_delay", arg);
    if (m && m->status == CIR_MOD_STATUS_INITED) {
      EXPECT_TRUE(Open(m, nullptr));
    }
    return m;
  }
};

TEST_F(RbdTest, AnswerCoversTheLargestDelayOfTheWindow) {
  struct Case {
    const char* name;
    std::vector<uint32_t> tail;  // the last samples, after 6 s of 50 ms samples
    uint32_t want;
  } cases[] = {
      {"bin 130..140", {60, 133, 70}, 160},
      {"bin 120..130", {125, 40}, 140},
      {"all below the minimum", {79, 10}, 80},
      {"above the maximum", {900}, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cir_module_t* m = Opened();
    ASSERT_NE(nullptr, m);
    int64_t t = 1000;
    for (int i = 0; i < 60; ++i, t += 100) Feed(m, t, 50);
    for (uint32_t x : c.tail) Feed(m, t += 100, x);
    // Every 50 ms sample lies below the 80 ms minimum (underflow bin).
    EXPECT_EQ(c.want, Delay(m));
  }
}

TEST_F(RbdTest, InitialDelayBeforeEnoughSamplesAndAsFloorDuringTheFirstSeconds) {
  cir_module_t* m = Opened();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(200u, Delay(m));
  for (int i = 0; i < 4; ++i) Feed(m, 1000 + i * 20, 30);
  EXPECT_EQ(200u, Delay(m));  // four samples: no computed answer yet
  Feed(m, 1080, 30);
  EXPECT_EQ(200u, Delay(m));  // 80 computed, raised to the initial delay within 5 s
  Feed(m, 1100, 290);
  EXPECT_EQ(320u, Delay(m));  // a larger computed answer is kept (bin 290..300)
  // The initial delay moves with 0x5000, inside the bounds only.
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(m, CIR_MOD_CTRL_MODIFY, CIR_NODE_RBD_KEY_INIT_RD_MS, 79u));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(m, CIR_MOD_CTRL_MODIFY, CIR_NODE_RBD_KEY_INIT_RD_MS, 801u));
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_MOD_CTRL_MODIFY, CIR_NODE_RBD_KEY_INIT_RD_MS, 400u));
  EXPECT_EQ(400u, Delay(m));
  // Reset forgets the samples and the last answer.
  bool ok = false;
  On([&] { ok = m->def.ops.reset(m, false); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(400u, Delay(m));
}

TEST_F(RbdTest, CoverageRatioChoosesTheShareOfSamples) {
  cir_module_t* m = Opened();
  ASSERT_NE(nullptr, m);
  int64_t t = 1000;
  for (int i = 0; i < 70; ++i, t += 100) Feed(m, t, i % 10 == 0 ? 300 : 100);  // a tenth at 300 ms
  EXPECT_EQ(320u, Delay(m));
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_MOD_CTRL_MODIFY, CIR_NODE_RBD_KEY_COVERAGE_RATIO, 0.8));
  EXPECT_EQ(120u, Delay(m));  // bin 100..110
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(m, CIR_MOD_CTRL_MODIFY, CIR_NODE_RBD_KEY_COVERAGE_RATIO, 1.5));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(m, CIR_MOD_CTRL_MODIFY, CIR_NODE_RBD_KEY_COVERAGE_RATIO, -0.1));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(m, CIR_MOD_CTRL_MODIFY, 0x5001, 1u));
}

TEST_F(RbdTest, InitArgument) {
  cir_node_rbd_init_t bad{5000, 5, 5000, 300, 250};
  cir_module_t* refused = Node("reqd_buf_delay", &bad);
  ASSERT_NE(nullptr, refused);
  EXPECT_EQ(CIR_MOD_STATUS_NONE, refused->status);

  cir_node_rbd_init_t good{5000, 5, 5000, 300, 900};
  cir_module_t* m = Opened(&good);
  ASSERT_NE(nullptr, m);
  ASSERT_EQ(CIR_MOD_STATUS_OPENED, m->status);
  EXPECT_EQ(300u, Delay(m));  // 200 raised to the minimum
}

}  // namespace
