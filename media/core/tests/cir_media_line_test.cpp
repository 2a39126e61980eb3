#include "media/core/cir_media_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/core/cir_bfw.h"
#include "media/core/cir_media_line_int.h"
#include "media/core/tests/cir_mod_test_util.h"

namespace {

using cirtest::AsTFlow;
using cirtest::AsTNode;
using cirtest::ModEnv;
using cirtest::RunOn;
using cirtest::Sink;
using cirtest::TFlowConfig;
using cirtest::TNodeConfig;

#define END CIR_MODULE_LIST_END

TNodeConfig Tag(int tag) {
  TNodeConfig c;
  c.tag = tag;
  return c;
}

TNodeConfig Emit(int n) {
  TNodeConfig c;
  c.emit = n;
  return c;
}

class MediaLineTest : public ModEnv {
 protected:
  void SetUp() override {
    ModEnv::SetUp();
    line_ = cir_media_line_create("test", q_, zone_, nullptr);
    ASSERT_NE(nullptr, line_);
    ASSERT_EQ(1, cir_media_line_attach_target_callback(line_, &out_, Sink::OnMedia));
  }
  void TearDown() override {
    cir_media_line_release(line_);
    for (cir_module_t* m : modules_) cir_module_release(m);
    ModEnv::TearDown();
  }

  cir_module_t* Keep(cir_module_t* m) {
    modules_.push_back(m);
    return m;
  }

  // Runs frames with these SSRCs through the line on its queue; what left
  // the line by the time each run returned.
  std::vector<uint32_t> RunZ(std::vector<uint32_t> ssrcs, cir_media_line_t* line = nullptr) {
    if (!line) line = line_;
    std::vector<uint32_t> seen;
    RunOn(q_, [&] {
      for (uint32_t s : ssrcs) {
        cir_frame_t* f = Frame(s);
        EXPECT_EQ(CIR_OK, cir_media_line_run_z(line, f));
        cir_frame_release(f, nullptr, "test");
      }
      seen = out_.Ssrc();
    });
    return seen;
  }

  // Names of the modules in stop order (stops without module: "-").
  std::vector<std::string> Shape(cir_media_line_t* line = nullptr) {
    if (!line) line = line_;
    std::vector<std::string> names;
    RunOn(q_, [&] {
      for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next) {
        cir_media_stop_t* s = cir_media_line_stop_of(p);
        names.push_back(s->module ? cir_module_get_name(s->module) : "-");
        // Every module's output feeds the following stop, and next pointers follow the list.
        cir_media_stop_t* following = p->next == &line->stops ? nullptr : cir_media_line_stop_of(p->next);
        EXPECT_EQ(following, s->next);
        if (s->module && following) {
          EXPECT_EQ(&following->unit.iface, cir_unit_get_target(&s->module->unit));
        }
      }
    });
    return names;
  }

  cir_media_line_t* line_ = nullptr;
  std::vector<cir_module_t*> modules_;
  Sink out_;
};

