// A reader of STRM_CTRL packets over call control's real parser, for the
// media sets' tests. Never linked into a product library. The media sets' tests reach the real
// media channel through mrl_mchan_loop.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "callengine/mediaset/mrl_media_deps.h"

// The STRM_CTRL command a packet holds, read with mrl_call_mcmmd_pkt_parse;
// ok is false when the packet is no valid STRM_CTRL.
struct MrlStrmCtrl {
  uint32_t ctrl = 0;
  uint32_t media_type = 0;
  uint32_t reason = 0;
  std::vector<uint32_t> ids;
  std::string sender;
  bool ok = false;
};
MrlStrmCtrl mrl_standin_parse_strm_ctrl(const std::vector<uint8_t>& pkt);
