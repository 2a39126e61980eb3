#include "media/transport/cir_rtp_extension.h"

#include <cstring>

#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_varint.h"

namespace {

const char kTag[] = "rtpext";

bool is_known_type(int type) {
  return type == CIR_RTP_EXTENSION_TYPE_QUARN || type == CIR_RTP_EXTENSION_TYPE_1BYTE ||
         type == CIR_RTP_EXTENSION_TYPE_2BYTE;
}

// Element header length of a kind: 1 for 1BYTE, 2 for the others.
uint32_t elem_hdr_len(int type) { return type == CIR_RTP_EXTENSION_TYPE_1BYTE ? 1 : 2; }

// Whole byte length of a block from its length word.
uint32_t block_len(const uint8_t* blk) { return (static_cast<uint32_t>(osm_be_read16(blk, 2)) + 1) * 4; }

// Number of transport-method words a QUARN block announces.
uint32_t block_cdwo(const uint8_t* blk) { return blk[1] & 0x0F; }

uint32_t round_even(uint32_t v) { return (v + 1) & ~1u; }

// An element header found in a byte run, before its length is checked against
// the run: wide fields, so that an oversized element is seen as such.
struct ElemView {
  uint32_t pad;       // zeros skipped
  uint8_t id;         // 0: only zeros were found
  uint32_t byte_len;  // element length including its header
};

// Skips zeros and reads the header at the first non-zero byte. False for an
// unknown kind or a header that does not lie within `count`; an all-zero run
// gives id 0 and succeeds.
bool elem_peek(int type, const uint8_t* b, uint32_t count, ElemView* v) {
  v->pad = 0;
  v->id = 0;
  v->byte_len = 0;
  if (!is_known_type(type)) return false;
  while (v->pad < count && b[v->pad] == 0) ++v->pad;
  if (v->pad == count) return true;
  const uint8_t* h = b + v->pad;
  if (count - v->pad < elem_hdr_len(type)) return false;
  switch (type) {
    case CIR_RTP_EXTENSION_TYPE_QUARN:
      v->id = h[0];
      v->byte_len = 2 + 2u * h[1];
      break;
    case CIR_RTP_EXTENSION_TYPE_1BYTE:
      v->id = h[0] >> 4;
      v->byte_len = (h[0] & 0x0Fu) + 2;
      break;
    default:
      v->id = h[0];
      v->byte_len = 2u + h[1];
      break;
  }
  return true;
}

// Shared header step of the QUARN element decoders: the element must be found
// and lie within the bytes given. Fills the view; false after the log, which
// names the calling decoder.
bool quarn_elem_begin(const char* func, const uint8_t* bytes, uint32_t count, ElemView* v, const char* what) {
  if (!bytes || !elem_peek(CIR_RTP_EXTENSION_TYPE_QUARN, bytes, count, v) || v->id == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode header of %s extension", what);
    return false;
  }
  if (v->pad + v->byte_len > count) {
    osm_log_assert(func, __LINE__, "Too short buffer size(%u/need %u)", count, v->pad + v->byte_len);
    return false;
  }
  return true;
}

// Header step of the decoders of one-byte elements of any kind: the element
// must be well formed and carry at least `min_data` data bytes.
bool any_elem_begin(int type, const uint8_t* bytes, uint32_t count, uint32_t min_data, cir_rtp_xtn_elem_hdr_t* h,
                    const char* what) {
  if (!bytes || !cir_rtp_extension_elem_hdr_decode(type, bytes, count, h) || h->id == 0 ||
      h->byte_len < elem_hdr_len(type) + min_data) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode header of %s extension", what);
    return false;
  }
  return true;
}

}  // namespace