TEST_F(MediaLineTest, FramesRunOnlyWhileStarted) {
  LogCapture cap(4);
  cir_module_t* a = Keep(Node("a"));
  ASSERT_EQ(1, cir_media_line_build(line_, 7, a, END));
  EXPECT_EQ(7u, cir_media_line_get_ssrc(line_));
  cir_frame_t* f = Frame(1);
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_media_line_run(line_, f));
  RunOn(q_, [&] { EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_media_line_run_z(line_, f)); });
  EXPECT_EQ(1, osm_obj_get_refcnt(f));  // left with the caller
  EXPECT_TRUE(cap.Has("MLINE", "[LN.test] invalid status "));
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_media_line_run_by_self(line_, a, nullptr, nullptr));

  // Started but never built: no head stop.
  cir_media_line_t* unbuilt = cir_media_line_create("unbuilt", q_, zone_, nullptr);
  cir_media_line_start(unbuilt);
  RunOn(q_, [&] { EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_media_line_run_z(unbuilt, f)); });
  EXPECT_TRUE(HasAssert(cap, "cir_media_line_run_from_stop_z", "Start position is NULL"));
  cir_media_line_release(unbuilt);
  cir_frame_release(f, nullptr, "test");

  EXPECT_EQ(nullptr, cir_media_line_create("noq", nullptr, zone_, nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_media_line_create", "Invalid parameter (workqueue is null)"));
}

TEST_F(MediaLineTest, LineWithoutModulesHasOneStop) {
  ASSERT_EQ(1, cir_media_line_build(line_, 0, END));
  EXPECT_EQ(std::vector<std::string>{"-"}, Shape());
  cir_media_line_start(line_);
  EXPECT_EQ((std::vector<uint32_t>{4, 5}), RunZ({4, 5}));
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
}

TEST_F(MediaLineTest, AllEmittedFramesLeaveInOrderBeforeTheRunReturns) {
  cir_module_t* tag = Keep(Node("t", Tag(1)));
  cir_module_t* emit = Keep(Node("e", Emit(3)));
  cir_module_t* pass = Keep(Node("p"));
  ASSERT_EQ(1, cir_media_line_build(line_, 0, tag, emit, pass, END));
  cir_media_line_start(line_);
  EXPECT_EQ((std::vector<uint32_t>{110, 111, 112}), RunZ({1}));
  EXPECT_EQ((std::vector<uint32_t>{110, 111, 112, 210, 211, 212}), RunZ({2}));
  EXPECT_EQ(6, AsTNode(pass)->seen);
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
}

TEST_F(MediaLineTest, AModuleThatEmitsNothingEndsThePass) {
  TNodeConfig drop;
  drop.emit = -1;
  cir_module_t* d = Keep(Node("d", drop));
  cir_module_t* p = Keep(Node("p"));
  ASSERT_EQ(1, cir_media_line_build(line_, 0, d, p, END));
  cir_media_line_start(line_);
  EXPECT_TRUE(RunZ({1, 2}).empty());
  EXPECT_EQ(0, AsTNode(p)->seen);
}

TEST_F(MediaLineTest, DisabledModulesAreBypassed) {
  LogCapture cap(4);
  cir_module_t* a = Keep(Node("a", Tag(1)));
  cir_module_t* b = Keep(Node("b", Tag(2)));
  cir_module_t* c = Keep(Node("c", Tag(3)));
  ASSERT_EQ(1, cir_media_line_build(line_, 0, a, b, c, END));
  cir_media_line_start(line_);
  EXPECT_EQ(std::vector<uint32_t>{5123}, RunZ({5}));
  cap.Clear();
  EXPECT_EQ(1, cir_media_line_enable_module(line_, b, false));
  EXPECT_EQ(0, cir_media_line_get_module_enable(line_, b));
  EXPECT_EQ(1, cir_media_line_get_module_enable(line_, a));
  EXPECT_EQ((std::vector<uint32_t>{5123, 513}), RunZ({5}));
  EXPECT_EQ((std::vector<uint32_t>{512, 51}), *AsTNode(c)->seen_ssrc);  // unchanged by b the second time
  EXPECT_EQ(1, AsTNode(b)->seen);
  // The table marks the disabled row.
  bool row = false;
  for (const auto& l : cap.Entries()) {
    if (l.tag != "MLINE" || l.text.find("UPDATED LINE[LN.test]") != 0) continue;
    std::string text = l.text;
    size_t pos = 0;
    while ((pos = text.find('\n')) != std::string::npos) {
      const std::string r = text.substr(0, pos);
      text.erase(0, pos + 1);
      // "  [          T.tnode<b>] -- [...] --> [(D)       N.tnode<b>] -- ..."
      if (r.find("T.tnode<b>] -- ") == 13 && r.find("--> [(D)       N.tnode<b>]") != std::string::npos) row = true;
      if (r.find("T.tnode<a>] -- ") == 13) {
        EXPECT_NE(std::string::npos, r.find("--> [(E)       N.tnode<a>]"));
      }
    }
    EXPECT_NE(std::string::npos, l.text.find("target of line"));
    EXPECT_NE(std::string::npos, l.text.find("MEDIA LINE LN.test"));
  }
  EXPECT_TRUE(row);
  EXPECT_EQ(1, cir_media_line_enable_module(line_, b, true));
  EXPECT_EQ(1, cir_media_line_get_module_enable(line_, b));
  cir_module_t* stranger = Keep(Node("s"));
  EXPECT_EQ(0, cir_media_line_enable_module(line_, stranger, false));
  EXPECT_EQ(0, cir_media_line_get_module_enable(line_, stranger));
}

TEST_F(MediaLineTest, SignalFramesSkipModulesThatDoNotTakeThem) {
  cir_module_t* a = Keep(Node("a"));
  TNodeConfig takes;
  takes.take_signal = true;
  cir_module_t* b = Keep(Node("b", takes));
  ASSERT_EQ(1, cir_media_line_build(line_, 0, a, b, END));
  cir_media_line_start(line_);
  RunOn(q_, [&] {
    cir_frame_t* sig = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_EVENT, "--", __LINE__);
    sig->desc.ssrc = 77;
    EXPECT_EQ(CIR_OK, cir_media_line_run_z(line_, sig));
    cir_frame_release(sig, nullptr, "test");
    uint32_t pkts = 0;
    cir_media_stop_get_tx_stat(cir_media_line_stop_of(line_->stops.next), &pkts, nullptr);
    EXPECT_EQ(0u, pkts);  // the stop in front of a handed it on uncounted
  });
  EXPECT_EQ(0, AsTNode(a)->seen);
  EXPECT_EQ(1, AsTNode(b)->seen);
  EXPECT_EQ(std::vector<uint32_t>{77}, out_.Ssrc());  // the line-output target takes SIGNAL frames
}

