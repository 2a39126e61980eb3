// The test node's three routes and the media-probe node's callback, flag and
// absorbing default.
#include <gtest/gtest.h>

#include "media/nodes/cir_node_bn_test.h"
#include "media/nodes/cir_node_mprobe.h"
#include "media/nodes/tests/cir_node_env.h"
#include "runtime/osm_ova.h"

namespace {

using nodeenv::NodeEnv;

class ProbeNodesTest : public NodeEnv {
 protected:
  // Only the first payload byte is set. Together with the SSRC it is what TestNodeRoutes uses to
  // recognise the content after a copy.
  cir_frame_t* Frame(uint32_t ssrc) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 64, "frame");
    cir_frame_set_payload_len(f, 64);
    cir_frame_get_payload(f)[0] = 0x5a;
    f->desc.ssrc = ssrc;
    return f;
  }
  // The order of the puts is the argument's layout: context, callback, flag. The caller owns the
  // returned pack and releases it once the nodes are created.
  osm_ova_t* ProbePack(void* ctx, cir_node_mprobe_cb_t cb, int32_t flag) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "mprobe_arg");
    osm_ova_put(p, ctx);
    osm_ova_put(p, reinterpret_cast<void*>(cb));
    osm_ova_put(p, flag);
    return p;
  }
};

// One node serves all cases, so the route set by one case would stay for the next. The route 0
// case has to come first: it sets nothing and shows what a node does before any route is chosen.
TEST_F(ProbeNodesTest, TestNodeRoutes) {
  struct Case {
    int32_t route;
    int32_t result;
    int out;      // frames at the sink
    bool copy;    // the frame passed on is a new one
  } cases[] = {
      {0, CIR_ERROR, 0, false},
      {CIR_NODE_BN_TEST_ROUTE_PASS, CIR_OK, 1, false},
      {CIR_NODE_BN_TEST_ROUTE_COPY, CIR_OK, 1, true},
      {CIR_NODE_BN_TEST_ROUTE_KEEP, CIR_OK_NO_OUTPUT, 0, false},
      {7, CIR_ERROR, 0, false},
  };
  cir_module_t* m = Node("bn_test");
  ASSERT_NE(nullptr, m);
  ASSERT_EQ(CIR_MOD_STATUS_INITED, m->status);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    if (c.route != 0) {
      // The control accepts 7 as well; the unknown route only shows as CIR_ERROR when a frame
      // runs.
      ASSERT_EQ(CIR_OK, Ctrl(m, CIR_NODE_BN_TEST_CTRL_SET_ROUTE, c.route));
    }
    ClearOut();
    cir_frame_t* f = Frame(42);
    EXPECT_EQ(c.result, Run(m, f));
    const auto out = Out();
    ASSERT_EQ(static_cast<size_t>(c.out), out.size());
    if (c.out) {
      // Compares addresses. `f` is still held at this point, so a new frame cannot have been given
      // the same address.
      EXPECT_EQ(c.copy, out[0] != f);
      EXPECT_EQ(42u, out[0]->desc.ssrc);
      EXPECT_EQ(0x5a, cir_frame_get_payload(out[0])[0]);
      EXPECT_EQ(64u, cir_frame_get_payload_len(out[0]));
    }
    ClearOut();
    Release(f);
  }
}

struct Seen {
  int calls = 0;
  cir_unit_t* unit = nullptr;
  cir_frame_t* frame = nullptr;
  // The 7 is unlike the results the node gives by itself in this test, so seeing it from Run
  // proves that the callback's return value is passed through.
  static int32_t Cb(void* ctx, cir_unit_t* unit, cir_frame_t* frame) {
    auto* s = static_cast<Seen*>(ctx);
    ++s->calls;
    s->unit = unit;
    s->frame = frame;
    return 7;
  }
};

TEST_F(ProbeNodesTest, ProbeNodeHandsFramesToItsCallbackOrAbsorbsThem) {
  // Without an init argument the node fails its init.
  cir_module_t* bare = Node("mprobe");
  // A failed init still yields a module; only its status tells.
  ASSERT_NE(nullptr, bare);
  EXPECT_EQ(CIR_MOD_STATUS_NONE, bare->status);

  Seen seen;
  osm_ova_t* with_cb = ProbePack(&seen, Seen::Cb, 1);
  osm_ova_t* without_cb = ProbePack(nullptr, nullptr, 0);
  cir_module_t* tap = Node("mprobe", with_cb);
  cir_module_t* hole = Node("mprobe", without_cb);
  // The packs go before any frame runs, so the nodes must have taken what they need during init.
  // `seen` itself is only pointed to and has to outlive the calls.
  osm_ova_release(with_cb);
  osm_ova_release(without_cb);
  ASSERT_EQ(CIR_MOD_STATUS_INITED, tap->status);
  ASSERT_EQ(CIR_MOD_STATUS_INITED, hole->status);
  EXPECT_EQ(1, tap->unit.iface.accept_signal);  // the flag lets signal frames in
  EXPECT_EQ(0, hole->unit.iface.accept_signal);

  cir_frame_t* f = Frame(1);
  EXPECT_EQ(7, Run(tap, f));
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(&tap->unit, seen.unit);
  EXPECT_EQ(f, seen.frame);
  // The same frame goes through the node without a callback, which reports success without output.
  EXPECT_EQ(CIR_OK_NO_OUTPUT, Run(hole, f));
  EXPECT_TRUE(Out().empty());  // neither passes frames on by itself
  Release(f);
}

}  // namespace
