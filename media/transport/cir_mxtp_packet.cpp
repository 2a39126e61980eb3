#include "media/transport/cir_mxtp_packet.h"

#include <cstring>

#include "media/transport/cir_mxtp_packet_int.h"
#include "media/transport/cir_mxtp_pkt_elem_int.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_log.h"
#include "runtime/osm_str.h"
#include "runtime/osm_varint.h"

namespace {

const char kTag[] = "MXTP.P";
const uint64_t kSmallPacketNumLimit = 1ull << 30;

bool log_on(int level) { return osm_log_level.load(std::memory_order_relaxed) >= level; }

cir_mxtp_pkt_elem_t* elem_of(osm_list_t* n) {
  return static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
}

void packet_obj_release(void* p) {
  auto* pkt = static_cast<cir_mxtp_packet_t*>(p);
  for (osm_array_t*& l : pkt->lists) {
    osm_array_release(l);
    l = nullptr;
  }
  osm_ostr_release(pkt->service_id);
  osm_mem_release(pkt);
}

bool elem_is_reliable(const cir_mxtp_pkt_elem_t* e) {
  switch (e->type) {
    case CIR_MXTP_PKT_ELEM_R_STRM_CLOSE:
    case CIR_MXTP_PKT_ELEM_R_STRM_CTRL:
    case CIR_MXTP_PKT_ELEM_R_INCLUDE_RETRANS:
    case CIR_MXTP_PKT_ELEM_R_SET_MAX_ACK_DELAY:
    case CIR_MXTP_PKT_ELEM_R_SWITCH_ACK_ALL_STRM:
    case CIR_MXTP_PKT_ELEM_R_FREQ_MAX_RECVABLE_BYTES:
      return true;
    case CIR_MXTP_PKT_ELEM_X_STRM_DATA:
      return (e->u.data.flags & CIR_MXTP_STRMDATA_FLAG_RELIABLE) != 0;
    default:
      return false;
  }
}

// Unlinks one element of a type's list; an emptied list goes with its flag bit.
void remove_from_list(cir_mxtp_packet_t* pkt, uint32_t type, osm_array_elem_t* ae) {
  osm_array_t*& list = pkt->lists[type - 1];
  osm_array_elem_remove(list, ae);
  --pkt->elem_count;
  if (osm_array_get_count(list) == 0) {
    osm_array_release(list);
    list = nullptr;
    pkt->elem_flags &= ~(1u << (type - 1));
  }
}

bool check_pkt(cir_mxtp_packet_t* pkt, const char* func) {
  if (!pkt) osm_log_assert(func, __LINE__, "mxtp_pkt is invalid");
  return pkt != nullptr;
}

bool decode_element_part(cir_mxtp_rw_t* r, cir_mxtp_packet_t* pkt, osm_zone_t* zone, cir_frame_zone_t* fzone) {
  uint16_t words[CIR_MXTP_MAX_FLAG_WORDS];
  size_t nwords = 0;
  for (;;) {
    if (nwords == CIR_MXTP_MAX_FLAG_WORDS) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode: exceeded max element flags");
      return false;
    }
    if (!cir_mxtp_reader_uint16(r, &words[nwords])) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet read, value:%s, reader:(%zu/%zu)", "Session Element Flags", r->pos,
              r->len);
      return false;
    }
    if (!(words[nwords++] & 0x8000)) break;
  }
  for (uint32_t type = CIR_MXTP_PKT_ELEM_TYPE_MAX; type >= 1; --type) {
    if (words[0] & (1u << (type - 1))) {
      uint64_t elen = 0, count = 1;
      if (!cir_mxtp_reader_varint62(r, &elen)) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet read, value:%s, reader:(%zu/%zu)", "Element Length", r->pos,
                r->len);
        return false;
      }
      const bool defined = strcmp(cir_mxtp_pkt_elem_type_to_str(type), "undef-cir-mxtp-pkt-elem") != 0;
      if (defined && cir_mxtp_pkt_elem_is_stream_type(type) && !cir_mxtp_reader_varint62(r, &count)) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet read, value:%s, reader:(%zu/%zu)", "Stream Count", r->pos, r->len);
        return false;
      }
      if (!defined) {
        if (elen != 0 && !cir_mxtp_reader_skip(r, elen)) {
          OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read a unknown element, type=%x, len=%llu, reader:(%zu/%zu)", type,
                  static_cast<unsigned long long>(elen), r->pos, r->len);
          return false;
        }
        OSM_LOG(OSM_LOG_INFO, kTag, "Unknown element is skipped, type=%x, len=%llu", type,
                static_cast<unsigned long long>(elen));
      }
      // Every element takes at least one byte, so the count cannot outrun the payload.
      for (uint64_t i = 0; defined && i < count; ++i) {
        cir_mxtp_pkt_elem_t* e = _cir_mxtp_pkt_elem_create(zone, type);
        bool ok = e != nullptr;
        if (ok) {
          e->csrc = pkt->csrc;
          e->dest_src = pkt->dest_src;
          if (cir_mxtp_pkt_elem_is_stream_type(type) && pkt->service_id && osm_ostr_retain(pkt->service_id))
            e->service_id = pkt->service_id;
          ok = e->decode(e, r, zone, fzone) && cir_mxtp_packet_attach_element(pkt, e);
        }
        if (!ok) {
          OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode the element, type=%x, len=%llu, reader:(%zu/%zu)", type,
                  static_cast<unsigned long long>(elen), r->pos, r->len);
          cir_mxtp_pkt_elem_release(e);
          return false;
        }
        cir_mxtp_pkt_elem_release(e);
      }
    }
    if (r->pos >= r->len) break;
  }
  for (size_t w = 1; w < nwords; ++w) {
    for (int bit = 14; bit >= 0; --bit) {
      const uint32_t flag = 1u << bit;
      if (!(words[w] & flag)) continue;
      uint64_t elen = 0;
      if (!cir_mxtp_reader_varint62(r, &elen)) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet read, value:%s, reader:(%zu/%zu)", "Element Length", r->pos,
                r->len);
        return false;
      }
      if (elen != 0 && !cir_mxtp_reader_skip(r, elen)) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read a unknown element, flag=%x, len=%llu, reader:(%zu/%zu)", flag,
                static_cast<unsigned long long>(elen), r->pos, r->len);
        continue;
      }
      OSM_LOG(OSM_LOG_INFO, kTag, "Unknown element is skipped, flag=%x, len=%llu", flag,
              static_cast<unsigned long long>(elen));
    }
  }
  return r->pos == r->len;
}

}  // namespace

