#include "media/transport/cir_vid_depack.h"

#include <cstring>

#include "codecs/rvk_pd.h"
#include "media/core/cir_types.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTagRvk[] = "VD.RVK3";
constexpr char kTagVp8[] = "VD.VP8";
constexpr char kTagAvc[] = "VD.AVC";

constexpr uint32_t kKeyHdrMin = 11;  // VP8 key-frame tag, start code, sizes
constexpr uint32_t kStapWorkSize = 2048;
constexpr int kMaxKnownExt = 4;

// Checks the VP8 key-frame header at p (n bytes); logs the size on success.
bool check_keyframe(const char* tag, uint32_t ssrc, const uint8_t* p, uint32_t n, bool with_dump) {
  if (n < kKeyHdrMin) {
    OSM_LOG_ASSERT("Invalid packet(Not enough bytes)");
    return false;
  }
  if (p[0] & 1) {
    OSM_LOG_ASSERT("Invalid packet(It is not keyframe)");
    return false;
  }
  if (p[3] != 0x9D || p[4] != 0x01 || p[5] != 0x2A) {
    OSM_LOG_ASSERT("Invalid packet(No keyframe codes)");
    return false;
  }
  const int w = osm_le_read16(p, 6) & 0x3FFF;
  const int h = osm_le_read16(p, 8) & 0x3FFF;
  if (with_dump) {
    char hex[32 * 3 + 8];
    osm_bytes_to_hex(hex, sizeof(hex), p, n < 32 ? n : 32);
    OSM_LOG(OSM_LOG_INFO, tag, "(ssrc:%u) PASS[It has valid keyframe format] %dx%d total_len=%d, %s", ssrc, w, h,
            static_cast<int>(n), hex);
  } else {
    OSM_LOG(OSM_LOG_INFO, tag, "(ssrc:%u) PASS[It has valid keyframe format] %dx%d", ssrc, w, h);
  }
  return true;
}

bool rvk3_layout(uint32_t codec) {
  return codec == CIR_VIDEO_CODEC_TYPE_RVK3 || codec == CIR_VIDEO_CODEC_TYPE_SVC_SW ||
         codec == CIR_VIDEO_CODEC_TYPE_SVC_HW;
}

bool known_ext(uint8_t key) {
  return key == RVK3_PD_EXT_PSNR || key == RVK3_PD_EXT_SSIM || key == RVK3_PD_EXT_USER_DATA;
}

}  // namespace

