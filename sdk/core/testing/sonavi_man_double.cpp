#include "sdk/core/testing/sonavi_man_double.h"

// The manager's own functions under the names --wrap gives them.
extern "C" {
bool __real__Z12mrl_man_initPK18mrl_man_init_param(const mrl_man_init_param_t* param);
void __real__Z15mrl_man_releasev(void);
bool __real__Z16mrl_man_handoveriP9osm_error(int32_t net_type, osm_error_t* err);
const char* __real__Z19mrl_man_get_versionv(void);
}

namespace {
sonavi_man_double_state g_state;
}

sonavi_man_double_state& sonavi_man_double(void) { return g_state; }
void sonavi_man_double_reset(void) { g_state = sonavi_man_double_state{}; }

extern "C" {

bool __wrap__Z12mrl_man_initPK18mrl_man_init_param(const mrl_man_init_param_t* param) {
  ++g_state.init_calls;
  if (param) {
    g_state.last_init = *param;
    g_state.last_kit_ver = param->kit_ver ? param->kit_ver : "";
    g_state.last_os_name = param->os_name ? param->os_name : "";
  }
  if (g_state.fail_init) return false;
  return g_state.pass_through ? __real__Z12mrl_man_initPK18mrl_man_init_param(param) : true;
}

void __wrap__Z15mrl_man_releasev(void) {
  ++g_state.release_calls;
  if (g_state.pass_through) __real__Z15mrl_man_releasev();
}

bool __wrap__Z16mrl_man_handoveriP9osm_error(int32_t net_type, osm_error_t* err) {
  g_state.handovers.push_back(net_type);
  return g_state.pass_through ? __real__Z16mrl_man_handoveriP9osm_error(net_type, err) : true;
}

const char* __wrap__Z19mrl_man_get_versionv(void) {
  return g_state.version ? g_state.version : __real__Z19mrl_man_get_versionv();
}

}  // extern "C"