cir_mxtp_packet_t* cir_mxtp_packet_create(osm_zone_t* zone, uint64_t packet_num) {
  auto* pkt = static_cast<cir_mxtp_packet_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_mxtp_packet_t)));
  char label[32];
  osm_snprintf(label, sizeof(label), "MXTP:%llu", static_cast<unsigned long long>(packet_num));
  if (!pkt || !osm_obj_init_with_zone(pkt, zone, label, packet_obj_release, pkt)) {
    osm_mem_release(pkt);
    OSM_LOG_ASSERT("Failed to create mxtp packet: %llu", static_cast<unsigned long long>(packet_num));
    return nullptr;
  }
  pkt->zone = zone;
  pkt->packet_num = packet_num;
  pkt->ori_packet_num = packet_num;
  return pkt;
}

cir_mxtp_packet_t* cir_mxtp_packet_create_with_rtp_frame(osm_zone_t* zone, cir_frame_zone_t* fzone,
                                                         cir_frame_t* rtp_frame) {
  if (!rtp_frame) {
    OSM_LOG_ASSERT("rtp_frame is invalid");
    return nullptr;
  }
  const cir_frame_desc_t* d = &rtp_frame->desc;
  if (!(d->format & CIR_FRAME_FMT_RTP)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid packet rcvd");
    return nullptr;
  }
  cir_mxtp_rw_t r;
  cir_mxtp_reader_init(&r, cir_frame_get_payload(rtp_frame), cir_frame_get_payload_len(rtp_frame));
  const size_t vlen = osm_varint_get_len(r.buf, r.len);
  if (vlen != 8 && vlen != 4) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid packet format, Packet Number Hi part must be 2 or 6, value=%x(%u)",
            r.len > 0 ? r.buf[0] : 0u, static_cast<unsigned>(vlen));
    return nullptr;
  }
  const size_t hi_len = vlen - 2;
  const uint8_t* hi = nullptr;
  if (!cir_mxtp_reader_bytes(&r, &hi, hi_len)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to read packet, value:%s(%u), reader:(%zu/%zu)", "Packet Number Hi part",
            static_cast<unsigned>(hi_len), r.pos, r.len);
    return nullptr;
  }
  uint8_t scratch[8] = {0};
  memcpy(scratch, hi, hi_len);
  uint64_t num = 0;
  osm_varint_decode(scratch, vlen, &num);
  num |= d->rtp_desc.seq;
  const char* service = nullptr;
  if (!cir_mxtp_reader_string(&r, &service)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet read, value:%s, reader:(%zu/%zu)", "Service ID", r.pos, r.len);
    return nullptr;
  }
  cir_mxtp_packet_t* pkt = cir_mxtp_packet_create(zone, num);
  if (!pkt) return nullptr;
  if (service[0] != '\0') {
    pkt->service_id = osm_ostr_create_with_str(zone, service);
    if (!pkt->service_id) {
      cir_mxtp_packet_release(pkt);
      return nullptr;
    }
  }
  if (d->rtp_desc.cc >= 1) pkt->csrc = d->rtp_desc.csrc[0];
  cir_rtp_trans_method_t tm;
  if (d->rtp_desc.ext.type == CIR_RTP_EXTENSION_TYPE_QUARN && cir_rtp_extension_get_trans_method(&d->rtp_desc.ext, &tm) &&
      tm.has_dst_src_id)
    pkt->dest_src = tm.dst_src_id;
  if (!decode_element_part(&r, pkt, zone, fzone)) {
    cir_mxtp_packet_release(pkt);
    return nullptr;
  }
  return pkt;
}

