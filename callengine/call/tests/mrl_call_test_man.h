// The engine manager as the call's tests start it: an empty configuration
// file in a scratch folder and fixed environment texts (the call's
// participant-protocol client reads them).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "callengine/call/mrl_call.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/tests/osm_crypto_test_tools.h"

inline bool mrl_call_test_man_init(const crypto_test::ScratchDir& dir) {
  const std::string cfg = dir.file("engine.cfg");
  crypto_test::WriteFile(cfg, std::string("\n"));
  mrl_man_init_param_t mp{};
  snprintf(mp.full_path_of_config, sizeof(mp.full_path_of_config), "%s", cfg.c_str());
  snprintf(mp.base_path, sizeof(mp.base_path), "%s/", dir.path().c_str());
  mp.audio_tq_rx_param = {0, 1};
  mp.mlog_result = MRL_MAN_MLOG_INITIALIZED;
  mp.os_name = "linux";
  mp.os_ver = "6.1";
  mp.dev_name = "box";
  mp.manufacturer = "acme";
  mp.kit_ver = "2.3";
  mp.mcc = "450";
  mp.mnc = "5";
  mrl_call_register_man_ops();
  return mrl_man_init(&mp);
}

// The host lookup the call's tests put in place: the host has one IPv4
// address, the loopback one, and no IPv6 address.
inline bool mrl_call_test_loopback_host(int family, osm_sockaddr_t* out) {
  memset(out, 0, sizeof *out);
  if (family != AF_INET) return false;
  out->addr.sin.sin_family = AF_INET;
  out->addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  out->len = sizeof(sockaddr_in);
  return true;
}
