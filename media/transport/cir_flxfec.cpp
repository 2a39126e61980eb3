#include "media/transport/cir_flxfec.h"

#include <cstring>

#include "media/transport/cir_flxfec_int.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTagEnc[] = "FLXF.ENC";
constexpr char kTagDec[] = "FLXF.DEC";
constexpr uint32_t kRtpHdr = 12;
constexpr int kMaxRounds = 10;

// ---- mask bits -----------------------------------------------------------------

// Sets mask bit i (0..109) and the continuation bits it needs.
void mask_set(uint8_t* h, uint32_t i) {
  uint32_t byte, bit;
  if (i < 15) {
    byte = 10 + (i + 1) / 8;
    bit = 7 - (i + 1) % 8;
  } else if (i < 46) {
    h[10] |= 0x80;
    byte = 12 + (i - 15 + 1) / 8;
    bit = 7 - (i - 15 + 1) % 8;
  } else {
    h[10] |= 0x80;
    h[12] |= 0x80;
    byte = 16 + (i - 46) / 8;
    bit = 7 - (i - 46) % 8;
  }
  h[byte] |= static_cast<uint8_t>(1u << bit);
}

bool mask_get(const uint8_t* h, uint32_t i) {
  uint32_t byte, bit;
  if (i < 15) {
    byte = 10 + (i + 1) / 8;
    bit = 7 - (i + 1) % 8;
  } else if (i < 46) {
    byte = 12 + (i - 15 + 1) / 8;
    bit = 7 - (i - 15 + 1) % 8;
  } else {
    byte = 16 + (i - 46) / 8;
    bit = 7 - (i - 46) % 8;
  }
  return (h[byte] >> bit) & 1;
}

// Header size of a flexible repair packet from its continuation bits
// (bytes 10 and 12 must be readable when they are consulted).
uint32_t flex_hdr_size(const uint8_t* h, size_t len) {
  if (!(h[10] & 0x80)) return 12;
  if (len < 13 || !(h[12] & 0x80)) return 16;
  return 24;
}

// ---- encoder -------------------------------------------------------------------

void mark_seq(cir_flxfec_enc_t* e, cir_flxfec_slot_t* s, const uint8_t* pkt) {
  const uint16_t seq = osm_be_read16(pkt, 2);
  const uint16_t diff = static_cast<uint16_t>(seq - e->snb);
  if (diff >= CIR_FLXFEC_MAX_MASK_BITS) {
    OSM_LOG(OSM_LOG_MIN, kTagEnc, "The seqdiff is too big. snb=%d rtpseq=%d diff=%d", e->snb, seq, diff);
    return;
  }
  mask_set(s->buf, diff);
}

void first_common(cir_flxfec_enc_t* e, cir_flxfec_slot_t* s, const uint8_t* pkt, uint32_t len, uint16_t snb) {
  memset(s->buf, 0, sizeof(s->buf));
  s->buf[0] = static_cast<uint8_t>((pkt[0] & 0x3F) | e->hdr_bits);
  s->buf[1] = pkt[1];
  osm_be_write16(s->buf, 2, static_cast<uint16_t>(len));
  memcpy(s->buf + 4, pkt + 4, 4);
  osm_be_write16(s->buf, 8, snb);
  memcpy(s->buf + 8 + e->pl_offset, pkt + kRtpHdr, len - kRtpHdr);
  s->len = len;
}

void first_flexible(cir_flxfec_enc_t* e, cir_flxfec_slot_t* s, const uint8_t* pkt, uint32_t len) {
  first_common(e, s, pkt, len, e->snb);
  mark_seq(e, s, pkt);
}

void first_fixed(cir_flxfec_enc_t* e, cir_flxfec_slot_t* s, const uint8_t* pkt, uint32_t len) {
  first_common(e, s, pkt, len, osm_be_read16(pkt, 2));
}

void add_common(cir_flxfec_enc_t* e, cir_flxfec_slot_t* s, const uint8_t* pkt, uint32_t len) {
  s->buf[0] = static_cast<uint8_t>(((s->buf[0] ^ pkt[0]) & 0x3F) | e->hdr_bits);
  s->buf[1] ^= pkt[1];
  osm_be_write16(s->buf, 2, static_cast<uint16_t>(osm_be_read16(s->buf, 2) ^ len));
  for (int i = 4; i < 8; ++i) s->buf[i] ^= pkt[i];
  uint8_t* dst = s->buf + 8 + e->pl_offset;
  for (uint32_t i = 0; i < len - kRtpHdr; ++i) dst[i] ^= pkt[kRtpHdr + i];
  if (len > s->len) s->len = len;
}