bool cir_mxtp_packet_build(cir_mxtp_packet_t* pkt, cir_frame_t* rtp_frame) {
  if (!check_pkt(pkt, __func__)) return false;
  if (!rtp_frame) {
    OSM_LOG_ASSERT("rtp_frame is invalid");
    return false;
  }
  pkt->building_size = 0;
  uint8_t scratch[8];
  const size_t vlen = pkt->packet_num < kSmallPacketNumLimit ? 4 : 8;
  if (osm_varint_encode_with_len(pkt->packet_num, scratch, sizeof(scratch), vlen) == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet build, value:%s(%u), writer:(%zu/%zu)", "Packet Number Hi part",
            static_cast<unsigned>(vlen - 2), static_cast<size_t>(0), static_cast<size_t>(0));
    return false;
  }
  cir_mxtp_rw_t w;
  cir_mxtp_reader_init(&w, cir_frame_get_payload(rtp_frame), cir_frame_get_payload_bufsize(rtp_frame));
  if (!cir_mxtp_writer_bytes(&w, scratch, vlen - 2)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet build, value:%s(%u), writer:(%zu/%zu)", "Packet Number Hi part",
            static_cast<unsigned>(vlen - 2), w.pos, w.len);
    return false;
  }
  const char* service = pkt->service_id ? osm_ostr_get_str(pkt->service_id) : nullptr;
  if (!cir_mxtp_writer_string(&w, service ? service : "")) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet build, value:%s, writer:(%zu/%zu)", "Service ID", w.pos, w.len);
    return false;
  }
  if (!cir_mxtp_writer_uint16(&w, static_cast<uint16_t>(pkt->elem_flags & 0x7FFF))) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet build, value:%s, writer:(%zu/%zu)", "Session Element Flags", w.pos,
            w.len);
    return false;
  }
  for (uint32_t type = CIR_MXTP_PKT_ELEM_TYPE_MAX; type >= 1; --type) {
    osm_array_t* list = pkt->lists[type - 1];
    if (!list) continue;
    uint64_t sum = 0, count = 0;
    for (osm_list_t* n = list->head.next; n != &list->head; n = n->next) {
      cir_mxtp_pkt_elem_t* e = elem_of(n);
      if (e->enc_size == 0 && cir_mxtp_pkt_elem_encode(e) == 0) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to encode element, type=%s", cir_mxtp_pkt_elem_type_to_str(type));
        return false;
      }
      sum += e->enc_size;
      ++count;
    }
    const bool stream = cir_mxtp_pkt_elem_is_stream_type(type);
    const uint64_t elen = stream ? sum + osm_varint_get_size(count) : sum;
    if (!cir_mxtp_writer_varint62(&w, elen)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet build, value:%s, writer:(%zu/%zu)", "Element Length", w.pos, w.len);
      return false;
    }
    if (stream && !cir_mxtp_writer_varint62(&w, count)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet build, value:%s, writer:(%zu/%zu)", "Stream Count", w.pos, w.len);
      return false;
    }
    for (osm_list_t* n = list->head.next; n != &list->head; n = n->next) {
      cir_mxtp_pkt_elem_t* e = elem_of(n);
      if (!cir_mxtp_writer_bytes(&w, e->enc_buf, e->enc_size)) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to packet build, value:%s(%u), writer:(%zu/%zu)", "Data",
                static_cast<unsigned>(e->enc_size), w.pos, w.len);
        return false;
      }
    }
  }
  pkt->building_size = w.pos;
  cir_frame_set_payload_len(rtp_frame, static_cast<uint32_t>(w.pos));
  return true;
}

