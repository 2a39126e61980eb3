#include "media/transport/cir_mxtp_rw.h"

#include <cstring>

#include "media/core/cir_frame.h"
#include "media/transport/cir_mxtp_pkt_elem_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_varint.h"

namespace {

const char kTag[] = "MXTP.P";

void read_fail(const char* func, const char* field, const cir_mxtp_rw_t* r) {
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_MAJ)
    osm_log_print(OSM_LOG_MAJ, kTag, "--", func, __LINE__, "Failed to packet read, value:%s, reader:(%zu/%zu)", field,
                  r->pos, r->len);
}

void write_fail(const char* func, const char* field, const cir_mxtp_rw_t* w) {
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_MAJ)
    osm_log_print(OSM_LOG_MAJ, kTag, "--", func, __LINE__, "Failed to packet build, value:%s, writer:(%zu/%zu)", field,
                  w->pos, w->len);
}

void write_run_fail(const char* func, const char* field, uint32_t n, const cir_mxtp_rw_t* w) {
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_MAJ)
    osm_log_print(OSM_LOG_MAJ, kTag, "--", func, __LINE__, "Failed to packet build, value:%s(%u), writer:(%zu/%zu)",
                  field, n, w->pos, w->len);
}

#define READ_VARINT(r, out, name)                 \
  do {                                            \
    if (!cir_mxtp_reader_varint62((r), (out))) {  \
      read_fail(__func__, (name), (r));           \
      return false;                               \
    }                                             \
  } while (0)

#define WRITE_VARINT(w, v, name)                  \
  do {                                            \
    if (!cir_mxtp_writer_varint62((w), (v))) {    \
      write_fail(__func__, (name), (w));          \
      return false;                               \
    }                                             \
  } while (0)

uint32_t read_direction(uint8_t b) { return (b == 1 || b == 2) ? b : 0; }
uint8_t write_direction(uint32_t d) { return (d == 1 || d == 2) ? static_cast<uint8_t>(d) : 0; }

// Copies a reason into a 16-byte buffer: at most 15 characters and a NUL.
void cut_reason(osm_ostr_t* s, char out[CIR_MXTP_MAX_REASON_LEN + 1]) {
  out[0] = '\0';
  const char* t = osm_ostr_get_str(s);
  if (!t) return;
  size_t n = strnlen(t, CIR_MXTP_MAX_REASON_LEN);
  memcpy(out, t, n);
  out[n] = '\0';
}

bool read_reason(cir_mxtp_rw_t* r, osm_zone_t* zone, osm_ostr_t** out, const char* func) {
  const char* text = nullptr;
  if (!cir_mxtp_reader_string(r, &text)) {
    read_fail(func, "Reason", r);
    return false;
  }
  osm_ostr_t* s = osm_ostr_create_with_str(zone, text);
  if (!s) {
    read_fail(func, "Reason", r);
    return false;
  }
  osm_ostr_release(*out);
  *out = s;
  return true;
}

}  // namespace

const char* cir_mxtp_pkt_elem_type_to_str(uint32_t type) {
  switch (type) {
    case CIR_MXTP_PKT_ELEM_X_STRM_DATA: return "X_STRM_DATA";
    case CIR_MXTP_PKT_ELEM_R_STRM_CLOSE: return "R_STRM_CLOSE";
    case CIR_MXTP_PKT_ELEM_R_STRM_CTRL: return "R_STRM_CTRL";
    case CIR_MXTP_PKT_ELEM_R_INCLUDE_RETRANS: return "R_INCLUDE_RETRANS";
    case CIR_MXTP_PKT_ELEM_R_SET_MAX_ACK_DELAY: return "R_SET_MAX_ACK_DELAY";
    case CIR_MXTP_PKT_ELEM_R_SWITCH_ACK_ALL_STRM: return "R_SWITCH_ACK_ALL_STRM";
    case CIR_MXTP_PKT_ELEM_R_FREQ_MAX_RECVABLE_BYTES: return "R_FREQ_MAX_RECVABLE_BYTES";
    case CIR_MXTP_PKT_ELEM_N_FUP_MAX_RECVABLE_BYTES: return "N_FUP_MAX_RECVABLE_BYTES";
    case CIR_MXTP_PKT_ELEM_N_ACK: return "N_ACK";
    default: return "undef-cir-mxtp-pkt-elem";
  }
}