bool cir_rtp_extension_add_elem(cir_rtp_extension_t* ext, const uint8_t* elem, uint32_t count, int type) {
  if (!ext || !elem || count == 0) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  const int kind = ext->type == CIR_RTP_EXTENSION_TYPE_UNKNOWN ? type : ext->type;
  // Element bytes always begin with the header; leading zeros are refused. The
  // length check is against count + 1: a QUARN element may come one byte short.
  ElemView v;
  if (!is_known_type(kind) || !elem_peek(kind, elem, count, &v) || v.id == 0 || v.pad != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode element header to add element to extension");
    return false;
  }
  if (count != v.byte_len && count + 1 != v.byte_len) {
    OSM_LOG_ASSERT("Not matched size (%d,%d)", static_cast<int>(count), static_cast<int>(v.byte_len));
    return false;
  }
  if (ext->type == CIR_RTP_EXTENSION_TYPE_UNKNOWN) cir_rtp_extension_init(ext, kind);

  uint32_t len = block_len(ext->buf);
  if (len + v.byte_len > CIR_RTP_EXTENSION_MAX_LEN) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Failed to add rtp extension id=%d(over max rtp extension length curr_len(%d), elem_len(%d))", v.id,
            static_cast<int>(len), static_cast<int>(count));
    return false;
  }
  const bool quarn = ext->type == CIR_RTP_EXTENSION_TYPE_QUARN;
  if (quarn && ext->pad_flag) {
    if (len < 6 || ext->buf[len - 2] != 0 || ext->buf[len - 1] != 0) {
      OSM_LOG_ASSERT("Padding flag is true but the last element is not padding element");
      return false;
    }
    len -= 2;
  }
  uint32_t end = len + v.byte_len;
  uint32_t fill = end % 4 == 0 ? 0 : (quarn ? 2 : 4 - end % 4);
  if ((end + fill) % 4 != 0) {
    OSM_LOG_ASSERT("Invalid extension size(%d)", static_cast<int>(end + fill));
    return false;
  }

  memcpy(ext->buf + len, elem, count);
  if (count < v.byte_len) ext->buf[len + count] = 0;
  // Padding: a QUARN padding element is 00 00, the RFC 8285 kinds pad with zeros.
  memset(ext->buf + end, 0, fill);
  ext->pad_flag = quarn && fill != 0;
  cir_rtp_extension_set_len(ext->buf, static_cast<int>(end + fill));
  return true;
}

bool cir_rtp_extension_elem_hdr_decode(int type, const uint8_t* bytes, uint32_t count, cir_rtp_xtn_elem_hdr_t* out) {
  if (!bytes || !out) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  ElemView v;
  const bool found = elem_peek(type, bytes, count, &v);
  const uint32_t hdr = elem_hdr_len(type);
  // The record's fields are single bytes; a run too long for them cannot be a
  // block's element either.
  if (!found || v.pad + v.byte_len > count || v.pad > 0xFF || v.byte_len > 0xFF) {
    if (is_known_type(type)) {
      const uint8_t b0 = v.pad < count ? bytes[v.pad] : 0;
      const uint8_t b1 = v.pad + 1 < count ? bytes[v.pad + 1] : 0;
      OSM_LOG(OSM_LOG_MIN, kTag,
              "Invalid rtp xtn elem ptr(padding(%d bytes) 0x%02x 0x%02x ...) ptr_len(%d) hdr_len(%d), byte_len(%d), "
              "byte_pad(%d)",
              static_cast<int>(v.pad), b0, b1, static_cast<int>(count), static_cast<int>(hdr),
              static_cast<int>(v.byte_len), static_cast<int>(v.pad));
    }
    return false;
  }
  out->id = v.id;
  out->byte_len = static_cast<uint8_t>(v.byte_len);
  out->pad = static_cast<uint8_t>(v.pad);
  return true;
}

int cir_rtp_extension_elem_hdr_encode(int type, uint8_t id, uint32_t data_len, uint8_t* buf, uint32_t size) {
  if (!is_known_type(type)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Invalid extension type");
    return 0;
  }
  if (!buf || size < elem_hdr_len(type)) {
    OSM_LOG_ASSERT("Invalid buffer");
    return 0;
  }
  switch (type) {
    case CIR_RTP_EXTENSION_TYPE_QUARN: {
      // The length byte counts 16-bit units: at most 255 of them.
      if (data_len > 510) break;
      const uint32_t units = (data_len + 1) / 2;
      buf[0] = id;
      buf[1] = static_cast<uint8_t>(units);
      return static_cast<int>(2 + 2 * units);
    }
    case CIR_RTP_EXTENSION_TYPE_1BYTE:
      if (data_len < 1 || data_len > 15) break;
      buf[0] = static_cast<uint8_t>(id << 4 | (data_len - 1));
      return static_cast<int>(1 + data_len);
    default:
      if (data_len > 255) break;
      buf[0] = id;
      buf[1] = static_cast<uint8_t>(data_len);
      return static_cast<int>(2 + data_len);
  }
  OSM_LOG_ASSERT("The length of element is invalid (%d)", static_cast<int>(data_len));
  return 0;
}

