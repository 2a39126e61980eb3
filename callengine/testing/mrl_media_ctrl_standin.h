// Stand-ins for the media sets' neighbours in call control, under the
// owners' names and signatures: the call's media-channel requests recorded
// per channel (retain, the channel in use, data and channel-change
// requests) and the offer/answer builder's codec-version reader; and a
// reader of STRM_CTRL packets over call control's real parser. Never linked
// into a product library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "callengine/mediaset/mrl_media_deps.h"

// ---- media channel: per channel, the data requests and channel changes ----
struct MrlMchanRecord {
  std::vector<std::vector<uint8_t>> data_reqs;  // packets of kind-2 requests
  std::vector<mrl_call_mchan_ch_chg_req_t> ch_chg;
};
// Answers the next requests with `result` (default 1, a request id).
void mrl_standin_mchan_set_result(mrl_call_mchan_t* mchan, int32_t result);
// The channel the media channel hands out (null by default).
void mrl_standin_mchan_set_lumo(mrl_call_mchan_t* mchan, qrn_lumo_channel_t* chan);
MrlMchanRecord mrl_standin_mchan_record(mrl_call_mchan_t* mchan);
void mrl_standin_mchan_forget(mrl_call_mchan_t* mchan);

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