bool cir_mxtp_packet_attach_element(cir_mxtp_packet_t* pkt, cir_mxtp_pkt_elem_t* elem) {
  if (!check_pkt(pkt, __func__)) return false;
  if (!elem) {
    OSM_LOG_ASSERT("element is invalid");
    return false;
  }
  const uint32_t type = elem->type;
  if (type < 1 || type > CIR_MXTP_PKT_ELEM_TYPE_MAX) {
    OSM_LOG_ASSERT("element type %u is invalid", type);
    return false;
  }
  if (cir_mxtp_pkt_elem_is_stream_type(type)) {
    if (!elem->service_id) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Service ID is not found: strm_id=%u, elem=%s", elem->stream_id,
              cir_mxtp_pkt_elem_type_to_str(type));
      return false;
    }
    if (!pkt->service_id) {
      if (!osm_ostr_retain(elem->service_id)) return false;
      pkt->service_id = elem->service_id;
    } else if (!osm_ostr_is_same(pkt->service_id, osm_ostr_get_str(elem->service_id))) {
      const char* ps = osm_ostr_get_str(pkt->service_id);
      const char* es = osm_ostr_get_str(elem->service_id);
      OSM_LOG(OSM_LOG_MIN, kTag, "Service ID is mismatch: strm_id=%u, elem=%s, pkt=%s, elem=%s", elem->stream_id,
              cir_mxtp_pkt_elem_type_to_str(type), ps ? ps : "", es ? es : "");
      return false;
    }
  }
  osm_array_t*& list = pkt->lists[type - 1];
  if (!list) {
    list = osm_array_create(pkt->zone);
    if (!list) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add element (array alloc fail), elem=%s",
              cir_mxtp_pkt_elem_type_to_str(type));
      return false;
    }
    pkt->elem_flags |= 1u << (type - 1);
  }
  if (type == CIR_MXTP_PKT_ELEM_R_INCLUDE_RETRANS) pkt->ori_packet_num = elem->u.incretx.original_pkt_num;
  osm_array_obj_add(list, elem);
  ++pkt->elem_count;
  pkt->building_size += elem->enc_size;
  return true;
}