const uint8_t* cir_rtp_extension_get_elem(const cir_rtp_extension_t* ext, uint8_t id, cir_rtp_xtn_elem_hdr_t* out) {
  if (!ext || ext->type == CIR_RTP_EXTENSION_TYPE_UNKNOWN) return nullptr;
  return cir_rtp_extension_helper_get_elem_ptr(ext->buf, CIR_RTP_EXTENSION_MAX_LEN, id, out);
}

bool cir_rtp_extension_get_trans_method(const cir_rtp_extension_t* ext, cir_rtp_trans_method_t* out) {
  if (!ext || !out) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  if (ext->type != CIR_RTP_EXTENSION_TYPE_QUARN) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Extension type(%s) is not support transport method extension",
            cir_rtp_extension_type_to_str(ext->type));
    return false;
  }
  const uint8_t tmb = ext->buf[1];
  const uint32_t tm = (tmb >> 5) & 3;
  const bool has_src = tmb & 0x10;
  const uint32_t cdwo = tmb & 0x0F;
  const bool to_channel = tm == 1 || tm == 3;
  const uint32_t required = (to_channel ? 1 : 0) + (has_src ? 1 : 0);
  if (cdwo < required) {
    OSM_LOG_ASSERT("Invalid cdwo(required:%u, value:%u)", required, cdwo);
    return false;
  }
  *out = cir_rtp_trans_method_t{};
  out->tm = tm;
  uint32_t read = 0;
  const uint8_t* w = ext->buf + 4;
  if (has_src) {
    out->has_src_channel_id = true;
    out->src_channel_id = osm_be_read32(w, 4 * read++);
  }
  if (to_channel) {
    out->has_dst_channel_id = true;
    out->dst_channel_id = osm_be_read32(w, 4 * read++);
  } else if (tm == 2 && cdwo > read) {
    out->has_dst_src_id = true;
    out->dst_src_id = osm_be_read32(w, 4 * read++);
  }
  if (cdwo > read) OSM_LOG(OSM_LOG_DBG, kTag, "Read extension but didn't get all (cdwo:%u, read:%u)", cdwo, read);
  return block_len(ext->buf) >= 4 + 4 * read;
}

const uint8_t* cir_rtp_extension_helper_get_elem_ptr(const uint8_t* blk, int blk_len, uint8_t id,
                                                     cir_rtp_xtn_elem_hdr_t* out) {
  if (!blk || blk_len < 4) return nullptr;
  if (blk_len > CIR_RTP_EXTENSION_MAX_LEN) {
    OSM_LOG_ASSERT("Too large extension (%d)", blk_len);
    return nullptr;
  }
  const int type = cir_rtp_extension_helper_get_type(blk);
  if (type == CIR_RTP_EXTENSION_TYPE_UNKNOWN) {
    OSM_LOG_ASSERT("Not supported extension type");
    return nullptr;
  }
  // Id 0 is padding, never an element.
  if (id == 0) return nullptr;
  uint32_t pos = 4 + (type == CIR_RTP_EXTENSION_TYPE_QUARN ? 4 * block_cdwo(blk) : 0);
  const uint32_t end = static_cast<uint32_t>(blk_len);
  while (pos < end) {
    cir_rtp_xtn_elem_hdr_t h;
    if (!cir_rtp_extension_elem_hdr_decode(type, blk + pos, end - pos, &h)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode extension element header");
      return nullptr;
    }
    if (h.id == 0) break;  // only padding follows
    if (h.id == id) {
      if (out) *out = h;
      return blk + pos + h.pad;
    }
    pos += h.pad + h.byte_len;
  }
  return nullptr;
}

int cir_rtp_extension_helper_get_type(const uint8_t* blk) {
  if (!blk) return CIR_RTP_EXTENSION_TYPE_UNKNOWN;
  if (blk[0] == 0x02) return CIR_RTP_EXTENSION_TYPE_QUARN;
  if (blk[0] == 0x10 && blk[1] == 0x00) return CIR_RTP_EXTENSION_TYPE_2BYTE;
  if (blk[1] == 0x00) return CIR_RTP_EXTENSION_TYPE_QUARN;
  if (blk[0] == 0xBE && blk[1] == 0xDE) return CIR_RTP_EXTENSION_TYPE_1BYTE;
  OSM_LOG(OSM_LOG_MIN, kTag, "Invalid Rtp Extension Type 0x%02x 0x%02x", blk[0], blk[1]);
  return CIR_RTP_EXTENSION_TYPE_UNKNOWN;
}