TEST_F(MediaLineTest, InsertAfter) {
  LogCapture cap(4);
  // On an empty line the module becomes the first.
  ASSERT_EQ(1, cir_media_line_build(line_, 0, END));
  cir_module_t* a = Keep(Node("a", Tag(1)));
  EXPECT_EQ(1, cir_media_line_insert_after(line_, nullptr, a));
  EXPECT_TRUE(cap.Has("MLINE", "Insert mod(N.tnode<a>) to empty list"));
  EXPECT_EQ((std::vector<std::string>{"N.tnode<a>", "-"}), Shape());
  // A null reference appends after the last module.
  cir_module_t* b = Keep(Node("b", Tag(2)));
  cir_module_t* c = Keep(Node("c", Tag(3)));
  EXPECT_EQ(1, cir_media_line_insert_after(line_, nullptr, b));
  EXPECT_EQ(1, cir_media_line_insert_after(line_, nullptr, c));
  EXPECT_EQ((std::vector<std::string>{"N.tnode<a>", "N.tnode<b>", "N.tnode<c>", "-"}), Shape());
  // In the middle.
  cir_module_t* d = Keep(Node("d", Tag(4)));
  EXPECT_EQ(1, cir_media_line_insert_after(line_, a, d));
  EXPECT_EQ((std::vector<std::string>{"N.tnode<a>", "N.tnode<d>", "N.tnode<b>", "N.tnode<c>", "-"}), Shape());
  cir_media_line_start(line_);
  EXPECT_EQ(std::vector<uint32_t>{91423}, RunZ({9}));
  // A reference that is not in the line.
  cir_module_t* stranger = Keep(Node("s"));
  cir_module_t* e = Keep(Node("e"));
  cap.Clear();
  EXPECT_EQ(0, cir_media_line_insert_after(line_, stranger, e));
  EXPECT_TRUE(HasAssert(cap, "_media_line_task_insert_after_mod", "Invalid insert request"));
  EXPECT_EQ((std::vector<std::string>{"N.tnode<a>", "N.tnode<d>", "N.tnode<b>", "N.tnode<c>", "-"}), Shape());
  EXPECT_TRUE(cap.HasPart("TRY TO INSERT AFTER MOD[LN.test]"));
}