cir_mxtp_pkt_elem_t* cir_mxtp_packet_detach_element(cir_mxtp_packet_t* pkt, uint32_t type) {
  if (!check_pkt(pkt, __func__)) return nullptr;
  if (type > CIR_MXTP_PKT_ELEM_TYPE_MAX) return nullptr;
  uint32_t t = type;
  if (t == 0) {
    for (t = CIR_MXTP_PKT_ELEM_TYPE_MAX; t >= 1 && !pkt->lists[t - 1]; --t) {
    }
    if (t == 0) return nullptr;
  }
  osm_array_t* list = pkt->lists[t - 1];
  if (!list || list->head.next == &list->head) return nullptr;
  auto* ae = static_cast<osm_array_elem_t*>(list->head.next->owner);
  auto* e = static_cast<cir_mxtp_pkt_elem_t*>(ae->u.obj);
  osm_obj_retain_default(e);
  remove_from_list(pkt, t, ae);
  return e;
}

bool cir_mxtp_packet_update_retrans(cir_mxtp_packet_t* pkt, uint64_t new_packet_num) {
  if (!check_pkt(pkt, __func__)) return false;
  for (uint32_t type = 1; type <= CIR_MXTP_PKT_ELEM_TYPE_MAX; ++type) {
    osm_array_t* list = pkt->lists[type - 1];
    if (!list) continue;
    osm_list_t* n = list->head.next;
    while (pkt->lists[type - 1] && n != &pkt->lists[type - 1]->head) {
      osm_list_t* next = n->next;
      if (!elem_is_reliable(elem_of(n))) remove_from_list(pkt, type, static_cast<osm_array_elem_t*>(n->owner));
      n = next;
    }
  }
  if (pkt->elem_flags == 0) return false;
  if (!pkt->lists[CIR_MXTP_PKT_ELEM_R_INCLUDE_RETRANS - 1]) {
    cir_mxtp_pkt_elem_t* inc = cir_mxtp_pkt_incretx_create(pkt->zone, pkt->packet_num);
    if (!inc || !cir_mxtp_packet_attach_element(pkt, inc)) {
      cir_mxtp_pkt_elem_release(inc);
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to create incretx element", pkt->obj.label);
      return false;
    }
    cir_mxtp_pkt_elem_release(inc);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] build retrans packet, pkt_num=%llu-->%llu, retrans_cnt=%u", pkt->obj.label,
          static_cast<unsigned long long>(pkt->packet_num), static_cast<unsigned long long>(new_packet_num),
          pkt->retrans_count + 1);
  pkt->packet_num = new_packet_num;
  ++pkt->retrans_count;
  return true;
}

bool cir_mxtp_packet_has_element(cir_mxtp_packet_t* pkt, uint32_t type) {
  if (!check_pkt(pkt, __func__)) return false;
  if (type == 0) return pkt->elem_flags != 0;
  if (type > CIR_MXTP_PKT_ELEM_TYPE_MAX) return false;
  return (pkt->elem_flags & (1u << (type - 1))) != 0;
}

bool cir_mxtp_packet_has_reliable_element(cir_mxtp_packet_t* pkt) {
  if (!check_pkt(pkt, __func__)) return false;
  for (osm_array_t* list : pkt->lists) {
    if (!list) continue;
    for (osm_list_t* n = list->head.next; n != &list->head; n = n->next)
      if (elem_is_reliable(elem_of(n))) return true;
  }
  return false;
}

osm_list_t* cir_mxtp_packet_get_element_list(cir_mxtp_packet_t* pkt, int32_t type) {
  if (!check_pkt(pkt, __func__)) return nullptr;
  if (type <= 0) {
    OSM_LOG_ASSERT("elem_type > 0 is invalid");
    return nullptr;
  }
  if (type > static_cast<int32_t>(CIR_MXTP_PKT_ELEM_TYPE_MAX) || !pkt->lists[type - 1]) return nullptr;
  return osm_array_head(pkt->lists[type - 1]);
}

