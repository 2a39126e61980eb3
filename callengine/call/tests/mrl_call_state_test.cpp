// The call's transition table: the changes the engine makes are allowed,
// the ones that would skip a step, go back or leave RELEASED other than by a
// new set-up are refused, and a refusal is counted.
#include "callengine/call/mrl_call_state.h"

#include <gtest/gtest.h>

#include <string>

#include "callengine/call/mrl_call_enum.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr int32_t kAll[] = {MRL_CALL_STATE_IDLE,       MRL_CALL_STATE_I_SETUP,     MRL_CALL_STATE_I_CONNECTED,
                            MRL_CALL_STATE_R_VERIFY,   MRL_CALL_STATE_R_NEW_COMM,  MRL_CALL_STATE_R_TRY_COMM,
                            MRL_CALL_STATE_P_SETUP,    MRL_CALL_STATE_COMM,        MRL_CALL_STATE_TRY_RELEASE,
                            MRL_CALL_STATE_RELEASED};

struct Case {
  int32_t from, to;
  bool allowed;
};

// The pairs that matter, both ways: each role's way up, the steps it must
// not skip or undo, and the ways out of RELEASED.
constexpr Case kCases[] = {
    // Set-up from a fresh call and from a released one.
    {MRL_CALL_STATE_IDLE, MRL_CALL_STATE_I_SETUP, true},
    {MRL_CALL_STATE_IDLE, MRL_CALL_STATE_R_VERIFY, true},
    {MRL_CALL_STATE_IDLE, MRL_CALL_STATE_P_SETUP, true},
    {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_I_SETUP, true},
    {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_R_VERIFY, true},
    {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_P_SETUP, true},
    // Initiator.
    {MRL_CALL_STATE_I_SETUP, MRL_CALL_STATE_I_CONNECTED, true},
    {MRL_CALL_STATE_I_CONNECTED, MRL_CALL_STATE_COMM, true},
    {MRL_CALL_STATE_I_SETUP, MRL_CALL_STATE_COMM, false},
    {MRL_CALL_STATE_IDLE, MRL_CALL_STATE_I_CONNECTED, false},
    // Responder.
    {MRL_CALL_STATE_R_VERIFY, MRL_CALL_STATE_R_NEW_COMM, true},
    {MRL_CALL_STATE_R_NEW_COMM, MRL_CALL_STATE_R_TRY_COMM, true},
    {MRL_CALL_STATE_R_TRY_COMM, MRL_CALL_STATE_COMM, true},
    {MRL_CALL_STATE_R_NEW_COMM, MRL_CALL_STATE_COMM, false},
    {MRL_CALL_STATE_R_VERIFY, MRL_CALL_STATE_R_TRY_COMM, false},
    {MRL_CALL_STATE_R_VERIFY, MRL_CALL_STATE_COMM, false},
    // Participant.
    {MRL_CALL_STATE_P_SETUP, MRL_CALL_STATE_COMM, true},
    {MRL_CALL_STATE_IDLE, MRL_CALL_STATE_COMM, false},
    // No role's state leads into another role's.
    {MRL_CALL_STATE_I_SETUP, MRL_CALL_STATE_R_NEW_COMM, false},
    {MRL_CALL_STATE_R_VERIFY, MRL_CALL_STATE_I_CONNECTED, false},
    {MRL_CALL_STATE_P_SETUP, MRL_CALL_STATE_R_TRY_COMM, false},
    // No way back.
    {MRL_CALL_STATE_COMM, MRL_CALL_STATE_I_CONNECTED, false},
    {MRL_CALL_STATE_COMM, MRL_CALL_STATE_R_TRY_COMM, false},
    {MRL_CALL_STATE_COMM, MRL_CALL_STATE_I_SETUP, false},
    {MRL_CALL_STATE_COMM, MRL_CALL_STATE_IDLE, false},
    {MRL_CALL_STATE_I_CONNECTED, MRL_CALL_STATE_I_SETUP, false},
    {MRL_CALL_STATE_TRY_RELEASE, MRL_CALL_STATE_COMM, false},
    {MRL_CALL_STATE_TRY_RELEASE, MRL_CALL_STATE_IDLE, false},
    {MRL_CALL_STATE_TRY_RELEASE, MRL_CALL_STATE_I_SETUP, false},
    // RELEASED is left only by a new set-up.
    {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_TRY_RELEASE, false},
    {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_COMM, false},
    {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_I_CONNECTED, false},
    {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_R_NEW_COMM, false},
    {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_R_TRY_COMM, false},
    {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_IDLE, false},
    // Values that are no state.
    {-1, MRL_CALL_STATE_RELEASED, false},
    {MRL_CALL_STATE_IDLE, 10, false},
    {10, MRL_CALL_STATE_RELEASED, false},
};

TEST(MrlCallState, Pairs) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << mrl_call_state_str(c.from) << "(" << c.from << ") -> "
                                      << mrl_call_state_str(c.to) << "(" << c.to << ")");
    EXPECT_EQ(c.allowed, mrl_call_state_change_allowed(c.from, c.to));
  }
}

// Every release path: a disconnect from any state but RELEASED goes through
// TRY_RELEASE, and an instant one or a set-up failure ends any state in
// RELEASED; a change to the same state is no transition.
TEST(MrlCallState, ReleasePathsFromEveryState) {
  for (const int32_t s : kAll) {
    SCOPED_TRACE(mrl_call_state_str(s));
    const bool to_try = s != MRL_CALL_STATE_TRY_RELEASE && s != MRL_CALL_STATE_RELEASED;
    EXPECT_EQ(to_try, mrl_call_state_change_allowed(s, MRL_CALL_STATE_TRY_RELEASE));
    EXPECT_EQ(s != MRL_CALL_STATE_RELEASED, mrl_call_state_change_allowed(s, MRL_CALL_STATE_RELEASED));
    EXPECT_FALSE(mrl_call_state_change_allowed(s, s));
  }
}

TEST(MrlCallState, RefusalWritesAssertionLineAndIsCounted) {
  LogCapture cap(4);
  const uint64_t before = mrl_call_state_refused_count();
  EXPECT_TRUE(mrl_call_state_check_change("#t1", MRL_CALL_STATE_I_CONNECTED, MRL_CALL_STATE_COMM, 11));
  EXPECT_EQ(before, mrl_call_state_refused_count());
  EXPECT_FALSE(cap.HasPart("#t1"));

  EXPECT_FALSE(mrl_call_state_check_change("#t2", MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_COMM, 22));
  bool asserted = false;
  for (const CapturedLine& l : cap.Lines())
    asserted |= l.tag == "ASSERT" && l.text.rfind("[Critical Error, File:-- Func:mrl_call_state_check_change Line:", 0) == 0 &&
                l.text.find("] call[#t2] state change RELEASED(9) -> COMM(7) is not allowed, refused (ln:22)") !=
                    std::string::npos;
  EXPECT_TRUE(asserted) << "the engine's assertion line";
  EXPECT_FALSE(mrl_call_state_check_change(nullptr, MRL_CALL_STATE_IDLE, 42, 33));
  EXPECT_TRUE(cap.HasPart("call[null-call] state change IDLE(0) -> undef(42) is not allowed"));
  EXPECT_EQ(before + 2, mrl_call_state_refused_count());
}

}  // namespace
