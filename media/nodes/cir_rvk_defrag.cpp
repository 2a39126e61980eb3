#include "media/nodes/cir_rvk_defrag.h"

#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

constexpr char kTag[] = "N.RVKDF";
constexpr uint8_t kMandatory = RVK3_PD_E | RVK3_PD_F | RVK3_PD_P;  // every first packet of a picture
constexpr uint32_t kMaskBits = 128;

uint16_t Diff16(int32_t a, int32_t b) { return static_cast<uint16_t>(a - b); }

bool MaskBit(const cir_vid_defrag_core_t* c, uint32_t k) {
  return k < kMaskBits && ((c->status[k / 64] >> (k % 64)) & 1u);
}

// The mask moved on by `shift` pictures; a shift of 128 or more clears it.
void MaskShift(cir_vid_defrag_core_t* c, uint32_t shift) {
  if (shift >= kMaskBits) {
    c->status[0] = c->status[1] = 0;
  } else if (shift >= 64) {
    c->status[1] = c->status[0] << (shift - 64);
    c->status[0] = 0;
  } else if (shift > 0) {
    c->status[1] = (c->status[1] << shift) | (c->status[0] >> (64 - shift));
    c->status[0] <<= shift;
  }
}

void ClearDesc(cir_rvk_defrag_desc_t* desc) {
  memset(desc, 0, sizeof(*desc));
  desc->pid = -1;
}

void CoreReset(cir_vid_defrag_core_t* c) {
  ClearDesc(&c->desc);
  c->last_pid = -1;
  c->last_decoded_pid = -1;
  c->status[0] = c->status[1] = 0;
  c->wait_key = true;
  c->state = CIR_RVK_DEFRAG_ST_COLLECTING;
}

bool CoreInit(cir_vid_defrag_core_t* c, uint32_t bufsz) {
  if (bufsz > CIR_RVK_DEFRAG_MAX_BUF) {
    OSM_LOG_ASSERT("Invalid parameter(Too large buffer size)");
    return false;
  }
  memset(c, 0, sizeof(*c));
  c->buf = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, bufsz ? bufsz : 1));
  if (!c->buf) {
    OSM_LOG_ASSERT("Failed to allocate memory.");
    return false;
  }
  c->cap = bufsz;
  CoreReset(c);
  if (!cir_rvk_dec_stat_init(&c->stat)) {
    osm_mem_release(c->buf);
    c->buf = nullptr;
    c->cap = 0;
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Initialized rvk de-fragmentor bufsz=%d(requested %d)", static_cast<int>(c->cap),
          static_cast<int>(bufsz));
  return true;
}

void CoreRelease(cir_vid_defrag_core_t* c) {
  osm_mem_release(c->buf);
  cir_rvk_dec_stat_release(&c->stat);
  memset(c, 0, sizeof(*c));
}

// A fresh statistics block that keeps the codec and the fps window.
void CoreResetStat(cir_vid_defrag_core_t* c) {
  char codec[sizeof(c->stat.rec.codec)];
  memcpy(codec, c->stat.rec.codec, sizeof(codec));
  cir_rvk_dec_stat_init(&c->stat);
  memcpy(c->stat.rec.codec, codec, sizeof(codec));
}

// Drops the packet; the picture fails with it (counted once). The
// presentation defragmenter also forgets the picture record.
int32_t Drop(cir_vid_defrag_core_t* c, bool clear_desc) {
  cir_rvk_dec_stat_count_dropped_packet(&c->stat);
  if (c->state != CIR_RVK_DEFRAG_ST_FAILED) {
    cir_rvk_dec_stat_count_dropped_picture(&c->stat);
    c->state = CIR_RVK_DEFRAG_ST_FAILED;
  }
  if (clear_desc) {
    const int32_t pid = c->desc.pid;
    ClearDesc(&c->desc);
    c->desc.pid = pid;
  }
  return CIR_RVK_DEFRAG_DROPPED;
}

