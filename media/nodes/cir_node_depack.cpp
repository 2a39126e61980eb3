// The TQA2 depack node. Transitions and packets run on the stream's task
// queue; the frames of one packet are made, filled and sent on within the
// packet's own call.
#include "media/nodes/cir_node_depack.h"

#include <algorithm>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_audio.h"
#include "media/nodes/cir_node_depack_int.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/streams/cir_unit.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "N.DEPACK";
constexpr char kPoolName[] = "dp.pl.contributors";
constexpr uint64_t kPoolPerChunk = 10;
constexpr uint64_t kPoolBlockSize = 2048;
static_assert(sizeof(cir_audio_contributors_t) <= kPoolBlockSize, "a contributors list fills one pool block");

cir_node_depack_t* depack_of(cir_module_t* m) { return reinterpret_cast<cir_node_depack_t*>(m); }

// What the packet's header extension carried.
struct Carried {
  bool has_vsd = false;
  cir_rtp_xtn_elem_vsd_t vsd{};
  bool has_tm = false;
  cir_rtp_trans_method_t tm{};
};

// Reads the VSD element and the transport method of the engine's own block
// kind (the element lies within the block's own length), then clears the
// packet's block.
Carried read_extension(cir_frame_t* frame) {
  Carried c;
  cir_frame_rtp_desc_t& r = frame->desc.rtp_desc;
  if (r.x && r.ext.type == CIR_RTP_EXTENSION_TYPE_QUARN) {
    const uint32_t blk_len =
        std::min<uint32_t>(4u + 4u * osm_be_read16(r.ext.buf, 2), static_cast<uint32_t>(CIR_RTP_EXTENSION_MAX_LEN));
    cir_rtp_xtn_elem_hdr_t hdr{};
    const uint8_t* elem = cir_rtp_extension_get_elem(&r.ext, CIR_RTP_XTN_ID_VSD, &hdr);
    const uint32_t off = elem ? static_cast<uint32_t>(elem - r.ext.buf) : blk_len;
    if (off < blk_len) c.has_vsd = cir_rtp_xtn_elem_vsd_decode(elem, blk_len - off, &c.vsd) > 0;
    if (!c.has_vsd) c.vsd = cir_rtp_xtn_elem_vsd_t{};
    c.has_tm = cir_rtp_extension_get_trans_method(&r.ext, &c.tm);
  }
  cir_rtp_extension_init(&r.ext, CIR_RTP_EXTENSION_TYPE_UNKNOWN);
  r.x = 0;
  return c;
}

// The contributors the packet names: as many as both the element's levels
// and the CSRC list cover, at most 15; null when none.
cir_audio_contributors_t* make_contributors(cir_node_depack_t* n, cir_frame_t* frame, const Carried& c) {
  if (!c.has_vsd || c.vsd.cnt_al_csrc == 0) return nullptr;
  const cir_frame_rtp_desc_t& r = frame->desc.rtp_desc;
  const uint32_t count = std::min({static_cast<uint32_t>(c.vsd.cnt_al_csrc),
                                   static_cast<uint32_t>(CIR_RTP_XTN_VSD_MAX_CSRC), r.cc,
                                   static_cast<uint32_t>(CIR_RTP_MAX_CSRC)});
  if (count == 0) return nullptr;
  cir_audio_contributor_t entries[CIR_RTP_XTN_VSD_MAX_CSRC] = {};
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].ssrc = r.csrc[i];
    entries[i].audio_level = -static_cast<float>(c.vsd.al_csrc[i]);
  }
  return cir_audio_contributors_create(n->contributors_pool, count, entries);
}

bool _node_depack_ok(cir_module_t*) { return true; }
bool _node_depack_init(cir_module_t*, const char*, void*) { return true; }

bool _node_depack_close(cir_module_t* m) {
  cir_node_depack_t* n = depack_of(m);
  cir_adio_depacketizer_release(n->depacketizer);
  n->depacketizer = nullptr;
  if (n->frames) osm_array_release(n->frames);
  n->frames = nullptr;
  if (n->contributors_pool) osm_mempool_release(n->contributors_pool);
  n->contributors_pool = nullptr;
  return true;
}