TEST_F(MediaLineTest, InsertBeforeRebindsThePrecedingModule) {
  cir_module_t* a = Keep(Node("a", Tag(1)));
  cir_module_t* b = Keep(Node("b", Tag(2)));
  ASSERT_EQ(1, cir_media_line_build(line_, 0, a, b, END));
  cir_module_t* c = Keep(Node("c", Tag(3)));
  cir_module_t* d = Keep(Node("d", Tag(4)));
  EXPECT_EQ(1, cir_media_line_insert_before(line_, b, c));
  EXPECT_EQ(1, cir_media_line_insert_before(line_, nullptr, d));
  EXPECT_EQ((std::vector<std::string>{"N.tnode<d>", "N.tnode<a>", "N.tnode<c>", "N.tnode<b>", "-"}), Shape());
  cir_media_line_start(line_);
  // No frame passes by c, which sits between a and b.
  EXPECT_EQ(std::vector<uint32_t>{94132}, RunZ({9}));
  // Bypassing a still reaches c.
  cir_media_line_enable_module(line_, a, false);
  EXPECT_EQ((std::vector<uint32_t>{94132, 9432}), RunZ({9}));
  cir_module_t* stranger = Keep(Node("s"));
  EXPECT_EQ(0, cir_media_line_insert_before(line_, stranger, Keep(Node("e"))));
}

TEST_F(MediaLineTest, BuildingAgainReplacesTheStops) {
  cir_module_t* a = Keep(Node("a", Tag(1)));
  cir_module_t* b = Keep(Node("b", Tag(2)));
  ASSERT_EQ(1, cir_media_line_build(line_, 0, a, b, END));
  EXPECT_EQ(2, osm_obj_get_refcnt(a));
  ASSERT_EQ(1, cir_media_line_build(line_, 0, b, a, END));
  EXPECT_EQ(2, osm_obj_get_refcnt(a));  // the old stop let go of it
  EXPECT_EQ((std::vector<std::string>{"N.tnode<b>", "N.tnode<a>", "-"}), Shape());
  cir_media_line_start(line_);
  EXPECT_EQ(std::vector<uint32_t>{921}, RunZ({9}));
}

TEST_F(MediaLineTest, FramesFromAnotherThread) {
  cir_module_t* a = Keep(Node("a", Tag(1)));
  ASSERT_EQ(1, cir_media_line_build(line_, 0, a, END));
  cir_media_line_start(line_);
  // A frame over the caller's bytes is copied; the caller's frame stays as it was.
  uint8_t bytes[40];
  memset(bytes, 0x5a, sizeof(bytes));
  cir_frame_t* outside = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 0, "frame");
  ASSERT_TRUE(cir_frame_set_buf_with_offset(outside, bytes, sizeof(bytes)));
  cir_frame_set_pkt_layout(outside, 0, sizeof(bytes));
  outside->desc.ssrc = 3;
  EXPECT_EQ(CIR_OK, cir_media_line_run(line_, outside));
  // A pooled frame is shared.
  cir_frame_t* pooled = Frame(4);
  EXPECT_EQ(CIR_OK, cir_media_line_run(line_, pooled));
  ASSERT_TRUE(cirtest::WaitFor(out_, 2));
  EXPECT_EQ((std::vector<uint32_t>{31, 41}), out_.Ssrc());
  EXPECT_NE(outside, out_.frames[0]);
  EXPECT_EQ(pooled, out_.frames[1]);
  EXPECT_EQ(3u, outside->desc.ssrc);
  EXPECT_EQ(1, osm_obj_get_refcnt(outside));
  for (uint8_t v : bytes) EXPECT_EQ(0x5a, v);
  // The line's own interface runs it too.
  EXPECT_EQ(CIR_OK, cir_iface_on_media(&line_->unit.iface, nullptr, pooled));
  ASSERT_TRUE(cirtest::WaitFor(out_, 3));
  cir_frame_release(outside, nullptr, "test");
  cir_frame_release(pooled, nullptr, "test");
  RunOn(q_, [] {});
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
}

