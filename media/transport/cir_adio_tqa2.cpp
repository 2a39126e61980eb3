#include "media/transport/cir_adio_tqa2.h"

#include <cstring>

#include "media/transport/cir_adio_tqa2_int.h"
#include "media/transport/cir_opus_rdec.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

constexpr char kTagPack[] = "A_PACK";
constexpr char kTagDepack[] = "A_DPACK";
constexpr char kTagPackTqa2[] = "PACK_TQA2";
constexpr char kTagDepackTqa2[] = "DEPACK_TQA2";

constexpr uint32_t kClock = 48000;
constexpr uint32_t kFrameMs = 20;
constexpr uint32_t kFrameBufSize = 1600;
constexpr int64_t kTsStep = kClock * kFrameMs / 1000;  // 960
constexpr int kMaxPtimeFrames = 49;

bool is_celt(uint8_t cfg) { return cir_opus_toc_mode(cfg) == CIR_OPUS_MODE_CELT_ONLY; }

// ---- encoding --------------------------------------------------------------

bool need(osm_byte_writer_t* w, size_t n) {
  if (osm_byte_writer_remaining(w) >= n) return true;
  OSM_LOG(OSM_LOG_MIN, kTagPackTqa2, "Not enough buffer size(%zu), out_len(%d)", osm_byte_writer_remaining(w),
          static_cast<int>(w->pos));
  return false;
}

bool encode_toc_list(const cir_adio_tqa2_frame_t* f, uint32_t n, osm_byte_writer_t* w) {
  // The frame from which every remaining frame shares config and stereo flag.
  uint32_t shared = n - 1;
  while (shared > 0 && f[shared - 1].cfg == f[n - 1].cfg && f[shared - 1].stereo == f[n - 1].stereo) --shared;
  for (uint32_t i = 0; i <= shared; ++i) {
    if (!need(w, 1)) return false;
    const uint8_t code = i == shared ? 3 : 2;
    osm_byte_writer_write_u8(w, static_cast<uint8_t>(f[i].cfg | f[i].stereo << 2 | code));
  }
  return true;
}

bool encode_length(uint32_t len, osm_byte_writer_t* w) {
  if (len > CIR_TQA2_MAX_FRAME_LEN) {
    OSM_LOG(OSM_LOG_MIN, kTagPackTqa2, "Failed to encode frame length, length is too large. length:%u, max length:%d",
            static_cast<unsigned>(len), CIR_TQA2_MAX_FRAME_LEN);
    return false;
  }
  if (len < 252) {
    if (!need(w, 1)) return false;
    osm_byte_writer_write_u8(w, static_cast<uint8_t>(len));
    return true;
  }
  if (!need(w, 2)) return false;
  const uint8_t first = static_cast<uint8_t>(252 + (len & 3));
  osm_byte_writer_write_u8(w, first);
  osm_byte_writer_write_u8(w, static_cast<uint8_t>((len - first) >> 2));
  return true;
}

}  // namespace

