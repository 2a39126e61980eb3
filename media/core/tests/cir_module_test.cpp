/*
 * Checks how a module's status moves under init, open, start, stop, close, pause, resume and
 * uninit, and how control calls, user callbacks and media probes reach it. Most status tests build
 * a module from OpsNode, whose callbacks count their runs and fail on request, and then compare
 * status, counters and captured log lines. The probe tests build nodes and flows from the shared
 * fixture instead, push frames through them on the queue and read what arrives at a Sink.
 * Reference counts taken between the steps show who still holds a module or target, so the order
 * of the releases is part of what is checked.
 */
#include "media/core/cir_module.h"

#include <gtest/gtest.h>

#include <string>

#include "media/core/cir_media_line_int.h"
#include "media/core/cir_module_int.h"
#include "media/core/tests/cir_mod_test_util.h"

namespace {

using cirtest::AsTFlow;
using cirtest::AsTNode;
using cirtest::ModEnv;
using cirtest::RunOn;
using cirtest::Sink;
using cirtest::TFlowConfig;
using cirtest::TNodeConfig;

// A module whose eight transition callbacks succeed unless told otherwise.
struct OpsNode {
  // Has to stay the first member: AsOps turns a cir_module_t pointer straight into an OpsNode
  // pointer, which works only while both share one address.
  cir_module_t mod;
  // A set bit makes that callback return false. For example 1u << CIR_MOD_OP_OPEN fails open and
  // leaves the other callbacks succeeding.
  uint32_t fail_ops;  // bit per CIR_MOD_OP_*
  // Counts attempts, not successes, because OpsResult increments it before it looks at fail_ops.
  int ran[CIR_MOD_OP_COUNT];
  void* open_arg;
  int resets;
  bool reset_flag;
};

OpsNode* AsOps(cir_module_t* m) { return reinterpret_cast<OpsNode*>(m); }

// Runs on across tests, so a test that reads it clears it first.
int g_ops_ran[CIR_MOD_OP_COUNT];  // every OpsNode's callbacks, for modules already freed

// Shared body of the eight transition callbacks: count the run on the node and globally, then
// answer from the node's fail bit.
bool OpsResult(cir_module_t* m, int op) {
  OpsNode* n = AsOps(m);
  ++n->ran[op];
  ++g_ops_ran[op];
  return !(n->fail_ops & (1u << op));
}
bool OpsInit(cir_module_t* m, const char*, void*) { return OpsResult(m, CIR_MOD_OP_INIT); }
bool OpsOpen(cir_module_t* m, void* arg) {
  AsOps(m)->open_arg = arg;
  return OpsResult(m, CIR_MOD_OP_OPEN);
}
bool OpsStart(cir_module_t* m) { return OpsResult(m, CIR_MOD_OP_START); }
bool OpsStop(cir_module_t* m) { return OpsResult(m, CIR_MOD_OP_STOP); }
bool OpsClose(cir_module_t* m) { return OpsResult(m, CIR_MOD_OP_CLOSE); }
bool OpsUninit(cir_module_t* m) { return OpsResult(m, CIR_MOD_OP_UNINIT); }
bool OpsPause(cir_module_t* m) { return OpsResult(m, CIR_MOD_OP_PAUSE); }
bool OpsResume(cir_module_t* m) { return OpsResult(m, CIR_MOD_OP_RESUME); }
// Does not go through OpsResult, so fail_ops cannot make a reset fail, and the run shows up in
// resets instead of ran.
bool OpsReset(cir_module_t* m, bool flag) {
  ++AsOps(m)->resets;
  AsOps(m)->reset_flag = flag;
  return true;
}

// Reads exactly two int arguments, so a control call that reaches it must pass two ints. Adding
// the id to the sum proves which entry was dispatched: id 0x102 with 3 and 4 gives 258 + 7 = 265.
int32_t CtrlSum(cir_module_t* /*m*/, uint32_t id, va_list* args) {
  const int a = va_arg(*args, int);
  const int b = va_arg(*args, int);
  return static_cast<int32_t>(id) + a + b;
}

// The order matters. 0x300 has a handler but sits behind 0x200, which has none, and
// ControlDispatch expects the lookup to end there.
const cir_ctrl_map_entry_t kOpsCtrl[] = {
    {0x102, CtrlSum, nullptr}, {0x104, CtrlSum, nullptr}, {0x200, nullptr, nullptr}, {0x300, CtrlSum, nullptr}};

// The closing 4 is the number of entries in kOpsCtrl and has to change together with that table.
const cir_module_def_t kOpsDef = {
    "t_ops",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {OpsInit, OpsOpen, OpsStart, OpsStop, OpsClose, OpsUninit, OpsPause, OpsResume, OpsReset, nullptr, nullptr},
    kOpsCtrl,
    4};

// The opposite extreme to kOpsDef: no callbacks and no control table, to show what a module does
// on defaults alone.
const cir_module_def_t kBareDef = {"t_bare", "bmod", 50, CIR_MOD_FLAG_AUDIO, 0, 0, {}, nullptr, 0};

// Indexed by status value, so the position of a word is its number: OPENED is 2. The expected log
// lines are put together from these words.
const char* kStatus[] = {"NONE", "INITED", "OPENED", "STARTED", "PAUSED"};
// Indexed by operation number, in the same order as kTarget and the rows of kTable.
const char* kOpWord[] = {"init", "open", "start", "stop", "close", "pause", "resume", "uninit"};
// Status each operation aims for. Entry 3, stop, is 2, so a successful stop ends in OPENED whether
// it began in STARTED or PAUSED.
const int kTarget[] = {1, 2, 3, 2, 1, 4, 3, 0};

// The table as the design gives it (operation row, current status column).
const int32_t kTable[8][5] = {
    {1, 1, 2, 3, 4},  // init
    {0, 2, 2, 3, 4},  // open
    {0, 1, 3, 3, 4},  // start
    {0, 1, 2, 2, 2},  // stop
    {0, 1, 1, 3, 4},  // close
    {0, 1, 2, 4, 4},  // pause
    {0, 1, 2, 3, 3},  // resume
    {0, 0, 2, 3, 4},  // uninit
};

// Supplies factory shorthands on top of the shared fixture, which provides the queues, the frame
// zone and the Node, Flow and Frame helpers used below.
class ModuleTest : public ModEnv {
 protected:
  // Asks the factory for sizeof(OpsNode) bytes so that the counters fit behind the module. The
  // tests read those counters without clearing them first, so they count on the block arriving
  // zeroed.
  cir_module_t* Ops(const char* name = "t_ops") {
    return cir_mod_factory_create_custom_node(nullptr, name, sizeof(OpsNode), &kOpsDef, q_, evtq_, nullptr, nullptr);
  }
  // Passes 0 as the size because nothing here views this module as an OpsNode; calling AsOps on it
  // would read past what was asked for.
  cir_module_t* Bare() {
    return cir_mod_factory_create_custom_node(nullptr, "t_bare", 0, &kBareDef, q_, evtq_, nullptr, nullptr);
  }
};

// First compares the library's table with kTable, then runs all 40 combinations through the real
// transition function, checking result, status, callback count and log line for each.
TEST_F(ModuleTest, TransitionTableCellByCell) {
  for (int op = 0; op < 8; ++op)
    for (int st = 0; st < 5; ++st) EXPECT_EQ(kTable[op][st], cir_module_transition_table[op][st]) << op << "," << st;

  LogCapture cap(4);
  cir_module_t* m = Ops();
  ASSERT_NE(nullptr, m);
  for (int op = 0; op < 8; ++op) {
    for (int st = 0; st < 5; ++st) {
      // Writes the status directly, so that each cell starts from its own column whatever the
      // previous cell left behind.
      m->status = st;
      // Cleared per cell; otherwise the expected counts of exactly 1 or 0 would include runs from
      // earlier cells.
      memset(AsOps(m)->ran, 0, sizeof(AsOps(m)->ran));
      cap.Clear();
      // A cell allows the move when it holds the operation's target and the module is not there
      // yet. Start from OPENED: the cell is 3, the target is 3 and the status is 2, so it runs.
      // Start from PAUSED: the cell is 4, so it is refused. Start from STARTED: already at the
      // target, so it is refused too.
      const bool allowed = st != kTarget[op] && kTable[op][st] == kTarget[op];
      const std::string at = std::string(kOpWord[op]) + " from " + kStatus[st];
      EXPECT_EQ(allowed, _cir_module_transit(m, op, "label", nullptr)) << at;
      if (allowed) {
        EXPECT_EQ(kTarget[op], m->status) << at;
        EXPECT_EQ(1, AsOps(m)->ran[op]) << at;
        EXPECT_TRUE(cap.Has("MOD", std::string(kOpWord[op]) + " succeed, module status is changed from " + kStatus[st] +
                                       " to " + kStatus[kTarget[op]]))
            << at;
      } else {
        EXPECT_EQ(st, m->status) << at;
        // A refused move must be turned down before the callback is reached, not after.
        EXPECT_EQ(0, AsOps(m)->ran[op]) << at;
        // There are two refusal texts: being at the target already is reported differently from a
        // status that the operation does not accept.
        const std::string line = st == kTarget[op]
                                     ? std::string(kOpWord[op]) + " failed target status (" + kStatus[st] +
                                           ") is identical to current status"
                                     : std::string(kOpWord[op]) + " failed, invalid module status(" + kStatus[st] + ")";
        EXPECT_TRUE(cap.Has("MOD", line)) << at;
      }
    }
  }
  // The last cell, uninit from PAUSED, is refused and leaves the status at PAUSED. INITED is the
  // one status from which the uninit at release is accepted.
  m->status = CIR_MOD_STATUS_INITED;
  cir_module_release(m);
}

// The table alone refuses close from STARTED, since that cell stays 3. cir_module_close gets there
// in two logged steps, stop and then close, and does not do the same for PAUSED.
TEST_F(ModuleTest, CloseStopsAStartedModuleFirstAndFailsWhenPaused) {
  LogCapture cap(4);
  cir_module_t* m = Ops();
  int token = 0;
  EXPECT_TRUE(cir_module_open(m, &token));
  EXPECT_EQ(&token, AsOps(m)->open_arg);
  EXPECT_TRUE(cir_module_start(m));
  EXPECT_TRUE(cir_module_close(m));
  EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status);
  EXPECT_EQ(1, AsOps(m)->ran[CIR_MOD_OP_STOP]);
  EXPECT_TRUE(cap.Has("MOD", "stop succeed, module status is changed from STARTED to OPENED"));
  EXPECT_TRUE(cap.Has("MOD", "close succeed, module status is changed from OPENED to INITED"));