// Frames a node makes on its own thread climb from an inner flow's line
// through the outer flow's line to its output.
TEST_F(MediaLineTest, NodeFramesFromItsOwnThreadReachTheEnclosingLine) {
  TFlowConfig cfg;
  cfg.nodes = 3;
  cfg.inner_flow = true;
  cir_module_t* outer = Keep(Flow("out", cfg));
  ASSERT_NE(nullptr, outer);
  Sink flow_out;
  cir_target_t* sink = cir_target_create("sink", &flow_out, Sink::OnMedia, nullptr);
  cir_unit_attach_target(&outer->unit, sink);
  ASSERT_TRUE(cir_module_open(outer, nullptr));
  ASSERT_TRUE(cir_module_start(outer));
  cir_module_t* inner = AsTFlow(outer)->modules[1];
  cir_module_t* node = AsTFlow(inner)->modules[0];
  ASSERT_EQ(CIR_MOD_STATUS_STARTED, node->status);

  cir_frame_t* f = Frame(42);
  EXPECT_EQ(CIR_OK, cir_unit_send_frame(&node->unit, f));  // waits in the next stop of the inner line
  cir_frame_release(f, nullptr, "test");
  cir_module_uc_newframe_arrived(node);
  ASSERT_TRUE(cirtest::WaitFor(flow_out, 1));
  EXPECT_EQ(std::vector<uint32_t>{42}, flow_out.Ssrc());
  EXPECT_EQ(1, AsTNode(AsTFlow(outer)->modules[2])->seen);
  EXPECT_EQ(0, AsTNode(AsTFlow(outer)->modules[0])->seen);

  // Run by self from a module that is not in the line: nothing to run from.
  RunOn(q_,
        [&] { EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_media_line_run_by_self(outer->line, node, nullptr, nullptr)); });
  ASSERT_TRUE(cir_module_close(outer));
  cir_target_release(sink);
}

TEST_F(MediaLineTest, FlowOutputOfSignalFrames) {
  cir_module_t* flow = Keep(Flow("sig"));
  cir_frame_t* sig = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_EVENT, "--", __LINE__);
  cir_frame_t* f = Frame(1);
  EXPECT_EQ(CIR_OK_NO_OUTPUT, cir_bfw_on_line_completed(flow, nullptr, sig));  // no target
  EXPECT_EQ(CIR_OK, cir_bfw_on_line_completed(flow, nullptr, f));
  Sink s;
  cir_target_t* t = cir_target_create("t", &s, Sink::OnMedia, nullptr);
  cir_unit_attach_target(&flow->unit, t);
  EXPECT_EQ(CIR_OK_NO_OUTPUT, cir_bfw_on_line_completed(flow, nullptr, sig));  // target does not take SIGNAL
  t->accept_signal = 1;
  EXPECT_EQ(CIR_OK, cir_bfw_on_line_completed(flow, nullptr, sig));
  EXPECT_EQ(1, s.count.load());
  cir_target_release(t);
  cir_frame_release(sig, nullptr, "test");
  cir_frame_release(f, nullptr, "test");
}

TEST_F(MediaLineTest, ProbeRoutingAndTargets) {
  LogCapture cap(3);
  Sink tapped;
  cir_target_t* tap = cir_target_create("tap", &tapped, Sink::OnMedia, nullptr);
  RunOn(q_, [&] {
    EXPECT_FALSE(cir_media_line_mprobe_add_target_by_name_z(line_, "N.tnode<a>", 1, tap, "N.tnode<a> I", nullptr));
    EXPECT_FALSE(cir_media_line_mprobe_remove_target_by_name_z(nullptr, "N.tnode<a>", 1, tap, "N.tnode<a> I"));
  });
  EXPECT_TRUE(cap.Has("MLINE", "The line must be built."));
  EXPECT_TRUE(cap.Has("MLINE", "Invalid media line could be already released"));
  cir_module_t* a = Keep(Node("a"));
  ASSERT_EQ(1, cir_media_line_build(line_, 0, a, END));
  RunOn(q_, [&] {
    EXPECT_TRUE(cir_media_line_mprobe_add_target_by_name_z(line_, "N.tnode<a>", 2, tap, "N.tnode<a> O", "key"));
    EXPECT_FALSE(cir_media_line_mprobe_add_target_by_name_z(line_, "N.other", 2, tap, "N.other O", nullptr));
  });
  cir_media_line_start(line_);
  RunZ({8});
  EXPECT_EQ(std::vector<std::string>{"key"}, tapped.keys);
  // One target per line output.
  EXPECT_EQ(0, cir_media_line_attach_target_callback(line_, &out_, Sink::OnMedia));
  EXPECT_TRUE(cir_media_line_detach_target(line_));
  EXPECT_EQ(1, cir_media_line_attach_target_callback(line_, &out_, Sink::OnMedia));
  cir_target_release(tap);
}