void add_flexible(cir_flxfec_enc_t* e, cir_flxfec_slot_t* s, const uint8_t* pkt, uint32_t len) {
  add_common(e, s, pkt, len);
  mark_seq(e, s, pkt);
}

void add_fixed(cir_flxfec_enc_t* e, cir_flxfec_slot_t* s, const uint8_t* pkt, uint32_t len) { add_common(e, s, pkt, len); }

// Hands out a finished slot: fixed layout with L and D, or the flexible
// header compacted to the mask's size. The slot is empty afterwards.
void hand_out(cir_flxfec_enc_t* e, cir_flxfec_slot_t* s, int l, int d, cir_flxfec_pkt_t* out) {
  const uint32_t payload = s->len - kRtpHdr;
  if (e->mode == CIR_FLXFEC_MODE_FIXED) {
    s->buf[10] = static_cast<uint8_t>(l);
    s->buf[11] = static_cast<uint8_t>(d);
    out->data = s->buf;
    out->len = 12 + payload;
  } else {
    const uint32_t hs = flex_hdr_size(s->buf, CIR_FLXFEC_MAX_HDR);
    if (hs != CIR_FLXFEC_MAX_HDR) memmove(s->buf + hs, s->buf + CIR_FLXFEC_MAX_HDR, payload);
    out->data = s->buf;
    out->len = hs + payload;
  }
  s->len = 0;
}

void destroy_enc(void* p) { osm_mem_release(p); }
void destroy_dec(void* p) { osm_mem_release(p); }

bool check_src(const cir_flxfec_pkt_t* src, int32_t* err) {
  if (!src || !src->data || src->len <= kRtpHdr) {
    *err = -1;
    return false;
  }
  if (src->len > CIR_FLXFEC_MAX_PKT) {
    *err = -2;
    return false;
  }
  return true;
}

}  // namespace

cir_flxfec_enc_t* cir_flxfec_enc_create(osm_zone_t* zone, const char* name) {
  auto* e = static_cast<cir_flxfec_enc_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_flxfec_enc_t)));
  if (!e || !osm_obj_init_with_zone(e, zone, name ? name : "flxfec_enc", destroy_enc, e)) {
    OSM_LOG_ASSERT("flxfec encoder malloc fail");
    osm_mem_release(e);
    return nullptr;
  }
  e->mode = CIR_FLXFEC_MODE_FLEXIBLE;
  e->pl_offset = 16;
  e->first = first_flexible;
  e->add = add_flexible;
  OSM_LOG(OSM_LOG_INFO, kTagEnc, "Create Completed FlxFec Encoder(%s:%p)", e->obj.label, static_cast<void*>(e));
  return e;
}

void cir_flxfec_enc_release(cir_flxfec_enc_t* enc) {
  if (enc) osm_obj_release_default(enc);
}

int32_t cir_flxfec_enc_set(cir_flxfec_enc_t* e, int32_t mode, int32_t w, int32_t h) {
  if (!e) {
    OSM_LOG_ASSERT("flxfec encoder is null");
    return -4;
  }
  if (mode < 0 || mode > 1) return -499;
  if (w < 1 || h < 1) return -4;
  if (w * h > CIR_FLXFEC_WINDOW) return -3;
  // Rows take the row slots and columns the column slots.
  if ((w > 1 && h > static_cast<int32_t>(CIR_FLXFEC_ROW_SLOTS)) ||
      (h > 1 && w > static_cast<int32_t>(CIR_FLXFEC_COL_SLOTS)))
    return -3;
  OSM_LOG(OSM_LOG_INFO, kTagEnc, "Enc Set mode=%d, WxH=%dx%d cnt_aggregated=%d", mode, w, h, e->cnt);
  if (e->cnt != 0) OSM_LOG(OSM_LOG_MIN, kTagEnc, "The aggregated count remains. Check this.");
  e->mode = mode;
  e->hdr_bits = mode == CIR_FLXFEC_MODE_FIXED ? 0x40 : 0x00;
  e->pl_offset = mode == CIR_FLXFEC_MODE_FIXED ? 4 : 16;
  e->first = mode == CIR_FLXFEC_MODE_FIXED ? first_fixed : first_flexible;
  e->add = mode == CIR_FLXFEC_MODE_FIXED ? add_fixed : add_flexible;
  e->w = w;
  e->h = h;
  e->wh = w * h;
  e->last_row = h - 1;
  e->cnt = 0;
  for (auto& s : e->row) s.len = 0;
  for (auto& s : e->col) s.len = 0;
  return 0;
}

