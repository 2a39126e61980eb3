#include "sdk/core/testing/sonavi_man_double.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(mrl_man_init) __wrap_mrl_man_init, __real_mrl_man_init;
extern "C" decltype(mrl_man_release) __wrap_mrl_man_release, __real_mrl_man_release;
extern "C" decltype(mrl_man_handover) __wrap_mrl_man_handover, __real_mrl_man_handover;
extern "C" decltype(mrl_man_get_version) __wrap_mrl_man_get_version, __real_mrl_man_get_version;

// The manager's own functions under the names --wrap gives them.

namespace {
sonavi_man_double_state g_state;
}

sonavi_man_double_state& sonavi_man_double(void) { return g_state; }
void sonavi_man_double_reset(void) { g_state = sonavi_man_double_state{}; }

extern "C" {

bool __wrap_mrl_man_init(const mrl_man_init_param_t* param) {
  ++g_state.init_calls;
  if (param) {
    g_state.last_init = *param;
    g_state.last_kit_ver = param->kit_ver ? param->kit_ver : "";
    g_state.last_os_name = param->os_name ? param->os_name : "";
  }
  if (g_state.fail_init) return false;
  return g_state.pass_through ? __real_mrl_man_init(param) : true;
}

void __wrap_mrl_man_release(void) {
  ++g_state.release_calls;
  if (g_state.pass_through) __real_mrl_man_release();
}

bool __wrap_mrl_man_handover(int32_t net_type, osm_error_t* err) {
  g_state.handovers.push_back(net_type);
  return g_state.pass_through ? __real_mrl_man_handover(net_type, err) : true;
}

const char* __wrap_mrl_man_get_version(void) {
  return g_state.version ? g_state.version : __real_mrl_man_get_version();
}

}  // extern "C"