int _cir_adio_tqa2_encode(const cir_adio_tqa2_frame_t* f, uint32_t n, uint8_t* out, uint32_t cap) {
  if (n == 0 || n > CIR_TQA2_MAX_FRAMES) return -1;
  osm_byte_writer_t w;
  osm_byte_writer_init(&w, out, cap);
  if (n == 1) {
    if (cap < static_cast<uint32_t>(f[0].len) + 1u) {
      OSM_LOG(OSM_LOG_MIN, kTagPackTqa2, "Not enough buffer size(%zu), out_len(%d)", static_cast<size_t>(cap), 0);
      return -1;
    }
    osm_byte_writer_write_u8(&w, static_cast<uint8_t>(f[0].cfg | f[0].stereo << 2 | (f[0].voice ? 1 : 0)));
    if (f[0].len) memcpy(osm_byte_writer_claim(&w, f[0].len), f[0].data, f[0].len);
  } else {
    if (!encode_toc_list(f, n, &w)) {
      OSM_LOG(OSM_LOG_MIN, kTagPackTqa2, "Failed to encode tqa2 header, encoding toc is failed");
      return -1;
    }
    bool variable = false;
    uint32_t celt = 0;
    for (uint32_t i = 0; i < n; ++i) {
      variable |= f[i].len != f[0].len;
      celt += is_celt(f[i].cfg);
    }
    if (!need(&w, 1)) return -1;
    osm_byte_writer_write_u8(&w, static_cast<uint8_t>((variable ? 0x80 : 0) | n));
    const uint32_t bitmap_len = (celt + 7) / 8;
    if (!need(&w, bitmap_len)) return -1;
    uint8_t* bitmap = osm_byte_writer_claim(&w, bitmap_len);
    if (bitmap_len) memset(bitmap, 0, bitmap_len);
    for (uint32_t i = 0, j = 0; i < n; ++i) {
      if (!is_celt(f[i].cfg)) continue;
      if (f[i].voice) bitmap[j / 8] |= static_cast<uint8_t>(0x80 >> (j % 8));
      ++j;
    }
    if (variable) {
      for (uint32_t i = 0; i + 1 < n; ++i) {
        if (!encode_length(f[i].len, &w)) {
          OSM_LOG(OSM_LOG_MIN, kTagPackTqa2, "Failed to encode header, encoding frame size coding is failed");
          return -1;
        }
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (!need(&w, f[i].len)) return -1;
      if (f[i].len) memcpy(osm_byte_writer_claim(&w, f[i].len), f[i].data, f[i].len);
    }
  }
  if (w.pos > CIR_TQA2_MAX_PAYLOAD) {
    OSM_LOG_ASSERT("out_len is exceed maximum pkt size");
    return -1;
  }
  return static_cast<int>(w.pos);
}

int _cir_adio_tqa2_parse(const uint8_t* p, uint32_t len, cir_adio_tqa2_frame_t* f) {
  if (!p || len < 1) return -1;
  if ((p[0] & 0x02) == 0) {
    if (len - 1 > CIR_TQA2_MAX_FRAME_LEN) {
      OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "Failed to parse tqa2 header, invalid frame length(%d)",
              static_cast<int>(len - 1));
      return -1;
    }
    f[0].cfg = p[0] & 0xF8;
    f[0].stereo = (p[0] >> 2) & 1;
    f[0].voice = p[0] & 1;
    f[0].len = static_cast<uint16_t>(len - 1);
    f[0].data = p + 1;
    return 1;
  }
  osm_byte_reader_t r;
  osm_byte_reader_init(&r, p, len);
  // The TOC list ends with a code-3 byte, within the payload and within 48 entries.
  uint32_t tocs = 0;
  uint8_t toc = 0;
  do {
    if (tocs == CIR_TQA2_MAX_FRAMES || !osm_byte_reader_read_u8(&r, &toc)) {
      OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "Failed to parse tqa2 header, toc list is not terminated(%u)",
              static_cast<unsigned>(tocs));
      return -1;
    }
    f[tocs].cfg = toc & 0xF8;
    f[tocs].stereo = (toc >> 2) & 1;
    ++tocs;
  } while ((toc & 1) == 0);
  uint8_t count = 0;
  if (!osm_byte_reader_read_u8(&r, &count)) {
    OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "Failed to parse tqa2 header, no frame count");
    return -1;
  }
  const uint32_t n = count & 0x3F;
  if (n > CIR_TQA2_MAX_FRAMES) {
    OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "failed to parse packed_frame. frame count(%d) exceed maximum(%d)",
            static_cast<int>(n), CIR_TQA2_MAX_FRAMES);
    return -1;
  }
  if (n == 0 || tocs > n) {
    OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "Failed to parse tqa2 header, frame count(%u) toc count(%u)",
            static_cast<unsigned>(n), static_cast<unsigned>(tocs));
    return -1;
  }
  for (uint32_t i = tocs; i < n; ++i) {
    f[i].cfg = f[tocs - 1].cfg;
    f[i].stereo = f[tocs - 1].stereo;
  }
  uint32_t celt = 0;
  for (uint32_t i = 0; i < n; ++i) celt += is_celt(f[i].cfg);
  const uint8_t* bitmap = nullptr;
  if (!osm_byte_reader_read_bytes(&r, (celt + 7) / 8, &bitmap)) {
    OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "Failed to parse tqa2 header, no voice bitmap");
    return -1;
  }
  if (count & 0x40) {
    OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2,
            "Failed to parse tqa2 header, Reserved bit of frame count code is not supported(%u)",
            static_cast<unsigned>(count));
    return -1;
  }
  if (count & 0x80) {
    for (uint32_t i = 0; i + 1 < n; ++i) {
      uint8_t b0 = 0, b1 = 0;
      if (!osm_byte_reader_read_u8(&r, &b0)) {
        OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2,
                "Failed to parse tqa2 header, remain len(%u) is not enough to handle current frame(cnt:%u, len:%u)",
                0u, static_cast<unsigned>(i), 0u);
        return -1;
      }
      uint32_t flen = b0;
      if (b0 >= 252) {
        if (!osm_byte_reader_read_u8(&r, &b1)) {
          OSM_LOG(OSM_LOG_CRIT, kTagDepackTqa2, "failed to parse frame length coding. len(%d) is too short", 1);
          OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "_cir_adio_depacketizer_tqa2_parse_frame_length_coding() return err(%d)",
                  -1);
          return -1;
        }
        flen = b0 + 4u * b1;
      }
      f[i].len = static_cast<uint16_t>(flen);
    }
  }
  // What remains after the header holds the frames.
  uint32_t remain = static_cast<uint32_t>(osm_byte_reader_remaining(&r));
  if (count & 0x80) {
    for (uint32_t i = 0; i + 1 < n; ++i) {
      if (f[i].len > remain) {
        OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2,
                "Failed to parse tqa2 header, remain len(%u) is not enough to handle current frame(cnt:%u, len:%u)",
                static_cast<unsigned>(remain), static_cast<unsigned>(i), static_cast<unsigned>(f[i].len));
        return -1;
      }
      remain -= f[i].len;
    }
    if (remain > CIR_TQA2_MAX_FRAME_LEN) {
      OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "Failed to parse tqa2 header, invalid frame length(%d)",
              static_cast<int>(remain));
      return -1;
    }
    f[n - 1].len = static_cast<uint16_t>(remain);
  } else {
    const uint32_t each = remain / n;
    if (each > CIR_TQA2_MAX_FRAME_LEN) {
      OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "Failed to parse tqa2 header, invalid frame length(%d)",
              static_cast<int>(each));
      return -1;
    }
    for (uint32_t i = 0; i < n; ++i) f[i].len = static_cast<uint16_t>(each);
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (f[i].len > CIR_TQA2_MAX_FRAME_LEN) {
      OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "Failed to parse tqa2 header, invalid frame length(%d)",
              static_cast<int>(f[i].len));
      return -1;
    }
  }
  const uint8_t* data = p + r.pos;
  for (uint32_t i = 0, j = 0; i < n; ++i) {
    f[i].data = data;
    data += f[i].len;
    if (is_celt(f[i].cfg)) {
      f[i].voice = (bitmap[j / 8] >> (7 - j % 8)) & 1;
      ++j;
    } else {
      uint8_t vad = 0;
      f[i].voice = cir_opus_toc_first_vad(f[i].cfg, f[i].data, f[i].len, &vad) ? vad : 0;
    }
  }
  return static_cast<int>(n);
}