  // Forced by hand, as the module is INITED at this point and pause would be refused.
  m->status = CIR_MOD_STATUS_PAUSED;
  cap.Clear();
  EXPECT_FALSE(cir_module_close(m));
  EXPECT_EQ(CIR_MOD_STATUS_PAUSED, m->status);
  // Still 1 from the earlier close, so closing a paused module did not even try the stop callback.
  EXPECT_EQ(1, AsOps(m)->ran[CIR_MOD_OP_STOP]);
  EXPECT_TRUE(cap.Has("MOD", "close failed, invalid module status(PAUSED)"));
  EXPECT_TRUE(cir_module_stop(m));  // stop from PAUSED gives OPENED
  EXPECT_EQ(CIR_MOD_STATUS_OPENED, m->status);

  // A failing callback keeps the status.
  AsOps(m)->fail_ops = 1u << CIR_MOD_OP_START;
  cap.Clear();
  EXPECT_FALSE(cir_module_start(m));
  EXPECT_EQ(CIR_MOD_STATUS_OPENED, m->status);
  EXPECT_TRUE(cap.Has("MOD", "start failed"));
  EXPECT_TRUE(cir_module_close(m));
  EXPECT_TRUE(cir_module_uninit(m));
  EXPECT_EQ(CIR_MOD_STATUS_NONE, m->status);
  cap.Clear();
  // A null module is reported in the log and answered with false.
  EXPECT_FALSE(cir_module_open(nullptr, nullptr));
  EXPECT_TRUE(cap.Has("MOD", "module is null open failed"));
  cir_module_release(m);  // uninit at release: identical status, still freed
  EXPECT_TRUE(cap.Has("MOD", "uninit failed target status (NONE) is identical to current status"));
}

