#include "signalling/lumo/qrn_lumo_type.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "runtime/osm_log.h"
#include "signalling/qrn_msg_type.h"

namespace {

constexpr const char* kTag = "QLMO_TYPE";
constexpr size_t kAddrTextSize = 128;

// The range test of one address: IPv6 fails only under 0x08 with a first
// byte above 251; IPv4 fails inside a private range whose bit is set; any
// other family fails.
bool lumo_range_passes(const osm_sockaddr_t* a, uint32_t policy) {
  const int family = a->addr.sa.sa_family;
  if (family == AF_INET6) {
    return !((policy & QRN_LUMO_PRIV_REFUSE_V6_FC) != 0 && a->addr.sin6.sin6_addr.s6_addr[0] > 251);
  }
  if (family != AF_INET) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(&a->addr.sin.sin_addr);
  if ((policy & QRN_LUMO_PRIV_REFUSE_10) != 0 && b[0] == 10) return false;
  if ((policy & QRN_LUMO_PRIV_REFUSE_172_16) != 0 && b[0] == 172 && b[1] >= 16 && b[1] <= 31) return false;
  if ((policy & QRN_LUMO_PRIV_REFUSE_192_168) != 0 && b[0] == 192 && b[1] == 168) return false;
  return true;
}

// (local AND mask) == (peer AND mask) in the local address's family; records
// of another family are never in the same subnet.
bool lumo_same_subnet(const osm_sockaddr_t* local, const osm_sockaddr_t* mask, const osm_sockaddr_t* peer) {
  const int family = local->addr.sa.sa_family;
  if (mask->addr.sa.sa_family != family || peer->addr.sa.sa_family != family) return false;
  const uint8_t* l = nullptr;
  const uint8_t* m = nullptr;
  const uint8_t* p = nullptr;
  size_t n = 0;
  if (family == AF_INET) {
    l = reinterpret_cast<const uint8_t*>(&local->addr.sin.sin_addr);
    m = reinterpret_cast<const uint8_t*>(&mask->addr.sin.sin_addr);
    p = reinterpret_cast<const uint8_t*>(&peer->addr.sin.sin_addr);
    n = 4;
  } else if (family == AF_INET6) {
    l = local->addr.sin6.sin6_addr.s6_addr;
    m = mask->addr.sin6.sin6_addr.s6_addr;
    p = peer->addr.sin6.sin6_addr.s6_addr;
    n = 16;
  } else {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if ((l[i] & m[i]) != (p[i] & m[i])) return false;
  }
  return true;
}

const char* lumo_strm_state_name(uint32_t state) {
  switch (state) {
    case 0:
      return "STRM_STATE_STOP";
    case 1:
      return "STRM_STATE_PAUSE";
    case 2:
      return "STRM_STATE_RESUME";
    default:
      return "unknown-strm-state";
  }
}

const char* lumo_start_type_name(uint32_t type) {
  switch (type) {
    case 0:
      return "STRM_START_UPDATE_RESOLUTION";
    case 1:
      return "STRM_START_NEW_STRM";
    case 2:
      return "STRM_START_NO_RESOLUTION";
    default:
      return "unknown-strm-start-type";
  }
}

const char* lumo_video_encode_name(uint32_t encode) {
  switch (encode) {
    case 0:
      return "VIDEO_ENCODE_UNDEFINED";
    case 1:
      return "VIDEO_ENCODE_SVC";
    case 2:
      return "VIDEO_ENCODE_SIMULCAST";
    default:
      return "unknown-video-encode-type";
  }
}

const char* lumo_resolution_name(uint32_t res) {
  static const char* const kNames[] = {"UNDEFINED", "THUMBNAIL", "QVGA", "VGA", "HD_FHD", "UHD"};
  return res < std::size(kNames) ? kNames[res] : "unknown-res-type";
}

const char* lumo_video_codec_name(uint32_t codec) {
  static const char* const kNames[] = {"VP8", "VP8A", "AVC"};
  return codec < std::size(kNames) ? kNames[codec] : "unknown-video-codec-type";
}

}  // namespace

void qrn_lumo_conn_info_add_cand(qrn_lumo_conn_info_t* info, const qrn_lumo_addr_t* cand, osm_zone_t* zone) {
  if (info == nullptr || cand == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", info == nullptr ? "info" : "cand");
    return;
  }
  for (uint32_t i = 0; i < info->count; ++i) {
    if (!osm_sockaddr_is_same(&cand->addr, &info->cands[i]->addr)) continue;
    if (osm_log_level.load(std::memory_order_relaxed) >= 4) {
      char src[kAddrTextSize];
      char dst[kAddrTextSize];
      osm_sockaddr_to_str(&cand->addr, src, sizeof src);
      osm_sockaddr_to_str(&info->cands[i]->addr, dst, sizeof dst);
      OSM_LOG(OSM_LOG_INFO, kTag, "Skipped duplicated canidate, src=%s, dst=%s", src, dst);
    }
    return;
  }
  auto* copy = static_cast<qrn_lumo_addr_t*>(osm_mem_malloc(zone, 8, sizeof(qrn_lumo_addr_t)));
  if (copy == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "cand");
    return;
  }
  memcpy(copy, cand, sizeof *copy);
  const size_t grown = (static_cast<size_t>(info->count) + 1) * sizeof(qrn_lumo_addr_t*);
  bool ok;
  if (info->cands == nullptr) {
    info->cands = static_cast<qrn_lumo_addr_t**>(osm_mem_malloc(zone, 8, grown));
    ok = info->cands != nullptr;
  } else {
    void* array = info->cands;
    ok = osm_mem_realloc(&array, grown);
    if (ok) info->cands = static_cast<qrn_lumo_addr_t**>(array);
  }
  if (!ok) {
    // The old array (if any) is untouched, so the list stays as it was.
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "cands");
    osm_mem_release(copy);
    return;
  }
  info->cands[info->count++] = copy;
}