bool cir_rtp_extension_init(cir_rtp_extension_t* ext, int type) {
  if (!ext) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  memset(ext, 0, sizeof(*ext));
  ext->type = type;
  switch (type) {
    case CIR_RTP_EXTENSION_TYPE_QUARN:
      ext->buf[0] = 0x02;
      break;
    case CIR_RTP_EXTENSION_TYPE_1BYTE:
      ext->buf[0] = 0xBE;
      ext->buf[1] = 0xDE;
      break;
    case CIR_RTP_EXTENSION_TYPE_2BYTE:
      ext->buf[0] = 0x10;
      break;
    default:
      break;
  }
  return true;
}

bool cir_rtp_extension_init_with_ptr(cir_rtp_extension_t* ext, const uint8_t* blk) {
  if (!ext || !blk) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  const int type = cir_rtp_extension_helper_get_type(blk);
  if (type == CIR_RTP_EXTENSION_TYPE_UNKNOWN) {
    OSM_LOG_ASSERT("Not supported extension type");
    return false;
  }
  const uint32_t len = block_len(blk);
  if (len > CIR_RTP_EXTENSION_MAX_LEN) {
    OSM_LOG_ASSERT("Invalid extension size (%u)", len);
    return false;
  }
  cir_rtp_extension_init(ext, type);
  memcpy(ext->buf, blk, len);
  ext->pad_flag = 0;
  if (type != CIR_RTP_EXTENSION_TYPE_QUARN) return true;

  uint32_t pos = 4 + 4 * block_cdwo(ext->buf);
  while (pos < len) {
    cir_rtp_xtn_elem_hdr_t h;
    if (!cir_rtp_extension_elem_hdr_decode(type, ext->buf + pos, len - pos, &h)) {
      if (len - pos == 2) {
        ext->pad_flag = 1;
        break;
      }
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to decode Rtp Extension ");
      return false;
    }
    if (h.id == 0) {
      OSM_LOG(OSM_LOG_DBG, kTag, "Padding Element at %d/%d", static_cast<int>(pos), static_cast<int>(len));
      if (pos + h.pad >= len) ext->pad_flag = 1;
    }
    pos += h.pad + h.byte_len;
  }
  return true;
}

bool cir_rtp_extension_is_valid_trans_method(const cir_rtp_trans_method_t* tm) {
  if (!tm) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  switch (tm->tm) {
    case 0:
      if (tm->has_dst_channel_id) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Invalid value. The on_demand does not need dst channel id");
        return false;
      }
      if (tm->has_dst_src_id) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Invalid value. The on_demand does not need dst source id");
        return false;
      }
      return true;
    case 1:
    case 3:
      if (!tm->has_dst_channel_id) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Invalid value. The channel_media or channel_xcast need dst channel id");
        return false;
      }
      if (tm->has_dst_src_id) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Invalid value. The channel_media or channel_xcast does not need dst source id");
        return false;
      }
      return true;
    case 2:
      if (tm->has_dst_channel_id) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Invalid value. The on_demand does not need dst channel id");
        return false;
      }
      return true;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid tm(%u) value.", tm->tm);
      return false;
  }
}

int cir_rtp_extension_set_len(uint8_t* blk, int byte_len) {
  if (!blk || byte_len < 4 || byte_len % 4 != 0 || byte_len / 4 - 1 > 0xFFFF) {
    OSM_LOG_ASSERT("Invalid byte len(%d)", byte_len);
    return -1;
  }
  const int words = byte_len / 4 - 1;
  osm_be_write16(blk, 2, static_cast<uint16_t>(words));
  return words;
}