// Release attempts an uninit, which STARTED does not accept. That refusal does not hold up the
// release, and no callback runs on the way.
TEST_F(ModuleTest, ReleasedWhileStartedIsFreedWithoutStopAndClose) {
  cir_module_t* m = Ops();
  ASSERT_TRUE(cir_module_open(m, nullptr));
  ASSERT_TRUE(cir_module_start(m));
  // Cleared after open and start so that only callbacks made by the release count. The node's own
  // counters cannot be read afterwards because the node is gone.
  memset(g_ops_ran, 0, sizeof(g_ops_ran));
  LogCapture cap(4);
  cir_module_release(m);  // the owner should have closed it first
  EXPECT_EQ(0, g_ops_ran[CIR_MOD_OP_STOP]);
  EXPECT_EQ(0, g_ops_ran[CIR_MOD_OP_CLOSE]);
  EXPECT_EQ(0, g_ops_ran[CIR_MOD_OP_UNINIT]);
  EXPECT_TRUE(cap.Has("MOD", "uninit failed, invalid module status(STARTED)"));
}

// A failed init does not make the factory return null: the node exists with status NONE. Status
// gates the transitions, not the media path, so a frame still passes through to the attached
// target.
TEST_F(ModuleTest, NodeWhoseInitFailedStillReceivesFrames) {
  LogCapture cap(4);
  TNodeConfig cfg;
  cfg.fail_init = true;
  cir_module_t* m = Node("f", cfg);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(CIR_MOD_STATUS_NONE, m->status);
  EXPECT_TRUE(cap.Has("MOD", "init failed"));
  Sink out;
  cir_target_t* sink = cir_target_create("out", &out, Sink::OnMedia, nullptr);
  cir_unit_attach_target(&m->unit, sink);
  cir_frame_t* f = Frame(6);
  EXPECT_EQ(CIR_OK, cir_iface_on_media(&m->unit.iface, nullptr, f));
  EXPECT_EQ(1, AsTNode(m)->seen);
  EXPECT_EQ(std::vector<uint32_t>{6}, out.Ssrc());
  // Open from NONE is refused, because that cell of the table keeps status 0.
  EXPECT_FALSE(cir_module_open(m, nullptr));
  cir_frame_release(f, nullptr, "test");
  cir_module_release(m);
  cir_target_release(sink);
}

