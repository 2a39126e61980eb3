// A double in front of the engine manager for the SDK core's tests.
//
// Test programs link with --wrap of mrl_man_init, mrl_man_release,
// mrl_man_handover and mrl_man_get_version (SONAVI_MAN_DOUBLE_WRAP_OPTIONS
// in sdk/core/testing/CMakeLists.txt): every call then reaches the double,
// which records it and passes it on to the real manager unless the test
// told it to fail or to give another version text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "callengine/manager/mrl_man.h"

struct sonavi_man_double_state {
  bool fail_init = false;            // init answers false without the manager
  bool pass_through = true;          // init, release and hand-over reach the manager
  const char* version = nullptr;     // version text given instead of the manager's
  int init_calls = 0;
  int release_calls = 0;
  mrl_man_init_param_t last_init{};  // the last start-up record (texts dangle after init)
  std::string last_kit_ver;          // texts of the last record, copied
  std::string last_os_name;
  std::vector<int32_t> handovers;    // the network types handed over
};

// The double's state; tests reset it with sonavi_man_double_reset.
sonavi_man_double_state& sonavi_man_double(void);
void sonavi_man_double_reset(void);