const char* cir_mxtp_pkt_ack_reason_to_str(uint32_t reason) {
  static const char* const kNames[] = {"UNDEFINED",       "LONG_DELAY_SCHEDULED",      "LARGE_SIZE",
                                       "SHORT_DELAY_SCHEDULED", "SHORT_DELAY_NOT_CONT_PKTS", "RCVD_INC_RETRANS_PKT",
                                       "RCVD_TX_CLOSE"};
  return reason < sizeof(kNames) / sizeof(kNames[0]) ? kNames[reason] : "undef-cir-mxtp-pkt-ack-reason";
}

const char* cir_mxtp_pkt_ctrl_to_str(uint32_t ctrl) {
  static const char* const kNames[] = {"UNDEFINED",  "PAUSE",     "RESUME",     "LAST",           "KEEP_START",
                                       "KEEP_CLEAN", "REQ_PAUSE", "REQ_RESUME", "REQ_PAUSE_USER", "REQ_RESUME_USER"};
  return ctrl < sizeof(kNames) / sizeof(kNames[0]) ? kNames[ctrl] : "undef-cir-mxtp-pkt-ctrl";
}

// ---- reader -----------------------------------------------------------

void cir_mxtp_reader_init(cir_mxtp_rw_t* rw, uint8_t* buf, size_t len) {
  if (!rw) {
    OSM_LOG_ASSERT("reader is invalid");
    return;
  }
  rw->buf = buf;
  rw->len = buf ? len : 0;
  rw->pos = 0;
}

static bool reader_ok(const cir_mxtp_rw_t* r, const void* out, const char* func) {
  if (!r) {
    osm_log_assert(func, __LINE__, "reader is invalid");
    return false;
  }
  if (!out) {
    osm_log_assert(func, __LINE__, "value is invalid");
    return false;
  }
  return true;
}

static size_t left(const cir_mxtp_rw_t* rw) { return rw->pos < rw->len ? rw->len - rw->pos : 0; }

bool cir_mxtp_reader_bytes(cir_mxtp_rw_t* r, const uint8_t** out, size_t n) {
  if (!reader_ok(r, out, __func__)) return false;
  if (n == 0) {
    OSM_LOG_ASSERT("len > 0 is invalid");
    return false;
  }
  if (left(r) < n) return false;
  *out = r->buf + r->pos;
  r->pos += n;
  return true;
}

bool cir_mxtp_reader_skip(cir_mxtp_rw_t* r, size_t n) {
  if (!r) {
    OSM_LOG_ASSERT("reader is invalid");
    return false;
  }
  if (n == 0) {
    OSM_LOG_ASSERT("len > 0 is invalid");
    return false;
  }
  if (left(r) < n) return false;
  r->pos += n;
  return true;
}

bool cir_mxtp_reader_string(cir_mxtp_rw_t* r, const char** out) {
  if (!reader_ok(r, out, __func__)) return false;
  size_t n = left(r);
  if (n == 0) return false;
  const void* nul = memchr(r->buf + r->pos, 0, n);
  if (!nul) return false;
  *out = reinterpret_cast<const char*>(r->buf + r->pos);
  r->pos = static_cast<size_t>(static_cast<const uint8_t*>(nul) - r->buf) + 1;
  return true;
}