uint32_t cir_mxtp_packet_get_element_count(cir_mxtp_packet_t* pkt) {
  return check_pkt(pkt, __func__) ? pkt->elem_count : 0;
}

void cir_mxtp_packet_log(cir_mxtp_packet_t* pkt, const char* owner, const char* direction) {
  if (!check_pkt(pkt, __func__)) return;
  if (!log_on(OSM_LOG_INFO)) return;
  osm_ostr_t* scratch = osm_ostr_create(nullptr);
  if (!scratch) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create ostr");
    return;
  }
  osm_log_mmsg_t msg;
  memset(&msg, 0, sizeof(msg));
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  const char* service = pkt->service_id ? osm_ostr_get_str(pkt->service_id) : nullptr;
  osm_log_msg_add(&msg, "[%s:%s] MXTP Packet(retx:%u), num:%llu, service_id:%s, flag:%x, s_src:%u, r_src:%u",
                  owner ? owner : "", direction ? direction : "", pkt->retrans_count,
                  static_cast<unsigned long long>(pkt->packet_num), service ? service : "N/A", pkt->elem_flags,
                  pkt->csrc, pkt->dest_src);
  for (uint32_t type = 1; type <= CIR_MXTP_PKT_ELEM_TYPE_MAX; ++type) {
    osm_array_t* list = pkt->lists[type - 1];
    if (!list) continue;
    for (osm_list_t* n = list->head.next; n != &list->head; n = n->next) {
      cir_mxtp_pkt_elem_log(elem_of(n), scratch);
      const char* t = osm_ostr_get_str(scratch);
      osm_log_msg_add(&msg, "%s", t ? t : "");
    }
  }
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
  osm_ostr_release(scratch);
}

void cir_mxtp_packet_release(cir_mxtp_packet_t* pkt) {
  if (pkt) osm_obj_release_default(pkt);
}

osm_obj_t* cir_mxtp_packet_get_obj(cir_mxtp_packet_t* pkt) {
  return check_pkt(pkt, __func__) ? &pkt->obj : nullptr;
}

#define PKT_GET(expr, fail)                     \
  if (!check_pkt(pkt, __func__)) return fail;   \
  return expr
#define PKT_SET(stmt)                        \
  if (!check_pkt(pkt, __func__)) return;     \
  stmt

uint64_t cir_mxtp_packet_get_packet_num(cir_mxtp_packet_t* pkt) { PKT_GET(pkt->packet_num, 0); }
uint64_t cir_mxtp_packet_get_ori_packet_num(cir_mxtp_packet_t* pkt) { PKT_GET(pkt->ori_packet_num, 0); }
uint32_t cir_mxtp_packet_get_retrans_count(cir_mxtp_packet_t* pkt) { PKT_GET(pkt->retrans_count, 0); }
uint64_t cir_mxtp_packet_get_building_size(cir_mxtp_packet_t* pkt) { PKT_GET(pkt->building_size, 0); }
uint64_t cir_mxtp_packet_get_timestamp(cir_mxtp_packet_t* pkt) { PKT_GET(pkt->timestamp, 0); }
void cir_mxtp_packet_set_timestamp(cir_mxtp_packet_t* pkt, uint64_t ts) { PKT_SET(pkt->timestamp = ts); }
uint32_t cir_mxtp_packet_get_csrc(cir_mxtp_packet_t* pkt) { PKT_GET(pkt->csrc, 0); }
void cir_mxtp_packet_set_csrc(cir_mxtp_packet_t* pkt, uint32_t csrc) { PKT_SET(pkt->csrc = csrc); }
uint32_t cir_mxtp_packet_get_dest_src(cir_mxtp_packet_t* pkt) { PKT_GET(pkt->dest_src, 0); }
void cir_mxtp_packet_set_dest_src(cir_mxtp_packet_t* pkt, uint32_t dest_src) { PKT_SET(pkt->dest_src = dest_src); }