bool cir_rtp_extension_set_trans_method(cir_rtp_extension_t* ext, const cir_rtp_trans_method_t* tm) {
  if (!ext || !cir_rtp_extension_is_valid_trans_method(tm)) return false;
  if (ext->type == CIR_RTP_EXTENSION_TYPE_UNKNOWN) cir_rtp_extension_init(ext, CIR_RTP_EXTENSION_TYPE_QUARN);
  if (ext->type != CIR_RTP_EXTENSION_TYPE_QUARN) {
    OSM_LOG_ASSERT("Invalid extension type(%s)", cir_rtp_extension_type_to_str(ext->type));
    return false;
  }
  const uint8_t tmb = ext->buf[1];
  const int w_len = static_cast<int>(4 * (tmb & 0x0F));
  const int e_len = static_cast<int>(4 * osm_be_read16(ext->buf, 2)) - w_len;
  // A received block may announce more words than it holds (e_len < 0).
  if (e_len < 0 || e_len > 156 - w_len) {
    OSM_LOG_ASSERT("Wrong length for extension header(hdr_len:%d,cd_len:%d)", static_cast<int>(block_len(ext->buf)),
                   w_len);
    return false;
  }

  // Count the words that the present byte announces and log each one that the
  // new method replaces.
  const uint32_t old_tm = (tmb >> 5) & 3;
  const uint8_t* w = ext->buf + 4;
  int counted = 0;
  if (tmb & 0x10) {
    OSM_LOG(OSM_LOG_INFO, kTag, "src_channel_id is already exist, it will be removed, src_ch_id=%u",
            osm_be_read32(w, 0));
    counted += 4;
  }
  if (old_tm == 1 || old_tm == 3) {
    if (counted + 4 <= w_len)
      OSM_LOG(OSM_LOG_INFO, kTag, "dst_channel_id is already exist, it will be removed, dst_ch_id=%u",
              osm_be_read32(w, counted));
    counted += 4;
  } else if (old_tm == 2 && w_len > counted) {
    OSM_LOG(OSM_LOG_INFO, kTag, "dst_src_id is already exist, it will be removed, dst_src_id=%u",
            osm_be_read32(w, counted));
    counted += 4;
  }
  if (counted != w_len) {
    OSM_LOG_ASSERT("Wrong expected length(cd_len:%d, expected:%d)", w_len, counted);
    return false;
  }

  // Build the new block aside so that a failure leaves the object untouched.
  uint8_t elems[CIR_RTP_EXTENSION_MAX_LEN];
  memcpy(elems, ext->buf + 4 + w_len, static_cast<size_t>(e_len));
  uint8_t words[12];
  int byte_len = 4;
  int n = 0;
  struct Word {
    bool present;
    uint32_t value;
    const char* name;
  } const list[] = {{tm->has_src_channel_id, tm->src_channel_id, "src_channel_id"},
                    {tm->has_dst_channel_id, tm->dst_channel_id, "dst_channel_id"},
                    {tm->has_dst_src_id, tm->dst_src_id, "dst_src_id"}};
  for (const Word& word : list) {
    if (!word.present) continue;
    if (byte_len + 4 + e_len > CIR_RTP_EXTENSION_MAX_LEN) {
      OSM_LOG_ASSERT("Too long length to write (%s) [byte_len=%d,element_len=%d]", word.name, byte_len, e_len);
      return false;
    }
    osm_be_write32(words, 4 * n++, word.value);
    byte_len += 4;
  }

  memcpy(ext->buf + 4, words, static_cast<size_t>(4 * n));
  memcpy(ext->buf + byte_len, elems, static_cast<size_t>(e_len));
  byte_len += e_len;
  memset(ext->buf + byte_len, 0, CIR_RTP_EXTENSION_MAX_LEN - static_cast<size_t>(byte_len));
  cir_rtp_extension_set_len(ext->buf, byte_len);
  ext->buf[1] = static_cast<uint8_t>((tmb & 0x80) | (tm->tm & 3) << 5 | (tm->has_src_channel_id ? 0x10 : 0) | n);
  return true;
}

const char* cir_rtp_extension_type_to_str(int type) {
  switch (type) {
    case CIR_RTP_EXTENSION_TYPE_UNKNOWN:
      return "UNKNOWN";
    case CIR_RTP_EXTENSION_TYPE_QUARN:
      return "QUARN";
    case CIR_RTP_EXTENSION_TYPE_1BYTE:
      return "1BYTE";
    case CIR_RTP_EXTENSION_TYPE_2BYTE:
      return "2BYTE";
    default:
      return "undef-rtp-extension-type";
  }
}

int cir_rtp_xtn_elem_ali_decode(const uint8_t* bytes, uint32_t count, uint8_t* v, uint8_t* level, int type) {
  cir_rtp_xtn_elem_hdr_t h;
  if (!any_elem_begin(type, bytes, count, 1, &h, "audio level indicator")) return 0;
  const uint8_t d = bytes[h.pad + elem_hdr_len(type)];
  if (v) *v = d >> 7;
  if (level) *level = d & 0x7F;
  return h.pad + h.byte_len;
}

