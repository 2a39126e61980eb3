#include "codecs/rvk_pd.h"

#include <cmath>
#include <cstring>

#include "codecs/rvk_codec.h"
#include "runtime/osm_log.h"

static const char kTag[] = "RVKPD";
static const char kFragTag[] = "RVK_UTIL_FRAG";

// Quality values travel as an integer part and hundredths, 0.00 .. 255.99.
static constexpr int32_t kQualityMaxHundredths = 25599;

// The quality entry of `id`: floor(value x 100) clamped so that neither byte
// wraps; NaN and negatives give 0, infinity (an identical picture) 255.99.
static void set_quality_entry(rvk3_pd_ext_t* ext, uint8_t id, double value) {
  double x = value * 100.0;
  int32_t v;
  if (!(x >= 0.0))
    v = 0;
  else if (x >= kQualityMaxHundredths)
    v = kQualityMaxHundredths;
  else
    v = static_cast<int32_t>(std::floor(x));
  ext->id = id;
  ext->length = 2;
  ext->data[0] = static_cast<uint8_t>(v / 100);
  ext->data[1] = static_cast<uint8_t>(v % 100);
}

// The value of a quality entry whose kind and length are checked.
static double quality_value(const rvk3_pd_ext_t* ext) { return (ext->data[0] * 100 + ext->data[1]) / 100.0; }

// Signed 7-bit value in bits 7-1 of a reference byte, as an 8-bit pattern.
static uint8_t ref_from_byte(uint8_t b) { return static_cast<uint8_t>(static_cast<int8_t>(b) >> 1); }

uint32_t rvk1_pd_make(uint8_t* buf, uint32_t size, const rvk1_pd_info_t* info) {
  if (!buf || !info) {
    OSM_LOG_ASSERT("Invalid parameter");
    return 0;
  }
  // Without X the second byte and everything it announces are absent.
  const bool x = info->desc & RVK1_PD_X;
  const uint8_t xdesc = x ? info->xdesc : 0;
  uint32_t need = 1;
  if (x) need += 1;
  if (xdesc & RVK1_PD_I) need += 2;
  if (xdesc & RVK1_PD_L) need += 1;
  if (xdesc & (RVK1_PD_T | RVK1_PD_K)) need += 1;
  if (size < need) {
    OSM_LOG_ASSERT("Not enough buffer size %u/%u", size, need);
    return 0;
  }
  uint32_t pos = 0;
  buf[pos++] = info->desc;
  if (x) buf[pos++] = xdesc;
  if (xdesc & RVK1_PD_I) {
    buf[pos++] = static_cast<uint8_t>(RVK1_PD_M | ((info->pid >> 8) & 0x7f));
    buf[pos++] = static_cast<uint8_t>(info->pid & 0xff);
  }
  if (xdesc & RVK1_PD_L) buf[pos++] = info->tl0picidx;
  if (xdesc & (RVK1_PD_T | RVK1_PD_K)) buf[pos++] = info->tkdesc;
  return need;
}

uint32_t rvk1_pd_parse(const uint8_t* data, uint32_t len, rvk1_pd_info_t* info) {
  if (!data || len == 0) {
    OSM_LOG_ASSERT("Invalid parameter");
    return 0;
  }
  rvk1_pd_info_t local;
  if (!info) info = &local;
  std::memset(info, 0, sizeof(*info));
  info->desc = data[0];
  if (!(info->desc & RVK1_PD_X)) return 1;

  uint32_t pos = 1;
  auto fits = [&](const char* part) {
    if (pos < len) return true;
    OSM_LOG(OSM_LOG_MIN, kTag, "Not enough pkt size %u to %s", len, part);
    return false;
  };
  if (!fits("xdesc")) return 0;
  info->xdesc = data[pos++];
  if (info->xdesc & RVK1_PD_I) {
    if (!fits("idesc")) return 0;
    uint8_t b = data[pos++];
    info->m = (b & RVK1_PD_M) ? 1 : 0;
    if (info->m) {
      if (!fits("idesc_ext")) return 0;
      info->pid = static_cast<uint16_t>(((b & 0x7f) << 8) | data[pos++]);
    } else {
      info->pid = b & 0x7f;
    }
  }
  if (info->xdesc & RVK1_PD_L) {
    if (!fits("ldesc")) return 0;
    info->tl0picidx = data[pos++];
  }
  if (info->xdesc & (RVK1_PD_T | RVK1_PD_K)) {
    if (!fits("tkdesc")) return 0;
    uint8_t b = data[pos++];
    if (!(info->xdesc & RVK1_PD_T))
      b &= 0x3f;  // Y and KEYIDX
    else if (!(info->xdesc & RVK1_PD_K))
      b &= 0xe0;  // TID and Y
    info->tkdesc = b;
  }
  return pos;
}