bool cir_mxtp_reader_uint16(cir_mxtp_rw_t* r, uint16_t* out) {
  if (!reader_ok(r, out, __func__)) return false;
  if (left(r) < 2) return false;
  *out = static_cast<uint16_t>((r->buf[r->pos] << 8) | r->buf[r->pos + 1]);
  r->pos += 2;
  return true;
}

bool cir_mxtp_reader_uint8(cir_mxtp_rw_t* r, uint8_t* out) {
  if (!reader_ok(r, out, __func__)) return false;
  if (left(r) < 1) return false;
  *out = r->buf[r->pos++];
  return true;
}

bool cir_mxtp_reader_varint62(cir_mxtp_rw_t* r, uint64_t* out) {
  if (!reader_ok(r, out, __func__)) return false;
  size_t n = left(r);
  if (n == 0) return false;
  uint64_t v = 0;
  size_t used = osm_varint_decode(r->buf + r->pos, n, &v);
  if (used == 0) return false;
  *out = v;
  r->pos += used;
  return true;
}

// ---- writer -----------------------------------------------------------

bool cir_mxtp_writer_bytes(cir_mxtp_rw_t* w, const uint8_t* src, size_t n) {
  if (!w) {
    OSM_LOG_ASSERT("writer is invalid");
    return false;
  }
  if (!src) {
    OSM_LOG_ASSERT("value is invalid");
    return false;
  }
  if (n == 0) {
    OSM_LOG_ASSERT("len > 0 is invalid");
    return false;
  }
  if (left(w) < n) return false;
  memcpy(w->buf + w->pos, src, n);
  w->pos += n;
  return true;
}

bool cir_mxtp_writer_string(cir_mxtp_rw_t* w, const char* text) {
  if (!w) {
    OSM_LOG_ASSERT("writer is invalid");
    return false;
  }
  if (!text) {
    OSM_LOG_ASSERT("value is invalid");
    return false;
  }
  size_t n = strlen(text) + 1;
  if (left(w) < n) return false;
  memcpy(w->buf + w->pos, text, n);
  w->pos += n;
  return true;
}

bool cir_mxtp_writer_uint16(cir_mxtp_rw_t* w, uint16_t value) {
  if (!w) {
    OSM_LOG_ASSERT("writer is invalid");
    return false;
  }
  if (left(w) < 2) return false;
  w->buf[w->pos] = static_cast<uint8_t>(value >> 8);
  w->buf[w->pos + 1] = static_cast<uint8_t>(value);
  w->pos += 2;
  return true;
}

bool cir_mxtp_writer_uint8(cir_mxtp_rw_t* w, uint8_t value) {
  if (!w) {
    OSM_LOG_ASSERT("writer is invalid");
    return false;
  }
  if (left(w) < 1) return false;
  w->buf[w->pos++] = value;
  return true;
}

bool cir_mxtp_writer_varint62(cir_mxtp_rw_t* w, uint64_t value) {
  if (!w) {
    OSM_LOG_ASSERT("writer is invalid");
    return false;
  }
  size_t n = osm_varint_get_size(value);
  if (n == 0 || left(w) < n) return false;
  w->pos += osm_varint_encode(value, w->buf + w->pos, n);
  return true;
}

bool cir_mxtp_writer_varint62_with_len(cir_mxtp_rw_t* w, uint64_t value, size_t len) {
  if (!w) {
    OSM_LOG_ASSERT("writer is invalid");
    return false;
  }
  if (left(w) < len) return false;
  size_t n = osm_varint_encode_with_len(value, w->buf + w->pos, len, len);
  if (n == 0) return false;
  w->pos += n;
  return true;
}

// ---- X_STRM_DATA --------------------------------------------------------