int32_t cir_flxfec_enc_build(cir_flxfec_enc_t* e, const cir_flxfec_pkt_t* src, cir_flxfec_pkt_t* out,
                             bool* complete) {
  if (out) *out = {nullptr, 0};
  if (complete) *complete = false;
  if (!e || !out) {
    OSM_LOG_ASSERT("flxfec encoder is null");
    return -4;
  }
  int32_t err = 0;
  if (!check_src(src, &err)) return err;
  if (e->wh == 0) return -4;
  const uint8_t* pkt = src->data;
  const uint32_t len = static_cast<uint32_t>(src->len);
  if (e->mode == CIR_FLXFEC_MODE_FLEXIBLE && e->cnt == 0) e->snb = osm_be_read16(pkt, 2);
  const int32_t idx = e->cnt;
  const int32_t row = idx / e->w, col = idx % e->w;
  OSM_LOG(OSM_LOG_DBG, kTagEnc, "row-idx=%d col-idx=%d seq=%d", row, col, osm_be_read16(pkt, 2));
  if (e->w > 1) (col == 0 ? e->first : e->add)(e, &e->row[row], pkt, len);
  if (e->h > 1) (row == 0 ? e->first : e->add)(e, &e->col[col], pkt, len);
  e->cnt = (e->cnt + 1) % e->wh;
  if (e->cnt == 0 && complete) *complete = true;
  if (row == e->last_row && e->h > 1)
    hand_out(e, &e->col[col], e->w, e->h, out);
  else if (e->w > 1 && (idx + 1) % e->w == 0 && e->cnt != 0)
    hand_out(e, &e->row[row], e->w, e->h > 1 ? 1 : 0, out);
  return 0;
}

int32_t cir_flxfec_enc_flush(cir_flxfec_enc_t* e, const cir_flxfec_pkt_t* src, cir_flxfec_pkt_t* out) {
  if (out) *out = {nullptr, 0};
  if (!e || !out) {
    OSM_LOG_ASSERT("flxfec encoder is null");
    return -4;
  }
  if (e->wh == 0) return -4;
  const int32_t n = e->cnt;
  if (n > 0 && n % e->w == 0) return 0;
  const int32_t idx = n > 0 ? n - 1 : e->wh - 1;
  if (idx % e->w == 0) return src ? cir_flxfec_enc_build_retrans(e, src, out) : 0;
  cir_flxfec_slot_t* s = &e->row[idx / e->w];
  if (s->len == 0) return 0;  // handed out already
  const int l = n % e->w == 0 ? e->w : n % e->w;
  hand_out(e, s, l, e->h > 1 ? 1 : 0, out);
  e->cnt = 0;
  return 0;
}

void cir_flxfec_enc_clear_aggregated(cir_flxfec_enc_t* e) {
  if (e) e->cnt = 0;
}

int32_t cir_flxfec_enc_build_retrans(cir_flxfec_enc_t* e, const cir_flxfec_pkt_t* src, cir_flxfec_pkt_t* out) {
  if (!e || !out) {
    OSM_LOG_ASSERT("flxfec encoder is null");
    return -4;
  }
  *out = {nullptr, 0};
  int32_t err = 0;
  if (!check_src(src, &err)) return err;
  memcpy(e->retrans.buf, src->data, src->len);
  e->retrans.buf[0] = static_cast<uint8_t>((e->retrans.buf[0] & 0x3F) | 0x80);
  e->retrans.len = static_cast<uint32_t>(src->len);
  out->data = e->retrans.buf;
  out->len = src->len;
  return 0;
}

// ---- decoder -------------------------------------------------------------------