// Absent callbacks count as success, so the module walks through every status it is asked for. Its
// lines are logged under t_bare, where the OpsNode modules log under MOD.
TEST_F(ModuleTest, ModuleWithoutCallbacksLogsUnderItsTypeName) {
  LogCapture cap(4);
  cir_module_t* m = Bare();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status);
  EXPECT_TRUE(cap.Has("t_bare", "init succeed, module status is changed from NONE to INITED"));
  EXPECT_TRUE(cir_module_open(m, nullptr));
  EXPECT_TRUE(cir_module_start(m));
  EXPECT_TRUE(cir_module_stop(m));
  EXPECT_TRUE(cir_module_close(m));
  for (const char* line : {"open succeed, module status is changed from INITED to OPENED",
                           "start succeed, module status is changed from OPENED to STARTED",
                           "stop succeed, module status is changed from STARTED to OPENED",
                           "close succeed, module status is changed from OPENED to INITED"})
    EXPECT_TRUE(cap.Has("t_bare", line)) << line;
  // No on_media: the interface answers -99.
  cir_frame_t* f = Frame(1);
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, cir_iface_on_media(&m->unit.iface, nullptr, f));
  // The refused call did not take over the test's reference, so it is given back here as after a
  // successful delivery.
  cir_frame_release(f, nullptr, "test");
  cir_module_release(m);
  EXPECT_TRUE(cap.Has("t_bare", "uninit succeed, module status is changed from INITED to NONE"));
}