bool _strmdata_encode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* w) {
  cir_frame_t* f = e->u.data.frame;
  if (!f) {
    write_fail(__func__, "Data", w);
    return false;
  }
  const int64_t media_time = f->desc.u.data.media_time;
  if (media_time > 0) e->u.data.flags |= CIR_MXTP_STRMDATA_FLAG_TIMESTAMP;
  // Only the defined flags go out: a received element keeps its first flags
  // byte as it came, and its continuation and undefined bits announce headers
  // that this writer does not write.
  const uint32_t flags = e->u.data.flags & 0x3F;
  WRITE_VARINT(w, e->stream_id, "Stream ID");
  if (!cir_mxtp_writer_uint8(w, static_cast<uint8_t>(flags))) {
    write_fail(__func__, "Header Flags", w);
    return false;
  }
  uint8_t scratch[8];
  if (flags & CIR_MXTP_STRMDATA_FLAG_SOURCE_OFFSET) {
    size_t n = osm_varint_encode(e->u.data.source_offset, scratch, sizeof(scratch));
    if (n == 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to encode source offset, offset=%llu",
              static_cast<unsigned long long>(e->u.data.source_offset));
      return false;
    }
    WRITE_VARINT(w, n, "Length");
    if (!cir_mxtp_writer_bytes(w, scratch, n)) {
      write_run_fail(__func__, "Sender offset", static_cast<uint32_t>(n), w);
      return false;
    }
  }
  static const uint32_t kEmpty[] = {CIR_MXTP_STRMDATA_FLAG_RELIABLE, CIR_MXTP_STRMDATA_FLAG_START,
                                    CIR_MXTP_STRMDATA_FLAG_END, CIR_MXTP_STRMDATA_FLAG_MESSAGE};
  for (uint32_t bit : kEmpty)
    if (flags & bit) WRITE_VARINT(w, 0, "Length");
  if (flags & CIR_MXTP_STRMDATA_FLAG_TIMESTAMP) {
    size_t n = osm_varint_encode(static_cast<uint64_t>(media_time), scratch, sizeof(scratch));
    if (n == 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to encode media timestamp, tm=%llu",
              static_cast<unsigned long long>(media_time));
      return false;
    }
    WRITE_VARINT(w, n, "Length");
    if (!cir_mxtp_writer_bytes(w, scratch, n)) {
      write_run_fail(__func__, "Media Timestamp", static_cast<uint32_t>(n), w);
      return false;
    }
  }
  WRITE_VARINT(w, e->u.data.offset, "Offset");
  WRITE_VARINT(w, e->u.data.media_data_len, "Data Size");
  const uint32_t pkt_len = cir_frame_get_pkt_len(f);
  if (e->u.data.media_data_len == 0 || static_cast<uint64_t>(e->u.data.data_offset) + e->u.data.media_data_len > pkt_len ||
      !cir_mxtp_writer_bytes(w, cir_frame_get_pkt(f) + e->u.data.data_offset, e->u.data.media_data_len)) {
    write_run_fail(__func__, "Data", e->u.data.media_data_len, w);
    return false;
  }
  return true;
}