int cir_rtp_xtn_elem_ali_encode(uint8_t v, uint8_t level, uint8_t id, uint8_t* out, uint32_t size) {
  if (!out || size < 4) {
    OSM_LOG_ASSERT("Not enought buffer size(%u)", size);
    return 0;
  }
  out[0] = id;
  out[1] = 1;
  out[2] = static_cast<uint8_t>((v != 0) << 7 | (level & 0x7F));
  out[3] = 0;
  return 3;
}

int cir_rtp_xtn_elem_cvo_decode(const uint8_t* bytes, uint32_t count, uint8_t* value, int type) {
  cir_rtp_xtn_elem_hdr_t h;
  if (!any_elem_begin(type, bytes, count, 1, &h, "coordination of video orientation")) return 0;
  if (value) *value = bytes[h.pad + elem_hdr_len(type)] & 3;
  return h.pad + h.byte_len;
}

int cir_rtp_xtn_elem_cvo_encode(uint8_t value, uint8_t id, uint8_t* out, uint32_t size) {
  if (!out || size < 2) {
    OSM_LOG_ASSERT("Not enought buffer size(%u)", size);
    return 0;
  }
  out[0] = static_cast<uint8_t>(id << 4);  // one data byte: length field 0
  out[1] = value & 3;
  return 2;
}

int cir_rtp_xtn_elem_pld_decode(const uint8_t* bytes, uint32_t count, cir_rtp_xtn_elem_pld_t* out) {
  ElemView v;
  if (!out || !quarn_elem_begin(__func__, bytes, count, &v, "packet length description")) return 0;
  const uint8_t* e = bytes + v.pad;
  uint32_t pos = 2;
  out->cnt = 0;
  while (pos < v.byte_len && e[pos] != 0) {
    uint64_t value = 0;
    const size_t n = osm_varint_decode(e + pos, v.byte_len - pos, &value);
    if (n == 0 || out->cnt == CIR_RTP_XTN_PLD_MAX_VALUES) {
      OSM_LOG_ASSERT("Failed to decode pld");
      return 0;
    }
    out->val[out->cnt++] = value;
    pos += static_cast<uint32_t>(n);
  }
  if (v.byte_len != round_even(pos)) {
    OSM_LOG_ASSERT("Failed to decode pld");
    return 0;
  }
  return static_cast<int>(v.pad + v.byte_len);
}

int cir_rtp_xtn_elem_sdes_decode(const uint8_t* bytes, uint32_t count, cir_rtp_xtn_elem_sdes_t* out, int type) {
  cir_rtp_xtn_elem_hdr_t h;
  if (!out || !any_elem_begin(type, bytes, count, 0, &h, "sdes")) return 0;
  const uint32_t len = h.byte_len - elem_hdr_len(type);
  if (len > CIR_RTP_XTN_SDES_MAX_LEN) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Too long text item len:%d", static_cast<int>(len));
    return 0;
  }
  memcpy(out->text, bytes + h.pad + elem_hdr_len(type), len);
  out->text[len] = '\0';
  out->len = len;
  return h.pad + h.byte_len;
}

int cir_rtp_xtn_elem_vfd_decode(const uint8_t* bytes, uint32_t count, cir_rtp_xtn_elem_vfd_t* out) {
  ElemView v;
  if (!out || !quarn_elem_begin(__func__, bytes, count, &v, "video fragmentation description")) return 0;
  const uint8_t* e = bytes + v.pad;
  uint32_t pos = 2;
  out->cnt = 0;
  // An element with more entries than the record holds fails the end check.
  while (pos + 6 <= v.byte_len && out->cnt < CIR_RTP_XTN_VFD_MAX_ENTRIES) {
    const uint8_t* d = e + pos;
    cir_rtp_xtn_vfd_entry_t& en = out->entry[out->cnt++];
    en.s = d[0] >> 7;
    en.e = (d[0] >> 6) & 1;
    en.sid = (d[0] >> 3) & 7;
    en.tid = d[0] & 7;
    en.res_x = (d[1] >> 4) & 3;  // bits 7-6 are reserved zero
    en.p = (d[1] >> 3) & 1;
    en.key = (d[1] >> 2) & 1;
    en.b = (d[1] >> 1) & 1;
    en.codec_id = d[2];
    en.target_br = d[3];
    en.seq_num = osm_be_read16(d, 4);
    pos += 6;
    OSM_LOG(OSM_LOG_DBG, kTag, "RTP Extension VFD, decoded_bytes: %u", pos);
  }
  if (v.byte_len != round_even(pos)) return 0;
  return static_cast<int>(v.pad + v.byte_len);
}