// A list operation visits each module even after one fails, and returns true only if all of them
// succeeded.
TEST_F(ModuleTest, ListTransitionsWalkEveryModule) {
  LogCapture cap(4);
  cir_module_t* a = Ops("a");
  cir_module_t* b = Ops("b");
  cir_module_t* c = Ops("c");
  cir_media_line_t* line = cir_media_line_create("list", q_, zone_, nullptr);
  ASSERT_EQ(1, cir_media_line_build(line, 0, a, b, c, CIR_MODULE_LIST_END));
  // The failing module sits in the middle on purpose: c reaching OPENED afterwards shows that the
  // walk did not stop at b.
  AsOps(b)->fail_ops = 1u << CIR_MOD_OP_OPEN;
  EXPECT_FALSE(cir_module_list_open(line, nullptr));
  EXPECT_EQ(CIR_MOD_STATUS_OPENED, a->status);
  EXPECT_EQ(CIR_MOD_STATUS_INITED, b->status);
  EXPECT_EQ(CIR_MOD_STATUS_OPENED, c->status);
  AsOps(b)->fail_ops = 0;
  EXPECT_FALSE(cir_module_list_open(line, nullptr));  // already OPENED: false, b still moves
  EXPECT_EQ(CIR_MOD_STATUS_OPENED, b->status);
  EXPECT_TRUE(cir_module_list_start(line));
  EXPECT_TRUE(cir_module_list_pause(line));
  EXPECT_EQ(CIR_MOD_STATUS_PAUSED, c->status);
  EXPECT_FALSE(cir_module_list_reset(line));  // PAUSED modules are not reset
  EXPECT_EQ(0, AsOps(a)->resets);
  EXPECT_TRUE(cir_module_list_resume(line));
  EXPECT_TRUE(cir_module_list_reset(line));
  EXPECT_EQ(1, AsOps(a)->resets);
  EXPECT_FALSE(AsOps(a)->reset_flag);
  EXPECT_TRUE(cir_module_list_close(line));  // stops STARTED modules first
  for (cir_module_t* m : {a, b, c}) {
    EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status);
    // Exactly one stop per module, and it came from the list close, as this test calls no stop
    // itself.
    EXPECT_EQ(1, AsOps(m)->ran[CIR_MOD_OP_STOP]);
  }
  EXPECT_FALSE(cir_module_list_open(nullptr, nullptr));

  // The other modules' name for the list release is the same function.
  EXPECT_EQ(&cir_module_list_release, &cir_module_release_target_stops);
  EXPECT_EQ(2, osm_obj_get_refcnt(a));  // creator and a's stop
  cir_module_release_target_stops(line);
  // The list release gave up the stop's reference, taking the count from 2 to 1.
  EXPECT_EQ(1, osm_obj_get_refcnt(a));
  cir_media_line_release(line);  // the stops release the modules
}