bool _strmdata_decode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone* fzone) {
  (void)zone;
  uint64_t stream_id = 0;
  READ_VARINT(r, &stream_id, "Stream ID");
  uint8_t flag_bytes[CIR_MXTP_MAX_FLAG_WORDS];
  size_t nflags = 0;
  for (;;) {
    if (nflags == CIR_MXTP_MAX_FLAG_WORDS) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode: exceeded max hdr flags");
      return false;
    }
    if (!cir_mxtp_reader_uint8(r, &flag_bytes[nflags])) {
      read_fail(__func__, "Header Flags", r);
      return false;
    }
    if (!(flag_bytes[nflags++] & CIR_MXTP_STRMDATA_FLAG_MORE)) break;
  }
  uint64_t media_time = 0, source_offset = 0;
  for (size_t i = 0; i < nflags; ++i) {
    for (uint32_t bit = 0x40; bit != 0; bit >>= 1) {
      if (!(flag_bytes[i] & bit)) continue;
      uint64_t hlen = 0;
      READ_VARINT(r, &hlen, "Length");
      if (i == 0 && bit == CIR_MXTP_STRMDATA_FLAG_TIMESTAMP) {
        READ_VARINT(r, &media_time, "Media Timestamp");
      } else if (i == 0 && bit == CIR_MXTP_STRMDATA_FLAG_SOURCE_OFFSET) {
        READ_VARINT(r, &source_offset, "Sender offset");
      } else if (i == 0 && bit != CIR_MXTP_STRMDATA_FLAG_UNDEFINED) {
        // reliable, start, end and message flags: nothing more
      } else if (hlen != 0 && !cir_mxtp_reader_skip(r, hlen)) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read a unknown header, flag=%x, len=%llu, reader:(%zu/%zu)", bit,
                static_cast<unsigned long long>(hlen), r->pos, r->len);
      } else {
        OSM_LOG(OSM_LOG_INFO, kTag, "Unknown header is skipped, flag=%x, len=%llu", bit,
                static_cast<unsigned long long>(hlen));
      }
    }
  }
  uint64_t offset = 0, size = 0;
  READ_VARINT(r, &offset, "Offset");
  READ_VARINT(r, &size, "Data Size");
  const uint8_t* data = nullptr;
  if (size > UINT32_MAX || !cir_mxtp_reader_bytes(r, &data, size)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to read packet, value:%s(%u), reader:(%zu/%zu)", "Data",
            static_cast<uint32_t>(size), r->pos, r->len);
    return false;
  }
  cir_frame_t* f = cir_frame_create_data(fzone, static_cast<uint32_t>(size), "--", __LINE__);
  if (!f) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create data frame, size=%llu", static_cast<unsigned long long>(size));
    return false;
  }
  memcpy(cir_frame_get_pkt(f), data, size);
  cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(size));
  f->desc.u.data.media_time = static_cast<int64_t>(media_time);
  f->desc.u.data.stream_offset = offset;
  f->desc.u.data.src_offset = source_offset;
  e->stream_id = static_cast<uint32_t>(stream_id);
  e->u.data.flags = flag_bytes[0];
  e->u.data.offset = offset;
  e->u.data.source_offset = source_offset;
  e->u.data.media_data_len = static_cast<uint32_t>(size);
  e->u.data.data_offset = 0;
  if (e->u.data.frame) cir_frame_release(e->u.data.frame, e, "MXTP.P");
  e->u.data.frame = f;
  return true;
}

// ---- R_STRM_CLOSE -------------------------------------------------------

bool _strmclose_encode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* w) {
  char reason[CIR_MXTP_MAX_REASON_LEN + 1];
  cut_reason(e->u.close.reason, reason);
  WRITE_VARINT(w, e->stream_id, "Stream ID");
  if (!cir_mxtp_writer_uint8(w, write_direction(e->originator))) {
    write_fail(__func__, "Direction", w);
    return false;
  }
  if (!cir_mxtp_writer_string(w, reason)) {
    write_fail(__func__, "Reason", w);
    return false;
  }
  return true;
}

bool _strmclose_decode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone*) {
  uint64_t sid = 0;
  uint8_t dir = 0;
  READ_VARINT(r, &sid, "Stream ID");
  if (!cir_mxtp_reader_uint8(r, &dir)) {
    read_fail(__func__, "Direction", r);
    return false;
  }
  if (!read_reason(r, zone, &e->u.close.reason, __func__)) return false;
  e->stream_id = static_cast<uint32_t>(sid);
  e->originator = read_direction(dir);
  return true;
}

// ---- R_STRM_CTRL --------------------------------------------------------