// ---- Opus TOC --------------------------------------------------------------

int32_t cir_opus_toc_mode(uint8_t cfg) {
  if (cfg & 0x03) return -1;
  if (cfg < 96) return CIR_OPUS_MODE_SILK_ONLY;
  return (cfg & 0x80) ? CIR_OPUS_MODE_CELT_ONLY : CIR_OPUS_MODE_HYBRID;
}

bool cir_opus_toc_first_vad(uint8_t cfg, const uint8_t* data, uint32_t len, uint8_t* vad) {
  if (!data || len == 0 || !vad) return false;
  const int32_t mode = cir_opus_toc_mode(cfg);
  if (mode != CIR_OPUS_MODE_SILK_ONLY && mode != CIR_OPUS_MODE_HYBRID) return false;
  cir_opus_rdec_t d;
  cir_opus_rdec_init(&d, data, len);
  *vad = static_cast<uint8_t>(cir_opus_rdec_bit_logp(&d, 1));
  return true;
}

// ---- payload header --------------------------------------------------------

int cir_adio_tqa2_make_hdr(uint32_t chunk_id, uint8_t sid, uint8_t* out) {
  *out = static_cast<uint8_t>(((chunk_id << 4) & 0xF0) | (sid ? 0x08 : 0));
  return 1;
}