// A new picture id: account it and start a new record.
void StartPicture(cir_vid_defrag_core_t* c, const rvk3_pd_info_t* pd, int64_t rtp_ts, uint32_t upstream,
                  int64_t frame_ns) {
  const uint32_t gap = c->last_pid < 0 ? 1u : Diff16(pd->pid, c->last_pid);
  cir_rvk_dec_stat_count_new_picture(&c->stat, gap, frame_ns);
  c->last_pid = pd->pid;
  ClearDesc(&c->desc);
  c->desc.pid = pd->pid;
  c->desc.rtp_ts = rtp_ts;
  c->desc.first_pkt_ns = frame_ns;
  c->desc.upstream_delay_ms = upstream;
  c->state = CIR_RVK_DEFRAG_ST_COLLECTING;
}

// The first packet of a picture: mandatory fields and references. False
// when the packet is to be dropped.
bool CheckFirstPacket(cir_vid_defrag_core_t* c, const rvk3_pd_info_t* pd) {
  if ((pd->flags & kMandatory) != kMandatory) {
    OSM_LOG(OSM_LOG_MIN, kTag, "First packet of frame but not include mandatory header, received-pid[%d]", pd->pid);
    return false;
  }
  cir_rvk_defrag_desc_t* d = &c->desc;
  d->started = true;
  d->key = pd->key != 0;
  d->rotation = static_cast<uint32_t>(pd->rotation) & 3u;
  d->res_class = pd->res_class;
  d->tid = static_cast<uint16_t>(pd->tid);
  d->sid = static_cast<uint16_t>(pd->sid);
  if (d->key) OSM_LOG(OSM_LOG_INFO, kTag, "Received keyframe pid[%d]", pd->pid);
  if (!(pd->flags & RVK3_PD_V)) return true;
  for (int i = 0; i < 3; ++i) {
    const int32_t delta = static_cast<int8_t>(pd->refs[i]);
    if (delta < 1) break;
    const int32_t ref = Diff16(pd->pid, delta);
    const uint32_t dist = Diff16(c->last_decoded_pid, ref);
    OSM_LOG(OSM_LOG_DUMP, kTag, "Reference Picture ID = %d, p_diff = %d, c_diff=%u", ref, delta, dist);
    if (dist > CIR_RVK_DEFRAG_MAX_REF_DIST) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Reference pid[%d] is not decoded (last_decoded_pid=%d)", ref, c->last_decoded_pid);
      return false;
    }
    if (!MaskBit(c, dist)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Reference pid[%d] is not decoded (last_decoded_pid=%d, last_decoded_status = 0x%08x)",
              ref, c->last_decoded_pid, static_cast<unsigned>(c->status[0]));
      return false;
    }
  }
  return true;
}