int cir_vid_depack_on_rvk3(cir_frame_t* frame, uint32_t codec, int marker, bool layered, bool over_mxtp) {
  if (!frame) {
    OSM_LOG_ASSERT("Invalid parameter");
    return -1;
  }
  const uint8_t* p = cir_frame_get_payload(frame);
  const uint32_t len = cir_frame_get_payload_len(frame);
  cir_frame_video_desc_t* v = &frame->desc.u.video;
  rvk3_pd_info_t info{};
  const uint32_t pd = p && len ? rvk3_pd_parse(p, len, &info) : 0;
  if (pd == 0 || pd > len) {
    OSM_LOG(OSM_LOG_MIN, kTagRvk, "Failed to parse payload description for %s", cir_video_codec_type_to_str(codec));
    return -1;
  }
  v->codec = codec;
  v->flags |= CIR_VID_DESC_ENTERED;
  const bool start = (info.flags & RVK3_PD_F) != 0;
  const bool last = (info.flags & RVK3_PD_L) != 0;
  const bool eof = marker == -1 ? last : marker == 1;
  // The own H.264 flavour cuts NAL units, not pictures: its end flag is the
  // last piece of a unit (a picture of several units ends only at the marker).
  const bool avc = codec == CIR_VIDEO_CODEC_TYPE_AVC;
  v->end_of_pic = eof ? 1 : 0;
  v->frag_flags = (start ? CIR_VID_FRAG_START : 0) | ((avc ? last : eof) ? CIR_VID_FRAG_END : 0);
  v->flags |= CIR_VID_DESC_FRAG_INFO;
  if (!(info.flags & RVK3_PD_R)) {
    OSM_LOG(OSM_LOG_MIN, kTagRvk, "Invalid packet(There is no pid information)");
    return -1;
  }
  v->pic_id = info.pid;
  v->frag_flags |= CIR_VID_FRAG_PID;
  uint32_t hdr = pd;
  bool key = false;
  if (info.flags & RVK3_PD_P) {
    key = info.key != 0;
    v->key_frame = info.key;
    v->rotation = static_cast<uint32_t>(info.rotation);  // the two-bit layer value
    v->frag_flags |= CIR_VID_FRAG_LAYER;
    if (info.has_ext) {
      int known = 0;
      for (;;) {
        if (known > kMaxKnownExt || len - hdr < 3) {
          OSM_LOG(OSM_LOG_MIN, kTagRvk, "Too many extension descriptor");
          return -1;
        }
        rvk3_pd_ext_t ext;
        if (!rvk3_pd_ext_parse(p + hdr, len - hdr, &ext)) {
          OSM_LOG(OSM_LOG_MIN, kTagRvk, "Failed to get payload header extension");
          return -1;
        }
        if (ext.length < 1) {
          OSM_LOG(OSM_LOG_MIN, kTagRvk, "Invalid pd extension length(%d), key=%d", ext.length, ext.id);
          return -1;
        }
        if (known_ext(ext.id))
          ++known;
        else
          OSM_LOG(OSM_LOG_MIN, kTagRvk, "unknown payload header extension key=%d, len=%d", ext.id, ext.length);
        hdr += 2u + ext.length;
        if (ext.last) break;
      }
    }
  }
  if (!start) return static_cast<int>(hdr);

  if (!rvk3_layout(codec)) {
    // RVK2: a chain of chunks, each a 32-bit length and its bytes.
    osm_byte_reader_t r;
    osm_byte_reader_init(&r, p + hdr, len - hdr);
    int chunks = 0;
    while (osm_byte_reader_remaining(&r) > 0) {
      uint32_t clen = 0;
      const bool have_len = osm_byte_reader_read_u32(&r, &clen);
      // The first piece of an H.264 unit cut into several packets: its length
      // is that of the whole unit, which runs on into the following packets.
      if (have_len && avc && chunks == 0 && !last && clen > osm_byte_reader_remaining(&r))
        return static_cast<int>(hdr + 4);
      if (!have_len || !osm_byte_reader_skip(&r, clen)) {
        OSM_LOG(OSM_LOG_MIN, kTagRvk, "Invalid packet(chunk %d runs past the payload)", chunks);
        return -1;
      }
      ++chunks;
    }
    if (chunks > 1) {
      v->frag_flags |= CIR_VID_FRAG_MULTI_UNIT;
      return static_cast<int>(hdr);
    }
    return static_cast<int>(chunks == 1 ? hdr + 4 : hdr);
  }

  uint32_t skip = over_mxtp ? 0 : 3;
  if (layered && info.sid != 7) skip = over_mxtp ? 6 : 9;
  if (skip > len - hdr) {
    OSM_LOG(OSM_LOG_MIN, kTagRvk, "Invalid packet(layer header of %u bytes past the payload)",
            static_cast<unsigned>(skip));
    return -1;
  }
  if (key && !check_keyframe(kTagRvk, frame->desc.rtp_desc.ssrc, p + hdr + skip, len - hdr - skip, true)) return -1;
  return static_cast<int>(hdr + skip);
}

int cir_vid_depack_on_vp8(cir_frame_t* frame, uint32_t codec, int marker) {
  if (!frame) {
    OSM_LOG_ASSERT("Invalid parameter");
    return -1;
  }
  const uint8_t* p = cir_frame_get_payload(frame);
  const uint32_t len = cir_frame_get_payload_len(frame);
  cir_frame_video_desc_t* v = &frame->desc.u.video;
  rvk1_pd_info_t info{};
  const uint32_t pd = p && len ? rvk1_pd_parse(p, len, &info) : 0;
  if (pd == 0 || pd > len) {
    OSM_LOG(OSM_LOG_MIN, kTagVp8, "Invalid packet (failed to parse payload description)");
    return -1;
  }
  v->codec = codec;
  v->flags |= CIR_VID_DESC_ENTERED;
  const bool start = (info.desc & RVK1_PD_S) != 0;
  v->frag_flags = (start ? CIR_VID_FRAG_START : 0) | (marker == 1 ? CIR_VID_FRAG_END : 0);
  v->flags |= CIR_VID_DESC_FRAG_INFO;
  // The VP8 payload header opens partition 0 only (RFC 7741 4.3).
  if (start && (info.desc & RVK1_PD_PARTID) == 0) {
    if (pd >= len) {
      OSM_LOG(OSM_LOG_MIN, kTagVp8, "Invalid packet (no payload header)");
      return -1;
    }
    v->key_frame = (p[pd] & 1) == 0;
    if (v->key_frame && !check_keyframe(kTagVp8, frame->desc.rtp_desc.ssrc, p + pd, len - pd, false)) return -1;
  }
  if (!(info.desc & RVK1_PD_X) || !(info.xdesc & RVK1_PD_I)) {
    OSM_LOG(OSM_LOG_MIN, kTagVp8, "Invalid packet (There is no pid information)");
    return -1;
  }
  v->pic_id = info.pid;
  v->frag_flags |= CIR_VID_FRAG_PID;
  return static_cast<int>(pd);
}