// The run drains in passes: neither a long line nor a module that emits
// many frames deepens the stack of the queue's thread.
TEST(MediaLineStack, LongLinesAndManyFramesRunOnASmallStack) {
  LogCapture cap(2);
  cirtest::InitEngine();
  cirtest::RegisterTNode();
  osm_taskqueue_t* q = cirtest::MakeQueue("small_stack_q", 256);
  osm_evtq_t* evtq = osm_evtq_create(nullptr, "small_evtq");
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "small_zone", 3, 0, 64);
  Sink out;
  cirtest::RunOn(q, [&] {
    // The queue's thread really has the small stack.
    pthread_attr_t attr;
    size_t stack = 0;
    ASSERT_EQ(0, pthread_getattr_np(pthread_self(), &attr));
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    EXPECT_LE(stack, 260u * 1024);
    cir_media_line_t* line = cir_media_line_create("long", q, zone, nullptr);
    std::vector<cir_module_t*> mods;
    for (int i = 0; i < 1000; ++i) {
      mods.push_back(cir_mod_factory_create_node(nullptr, "tnode", nullptr, true, q, evtq, nullptr, nullptr));
      if (i == 0)
        ASSERT_EQ(1, cir_media_line_build(line, 0, mods[0], END));
      else
        ASSERT_EQ(1, cir_media_line_insert_after(line, nullptr, mods.back()));
    }
    cir_media_line_attach_target_callback(line, &out, Sink::OnMedia);
    cir_media_line_start(line);
    for (uint32_t s = 1; s <= 3; ++s) {
      cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 16, "frame");
      f->desc.ssrc = s;
      EXPECT_EQ(CIR_OK, cir_media_line_run_z(line, f));
      cir_frame_release(f, nullptr, "test");
    }
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), out.Ssrc());
    EXPECT_EQ(3, AsTNode(mods.back())->seen);
    cir_module_list_release(line);
    cir_media_line_release(line);

    cir_media_line_t* burst = cir_media_line_create("burst", q, zone, nullptr);
    TNodeConfig cfg;
    cfg.emit = 10000;
    cir_module_t* emit = cir_mod_factory_create_node(nullptr, "tnode", nullptr, true, q, evtq, &cfg, "e");
    cir_module_t* pass = cir_mod_factory_create_node(nullptr, "tnode", nullptr, true, q, evtq, nullptr, "p");
    ASSERT_EQ(1, cir_media_line_build(burst, 0, emit, pass, END));
    Sink bout;
    cir_media_line_attach_target_callback(burst, &bout, Sink::OnMedia);
    cir_media_line_start(burst);
    cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 16, "frame");
    f->desc.ssrc = 1;
    EXPECT_EQ(CIR_OK, cir_media_line_run_z(burst, f));
    cir_frame_release(f, nullptr, "test");
    const std::vector<uint32_t> got = bout.Ssrc();
    ASSERT_EQ(10000u, got.size());
    for (uint32_t i = 0; i < got.size(); ++i) ASSERT_EQ(10 + i, got[i]);
    cir_module_list_release(burst);
    cir_media_line_release(burst);
  });
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone));
  osm_obj_release_default(zone);
  osm_evtq_release(evtq);
  osm_taskqueue_release(q);
}

}  // namespace
