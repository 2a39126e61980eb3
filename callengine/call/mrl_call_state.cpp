// The call's transition table and the check of a state change against it.
// The rows are the changes the engine makes:
// - the set-up task starts a role from IDLE, or from RELEASED, which it
//   takes as a fresh call: I_SETUP, R_VERIFY or P_SETUP;
// - each role's way up: I_SETUP -> I_CONNECTED -> COMM (SETUP answered, the
//   peer's CONN answered), R_VERIFY -> R_NEW_COMM -> R_TRY_COMM -> COMM
//   (VERIFY answered, accept, CONN answered), P_SETUP -> COMM (PARTICIPATE
//   answered);
// - a disconnect or a received RELEASE moves any state but RELEASED to
//   TRY_RELEASE; an instant disconnect or a set-up failure ends any state in
//   RELEASED.
// Nothing else leaves RELEASED, and nothing goes back down the way up.
#include "callengine/call/mrl_call_state.h"

#include <atomic>

#include "callengine/call/mrl_call_enum.h"
#include "runtime/osm_log.h"

namespace {

constexpr int32_t kStates = MRL_CALL_STATE_RELEASED + 1;

// kAllowed[from][to]; the diagonal is no change and stays false.
constexpr bool kAllowed[kStates][kStates] = {
    //           IDLE I_SET I_CON R_VER R_NEW R_TRY P_SET COMM  T_REL REL
    /* IDLE     */ {0, 1, 0, 1, 0, 0, 1, 0, 1, 1},
    /* I_SETUP  */ {0, 0, 1, 0, 0, 0, 0, 0, 1, 1},
    /* I_CONN   */ {0, 0, 0, 0, 0, 0, 0, 1, 1, 1},
    /* R_VERIFY */ {0, 0, 0, 0, 1, 0, 0, 0, 1, 1},
    /* R_NEW    */ {0, 0, 0, 0, 0, 1, 0, 0, 1, 1},
    /* R_TRY    */ {0, 0, 0, 0, 0, 0, 0, 1, 1, 1},
    /* P_SETUP  */ {0, 0, 0, 0, 0, 0, 0, 1, 1, 1},
    /* COMM     */ {0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
    /* T_REL    */ {0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
    /* RELEASED */ {0, 1, 0, 1, 0, 0, 1, 0, 0, 0},
};

std::atomic<uint64_t> g_refused{0};

bool is_state(int32_t s) { return s >= 0 && s < kStates; }

}  // namespace

bool mrl_call_state_change_allowed(int32_t from, int32_t to) {
  return is_state(from) && is_state(to) && kAllowed[from][to];
}

bool mrl_call_state_check_change(const char* call_name, int32_t from, int32_t to, int32_t line) {
  if (mrl_call_state_change_allowed(from, to)) return true;
  g_refused.fetch_add(1, std::memory_order_relaxed);
  OSM_LOG_ASSERT("call[%s] state change %s(%d) -> %s(%d) is not allowed, refused (ln:%d)",
                 call_name ? call_name : "null-call", mrl_call_state_str(from), static_cast<int>(from),
                 mrl_call_state_str(to), static_cast<int>(to), static_cast<int>(line));
  return false;
}

uint64_t mrl_call_state_refused_count(void) { return g_refused.load(std::memory_order_relaxed); }