namespace {

enum StoreResult { kStored, kAlreadyKept, kSlotTaken, kBadSize };

// The window slot of a sequence number: its distance from the window's base
// modulo 30, so that any 30 consecutive numbers take distinct slots, also
// across the wrap (65536 is no multiple of 30).
uint32_t slot_of(const cir_flxfec_dec_t* d, uint16_t seq) {
  const int32_t diff = static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(d->base)));
  return static_cast<uint32_t>(((diff % CIR_FLXFEC_WINDOW) + CIR_FLXFEC_WINDOW) % CIR_FLXFEC_WINDOW);
}

StoreResult store_source(cir_flxfec_dec_t* d, const uint8_t* pkt, size_t len) {
  if (len < kRtpHdr || len > CIR_FLXFEC_MAX_PKT) return kBadSize;
  const uint16_t seq = osm_be_read16(pkt, 2);
  if (d->base < 0) d->base = seq;
  cir_flxfec_src_slot_t* s = &d->win[slot_of(d, seq)];
  if (s->present) return s->seq == seq ? kAlreadyKept : kSlotTaken;
  memcpy(s->buf, pkt, len);
  s->len = static_cast<uint32_t>(len);
  s->seq = seq;
  s->present = true;
  ++d->recv_cnt;
  // Lowest and highest in sequence order, across a wrap.
  if (d->highest < 0) {
    d->lowest = d->highest = seq;
  } else {
    if (static_cast<int16_t>(static_cast<uint16_t>(seq - d->highest)) > 0) d->highest = seq;
    if (static_cast<int16_t>(static_cast<uint16_t>(seq - d->lowest)) < 0) d->lowest = seq;
  }
  return kStored;
}

int32_t lost_count(const cir_flxfec_dec_t* d) {
  if (d->highest < 0) return 0;
  const int32_t span = static_cast<uint16_t>(d->highest - d->lowest) + 1;
  return span - d->recv_cnt;
}

const cir_flxfec_src_slot_t* available(const cir_flxfec_dec_t* d, uint16_t seq) {
  if (d->base < 0) return nullptr;
  const cir_flxfec_src_slot_t* s = &d->win[slot_of(d, seq)];
  return s->present && s->seq == seq ? s : nullptr;
}

// Parses a repair packet's protected list; -499 for an invalid header.
int32_t protected_list(const uint8_t* r, size_t len, uint16_t* seqs, int* n, uint32_t* hs) {
  *n = 0;
  if (len < 12) return -499;
  const uint16_t snb = osm_be_read16(r, 8);
  if (r[0] < 0x40) {
    *hs = flex_hdr_size(r, len);
    if (len < *hs) return -499;
    const uint32_t bits = *hs == 12 ? 15 : (*hs == 16 ? 46 : 110);
    for (uint32_t i = 0; i < bits; ++i)
      if (mask_get(r, i)) seqs[(*n)++] = static_cast<uint16_t>(snb + i);
  } else {
    *hs = 12;
    const int l = r[10], dd = r[11];
    if (l == 0) return -499;
    if (dd < 2)
      for (int i = 0; i < l; ++i) seqs[(*n)++] = static_cast<uint16_t>(snb + i);
    else
      for (int i = 0; i < dd; ++i) seqs[(*n)++] = static_cast<uint16_t>(snb + i * l);
  }
  return 0;
}