// The kept extension entries of a first packet, then the payload behind
// them appended to the buffer. False when the packet is to be dropped.
bool StoreExtsAndPayload(cir_vid_defrag_core_t* c, const rvk3_pd_info_t* pd, const uint8_t* p, uint32_t len) {
  uint32_t pos = 0;
  if (pd->has_ext) {
    for (;;) {
      if (c->desc.ext_cnt > CIR_RVK_DEFRAG_MAX_EXTS - 1 || len - pos < 3) {
        OSM_LOG_ASSERT("Too many extension descriptor");
        return false;
      }
      rvk3_pd_ext_t e;
      if (!rvk3_pd_ext_parse(p + pos, len - pos, &e)) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get payload header extension");
        return false;
      }
      if (e.length < 1 || e.length > RVK3_PD_EXT_MAX_LEN) {
        OSM_LOG_ASSERT("Invalid pd extension length(%d), key=%d", e.length, e.id);
        return false;
      }
      if (e.id == RVK3_PD_EXT_PSNR || e.id == RVK3_PD_EXT_SSIM || e.id == RVK3_PD_EXT_USER_DATA)
        c->desc.exts[c->desc.ext_cnt++] = e;
      else
        OSM_LOG(OSM_LOG_MIN, kTag, "unknown payload header extension key=%d, len=%d", e.id, e.length);
      pos += 2u + e.length;  // below len: the parser leaves at least one payload byte
      if (e.last) break;
    }
  }
  const uint32_t rem = len - pos;
  const uint64_t need = static_cast<uint64_t>(c->desc.len) + rem;
  if (need > c->cap) {
    const uint64_t grown = static_cast<uint64_t>(c->cap) + 4ull * rem;
    const uint32_t cap = grown > CIR_RVK_DEFRAG_MAX_BUF ? CIR_RVK_DEFRAG_MAX_BUF : static_cast<uint32_t>(grown);
    if (need > cap || !cir_rvk_defrag_grow(c, cap)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed update fragmentation frame %d+%d/%d", static_cast<int>(c->desc.len),
              static_cast<int>(rem), static_cast<int>(cap));
      return false;
    }
  }
  if (rem) memcpy(c->buf + c->desc.len, p + pos, rem);
  c->desc.len += rem;
  return true;
}

// Wait-for-key, extension entries and payload, shared by both updates.
// Returns 0 when the packet was stored, else the drop result.
int32_t Store(cir_vid_defrag_core_t* c, const rvk3_pd_info_t* pd, const uint8_t* p, uint32_t len, bool clear) {
  if (c->wait_key && !c->desc.key) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Wait keyframe, rcvd_pid[%d], last_decoded_pid[%d]", pd->pid, c->last_decoded_pid);
    return Drop(c, clear);
  }
  if (!StoreExtsAndPayload(c, pd, p, len)) return Drop(c, clear);
  return 0;
}

// The argument faults both updates share.
bool UpdateArgsOk(const cir_vid_defrag_core_t* c, const uint8_t* payload, uint32_t len, const rvk3_pd_info_t* pd) {
  if (!pd) {
    OSM_LOG_ASSERT("Failed to parse payload descriptor");
    return false;
  }
  if (!c || !c->buf || (!payload && len)) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  return true;
}

// A stored packet: the picture is complete at its last packet, else it waits.
int32_t Stored(cir_vid_defrag_core_t* c, bool last, bool log_len) {
  if (last) {
    c->desc.complete = true;
    c->state = CIR_RVK_DEFRAG_ST_COMPLETE;
    return CIR_RVK_DEFRAG_COMPLETE;
  }
  c->state = CIR_RVK_DEFRAG_ST_WAITING;
  if (log_len)
    OSM_LOG(OSM_LOG_DUMP, kTag, "wait to next fragment.. [recv:%d]", static_cast<int>(c->desc.len));
  else
    OSM_LOG(OSM_LOG_DUMP, kTag, "wait to next fragment..");
  return CIR_RVK_DEFRAG_WAITING;
}

}  // namespace

void cir_vid_defrag_complete(cir_vid_defrag_core_t* c, int32_t pid, bool ok, int64_t frame_ns, int32_t w, int32_t h,
                             int64_t now) {
  if (!c) {
    OSM_LOG_ASSERT("Invalid parameter");
    return;
  }
  if (pid != c->desc.pid || !c->desc.complete || c->state != CIR_RVK_DEFRAG_ST_COMPLETE) {
    OSM_LOG_ASSERT("Invalid status to be completed");
    return;
  }
  const uint32_t shift = c->last_decoded_pid < 0 ? 1u : Diff16(pid, c->last_decoded_pid);
  if (ok) {
    c->wait_key = false;
    const int64_t delay = (frame_ns - c->desc.first_pkt_ns) / 1000000 + c->desc.upstream_delay_ms;
    cir_rvk_dec_stat_update_decd_pic(&c->stat, c->desc.len, frame_ns, static_cast<uint32_t>(delay < 0 ? 0 : delay), w,
                                     h, now);
  } else {
    cir_rvk_dec_stat_count_failed(&c->stat);
  }
  c->last_decoded_pid = pid;
  MaskShift(c, shift);
  c->status[0] |= ok ? 1u : 0u;
}