// Unknown ids, a null module and a module without a control table all give CIR_ERROR; a match
// returns what the handler computed.
TEST_F(ModuleTest, ControlDispatch) {
  cir_module_t* m = Ops();
  EXPECT_EQ(0x102 + 3 + 4, cir_module_ctrl(m, 0x102, 3, 4));
  EXPECT_EQ(0x104 + 1 + 1, cir_module_ctrl(m, 0x104, 1, 1));
  EXPECT_EQ(CIR_ERROR, cir_module_ctrl(m, 0, 1, 2));
  EXPECT_EQ(CIR_ERROR, cir_module_ctrl(m, 0x999, 1, 2));
  EXPECT_EQ(CIR_ERROR, cir_module_ctrl(m, 0x300, 1, 2));  // behind an entry without handler
  EXPECT_EQ(CIR_ERROR, cir_module_ctrl(nullptr, 0x102, 1, 2));
  cir_module_t* bare = Bare();
  EXPECT_EQ(CIR_ERROR, cir_module_ctrl(bare, 0x102, 1, 2));
  cir_module_release(bare);
  cir_module_release(m);
}

// NewFrame has no object of its own to record into, so it leaves what it received in these
// globals.
int g_newframe_calls = 0;
void* g_newframe_user = nullptr;
cir_module_t* g_newframe_module = nullptr;
int32_t NewFrame(void* user, cir_module_t* module) {
  ++g_newframe_calls;
  g_newframe_user = user;
  g_newframe_module = module;
  return CIR_OK;
}

// The callback receives the user pointer given at registration and the module that raised it. A
// null module is ignored, so the count stays at 1.
TEST_F(ModuleTest, UserCallbacks) {
  LogCapture cap(5);
  cir_module_t* m = Ops();
  cir_module_uc_newframe_arrived(m);  // nothing registered: nothing happens
  EXPECT_EQ(0, g_newframe_calls);
  int owner = 0;
  // Lives, like owner, until the end of the test, so both pointers remain valid for every
  // notification below.
  const cir_module_user_cbs_t cbs{NewFrame};
  cir_module_set_user_cbs(m, &cbs, &owner);
  EXPECT_TRUE(cap.HasPart("Set module user callbacks module=N.t_ops:"));
  cir_module_uc_newframe_arrived(m);
  EXPECT_EQ(1, g_newframe_calls);
  EXPECT_EQ(&owner, g_newframe_user);
  EXPECT_EQ(m, g_newframe_module);
  EXPECT_TRUE(cap.HasPart("Arrived new frame in target_stop: current module = N.t_ops user = "));
  cir_module_uc_newframe_arrived(nullptr);
  EXPECT_EQ(1, g_newframe_calls);
  cir_module_release(m);
}