// Decodes one repair packet against the window; 0 with result->status set,
// or a negative code (-499 header, -500 a rebuilt packet that cannot be kept).
int32_t decode_one(cir_flxfec_dec_t* d, const uint8_t* r, size_t rlen, cir_flxfec_result_t* res) {
  uint16_t seqs[256];
  int n = 0;
  uint32_t hs = 0;
  const int32_t err = protected_list(r, rlen, seqs, &n, &hs);
  if (err) return err;
  int lost = 0, avail = 0;
  uint16_t lost_seq = 0;
  const cir_flxfec_src_slot_t* last = nullptr;
  for (int i = 0; i < n; ++i) {
    const cir_flxfec_src_slot_t* s = available(d, seqs[i]);
    if (s) {
      ++avail;
      last = s;
    } else {
      ++lost;
      lost_seq = seqs[i];
    }
  }
  if (lost == 0) {
    res->status = CIR_FLXFEC_ST_NO_LOSS;
    return 0;
  }
  if (lost > 1 || avail == 0) {
    res->status = CIR_FLXFEC_ST_NOT_YET;
    return 0;
  }
  if (res->count >= CIR_FLXFEC_WINDOW) return -500;
  uint8_t hdr[8];
  memcpy(hdr, r, 8);
  uint8_t payload[CIR_FLXFEC_MAX_PKT] = {0};
  const size_t rpl = rlen - hs;
  memcpy(payload, r + hs, rpl);
  for (int i = 0; i < n; ++i) {
    const cir_flxfec_src_slot_t* s = available(d, seqs[i]);
    if (!s) continue;
    hdr[0] ^= s->buf[0];
    hdr[1] ^= s->buf[1];
    osm_be_write16(hdr, 2, static_cast<uint16_t>(osm_be_read16(hdr, 2) ^ s->len));
    for (int k = 4; k < 8; ++k) hdr[k] ^= s->buf[k];
    // Only the packet's own bytes: what lies past them counts as zero.
    for (uint32_t k = 0; k < s->len - kRtpHdr; ++k) payload[k] ^= s->buf[kRtpHdr + k];
  }
  const uint32_t len = osm_be_read16(hdr, 2);
  if (len < kRtpHdr || len > CIR_FLXFEC_MAX_PKT || len - kRtpHdr > rpl) return -500;
  uint8_t pkt[CIR_FLXFEC_MAX_PKT];
  pkt[0] = static_cast<uint8_t>((hdr[0] & 0x3F) | (last->buf[0] & 0xC0));
  pkt[1] = hdr[1];
  osm_be_write16(pkt, 2, lost_seq);
  memcpy(pkt + 4, hdr + 4, 4);
  osm_be_write32(pkt, 8, d->ssrc);
  memcpy(pkt + kRtpHdr, payload, len - kRtpHdr);
  switch (store_source(d, pkt, len)) {
    case kStored:
      break;
    case kAlreadyKept:
      res->status = CIR_FLXFEC_ST_NO_LOSS;
      return 0;
    default:
      return -500;
  }
  memcpy(res->pkts[res->count].data, pkt, len);
  res->pkts[res->count].len = len;
  ++res->count;
  res->status = CIR_FLXFEC_ST_RESTORED;
  return 0;
}

void iterative_restore(cir_flxfec_dec_t* d, cir_flxfec_result_t* res) {
  int32_t lost = lost_count(d);
  if (lost < 0) {
    OSM_LOG(OSM_LOG_MIN, kTagDec, "iterative resotre: error. lostcnt(%d) < 0. will clean", lost);
    cir_flxfec_dec_reset(d);
    return;
  }
  const int32_t first_status = res->status;
  bool restored = res->count > 0;
  int round = 0;
  for (; round < kMaxRounds; ++round) {
    OSM_LOG(OSM_LOG_DBG, kTagDec, "[%02d] iterative restore. lostcnt=%d", round, lost);
    const size_t before = res->count;
    bool left = false;
    for (int i = 0; i < d->repair_cnt; ++i) {
      // Each stored packet is read in its own layout (byte 0 says which).
      const int32_t r = decode_one(d, d->repair[i].buf, d->repair[i].len, res);
      lost = lost_count(d);
      OSM_LOG(OSM_LOG_DBG, kTagDec, "[%02d] iterative restore with FEC[%02d], lostcnt=%d", round, i, lost);
      if (r < 0) {
        OSM_LOG(OSM_LOG_MIN, kTagDec, "Iterative Loop-Out by internal decode error");
        left = true;
        break;
      }
      if (res->count >= CIR_FLXFEC_WINDOW - 1) {
        OSM_LOG(OSM_LOG_MIN, kTagDec, "Iterative Loop-Out by too short restored array");
        left = true;
        break;
      }
      if (lost < 0) {
        OSM_LOG(OSM_LOG_MIN, kTagDec, "Iterative Loop-Out by negative lost count");
        left = true;
        break;
      }
    }
    restored |= res->count > before;
    if (left || res->count == before) break;
  }
  if (round == kMaxRounds)
    OSM_LOG(OSM_LOG_MIN, kTagDec, "Loop count is exceed(%d) recovered_count=%zu", round, res->count);
  res->status = restored ? CIR_FLXFEC_ST_RESTORED : first_status;
}

}  // namespace