int cir_vid_depack_on_avc(cir_frame_t* frame, uint32_t codec, int marker) {
  if (!frame) {
    OSM_LOG_ASSERT("Invalid parameter");
    return -1;
  }
  uint8_t* p = cir_frame_get_payload(frame);
  const uint32_t len = cir_frame_get_payload_len(frame);
  cir_frame_video_desc_t* v = &frame->desc.u.video;
  v->codec = codec;
  v->flags |= CIR_VID_DESC_ENTERED;
  if (!p || len < 1 || (p[0] & 0x80)) {
    OSM_LOG(OSM_LOG_MIN, kTagAvc, "Invalid packet");
    return -1;
  }
  const int type = p[0] & 0x1F;
  // A single-unit or aggregation packet holds whole NAL units: it is the
  // first and the last piece of each, whether or not it ends the picture
  // (the marker says that). Repacketizers send it on as one packet.
  (void)marker;
  const uint32_t end = CIR_VID_FRAG_END;
  if (type >= 1 && type <= 23) {
    v->frag_flags = CIR_VID_FRAG_START | end;
    v->flags |= CIR_VID_DESC_FRAG_INFO;
    if (type == 5) v->key_frame = 1;
    return 0;
  }
  if (type == 28) {
    if (len < 2) {
      OSM_LOG(OSM_LOG_MIN, kTagAvc, "Invalid packet");
      return -1;
    }
    const int s = (p[1] >> 7) & 1, e = (p[1] >> 6) & 1, inner = p[1] & 0x1F;
    v->frag_flags = (s ? CIR_VID_FRAG_START : 0) | (e ? CIR_VID_FRAG_END : 0);
    v->flags |= CIR_VID_DESC_FRAG_INFO;
    if (inner == 5) v->key_frame = 1;
    OSM_LOG(OSM_LOG_INFO, kTagAvc, "FU-A : [val(%d),s:%d,e:%d,TYPE:%d]", p[1], s, e, inner);
    if (!s) return 2;
    p[1] = static_cast<uint8_t>((p[0] & 0x60) | inner);
    return 1;
  }
  if (type == 24) {
    v->frag_flags = CIR_VID_FRAG_START | end | CIR_VID_FRAG_MULTI_UNIT;
    v->flags |= CIR_VID_DESC_FRAG_INFO;
    if (len < 2) {
      cir_frame_set_payload_len(frame, 0);
      return 0;
    }
    uint8_t work[kStapWorkSize];
    osm_byte_writer_t w;
    osm_byte_writer_init(&w, work, sizeof(work));
    osm_byte_reader_t r;
    osm_byte_reader_init(&r, p + 1, len - 1);
    int idx = 0;
    while (osm_byte_reader_remaining(&r) >= 2) {
      uint16_t size = 0;
      osm_byte_reader_read_u16(&r, &size);
      const size_t r_pos = r.pos + 1;
      const uint8_t* unit = nullptr;
      if (!osm_byte_reader_read_bytes(&r, size, &unit)) {
        OSM_LOG(OSM_LOG_MIN, kTagAvc, "Invalid packet(STAP-A unit of %u bytes past the payload)",
                static_cast<unsigned>(size));
        return -1;
      }
      if (osm_byte_writer_remaining(&w) < 4u + size) {
        OSM_LOG_ASSERT("Too long length(%u, w_pos=%d) nal unit", static_cast<unsigned>(size), static_cast<int>(w.pos));
        return -1;
      }
      osm_byte_writer_write_u32(&w, size);
      if (size) memcpy(osm_byte_writer_claim(&w, size), unit, size);
      const int ut = size ? unit[0] & 0x1F : 0;
      if (ut == 5 || ut == 7) v->key_frame = 1;
      OSM_LOG(OSM_LOG_INFO, kTagAvc, "STAP-A: %d [val(%d),TYPE:%d,NRI:%d,F:%d] len=%d, r_pos=%d", idx,
              size ? unit[0] : 0, ut, size ? (unit[0] >> 5) & 3 : 0, size ? unit[0] >> 7 : 0, size,
              static_cast<int>(r_pos));
      ++idx;
    }
    if (w.pos > cir_frame_get_payload_bufsize(frame)) {
      OSM_LOG_ASSERT("Too long length(%u, w_pos=%d) nal unit", static_cast<unsigned>(w.pos), static_cast<int>(w.pos));
      return -1;
    }
    memcpy(p, work, w.pos);
    cir_frame_set_payload_len(frame, static_cast<uint32_t>(w.pos));
    return 0;
  }
  OSM_LOG(OSM_LOG_MIN, kTagAvc, "Not supported nalu type %d ", type);
  return -1;
}