// A probe is addressed by a path of names joined with colons. The flow matches its own name and
// hands the rest on to the child, so the tap sees frames as they enter node b while the sink still
// gets them at the flow's output.
TEST_F(ModuleTest, ProbeTargetAddedThroughAFlowReachesTheNodeInput) {
  LogCapture cap(4);
  cir_module_t* flow = Flow("p");
  ASSERT_NE(nullptr, flow);
  EXPECT_STREQ("F.tflow<p>", cir_module_get_name(flow));
  Sink tapped;
  cir_target_t* tap = cir_target_create("tap", &tapped, Sink::OnMedia, nullptr);
  const char* spec = "F.tflow<p>:N.tnode<b> I";
  // Probe changes and frame delivery both run on the module's queue, so neither can overlap the
  // other.
  RunOn(q_, [&] {
    EXPECT_TRUE(cir_module_mprobe_add_target_by_name_z(flow, "F.tflow<p>:N.tnode<b>", CIR_MPROBE_PLACE_INPUT, tap, spec,
                                                       nullptr));
  });
  Sink out;
  cir_target_t* sink = cir_target_create("out", &out, Sink::OnMedia, nullptr);
  cir_unit_attach_target(&flow->unit, sink);
  ASSERT_TRUE(cir_module_open(flow, nullptr));
  ASSERT_TRUE(cir_module_start(flow));
  RunOn(q_, [&] {
    for (uint32_t i = 1; i <= 3; ++i) {
      cir_frame_t* f = Frame(i);
      EXPECT_EQ(CIR_OK, cir_iface_on_media(&flow->unit.iface, nullptr, f));
      cir_frame_release(f, nullptr, "test");
    }
  });
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), tapped.Ssrc());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), out.Ssrc());
  ASSERT_EQ(3u, tapped.keys.size());
  // The tag is built from the node's name, the place letter, an @ sign and the spec.
  EXPECT_EQ("N.tnode<b>.I@F.tflow<p>:N.tnode<b> I", tapped.keys[0]);  // no key given: the probe's tag

  RunOn(q_, [&] {
    // A node does not pass requests on.
    cir_module_t* a = AsTFlow(flow)->modules[0];
    EXPECT_FALSE(cir_module_mprobe_add_target_by_name_z(a, "N.tnode<b>", CIR_MPROBE_PLACE_INPUT, tap, spec, nullptr));
    EXPECT_TRUE(cap.Has("MOD", "[N.tnode<a>] not flow"));
    // Removing a target that was never added there fails at the node; the
    // line that routed the request only says a module took it.
    EXPECT_FALSE(
        cir_module_mprobe_remove_target_by_name_z(a, "N.tnode<a>", CIR_MPROBE_PLACE_INPUT, tap, "N.tnode<a> I"));
    EXPECT_TRUE(cir_module_mprobe_remove_target_by_name_z(flow, "F.tflow<p>:N.tnode<a>", CIR_MPROBE_PLACE_INPUT, tap,
                                                          "F.tflow<p>:N.tnode<a> I"));
    // The removal through the flow returned true although node a held no such probe. The count is
    // the real evidence: one reference is the test's and one belongs to the probe still on b.
    EXPECT_EQ(2, osm_obj_get_refcnt(tap));
    EXPECT_TRUE(
        cir_module_mprobe_remove_target_by_name_z(flow, "F.tflow<p>:N.tnode<b>", CIR_MPROBE_PLACE_INPUT, tap, spec));
  });
  EXPECT_EQ(1, osm_obj_get_refcnt(tap));
  ASSERT_TRUE(cir_module_close(flow));
  cir_module_release(flow);
  cir_target_release(sink);
  cir_target_release(tap);
}

// Places are bits in a mask, and 7 asks for input, output and node place at once, matching the
// letters ION in the spec.
TEST_F(ModuleTest, ProbePlacesOfANode) {
  LogCapture cap(4);
  cir_module_t* n = Node("x");
  cir_module_t* bare = Bare();
  Sink tapped;
  cir_target_t* tap = cir_target_create("tap", &tapped, Sink::OnMedia, nullptr);
  Sink out;
  cir_target_t* sink = cir_target_create("out", &out, Sink::OnMedia, nullptr);
  cir_unit_attach_target(&n->unit, sink);
  const char* spec = "N.tnode<x> ION";
  RunOn(q_, [&] {
    EXPECT_TRUE(cir_module_mprobe_add_target_by_name_z(n, "N.tnode<x>", 7, tap, spec, "k"));
    cir_frame_t* f = Frame(5);
    cir_iface_on_media(&n->unit.iface, nullptr, f);
    cir_frame_release(f, nullptr, "test");
  });
  // Input, node place and output each lend the frame once, all with the key.
  EXPECT_EQ((std::vector<uint32_t>{5, 5, 5}), tapped.Ssrc());
  EXPECT_EQ((std::vector<std::string>{"k", "k", "k"}), tapped.keys);
  ASSERT_NE(nullptr, AsTNode(n)->node_probe);
  EXPECT_STREQ("N.tnode<x>. _probe_@N.tnode<x> ION", cir_mediaprobe_get_tag(AsTNode(n)->node_probe));
  // One reference held by the test and one by each of the three probes.
  EXPECT_EQ(4, osm_obj_get_refcnt(tap));
  RunOn(q_, [&] {
    // A module without control 0x100 keeps the result of the other places.
    EXPECT_TRUE(cir_module_mprobe_add_target_by_name_z(bare, "N.t_bare", 7, tap, "N.t_bare ION", nullptr));
    // With the node place as the sole request there is no other result to fall back on, so the
    // call fails.
    EXPECT_FALSE(
        cir_module_mprobe_add_target_by_name_z(bare, "N.t_bare", CIR_MPROBE_PLACE_NODE, tap, "N.t_bare N", nullptr));
    EXPECT_TRUE(cir_module_mprobe_remove_target_by_name_z(n, "N.tnode<x>", 7, tap, spec));
  });
  EXPECT_EQ(3, osm_obj_get_refcnt(tap));  // the bare node's input and output probes
  // Released with its two probes still attached; the count falling from 3 to 1 shows that the
  // module's release lets go of them.
  cir_module_release(bare);
  EXPECT_EQ(1, osm_obj_get_refcnt(tap));
  cir_module_release(n);
  cir_target_release(sink);
  cir_target_release(tap);
}