cir_flxfec_dec_t* cir_flxfec_dec_create(osm_zone_t* zone, const char* name, uint32_t ssrc) {
  auto* d = static_cast<cir_flxfec_dec_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_flxfec_dec_t)));
  if (!d || !osm_obj_init_with_zone(d, zone, name ? name : "flxfec_dec", destroy_dec, d)) {
    OSM_LOG_ASSERT("flxfec decoder malloc fail");
    osm_mem_release(d);
    return nullptr;
  }
  d->ssrc = ssrc;
  cir_flxfec_dec_reset(d);
  OSM_LOG(OSM_LOG_INFO, kTagDec, "Create Completed FlxFec Decoder(%s:%p ssrc=%u)", d->obj.label,
          static_cast<void*>(d), ssrc);
  return d;
}

void cir_flxfec_dec_reset(cir_flxfec_dec_t* d) {
  if (!d) return;
  d->repair_cnt = 0;
  d->recv_cnt = 0;
  d->lowest = 65536;
  d->highest = -1;
  d->base = -1;
  for (auto& s : d->win) {
    s.present = false;
    s.len = 0;
  }
  for (auto& s : d->repair) s.len = 0;
}

void cir_flxfec_dec_release(cir_flxfec_dec_t* d) {
  if (d) osm_obj_release_default(d);
}

int32_t cir_flxfec_dec_incoming_pkt(cir_flxfec_dec_t* d, int32_t kind, const cir_flxfec_pkt_t* pkt,
                                    bool restore_now, cir_flxfec_result_t* res) {
  if (!d || !pkt || !pkt->data || !res) {
    OSM_LOG_ASSERT("Invalid parameter");
    return -6;
  }
  if (kind == CIR_FLXFEC_KIND_SOURCE) {
    if (pkt->len < kRtpHdr || pkt->len > CIR_FLXFEC_MAX_PKT) {
      OSM_LOG_ASSERT("Invalid pkt size (%zu)", pkt->len);
      cir_flxfec_dec_reset(d);
      return -8;
    }
    if (osm_be_read32(pkt->data, 8) != d->ssrc) return -7;
    switch (store_source(d, pkt->data, pkt->len)) {
      case kStored:
      case kAlreadyKept:
        res->status = CIR_FLXFEC_ST_SOURCE_KEPT;
        return 0;
      default:
        cir_flxfec_dec_reset(d);
        return -8;
    }
  }
  if (kind != CIR_FLXFEC_KIND_REPAIR) return -6;
  res->status = 0;
  res->count = 0;
  if (pkt->len < 1) return -499;
  const uint8_t* r = pkt->data;
  d->layout = r[0] & 0xC0;
  if (d->layout == 0x80) {  // retransmission
    if (pkt->len < kRtpHdr || pkt->len > CIR_FLXFEC_MAX_PKT) {
      cir_flxfec_dec_reset(d);
      return -9;
    }
    if (osm_be_read32(r, 8) != d->ssrc) return -7;
    const StoreResult st = store_source(d, r, pkt->len);
    if (st == kAlreadyKept) {
      OSM_LOG(OSM_LOG_DBG, kTagDec, "Already Kept packet.");
      res->status = CIR_FLXFEC_ST_ALREADY_KEPT;
      return 0;
    }
    memcpy(res->pkts[0].data, r, pkt->len);
    res->pkts[0].len = pkt->len;
    res->count = 1;
    res->status = CIR_FLXFEC_ST_RETRANS;
    return 0;
  }
  if (d->layout == 0xC0) return -499;
  // A repair packet shorter than its header or longer than a slot.
  uint32_t hs = 12;
  if (pkt->len >= 12 && r[0] < 0x40) hs = flex_hdr_size(r, pkt->len);
  if (pkt->len < hs || pkt->len > CIR_FLXFEC_MAX_PKT) return -499;
  if (d->repair_cnt >= CIR_FLXFEC_REPAIR_SLOTS) {
    OSM_LOG(OSM_LOG_MIN, kTagDec,
            "Internal buffer was cleaned becuz fec_count is too big. This leads bad restore ratio.");
    cir_flxfec_dec_reset(d);
  }
  const int32_t rc = decode_one(d, r, pkt->len, res);
  if (rc == -499) return rc;
  if (rc < 0) {
    OSM_LOG(OSM_LOG_MIN, kTagDec, "Internal error occured. Reset.");
    cir_flxfec_dec_reset(d);
    return -500;
  }
  memcpy(d->repair[d->repair_cnt].buf, r, pkt->len);
  d->repair[d->repair_cnt].len = static_cast<uint32_t>(pkt->len);
  ++d->repair_cnt;
  if (restore_now) iterative_restore(d, res);
  return 0;
}
