// A reader of the STRM_CTRL packets the media sets send, for their tests (see
// mrl_media_ctrl_standin.h). Never linked into a product library.
#include "callengine/testing/mrl_media_ctrl_standin.h"

#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"

// ---- STRM_CTRL commands --------------------------------------------------------------

// The commands themselves are call control's (callengine/call/mrl_call_mcmmd.h);
// the tests read the packets the media sets build through its parser.
MrlStrmCtrl mrl_standin_parse_strm_ctrl(const std::vector<uint8_t>& pkt) {
  MrlStrmCtrl c;
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_pkt_parse(nullptr, pkt.data(), pkt.size());
  if (!cmd) return c;
  if (mrl_call_mcmmd_get_type(cmd) == MRL_CALL_MCMMD_TYPE_STRM_CTRL) {
    c.ctrl = mrl_call_mcmmd_strm_ctrl_get_ctrl(cmd);
    c.media_type = mrl_call_mcmmd_strm_ctrl_get_media_type(cmd);
    c.reason = mrl_call_mcmmd_strm_ctrl_get_reason(cmd);
    for (uint32_t i = 0; i < mrl_call_mcmmd_strm_ctrl_get_id_cnt(cmd); ++i)
      c.ids.push_back(mrl_call_mcmmd_strm_ctrl_get_id(cmd, i));
    if (osm_ostr_t* sender = mrl_call_mcmmd_strm_ctrl_get_sender(cmd)) c.sender = osm_ostr_get_str(sender);
    c.ok = true;
  }
  mrl_call_mcmmd_release(cmd);
  return c;
}