namespace {

const rvk3_pd_ext_t* GetExt(const cir_rvk_defrag_desc_t* desc, uint8_t key) {
  if (!desc) {
    OSM_LOG_ASSERT("Invalid parameter");
    return nullptr;
  }
  for (uint32_t i = 0; i < desc->ext_cnt && i < CIR_RVK_DEFRAG_MAX_EXTS; ++i)
    if (desc->exts[i].id == key) return &desc->exts[i];
  return nullptr;
}

}  // namespace

uint32_t cir_rvk_defrag_parse_pd(const uint8_t* data, uint32_t len, rvk3_pd_info_t* pd) {
  const uint32_t n = rvk3_pd_parse(data, len, pd);
  if (n > 0 && (pd->flags & RVK3_PD_P)) pd->res_class = (data[n - 1] >> 1) & 0xf;
  return n;
}

bool cir_rvk_defrag_grow(cir_vid_defrag_core_t* c, uint32_t cap) {
  if (!c || cap > CIR_RVK_DEFRAG_MAX_BUF || cap < c->desc.len) return false;
  void* p = c->buf;
  if (!osm_mem_realloc(&p, cap ? cap : 1)) return false;
  c->buf = static_cast<uint8_t*>(p);
  c->cap = cap;
  return true;
}

bool cir_vid_defrag_decoded(const cir_vid_defrag_core_t* c, uint32_t dist) { return c && MaskBit(c, dist); }

bool cir_rvk_defrag_init(cir_rvk_defrag_t* d, uint32_t bufsz) {
  if (!d) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  if (!CoreInit(&d->c, bufsz)) return false;
  d->last_xseq = -1;
  return true;
}

bool cir_pt_defrag_init(cir_pt_defrag_t* d, uint32_t bufsz) {
  if (!d) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  return CoreInit(&d->c, bufsz);
}

void cir_rvk_defrag_release(cir_rvk_defrag_t* d) {
  if (!d) return;
  CoreRelease(&d->c);
  d->last_xseq = -1;
}

void cir_pt_defrag_release(cir_pt_defrag_t* d) {
  if (d) CoreRelease(&d->c);
}

void cir_rvk_defrag_reset_without_stat(cir_rvk_defrag_t* d) {
  if (!d) {
    OSM_LOG_ASSERT("Invalid parameter");
    return;
  }
  CoreReset(&d->c);
  d->last_xseq = -1;
}

void cir_pt_defrag_reset_without_stat(cir_pt_defrag_t* d) {
  if (!d) {
    OSM_LOG_ASSERT("Invalid parameter");
    return;
  }
  CoreReset(&d->c);
}

void cir_rvk_defrag_reset(cir_rvk_defrag_t* d) {
  cir_rvk_defrag_reset_without_stat(d);
  if (d) CoreResetStat(&d->c);
}

void cir_pt_defrag_reset(cir_pt_defrag_t* d) {
  cir_pt_defrag_reset_without_stat(d);
  if (d) CoreResetStat(&d->c);
}