bool _node_depack_open(cir_module_t* m, void* arg) {
  cir_node_depack_t* n = depack_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!cir_node_audio_check_open(attr, false, CIR_AUDIO_SAMPLE_TYPE_UNKNOWN, nullptr, __func__)) return false;
  _node_depack_close(m);
  if (attr->u.audio.codec_type == CIR_AUDIO_CODEC_TYPE_TQA2) {
    n->depacketizer = cir_adio_depacketizer_tqa2_create(m->zone, attr->rtp.clock_rate, m);
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create depacketizer, format:%s",
            cir_audio_codec_type_to_str(attr->u.audio.codec_type));
  }
  if (!n->depacketizer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create depacketizer");
    return false;
  }
  n->frames = osm_array_create(nullptr);
  if (!n->frames) {
    OSM_LOG_ASSERT("Failed to alloc depacked_frame");
    _node_depack_close(m);
    return false;
  }
  n->contributors_pool = _osm_mempool_pool_create(kPoolName, nullptr, kPoolPerChunk, kPoolBlockSize);
  if (!n->contributors_pool) {
    OSM_LOG_ASSERT("Failed to create pool for contributors");
    _node_depack_close(m);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "depack opened codec:%s rtp_clock_rate:%d",
          cir_audio_codec_type_to_str(attr->u.audio.codec_type), static_cast<int>(attr->rtp.clock_rate));
  return true;
}

int32_t _node_depack_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_depack_t* n = depack_of(m);
  if (!n->depacketizer || !n->frames) return CIR_ERROR_INVALID_STATUS;
  const uint8_t* payload = cir_frame_get_payload(frame);
  const uint8_t hdr = payload && cir_frame_get_payload_len(frame) >= 1 ? payload[0] : 0;
  const uint32_t moved = payload && cir_frame_get_payload_len(frame) >= 1 ? cir_frame_move_pkt_head_right(frame, 1) : 0;
  if (moved != 1) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to depack, moving frame is failed. moved_offset(%d), vaph_len(%u)",
            static_cast<int>(moved), 1u);
    return CIR_ERROR;
  }
  uint32_t cid = 0;
  uint8_t sid = 0;
  cir_adio_tqa2_parse_hdr(hdr, &cid, &sid);
  cir_audio_frame_set_chunk_id(frame, cid);
  cir_audio_frame_set_silence_indication(frame, sid);
  const Carried c = read_extension(frame);

  if (!cir_adio_depacketizer_depack_frame(n->depacketizer, frame, n->frames)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to depacketize a frame");
    osm_array_clear(n->frames);
    return CIR_ERROR;
  }
  const size_t count = static_cast<size_t>(osm_array_get_count(n->frames));
  if (c.has_vsd && c.vsd.st_cnt != 0 && c.vsd.st_cnt != count)
    OSM_LOG(OSM_LOG_MIN, kTag, "The frame count(%u) in VSD is differ with depacked_frame_count:%zu", c.vsd.st_cnt,
            count);
  cir_audio_contributors_t* list = make_contributors(n, frame, c);
  for (size_t i = 0; i < count; ++i) {
    auto* f = static_cast<cir_frame_t*>(osm_array_obj_get(n->frames, 0));
    if (c.has_vsd) {
      if (c.vsd.has_max_level) cir_audio_frame_set_audio_processed_level(f, -static_cast<float>(c.vsd.max_level));
      if (c.vsd.st_cnt != 0) {
        if (i < CIR_RTP_XTN_VSD_MAX_ST)
          cir_audio_frame_set_signal_type(f, c.vsd.st[i]);
        else if (i == CIR_RTP_XTN_VSD_MAX_ST)
          OSM_LOG(OSM_LOG_MIN, kTag, "The frame count(%zu) exceed the maximum(%u)", count,
                  static_cast<uint32_t>(CIR_RTP_XTN_VSD_MAX_ST));
      }
      if (list) cir_audio_frame_set_contributors(f, list);
    }
    cir_audio_frame_set_high_prio(f, c.has_vsd ? c.vsd.high_prio : 0);
    if (c.has_tm && cir_rtp_extension_set_trans_method(&f->desc.rtp_desc.ext, &c.tm)) f->desc.rtp_desc.x = 1;
    cir_unit_send_frame(&m->unit, f);
    osm_array_obj_del(n->frames, 0);
  }
  if (list) osm_obj_release_default(list);
  return CIR_OK;
}

const cir_module_def_t kDef = {
    "depack",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    1,
    1,
    {_node_depack_init, _node_depack_open, nullptr, nullptr, _node_depack_close, _node_depack_ok, nullptr, nullptr,
     nullptr, nullptr, _node_depack_on_media},
    nullptr,
    0,
};

}  // namespace

bool cir_node_depack_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "depack", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_depack_t)), &kDef);
}