bool rvk3_pd_ext_make_psnr_value(rvk3_pd_ext_t* ext, double psnr) {
  if (!ext) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  set_quality_entry(ext, RVK3_PD_EXT_PSNR, psnr);
  return true;
}

bool rvk3_pd_ext_make_ssim_value(rvk3_pd_ext_t* ext, double ssim) {
  if (!ext) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  set_quality_entry(ext, RVK3_PD_EXT_SSIM, ssim);
  return true;
}

bool rvk3_pd_ext_make_user_data_value(rvk3_pd_ext_t* ext, const uint8_t* data, uint32_t len) {
  if (!ext) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  if (!data || len < 1 || len > RVK3_PD_USER_DATA_MAX) {
    ext->id = 0;
    ext->length = 0;
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to make user data ph header %p:%d", static_cast<const void*>(data),
            static_cast<int>(len));
    return false;
  }
  ext->id = RVK3_PD_EXT_USER_DATA;
  ext->length = static_cast<uint8_t>(len);
  std::memcpy(ext->data, data, len);
  return true;
}

bool rvk3_pd_ext_parse(const uint8_t* data, uint32_t remaining, rvk3_pd_ext_t* ext) {
  if (!data || !ext || remaining < 3) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  ext->id = data[0];
  ext->length = data[1] & 0x7f;
  ext->last = (data[1] & 0x80) ? 1 : 0;
  // At least one payload byte must follow the entry.
  if (ext->length >= remaining - 2) {
    OSM_LOG_ASSERT("The length is too large (%d/%d)", ext->length, static_cast<int>(remaining));
    return false;
  }
  std::memcpy(ext->data, data + 2, ext->length);
  return true;
}

bool rvk3_pd_ext_parse_psnr_value(const rvk3_pd_ext_t* ext, double* psnr) {
  if (!ext) {
    OSM_LOG_ASSERT("Invalid ph_ext parameter");
    return false;
  }
  if (ext->id != RVK3_PD_EXT_PSNR) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid parameternot matched with %d(expected %d)", ext->id, RVK3_PD_EXT_PSNR);
    return false;
  }
  if (ext->length != 2) {
    OSM_LOG_ASSERT("Invalid psnr extension length (expected=2, received=%d)", ext->length);
    return false;
  }
  if (psnr) *psnr = quality_value(ext);
  return true;
}

bool rvk3_pd_ext_parse_reference_value(const rvk3_pd_ext_t* ext, int32_t* pid) {
  if (!ext) {
    OSM_LOG_ASSERT("Invalid ph_ext parameter");
    return false;
  }
  if (ext->id != RVK3_PD_EXT_REFERENCE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid parameternot matched with %d(expected %d)", ext->id, RVK3_PD_EXT_REFERENCE);
    return false;
  }
  if (ext->length != 2) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to parse reference pd (invalid length=%d)", ext->length);
    return false;
  }
  if (pid) *pid = ext->data[0] * 256 + ext->data[1];
  return true;
}

bool rvk3_pd_ext_parse_ssim_value(const rvk3_pd_ext_t* ext, double* ssim) {
  if (!ext) {
    OSM_LOG_ASSERT("Invalid ph_ext parameter");
    return false;
  }
  if (ext->id != RVK3_PD_EXT_SSIM) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid parameternot matched with %d(expected %d)", ext->id, RVK3_PD_EXT_SSIM);
    return false;
  }
  if (ext->length != 2) {
    OSM_LOG_ASSERT("Invalid ssim extension length (expected=2, received=%d)", ext->length);
    return false;
  }
  if (ssim) *ssim = quality_value(ext);
  return true;
}