int cir_adio_tqa2_parse_hdr(uint8_t byte, uint32_t* chunk_id, uint8_t* sid) {
  if (chunk_id) *chunk_id = byte >> 4;
  if (sid) *sid = (byte >> 3) & 1;
  return 1;
}

// ---- packetizer ------------------------------------------------------------

namespace {

void packetizer_destroy(void* arg) {
  auto* pk = static_cast<cir_adio_packetizer_t*>(arg);
  if (pk->finalize) pk->finalize(pk);
  osm_obj_release(pk->zone, "packetizer", __FILE__, __LINE__);
  osm_array_release(pk->pending);
  osm_mem_release(pk);
}

void depacketizer_destroy(void* arg) {
  auto* dpk = static_cast<cir_adio_depacketizer_t*>(arg);
  if (dpk->finalize) dpk->finalize(dpk);
  osm_obj_release(dpk->zone, "depacketizer", __FILE__, __LINE__);
  osm_mem_release(dpk);
}

bool tqa2_add_frame(cir_adio_packetizer_t* pk, cir_frame_t* frame) {
  const uint32_t flen = cir_frame_get_payload_len(frame);
  if (flen >= CIR_TQA2_MAX_FRAME_LEN + 2) {
    OSM_LOG(OSM_LOG_CRIT, kTagPackTqa2, "Failed to add frame, invalid frame_len. frame_len(%d), max frame length(%d)",
            static_cast<int>(flen), CIR_TQA2_MAX_FRAME_LEN + 1);
    return false;
  }
  uint32_t sig = 0, cid = 0;
  uint8_t sid = 0, nodata = 0, prio = 0;
  float level = 0;
  const bool has_sig = cir_audio_frame_get_signal_type(frame, &sig) == 0;
  const bool has_sid = cir_audio_frame_get_silence_indication(frame, &sid) == 0;
  const bool has_cid = cir_audio_frame_get_chunk_id(frame, &cid) == 0;
  const bool has_nodata = cir_audio_frame_get_no_data(frame, &nodata) == 0;
  const bool has_level = cir_audio_frame_get_audio_processed_level(frame, &level) == 0;
  const bool has_prio = cir_audio_frame_get_high_prio(frame, &prio) == 0;
  if (!has_sig || !has_sid || !has_cid || !has_nodata || !has_level || !has_prio) {
    auto no = [](bool set) { return set ? "" : " not"; };
    OSM_LOG(OSM_LOG_CRIT, kTagPackTqa2,
            "Failed to add frame. Required information was not set in audio extra description, sig_type was%s set, "
            "sid was%s set, cid was%s set, nodata was%s set, audio_level was%s sethigh_prio was%s set",
            no(has_sig), no(has_sid), no(has_cid), no(has_nodata), no(has_level), no(has_prio));
    return false;
  }
  // A data frame carries at least its TOC byte.
  if (!nodata && flen < 1) {
    OSM_LOG(OSM_LOG_CRIT, kTagPackTqa2, "Failed to add frame, invalid frame_len. frame_len(%d), max frame length(%d)",
            0, CIR_TQA2_MAX_FRAME_LEN + 1);
    return false;
  }
  pk->ts += kTsStep;
  uint32_t pending = static_cast<uint32_t>(osm_array_get_count(pk->pending));
  if (!nodata) {
    if (pending == 0) pk->pkt_ts = pk->ts;
    osm_array_obj_add(pk->pending, frame);
    pending = static_cast<uint32_t>(osm_array_get_count(pk->pending));
  }
  if (pending < pk->max_frames && !sid && (!nodata || pending == 0)) return true;

  cir_frame_t* packed =
      cir_audio_frame_create(pk->zone, kFrameBufSize, kClock, 1, kClock * kFrameMs / 1000, CIR_AUDIO_SAMPLE_TYPE_SHORT,
                             "--", __LINE__);
  if (!packed) {
    OSM_LOG(OSM_LOG_MAJ, kTagPackTqa2, "Failed to alloc mem for packed_frame");
    return true;
  }
  cir_frame_copy_desc(packed, frame);
  cir_adio_tqa2_frame_t recs[CIR_TQA2_MAX_FRAMES];
  cir_frame_t* frames[CIR_TQA2_MAX_FRAMES];
  uint32_t n = 0;
  bool any_voice = false;
  uint8_t high = 0;
  float max_level = -127.0f;
  int64_t media_time = 0;
  for (uint32_t i = 0; i < pending && n < CIR_TQA2_MAX_FRAMES; ++i) {
    auto* f = static_cast<cir_frame_t*>(osm_array_obj_get(pk->pending, static_cast<int32_t>(i)));
    const uint8_t* p = cir_frame_get_payload(f);
    uint32_t fsig = 0;
    uint8_t fprio = 0;
    float flevel = -127.0f;
    cir_audio_frame_get_signal_type(f, &fsig);
    cir_audio_frame_get_high_prio(f, &fprio);
    cir_audio_frame_get_audio_processed_level(f, &flevel);
    recs[n].cfg = p[0] & 0xF8;
    recs[n].stereo = (p[0] >> 2) & 1;
    recs[n].data = p + 1;
    recs[n].len = static_cast<uint16_t>(cir_frame_get_payload_len(f) - 1);
    recs[n].voice = fsig != CIR_AUDIO_SIGNAL_TYPE_SILENCE;
    any_voice |= recs[n].voice != 0;
    if (fprio == 1) high = 1;
    if (flevel > max_level) max_level = flevel;
    if (n == 0) media_time = f->desc.media_time;
    frames[n++] = f;
  }
  int out_len = 0;  // nothing pending: a silence indication alone, one zero byte
  uint8_t* out = cir_frame_get_payload(packed);
  const uint32_t cap = cir_frame_get_payload_bufsize(packed);
  if (n > 0) {
    out_len = _cir_adio_tqa2_encode(recs, n, out, cap);
  } else if (cap >= 1) {
    out[0] = 0;
    out_len = 1;
  }
  if (out_len < 0) {
    OSM_LOG(OSM_LOG_MIN, kTagPackTqa2, "Failed to make packetized frame");
    osm_array_clear(pk->pending);
    cir_frame_release(packed, nullptr, "frame");
    return false;
  }
  cir_frame_set_payload_len(packed, static_cast<uint32_t>(out_len));
  cir_audio_frame_set_signal_type(packed, any_voice ? CIR_AUDIO_SIGNAL_TYPE_VOICED : CIR_AUDIO_SIGNAL_TYPE_SILENCE);
  cir_audio_frame_set_silence_indication(packed, sid);
  cir_audio_frame_set_chunk_id(packed, cid);
  cir_audio_frame_set_no_data(packed, 0);
  cir_audio_frame_set_audio_processed_level(packed, max_level);
  cir_audio_frame_set_high_prio(packed, high);
  packed->desc.media_time = media_time;
  packed->desc.rtp_desc.xts = pk->pkt_ts;
  packed->desc.rtp_desc.ts = static_cast<uint32_t>(pk->pkt_ts);
  if (pk->out) pk->out(pk->user, packed, frames, n);
  osm_array_clear(pk->pending);
  cir_frame_release(packed, nullptr, "frame");
  return true;
}

bool tqa2_depack(cir_adio_depacketizer_t* dpk, cir_frame_t* packed, osm_array_t* out) {
  const uint8_t* payload = cir_frame_get_payload(packed);
  const uint32_t len = cir_frame_get_payload_len(packed);
  if (!payload || len < 1) {
    OSM_LOG(OSM_LOG_CRIT, kTagDepackTqa2, "failed to depack frame. payload(%p) is null or len(%d) is invalid",
            static_cast<const void*>(payload), static_cast<int>(len));
    return false;
  }
  uint8_t sid = 0;
  uint32_t cid = 0;
  const bool has_sid = cir_audio_frame_get_silence_indication(packed, &sid) == 0;
  const bool has_cid = cir_audio_frame_get_chunk_id(packed, &cid) == 0;
  if (!has_sid || !has_cid) {
    OSM_LOG(OSM_LOG_CRIT, kTagDepackTqa2,
            "Failed to depack frame. Required information was not set in audio extra description,sid was%s set, "
            "cid was%s set",
            has_sid ? "" : " not", has_cid ? "" : " not");
    return false;
  }
  cir_adio_tqa2_frame_t recs[CIR_TQA2_MAX_FRAMES];
  const int n = _cir_adio_tqa2_parse(payload, len, recs);
  if (n < 0) {
    OSM_LOG(OSM_LOG_MIN, kTagDepackTqa2, "Failed to parse tqa2 header");
    return false;
  }
  const bool marked = packed->desc.rtp_desc.marker != 0;
  bool marker_given = false;
  int64_t offset = 0;
  for (int i = 0; i < n; ++i) {
    cir_frame_t* f = cir_audio_frame_create(dpk->zone, kFrameBufSize, kClock, recs[i].stereo ? 2 : 1,
                                            kClock * kFrameMs / 1000, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", __LINE__);
    if (!f) {
      OSM_LOG(OSM_LOG_MAJ, kTagDepackTqa2, "Failed to create audio frame");
      return false;
    }
    cir_frame_copy_desc(f, packed);
    const uint32_t bufsize = cir_frame_get_payload_bufsize(f);
    if (recs[i].len >= bufsize) {
      cir_frame_release(f, nullptr, "frame");
      OSM_LOG(OSM_LOG_CRIT, kTagDepackTqa2,
              "Failed to depack tqa2 frame, frame length is too large. frame buff size(%u) parsed frame length(%u)",
              static_cast<unsigned>(bufsize), static_cast<unsigned>(recs[i].len));
      continue;
    }
    uint8_t* p = cir_frame_get_payload(f);
    p[0] = static_cast<uint8_t>(recs[i].cfg | recs[i].stereo << 2);
    if (recs[i].len) memcpy(p + 1, recs[i].data, recs[i].len);
    cir_frame_set_payload_len(f, recs[i].len + 1u);
    cir_audio_frame_set_silence_indication(f, i == n - 1 ? sid : 0);
    cir_audio_frame_set_signal_type(f, recs[i].voice ? CIR_AUDIO_SIGNAL_TYPE_VOICED : CIR_AUDIO_SIGNAL_TYPE_SILENCE);
    cir_audio_frame_set_chunk_id(f, cid);
    cir_audio_frame_set_no_data(f, 0);
    f->desc.rtp_desc.xts = packed->desc.rtp_desc.xts + offset;
    f->desc.rtp_desc.ts = static_cast<uint32_t>(f->desc.rtp_desc.xts);
    uint8_t marker = 0;
    if (recs[i].voice && !marker_given) {
      marker_given = true;
      marker = marked ? 1 : 0;
    }
    f->desc.rtp_desc.marker = marker;
    f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_AUDIO;
    offset += kTsStep;
    osm_array_obj_add(out, f);
    cir_frame_release(f, nullptr, "frame");
  }
  return true;
}

}  // namespace

cir_adio_packetizer_t* cir_adio_packetizer_tqa2_create(cir_frame_zone_t* zone, uint32_t clock, uint32_t ptime_ms,
                                                       cir_adio_packetizer_out_fn out, void* user) {
  if (ptime_ms / kFrameMs >= kMaxPtimeFrames) {
    OSM_LOG(OSM_LOG_CRIT, kTagPackTqa2, "Failed to create tqa2 packetizer, ptime is too large. ptime(%u), maxptime(%d)",
            static_cast<unsigned>(ptime_ms), CIR_TQA2_MAX_FRAMES * static_cast<int>(kFrameMs));
    return nullptr;
  }
  if (clock != kClock || !zone) {
    OSM_LOG(OSM_LOG_CRIT, kTagPackTqa2, "Failed to create tqa2 packetizer, clock(%u) zone(%p)",
            static_cast<unsigned>(clock), static_cast<void*>(zone));
    return nullptr;
  }
  auto* pk = static_cast<cir_adio_packetizer_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_adio_packetizer_t)));
  if (!pk) {
    OSM_LOG(OSM_LOG_CRIT, kTagPackTqa2, "Failed to calloc packetizer_tqa2");
    return nullptr;
  }
  pk->pending = osm_array_create(nullptr);
  if (!pk->pending || !osm_obj_retain(zone, "packetizer", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_CRIT, kTagPackTqa2, "Failed to init packetizer_tqa2");
    osm_array_release(pk->pending);
    osm_mem_release(pk);
    return nullptr;
  }
  osm_obj_init(pk, "packetizer", packetizer_destroy, pk);
  pk->zone = zone;
  pk->out = out;
  pk->user = user;
  pk->max_frames = ptime_ms / kFrameMs;
  if (pk->max_frames == 0) pk->max_frames = 1;
  pk->clock = kClock;
  pk->add_frame = tqa2_add_frame;
  return pk;
}