int32_t cir_rvk_defrag_update(cir_rvk_defrag_t* d, const uint8_t* payload, uint32_t len, const rvk3_pd_info_t* pd,
                              int64_t xseq, int64_t rtp_ts, uint32_t upstream_delay_ms, int64_t frame_ns, bool marker) {
  if (!UpdateArgsOk(d ? &d->c : nullptr, payload, len, pd)) return -99;
  cir_vid_defrag_core_t* c = &d->c;
  cir_rvk_dec_stat_count_packet(&c->stat, len);
  const bool new_pic = pd->pid != c->last_pid;
  const int32_t pid_diff = c->last_pid < 0 ? 0 : static_cast<int16_t>(Diff16(pd->pid, c->last_pid));
  if (new_pic) StartPicture(c, pd, rtp_ts, upstream_delay_ms, frame_ns);

  const bool in_seq = d->last_xseq < 0 || xseq == d->last_xseq + 1;
  if (!in_seq) {
    OSM_LOG(OSM_LOG_MIN, kTag, "detect packet loss seq=%lld, diff_seq=%lld [curr pid=%d, pid_diff=%d], B:E:L:V[%d:%d:%d:%d]",
            static_cast<long long>(xseq), static_cast<long long>(xseq - d->last_xseq), pd->pid, pid_diff,
            !!(pd->flags & RVK3_PD_F),
            !!(pd->flags & RVK3_PD_L), !!(pd->flags & RVK3_PD_E), !!(pd->flags & RVK3_PD_P));
  }
  d->last_xseq = xseq;
  if (new_pic) {
    // After a loss only a packet that starts the new picture can go on.
    if (!in_seq && !(pd->flags & RVK3_PD_F)) return Drop(c, false);
    if (!CheckFirstPacket(c, pd)) return Drop(c, false);
    if (pd->sync) {
      if (pd->tid != 0) {
        OSM_LOG_ASSERT("Invalid layer information");
        return Drop(c, false);
      }
      c->status[0] = c->status[1] = 0;
      c->desc.sync = true;
    }
  } else if (!in_seq || c->state == CIR_RVK_DEFRAG_ST_FAILED) {
    return Drop(c, false);
  }
  const int32_t r = Store(c, pd, payload, len, false);
  return r ? r : Stored(c, marker, false);
}

int32_t cir_pt_defrag_update(cir_pt_defrag_t* d, const uint8_t* payload, uint32_t len, const rvk3_pd_info_t* pd,
                             uint32_t upstream_delay_ms, int64_t frame_ns) {
  if (!UpdateArgsOk(d ? &d->c : nullptr, payload, len, pd)) return -99;
  cir_vid_defrag_core_t* c = &d->c;
  cir_rvk_dec_stat_count_packet(&c->stat, len);
  if (pd->pid != c->last_pid) {
    StartPicture(c, pd, 0, upstream_delay_ms, frame_ns);
    if (!CheckFirstPacket(c, pd)) return Drop(c, true);
    if (pd->sync) {
      c->status[0] = c->status[1] = 0;
      c->desc.sync = true;
    }
  } else if (c->state == CIR_RVK_DEFRAG_ST_FAILED) {
    return Drop(c, true);
  }
  const int32_t r = Store(c, pd, payload, len, true);
  return r ? r : Stored(c, (pd->flags & RVK3_PD_L) != 0, true);
}

void cir_rvk_defrag_complete(cir_rvk_defrag_t* d, int32_t pid, bool ok, int64_t frame_ns, int32_t width, int32_t height,
                             int64_t now_ns) {
  if (!d) {
    OSM_LOG_ASSERT("Invalid parameter");
    return;
  }
  cir_vid_defrag_complete(&d->c, pid, ok, frame_ns, width, height, now_ns);
}

void cir_pt_defrag_complete(cir_pt_defrag_t* d, int32_t pid, bool ok, int64_t frame_ns, int32_t width, int32_t height,
                            int64_t now_ns) {
  if (!d) {
    OSM_LOG_ASSERT("Invalid parameter");
    return;
  }
  cir_vid_defrag_complete(&d->c, pid, ok, frame_ns, width, height, now_ns);
}

const rvk3_pd_ext_t* cir_rvk_defrag_desc_get_pd_ext(const cir_rvk_defrag_desc_t* desc, uint8_t key) {
  return GetExt(desc, key);
}

const rvk3_pd_ext_t* cir_pt_defrag_desc_get_pd_ext(const cir_rvk_defrag_desc_t* desc, uint8_t key) {
  return GetExt(desc, key);
}