uint32_t rvk3_pd_make(uint8_t* dst, const rvk3_pd_info_t* info, const rvk3_pd_ext_t* exts, uint32_t ext_cnt) {
  if (!dst || !info || (ext_cnt > 0 && !exts)) {
    OSM_LOG_ASSERT("Invalid parameter");
    return 0;
  }
  const uint8_t flags = info->flags;
  // Seven length bits on the wire, 128 data bytes in the record: a longer
  // entry would be cut on the wire and read past the record.
  if (flags & RVK3_PD_P) {
    for (uint32_t i = 0; i < ext_cnt; ++i) {
      if (exts[i].length > RVK3_PD_EXT_MAX_LEN) {
        OSM_LOG_ASSERT("Invalid parameter");
        return 0;
      }
    }
  }
  uint32_t pos = 0;
  dst[pos++] = flags;
  if (flags & RVK3_PD_R) {
    dst[pos++] = static_cast<uint8_t>(info->pid >> 8);
    dst[pos++] = static_cast<uint8_t>(info->pid & 0xff);
  }
  if (flags & RVK3_PD_E) {
    dst[pos++] = static_cast<uint8_t>(((info->tid & 7) << 5) | ((info->sync ? 1 : 0) << 4) | ((info->sid & 7) << 1));
    if ((flags & RVK3_PD_V) && (flags & RVK3_PD_B)) {
      if (info->refs[0] == RVK3_PD_NO_REF) {
        OSM_LOG_ASSERT("Invalid info");
        return 0;
      }
      for (int i = 0; i < 3 && info->refs[i] != RVK3_PD_NO_REF; ++i)
        dst[pos++] = static_cast<uint8_t>(info->refs[i] * 2 + 1);
      dst[pos - 1] &= 0xfe;
    }
  }
  if (flags & RVK3_PD_P) {
    dst[pos++] = static_cast<uint8_t>(((info->rotation & 3) << 6) | ((info->key ? 1 : 0) << 5) |
                                      ((info->res_class & 0xf) << 1) | (ext_cnt > 0 ? 1 : 0));
    for (uint32_t i = 0; i < ext_cnt; ++i) {
      const rvk3_pd_ext_t& e = exts[i];
      dst[pos++] = e.id;
      dst[pos++] = static_cast<uint8_t>(e.length | (i + 1 == ext_cnt ? 0x80 : 0));
      std::memcpy(dst + pos, e.data, e.length);
      pos += e.length;
    }
  }
  return pos;
}

uint32_t rvk3_pd_next_pid(uint32_t pid) { return pid + 1; }

uint32_t rvk3_pd_parse(const uint8_t* data, uint32_t len, rvk3_pd_info_t* info) {
  if (!data) {
    OSM_LOG_ASSERT("Invalid parameter");
    return 0;
  }
  rvk3_pd_info_t local;
  if (!info) info = &local;
  std::memset(info, 0, sizeof(*info));
  if (len < 1) return 0;
  uint32_t pos = 0;
  const uint8_t flags = info->flags = data[pos++];
  if (flags & RVK3_PD_R) {
    if (len - pos < 2) return 0;
    info->pid = static_cast<uint16_t>((data[pos] << 8) | data[pos + 1]);
    pos += 2;
  }
  if (flags & RVK3_PD_E) {
    if (len - pos < 1) return 0;
    const uint8_t b = data[pos++];
    info->tid = b >> 5;
    info->sync = (b >> 4) & 1;
    info->sid = (b >> 1) & 7;
    std::memset(info->refs, RVK3_PD_NO_REF, sizeof(info->refs));
    if ((flags & RVK3_PD_V) && (flags & RVK3_PD_B)) {
      for (int i = 0; i < 3; ++i) {
        if (len - pos < 1) return 0;
        const uint8_t r = data[pos++];
        info->refs[i] = ref_from_byte(r);
        if (!(r & 1)) break;
      }
    }
  }
  if (flags & RVK3_PD_P) {
    if (len - pos < 1) return 0;
    const uint8_t b = data[pos++];
    info->rotation = b >> 6;
    info->key = (b >> 5) & 1;
    info->has_ext = b & 1;
  }
  return pos;
}

uint32_t rvk3_util_frag_get_type(const uint8_t* pkt, uint32_t len, int32_t codec, int32_t profile, int32_t* pid) {
  (void)profile;  // every RVK3 profile shares the descriptor
  if (!pkt) {
    OSM_LOG_ASSERT("Invalid pkt ptr");
    return 0;
  }
  if (codec != RVK3) {
    OSM_LOG(OSM_LOG_MIN, kFragTag, "Invalid codec type [%d]", codec);
    if (pid) *pid = -1;
    return 0;
  }
  rvk3_pd_info_t info;
  uint32_t type = rvk3_pd_parse(pkt, len, &info) > 0 ? RVK3_FRAG_PD : 0;
  if (info.flags & RVK3_PD_F) type |= RVK3_FRAG_FIRST;
  if (info.flags & RVK3_PD_L) type |= RVK3_FRAG_LAST;
  if (pid) *pid = info.pid;
  return type;
}