bool cir_adio_packetizer_add_frame(cir_adio_packetizer_t* pk, cir_frame_t* frame) {
  if (!pk || !frame) {
    OSM_LOG(OSM_LOG_MIN, kTagPack, "Failed to add frame, parameter is null. pk(%p), frame(%p)",
            static_cast<void*>(pk), static_cast<void*>(frame));
    return false;
  }
  return pk->add_frame(pk, frame);
}

bool cir_adio_packetizer_change_ptime(cir_adio_packetizer_t* pk, uint32_t ptime_ms) {
  if (!pk || ptime_ms < 20 || ptime_ms > 120 || ptime_ms % kFrameMs != 0) {
    OSM_LOG(OSM_LOG_MIN, kTagPack, "Failed to change ptime, invalid ptime(%u)", static_cast<unsigned>(ptime_ms));
    return false;
  }
  pk->max_frames = ptime_ms / kFrameMs;
  OSM_LOG(OSM_LOG_INFO, kTagPack, "The maximum frame count per packet has been changed to %u",
          static_cast<unsigned>(pk->max_frames));
  return true;
}

void cir_adio_packetizer_release(cir_adio_packetizer_t* pk) {
  if (pk) osm_obj_release_default(pk);
}

cir_adio_depacketizer_t* cir_adio_depacketizer_tqa2_create(cir_frame_zone_t* zone, uint32_t clock, void* user) {
  if (clock != kClock || !zone) {
    OSM_LOG(OSM_LOG_CRIT, kTagDepackTqa2, "Failed to create tqa2 depacketizer, clock(%u) zone(%p)",
            static_cast<unsigned>(clock), static_cast<void*>(zone));
    return nullptr;
  }
  if (!osm_obj_retain(zone, "depacketizer", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_CRIT, kTagDepackTqa2, "Failed to retain frame zone");
    return nullptr;
  }
  auto* dpk = static_cast<cir_adio_depacketizer_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_adio_depacketizer_t)));
  if (!dpk) {
    osm_obj_release(zone, "depacketizer", __FILE__, __LINE__);
    OSM_LOG(OSM_LOG_CRIT, kTagDepackTqa2, "Failed to calloc depacketizer_tqa2");
    return nullptr;
  }
  osm_obj_init(dpk, "depacketizer", depacketizer_destroy, dpk);
  dpk->zone = zone;
  dpk->user = user;
  dpk->clock = kClock;
  dpk->depack = tqa2_depack;
  return dpk;
}

bool cir_adio_depacketizer_depack_frame(cir_adio_depacketizer_t* dpk, cir_frame_t* packed, osm_array_t* out) {
  if (!dpk || !packed || !out) {
    OSM_LOG(OSM_LOG_CRIT, kTagDepack,
            "Failed to depack frame, parameter is null. dpk(%p), packed frame(%p), depacked frames(%p)",
            static_cast<void*>(dpk), static_cast<void*>(packed), static_cast<void*>(out));
    return false;
  }
  return dpk->depack(dpk, packed, out);
}

void cir_adio_depacketizer_release(cir_adio_depacketizer_t* dpk) {
  if (dpk) osm_obj_release_default(dpk);
}