int cir_rtp_xtn_elem_vfd_encode(const cir_rtp_xtn_elem_vfd_t* vfd, uint8_t* out, uint32_t size) {
  if (!out) {
    OSM_LOG_ASSERT("Invalid buffer");
    return 0;
  }
  if (!vfd || vfd->cnt > CIR_RTP_XTN_VFD_MAX_ENTRIES) {
    OSM_LOG_ASSERT("Invalid parameter");
    return 0;
  }
  uint32_t pos = 2;
  for (uint32_t i = 0; i < vfd->cnt; ++i) {
    const cir_rtp_xtn_vfd_entry_t& en = vfd->entry[i];
    if (size < pos + 6) {
      OSM_LOG_ASSERT("Not enought buffer size(%u)", size);
      return 0;
    }
    if (en.sid > 7) {
      OSM_LOG_ASSERT("Spatial Layer ID exceed the range, sid: %d", en.sid);
      return 0;
    }
    if (en.tid > 7) {
      OSM_LOG_ASSERT("Temporal Layer ID exceed the range, tid: %d", en.tid);
      return 0;
    }
    if (en.res_x > 3) {
      OSM_LOG_ASSERT("Invalid resolution class, res-x: %d", en.res_x);
      return 0;
    }
    uint8_t* d = out + pos;
    d[0] = static_cast<uint8_t>((en.s != 0) << 7 | (en.e != 0) << 6 | en.sid << 3 | en.tid);
    d[1] = static_cast<uint8_t>(en.res_x << 4 | (en.p != 0) << 3 | (en.key != 0) << 2 | (en.b != 0) << 1);
    d[2] = en.codec_id;
    d[3] = en.target_br;
    osm_be_write16(d, 4, en.seq_num);
    pos += 6;
    OSM_LOG(OSM_LOG_DBG, kTag, "RTP Extension VFD, encoded_bytes: %u", pos);
  }
  return cir_rtp_extension_elem_hdr_encode(CIR_RTP_EXTENSION_TYPE_QUARN, CIR_RTP_XTN_ID_VFD, 6 * vfd->cnt, out, size);
}

int cir_rtp_xtn_elem_vsd_decode(const uint8_t* bytes, uint32_t count, cir_rtp_xtn_elem_vsd_t* out) {
  ElemView v;
  if (!out || !quarn_elem_begin(__func__, bytes, count, &v, "voice stream description")) return 0;
  *out = cir_rtp_xtn_elem_vsd_t{};
  // The fields behind the 2-byte element header, a byte each; a field cut off
  // by the element's end fails the decode.
  osm_byte_reader_t r;
  osm_byte_reader_init(&r, bytes + v.pad + 2, v.byte_len - 2);
  uint8_t flags = 0;
  if (!osm_byte_reader_read_u8(&r, &flags)) return 0;
  out->high_prio = (flags >> 4) & 1;
  if (flags & 0x80) {
    uint8_t a = 0;
    if (!osm_byte_reader_read_u8(&r, &a)) return 0;
    out->st_cnt = (a >> 6) + 1u;
    out->st[0] = (a >> 4) & 3;
    out->st[1] = (a >> 2) & 3;
    out->st[2] = a & 3;
    if (out->st_cnt == 4) {
      const uint8_t* bc = nullptr;
      if (!osm_byte_reader_read_bytes(&r, 2, &bc)) return 0;
      const uint8_t b = bc[0];
      const uint8_t c = bc[1];
      out->st_cnt = 4u + (b >> 4);
      out->st[3] = (b >> 2) & 3;
      out->st[4] = b & 3;
      out->st[5] = (c >> 6) & 3;
      out->st[6] = (c >> 4) & 3;
      out->st[7] = (c >> 2) & 3;
      out->st[8] = c & 3;
    }
    // Four bits could announce up to 19 types; the record holds 9.
    if (out->st_cnt > CIR_RTP_XTN_VSD_MAX_ST) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid parameter for Voice Stream Description Element, st_cnt=%d, cnt_al_csrc=%d",
              static_cast<int>(out->st_cnt), 0);
      return 0;
    }
  }
  if (flags & 0x40) {
    uint8_t level = 0;
    if (!osm_byte_reader_read_u8(&r, &level)) return 0;
    out->has_max_level = 1;
    out->max_level = level & 0x7F;
  }
  if (flags & 0x20) {
    // Levels follow while their top bit says another one does, up to the
    // element's end.
    uint8_t b = 0;
    while (out->cnt_al_csrc < CIR_RTP_XTN_VSD_MAX_CSRC && osm_byte_reader_read_u8(&r, &b)) {
      out->al_csrc[out->cnt_al_csrc++] = b & 0x7F;
      if (!(b & 0x80)) break;
    }
  }
  if (v.byte_len != round_even(static_cast<uint32_t>(2 + r.pos))) return 0;
  return static_cast<int>(v.pad + v.byte_len);
}