bool _strmctrl_encode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* w) {
  WRITE_VARINT(w, e->stream_id, "Stream ID");
  if (!cir_mxtp_writer_uint8(w, write_direction(e->originator))) {
    write_fail(__func__, "Direction", w);
    return false;
  }
  WRITE_VARINT(w, e->u.ctrl.offset, "Offset");
  WRITE_VARINT(w, e->u.ctrl.ctrl, "Control");
  if (e->u.ctrl.ctrl == CIR_MXTP_PKT_CTRL_REQ_PAUSE_USER) {
    char reason[CIR_MXTP_MAX_REASON_LEN + 1];
    cut_reason(e->u.ctrl.pr_reason, reason);
    WRITE_VARINT(w, e->u.ctrl.pr_ssrc, "SSRC");
    WRITE_VARINT(w, e->u.ctrl.pr_remain ? 1 : 0, "RemainOrNot");
    WRITE_VARINT(w, e->u.ctrl.pr_source_offset, "SourceOffset");
    if (!cir_mxtp_writer_string(w, reason)) {
      write_fail(__func__, "Reason", w);
      return false;
    }
  } else if (e->u.ctrl.ctrl == CIR_MXTP_PKT_CTRL_REQ_RESUME_USER) {
    WRITE_VARINT(w, e->u.ctrl.pr_ssrc, "SSRC");
    WRITE_VARINT(w, e->u.ctrl.pr_source_offset, "SourceOffset");
  }
  return true;
}

bool _strmctrl_decode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone*) {
  uint64_t sid = 0, offset = 0, ctrl = 0;
  uint8_t dir = 0;
  READ_VARINT(r, &sid, "Stream ID");
  if (!cir_mxtp_reader_uint8(r, &dir)) {
    read_fail(__func__, "Direction", r);
    return false;
  }
  READ_VARINT(r, &offset, "Offset");
  READ_VARINT(r, &ctrl, "Control");
  e->stream_id = static_cast<uint32_t>(sid);
  e->originator = read_direction(dir);
  e->u.ctrl.offset = offset;
  e->u.ctrl.ctrl = static_cast<uint32_t>(ctrl);
  if (ctrl == CIR_MXTP_PKT_CTRL_REQ_PAUSE_USER) {
    uint64_t ssrc = 0, remain = 0, so = 0;
    READ_VARINT(r, &ssrc, "SSRC");
    READ_VARINT(r, &remain, "RemainOrNot");
    READ_VARINT(r, &so, "SourceOffset");
    if (!read_reason(r, zone, &e->u.ctrl.pr_reason, __func__)) return false;
    e->u.ctrl.pr_ssrc = static_cast<uint32_t>(ssrc);
    e->u.ctrl.pr_remain = remain != 0;
    e->u.ctrl.pr_source_offset = so;
  } else if (ctrl == CIR_MXTP_PKT_CTRL_REQ_RESUME_USER) {
    uint64_t ssrc = 0, so = 0;
    READ_VARINT(r, &ssrc, "SSRC");
    READ_VARINT(r, &so, "SourceOffset");
    e->u.ctrl.pr_ssrc = static_cast<uint32_t>(ssrc);
    e->u.ctrl.pr_source_offset = so;
  }
  return true;
}

// ---- one-field kinds ------------------------------------------------------

bool _incretx_encode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* w) {
  WRITE_VARINT(w, e->u.incretx.original_pkt_num, "OriginalPacketNumber");
  return true;
}

bool _incretx_decode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* r, osm_zone_t*, struct cir_frame_zone*) {
  uint64_t v = 0;
  READ_VARINT(r, &v, "OriginalPacketNumber");
  e->u.incretx.original_pkt_num = v;
  return true;
}

bool _smad_encode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* w) {
  WRITE_VARINT(w, e->u.smad.max_ack_delay, "MaxACKDelay");
  return true;
}

bool _smad_decode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* r, osm_zone_t*, struct cir_frame_zone*) {
  uint64_t v = 0;
  READ_VARINT(r, &v, "MaxACKDelay");
  e->u.smad.max_ack_delay = static_cast<uint32_t>(v);
  return true;
}

bool _saas_encode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* w) {
  WRITE_VARINT(w, e->u.saas.enable ? 1 : 0, "EnableACK");
  return true;
}