void qrn_lumo_conn_info_clear(qrn_lumo_conn_info_t* info) {
  if (info == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "info");
    return;
  }
  osm_mem_release(info->bridge);
  for (uint32_t i = 0; i < info->count; ++i) osm_mem_release(info->cands[i]);
  osm_mem_release(info->cands);
  qrn_lumo_conn_info_init(info);
}

void qrn_lumo_conn_info_copy(const qrn_lumo_conn_info_t* src, qrn_lumo_conn_info_t* dst, osm_zone_t* zone) {
  if (src == nullptr || dst == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", src == nullptr ? "src" : "dst");
    return;
  }
  if (src == dst) return;
  qrn_lumo_conn_info_clear(dst);
  if (src->bridge != nullptr) qrn_lumo_conn_info_set_bridge(dst, src->bridge, zone);
  for (uint32_t i = 0; i < src->count; ++i) qrn_lumo_conn_info_add_cand(dst, src->cands[i], zone);
}

void qrn_lumo_conn_info_init(qrn_lumo_conn_info_t* info) {
  if (info == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "info");
    return;
  }
  info->bridge = nullptr;
  info->cands = nullptr;
  info->count = 0;
}

void qrn_lumo_conn_info_set_bridge(qrn_lumo_conn_info_t* info, const qrn_lumo_bridge_info_t* bridge,
                                   osm_zone_t* zone) {
  if (info == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "info");
    return;
  }
  if (info->bridge == nullptr) {
    info->bridge = static_cast<qrn_lumo_bridge_info_t*>(osm_mem_calloc(zone, 8, 1, sizeof(qrn_lumo_bridge_info_t)));
    if (info->bridge == nullptr) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "bridge");
      return;
    }
  }
  if (bridge != nullptr && bridge != info->bridge) memcpy(info->bridge, bridge, sizeof *info->bridge);
}

void qrn_lumo_msg_print_chan_state(osm_ostr_t* text, const qrn_lumo_ch_chg_req_t* req) {
  if (text == nullptr || req == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", text == nullptr ? "text" : "req");
    return;
  }
  for (uint32_t i = 0; i < req->count && req->states != nullptr; ++i) {
    const qrn_lumo_chan_state_t& s = req->states[i];
    osm_ostr_add_format(text, -1, "[srcid:%u  chid:%u  state:%s]\n", s.srcid, s.chan_id,
                        qrn_media_state_get_name(s.state));
  }
}

void qrn_lumo_msg_print_strm_info(osm_ostr_t* text, const qrn_lumo_strm_info_t* infos, uint32_t count) {
  if (text == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", "text");
    return;
  }
  for (uint32_t i = 0; i < count && infos != nullptr; ++i) {
    osm_ostr_add_format(text, -1, "[[state:%s],[srcid:%u],[chid:%u],[reason:%u]]\n",
                        lumo_strm_state_name(infos[i].state), infos[i].srcid, infos[i].chan_id, infos[i].reason);
  }
}

void qrn_lumo_msg_print_strm_req(osm_ostr_t* text, const qrn_lumo_strm_req_list_t* list) {
  if (text == nullptr || list == nullptr) {
    OSM_LOG_ASSERT("argument %s is null", text == nullptr ? "text" : "list");
    return;
  }
  osm_ostr_add_format(text, -1, "seq:%u,", list->seq);
  for (uint32_t i = 0; i < list->count && list->reqs != nullptr; ++i) {
    const qrn_lumo_strm_req_t& q = list->reqs[i];
    osm_ostr_add_format(text, -1, "[[type:%s],[srcid:%u],[chid:%u],[start_type:%s],[req_video_encode:%s],[layer_info:",
                        qrn_lumo_strm_req_type_get_name(q.type), q.srcid, q.chan_id, lumo_start_type_name(q.start_type),
                        lumo_video_encode_name(q.video_encode));
    // The record has six slots; a larger count never reads past them.
    const uint32_t layers = std::min<uint32_t>(q.layer_count, QRN_LUMO_STRM_LAYER_MAX);
    for (uint32_t l = 0; l < layers; ++l) {
      osm_ostr_add_format(text, -1, "(%s/%s) ", lumo_resolution_name(q.layers[l].resolution),
                          lumo_video_codec_name(q.layers[l].codec));
    }
    osm_ostr_add(text, -1, "]]\n");
  }
}

bool qrn_lumo_private_ip_filter(const osm_sockaddr_t* addr, uint32_t policy, const osm_sockaddr_t* netmask,
                                const osm_sockaddr_t* peer) {
  if (addr == nullptr) {
    OSM_LOG_ASSERT("%s", "addr is null");
    return false;
  }
  if (policy == 0) return true;
  if (policy == QRN_LUMO_PRIV_REFUSE_ALL || !lumo_range_passes(addr, policy)) return false;
  if (peer == nullptr) return true;
  if (!lumo_range_passes(peer, policy)) return false;
  if (netmask == nullptr) return true;
  const bool same = lumo_same_subnet(addr, netmask, peer);
  if ((policy & QRN_LUMO_PRIV_REFUSE_SAME_NET) != 0 && same) return false;
  if ((policy & QRN_LUMO_PRIV_REFUSE_OTHER_NET) != 0 && !same) return false;
  return true;
}

const char* qrn_lumo_strm_req_type_get_name(uint32_t type) {
  switch (type) {
    case 0:
      return "STRM_REQ_START";
    case 1:
      return "STRM_REQ_STOP";
    default:
      return "unknown-strm-req-type";
  }
}