int cir_rtp_xtn_elem_vsd_encode(const cir_rtp_xtn_elem_vsd_t* vsd, uint8_t* out, uint32_t size) {
  if (!vsd || !out) {
    OSM_LOG_ASSERT("Invalid buffer");
    return 0;
  }
  if (vsd->st_cnt == 0 && !vsd->has_max_level && vsd->cnt_al_csrc == 0 && !vsd->high_prio) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid parameter for Voice Stream Description Extension");
    return 0;
  }
  if (vsd->st_cnt > CIR_RTP_XTN_VSD_MAX_ST || vsd->cnt_al_csrc > CIR_RTP_XTN_VSD_MAX_CSRC) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid parameter for Voice Stream Description Element, st_cnt=%d, cnt_al_csrc=%d",
            static_cast<int>(vsd->st_cnt), vsd->cnt_al_csrc);
    return 0;
  }
  const char* fn = __func__;
  auto room = [&](uint32_t need) {
    if (size >= need) return true;
    osm_log_assert(fn, __LINE__, "Not enough buffer size(%u)", size);
    return false;
  };
  if (!room(3)) return 0;
  uint32_t pos = 2;
  out[pos++] = static_cast<uint8_t>((vsd->st_cnt > 0) << 7 | (vsd->has_max_level != 0) << 6 |
                                    (vsd->cnt_al_csrc > 0) << 5 | (vsd->high_prio != 0) << 4);
  if (vsd->st_cnt > 0) {
    // Types beyond st_cnt go out as zero pairs.
    uint8_t st[CIR_RTP_XTN_VSD_MAX_ST] = {};
    for (uint32_t i = 0; i < vsd->st_cnt; ++i) st[i] = vsd->st[i] & 3;
    const uint32_t first = vsd->st_cnt < 4 ? vsd->st_cnt : 4;
    if (!room(vsd->st_cnt >= 4 ? 6 : 4)) return 0;
    out[pos++] = static_cast<uint8_t>((first - 1) << 6 | st[0] << 4 | st[1] << 2 | st[2]);
    if (vsd->st_cnt >= 4) {
      out[pos++] = static_cast<uint8_t>((vsd->st_cnt - 4) << 4 | st[3] << 2 | st[4]);
      out[pos++] = static_cast<uint8_t>(st[5] << 6 | st[6] << 4 | st[7] << 2 | st[8]);
    }
  }
  if (vsd->has_max_level) {
    if (!room(pos + 1)) return 0;
    out[pos++] = vsd->max_level & 0x7F;
  }
  if (vsd->cnt_al_csrc > 0) {
    if (!room(pos + vsd->cnt_al_csrc)) return 0;
    for (uint32_t i = 0; i < vsd->cnt_al_csrc; ++i)
      out[pos++] = static_cast<uint8_t>((vsd->al_csrc[i] & 0x7F) | (i + 1 < vsd->cnt_al_csrc ? 0x80 : 0));
  }
  const int len =
      cir_rtp_extension_elem_hdr_encode(CIR_RTP_EXTENSION_TYPE_QUARN, CIR_RTP_XTN_ID_VSD, pos - 2, out, size);
  if (len <= 0) return len;
  // The element length is whole 16-bit units. Write the padding byte when it
  // fits; otherwise report the bytes written (one short, which adding accepts)
  // so that no caller copies a byte that was never written.
  if (static_cast<uint32_t>(len) > pos) {
    if (size <= pos) return static_cast<int>(pos);
    out[pos] = 0;
  }
  return len;
}
