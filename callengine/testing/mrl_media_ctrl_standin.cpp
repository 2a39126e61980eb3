// Stand-ins for the media sets' neighbours in call control: the offer/answer
// builder's codec-version reader, with a reader of the STRM_CTRL packets the
// media sets send (see mrl_media_ctrl_standin.h). Never linked into a product
// library.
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

// ---- offer/answer builder ----------------------------------------------------------------

// The session's extended features: id 0 version 1 sets 0x1, version 2 0x2;
// id 1 version 1 sets 0x100; version 0 is ignored.
uint32_t mrl_halden_get_vid_codec_ver(hld_entity_t* entity, int index) {
  if (!entity) return 0;
  uint32_t ver = 0;
  const size_t n = hld_entity_get_xfeat_count(entity, index);
  for (size_t i = 0; i < n; ++i) {
    hld_xfeat_data_t d{};
    if (!hld_entity_get_xfeat_data(entity, index, static_cast<int>(i), &d) || d.version == 0) continue;
    if (d.id == 0 && d.version == 1) {
      ver |= 0x1;
    } else if (d.id == 0 && d.version == 2) {
      ver |= 0x2;
    } else if (d.id == 1 && d.version == 1) {
      ver |= 0x100;
    } else if (d.id == 0 || d.id == 1) {
      OSM_LOG(3, "mHALDEN", "Unsupported version: [id:%d] [version:%d]", static_cast<int>(d.id),
              static_cast<int>(d.version));
    } else {
      OSM_LOG(3, "mHALDEN", "Not supported xfeat id: %d", static_cast<int>(d.id));
    }
  }
  return ver;
}
