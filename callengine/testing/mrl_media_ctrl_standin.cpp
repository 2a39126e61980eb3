// Stand-ins for the media sets' neighbours in call control: STRM_CTRL command
// objects with their packet, and the offer/answer builder's codec-version
// reader (see mrl_media_ctrl_standin.h). Never linked into a product library.
#include "callengine/testing/mrl_media_ctrl_standin.h"

#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"

namespace {

const char kOwner[] = "standin";

}  // namespace

// ---- STRM_CTRL commands --------------------------------------------------------------

struct mrl_call_mcmmd {
  osm_obj_t obj;
  uint32_t ctrl = 0, media_type = 0, reason = 0;
  std::vector<uint32_t> ids;
  osm_ostr_t* sender = nullptr;
  std::vector<uint8_t> pkt;
};

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v >> 16);
  put16(b, at + 2, v & 0xffff);
}
uint32_t get16(const std::vector<uint8_t>& b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return (get16(b, at) << 16) | get16(b, at + 2); }

}  // namespace

mrl_call_mcmmd_t* mrl_call_mcmmd_strm_ctrl_create(osm_zone_t* zone) {
  (void)zone;
  auto* c = new mrl_call_mcmmd{};
  osm_obj_init(
      c, "m_sctrl",
      [](void* arg) {
        auto* cmd = static_cast<mrl_call_mcmmd*>(arg);
        osm_ostr_release(cmd->sender);
        delete cmd;
      },
      c);
  return c;
}
void mrl_call_mcmmd_strm_ctrl_set_ctrl(mrl_call_mcmmd_t* cmd, uint32_t ctrl) {
  if (cmd) cmd->ctrl = ctrl;
}
void mrl_call_mcmmd_strm_ctrl_set_media_type(mrl_call_mcmmd_t* cmd, uint32_t media_type) {
  if (cmd) cmd->media_type = media_type;
}
void mrl_call_mcmmd_strm_ctrl_set_reason(mrl_call_mcmmd_t* cmd, uint32_t reason) {
  if (cmd) cmd->reason = reason;
}
void mrl_call_mcmmd_strm_ctrl_set_sender(mrl_call_mcmmd_t* cmd, osm_ostr_t* sender) {
  if (!cmd || !osm_ostr_retain(sender)) return;
  osm_ostr_release(cmd->sender);
  cmd->sender = sender;
}
void mrl_call_mcmmd_strm_ctrl_add_id(mrl_call_mcmmd_t* cmd, uint32_t srcid) {
  if (cmd) cmd->ids.push_back(srcid);
}
uint32_t mrl_call_mcmmd_strm_ctrl_get_ctrl(mrl_call_mcmmd_t* cmd) { return cmd ? cmd->ctrl : 0; }
uint32_t mrl_call_mcmmd_strm_ctrl_get_media_type(mrl_call_mcmmd_t* cmd) { return cmd ? cmd->media_type : 0; }
uint32_t mrl_call_mcmmd_strm_ctrl_get_reason(mrl_call_mcmmd_t* cmd) { return cmd ? cmd->reason : 0; }
osm_ostr_t* mrl_call_mcmmd_strm_ctrl_get_sender(mrl_call_mcmmd_t* cmd) { return cmd ? cmd->sender : nullptr; }
uint32_t mrl_call_mcmmd_strm_ctrl_get_id_cnt(mrl_call_mcmmd_t* cmd) {
  return cmd ? static_cast<uint32_t>(cmd->ids.size()) : 0;
}
uint32_t mrl_call_mcmmd_strm_ctrl_get_id(mrl_call_mcmmd_t* cmd, uint32_t index) {
  return cmd && index < cmd->ids.size() ? cmd->ids[index] : 0;
}
const char* mrl_call_mcmmd_strm_ctrl_type_str(uint32_t ctrl) {
  static const char* const kNames[] = {"START", "STOP", "PAUSE", "RESUME"};
  return ctrl >= 1 && ctrl <= 4 ? kNames[ctrl - 1] : "undefined-strm-ctrl-type";
}

// The STRM_CTRL packet: an 8-byte header {type 1, sequence 0, payload length,
// 0}, then {control, count, media type, reason, ids, optional sender}, padded
// to a multiple of 4; big-endian.
const uint8_t* mrl_call_mcmmd_get_pkt(mrl_call_mcmmd_t* cmd, uint32_t* len) {
  if (len) *len = 0;
  if (!cmd) return nullptr;
  const char* sender = cmd->sender ? osm_ostr_get_str(cmd->sender) : nullptr;
  const size_t slen = sender ? strlen(sender) : 0;
  const size_t plen = 12 + 4 * cmd->ids.size() + (sender ? 3 + slen : 0);
  cmd->pkt.assign(8 + ((plen + 3) & ~size_t{3}), 0);
  put16(cmd->pkt, 0, 1);
  put16(cmd->pkt, 4, static_cast<uint32_t>(plen));
  put16(cmd->pkt, 8, cmd->ctrl);
  put16(cmd->pkt, 10, static_cast<uint32_t>(cmd->ids.size()));
  put32(cmd->pkt, 12, cmd->media_type);
  put32(cmd->pkt, 16, cmd->reason);
  size_t at = 20;
  for (uint32_t id : cmd->ids) {
    put32(cmd->pkt, at, id);
    at += 4;
  }
  if (sender) {
    put16(cmd->pkt, at, static_cast<uint32_t>(slen + 1));
    memcpy(cmd->pkt.data() + at + 2, sender, slen);
  }
  if (len) *len = static_cast<uint32_t>(cmd->pkt.size());
  return cmd->pkt.data();
}

bool mrl_call_mcmmd_retain(mrl_call_mcmmd_t* cmd) { return cmd && osm_obj_retain(cmd, kOwner, __FILE__, __LINE__); }
void mrl_call_mcmmd_release(mrl_call_mcmmd_t* cmd) {
  if (cmd) osm_obj_release(cmd, kOwner, __FILE__, __LINE__);
}

MrlStrmCtrl mrl_standin_parse_strm_ctrl(const std::vector<uint8_t>& pkt) {
  MrlStrmCtrl c;
  if (pkt.size() < 20 || get16(pkt, 0) != 1) return c;
  const uint32_t plen = get16(pkt, 4);
  if (plen + 8 > pkt.size()) return c;
  c.ctrl = get16(pkt, 8);
  const uint32_t n = get16(pkt, 10);
  c.media_type = get32(pkt, 12);
  c.reason = get32(pkt, 16);
  if (20 + 4 * size_t{n} > 8 + size_t{plen}) return c;
  for (uint32_t i = 0; i < n; ++i) c.ids.push_back(get32(pkt, 20 + 4 * i));
  const size_t at = 20 + 4 * size_t{n};
  if (at + 2 < 8 + size_t{plen}) {
    const uint32_t l = get16(pkt, at);
    if (l && at + 2 + l <= 8 + size_t{plen}) c.sender.assign(reinterpret_cast<const char*>(&pkt[at + 2]), l - 1);
  }
  c.ok = true;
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