// Builds a flow inside a flow, attaches probes at both levels and leaves frames queued, then
// releases just the outer flow. Every count has to come back to what the test itself holds.
TEST_F(ModuleTest, ReleasingAFlowReleasesEverythingOnce) {
  LogCapture cap(3);
  TFlowConfig cfg;
  cfg.nodes = 3;
  cfg.inner_flow = true;
  cir_module_t* flow = Flow("r", cfg);
  ASSERT_NE(nullptr, flow);
  Sink tapped;
  cir_target_t* tap = cir_target_create("tap", &tapped, Sink::OnMedia, nullptr);
  Sink out;
  cir_target_t* sink = cir_target_create("out", &out, Sink::OnMedia, nullptr);
  cir_unit_attach_target(&flow->unit, sink);
  RunOn(q_, [&] {
    // The path goes down two flows before it names the node. Mask 3 is input plus output, so this
    // adds two probes.
    EXPECT_TRUE(cir_module_mprobe_add_target_by_name_z(flow, "F.tflow<r>:F.tflow<in>:N.tnode<a>", 3, tap,
                                                       "F.tflow<r>:F.tflow<in>:N.tnode<a> IO", nullptr));
    EXPECT_TRUE(cir_module_mprobe_add_target_by_name_z(flow, "F.tflow<r>", 3, tap, "F.tflow<r> IO", nullptr));
    // Frames left waiting in the stops of both lines.
    auto* outer = reinterpret_cast<cir_media_line_t*>(flow->line);
    cir_module_t* inner = AsTFlow(flow)->modules[1];
    for (cir_media_line_t* line : {outer, inner->line}) {
      // The stops form a circular list whose head is a member of the line and not a stop. The walk
      // therefore begins at next and ends on returning to the head.
      for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next) {
        cir_frame_t* f = Frame(9);
        EXPECT_EQ(1, cir_media_stop_add_frame(cir_media_line_stop_of(p), f));
        // The stop keeps its own reference to the frame, so the frame stays alive after the test
        // drops this one.
        cir_frame_release(f, nullptr, "test");
      }
    }
  });
  // Proves that frames really are waiting; without it the zero expected after the release would
  // hold even if none had been queued.
  EXPECT_GT(cir_frame_zone_get_live_frames(zone_), 0);
  EXPECT_EQ(5, osm_obj_get_refcnt(tap));  // two probes of the inner node, two of the flow, ours
  cir_module_release(flow);
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
  EXPECT_EQ(1, osm_obj_get_refcnt(tap));
  EXPECT_EQ(1, osm_obj_get_refcnt(sink));
  EXPECT_EQ(0, cap.Count("ASSERT"));
  cir_target_release(sink);
  cir_target_release(tap);
}

}  // namespace