bool _saas_decode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* r, osm_zone_t*, struct cir_frame_zone*) {
  uint64_t v = 0;
  READ_VARINT(r, &v, "EnableACK");
  e->u.saas.enable = v != 0;
  return true;
}

bool _frmrb_encode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* w) {
  WRITE_VARINT(w, e->stream_id, "Stream ID");
  return true;
}

bool _frmrb_decode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* r, osm_zone_t*, struct cir_frame_zone*) {
  uint64_t v = 0;
  READ_VARINT(r, &v, "Stream ID");
  e->stream_id = static_cast<uint32_t>(v);
  return true;
}

bool _fumrb_encode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* w) {
  WRITE_VARINT(w, e->stream_id, "Stream ID");
  WRITE_VARINT(w, e->u.fumrb.max_receivable_bytes, "MaxReceivableBytes");
  return true;
}

bool _fumrb_decode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* r, osm_zone_t*, struct cir_frame_zone*) {
  uint64_t sid = 0, v = 0;
  READ_VARINT(r, &sid, "Stream ID");
  READ_VARINT(r, &v, "MaxReceivableBytes");
  e->stream_id = static_cast<uint32_t>(sid);
  e->u.fumrb.max_receivable_bytes = v;
  return true;
}

// ---- N_ACK ---------------------------------------------------------------

bool _ack_encode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* w) {
  WRITE_VARINT(w, e->u.ack.largest_acked_pkt_num, "Largest Ack Packet Number");
  WRITE_VARINT(w, e->u.ack.reason, "ACK Reason");
  if (e->u.ack.reason == CIR_MXTP_PKT_ACK_RCVD_INC_RETRANS_PKT)
    WRITE_VARINT(w, e->u.ack.retrans_late_time, "Retransmission Late Time");
  WRITE_VARINT(w, e->u.ack.ack_delay, "ACK Delay");
  WRITE_VARINT(w, osm_array_get_count(e->u.ack.pairs), "Gap, ACK Pair Count");
  osm_list_t* head = osm_array_head(e->u.ack.pairs);
  if (!head) return true;
  for (osm_list_t* n = head->next; n != head; n = n->next) {
    auto* p = static_cast<cir_mxtp_gapack_pair_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
    WRITE_VARINT(w, p->gap, "Gap");
    WRITE_VARINT(w, p->ack, "ACK Range");
  }
  return true;
}

bool _ack_decode(cir_mxtp_pkt_elem_t* e, cir_mxtp_rw_t* r, osm_zone_t* zone, struct cir_frame_zone*) {
  uint64_t largest = 0, reason = 0, late = 0, delay = 0, count = 0;
  READ_VARINT(r, &largest, "Largest Ack Packet Number");
  READ_VARINT(r, &reason, "ACK Reason");
  if (reason == CIR_MXTP_PKT_ACK_RCVD_INC_RETRANS_PKT) READ_VARINT(r, &late, "Retransmission Late Time");
  READ_VARINT(r, &delay, "ACK Delay");
  READ_VARINT(r, &count, "Gap, ACK Pair Count");
  e->u.ack.largest_acked_pkt_num = largest;
  e->u.ack.reason = static_cast<uint32_t>(reason);
  e->u.ack.retrans_late_time = late;
  e->u.ack.ack_delay = delay;
  osm_array_t* pairs = osm_array_create(zone);
  if (!pairs) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create array for ack");
    return false;
  }
  osm_array_release(e->u.ack.pairs);
  e->u.ack.pairs = pairs;
  // Every pair takes at least two bytes, which bounds the loop by the payload.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t gap = 0, ack = 0;
    READ_VARINT(r, &gap, "Gap");
    READ_VARINT(r, &ack, "ACK Range");
    if (!cir_mxtp_pkt_ack_add_gapack_pair(e, static_cast<uint32_t>(gap), static_cast<uint32_t>(ack))) return false;
  }
  return true;
}
