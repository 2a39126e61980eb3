#include "callengine/mediaset/mrl_media.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_media_int.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"
#include "signalling/halden/hld_pmap.h"
#include "signalling/proto/mrl_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_sess.h"

namespace {

constexpr char kTag[] = "mMEDIA";
constexpr char kOwner[] = "mrl_media_t";
constexpr uint32_t kDirSend = 1;
constexpr uint32_t kDirRecv = 2;
constexpr char kXsrcType = 67;      // the extended source id the rate control uses
constexpr uint32_t kRelClose = 100;  // the reason streams close with at close
constexpr uint32_t kResultFail = 203;
constexpr size_t kSrcidKeyMax = 1024;

const char* nz(const char* s) { return s ? s : "(null)"; }
const char* nz0(const char* s) { return s ? s : ""; }
const char* ostr(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }
bool empty(const char* s) { return !s || !*s; }

// Two ids are the same when both are absent or empty, or equal.
bool same_id(const char* a, const char* b) {
  if (empty(a) || empty(b)) return empty(a) && empty(b);
  return strcmp(a, b) == 0;
}

// A saved source-id pair of a stream not yet opened.
struct srcid_pair {
  osm_obj_t obj;
  uint32_t media_srcid;
  uint32_t fec_srcid;
};

// A hardware-loudness change waiting for the open.
struct pended_loudness {
  osm_obj_t obj;
  uint32_t hw_type;
  uint32_t loudness;
};

void mem_destroy(void* arg) { osm_mem_release(arg); }

template <typename T>
T* small_obj(osm_zone_t* zone, const char* label) {
  auto* o = static_cast<T*>(osm_mem_calloc(zone, 8, 1, sizeof(T)));
  if (o) osm_obj_init(o, label, mem_destroy, o);
  return o;
}

mrl_media_strm_attr_t* attr_of(mrl_media_t* m, uint32_t dir) { return dir == kDirSend ? &m->tx_attr : &m->rx_attr; }

// ---- events --------------------------------------------------------------------------

// Hands one event to the owner's callback; the set is retained meanwhile.
// Without a callback the event is dropped.
void fire(mrl_media_t* m, uint32_t evt, mrl_stream_t* stream, const mrl_media_evt_data_t& payload) {
  mrl_media_evt_cb cb = _media_load(m->evt_cb);
  if (!cb) return;
  OSM_OBJ_HOLD(hold, m, kOwner);
  if (!hold) return;
  mrl_media_evt_data_t rec = payload;
  rec.media = m;
  rec.evt = evt;
  rec.ctx = _media_load(m->evt_ctx);
  rec.stream = stream;
  cb(&rec);
}

void fire_simple(mrl_media_t* m, uint32_t evt, mrl_stream_t* stream) { fire(m, evt, stream, mrl_media_evt_data_t{}); }

void fire_pause(mrl_media_t* m, uint32_t evt, mrl_stream_t* stream, bool by_remote, uint32_t reason) {
  mrl_media_evt_data_t p{};
  p.flag = by_remote ? 1 : 0;
  p.v1 = reason;
  fire(m, evt, stream, p);
}

// ---- pending control -------------------------------------------------------------------

void drop_pend_timer(mrl_media_t* m) {
  osm_wqtimer_t* t = m->pend_tmr;
  m->pend_tmr = nullptr;
  if (t) {
    osm_wqtimer_cancel(t);
    osm_wqtimer_release(t);
  }
}

void drop_pend_ctrl(mrl_media_t* m) {
  mrl_call_mcmmd_t* c = m->pend_ctrl;
  m->pend_ctrl = nullptr;
  mrl_call_mcmmd_release(c);
  drop_pend_timer(m);
}

// The command becomes the pending control; the previous one is dropped.
void set_pend_ctrl(mrl_media_t* m, mrl_call_mcmmd_t* cmd) {
  drop_pend_ctrl(m);
  if (mrl_call_mcmmd_retain(cmd)) m->pend_ctrl = cmd;
}

// ---- concurrency accounting ------------------------------------------------------------

uint32_t count_dir(mrl_media_t* m, uint32_t dir) {
  uint32_t n = 0;
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) { n += mrl_stream_get_dir(s) == dir ? 1 : 0; });
  return n;
}

void update_strms_cnt_snapshot(mrl_media_t* m, uint32_t dir, bool closing) {
  if (dir != kDirSend && dir != kDirRecv) {
    OSM_LOG_ASSERT("cannot get snapshot of streams count context, invalid dir(%d)", static_cast<int>(dir));
    return;
  }
  mrl_media_concurr_snap_t* snap = &m->snap[dir - 1];
  const uint32_t n = count_dir(m, dir);
  if (!closing && n == snap->cnt) return;
  const int64_t now = osm_time_get_mono_ns();
  if (snap->start_ns != 0 && now > snap->start_ns) {
    const uint32_t slot = std::min<uint32_t>(snap->cnt, MRL_MEDIA_CONCURR_SLOTS - 1);
    m->concurr[dir - 1][slot] += static_cast<uint32_t>((now - snap->start_ns) / 1000000);
  }
  *snap = closing ? mrl_media_concurr_snap_t{0, 0} : mrl_media_concurr_snap_t{now, n};
}

void close_snapshots(mrl_media_t* m) {
  update_strms_cnt_snapshot(m, kDirSend, true);
  update_strms_cnt_snapshot(m, kDirRecv, true);
}

// ---- source-id map ---------------------------------------------------------------------------

// "%s%s%s::%s%s%s": user, "@", service of the source, then of the destination;
// a side without service id leaves out its separator and service id.
size_t srcid_key(char* key, mrl_stream_t* s) {
  const char* ss = mrl_stream_get_src_svc_id(s);
  const char* ds = mrl_stream_get_dst_svc_id(s);
  const int n = osm_snprintf(key, kSrcidKeyMax, "%s%s%s::%s%s%s", nz0(mrl_stream_get_src_userid(s)),
                             ss ? "@" : "", ss ? ss : "", nz0(mrl_stream_get_dst_userid(s)), ds ? "@" : "",
                             ds ? ds : "");
  return n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), kSrcidKeyMax - 1);
}

void set_srcid_to_map(mrl_media_t* m, mrl_stream_t* s, uint32_t mid, uint32_t fid) {
  char key[kSrcidKeyMax];
  const size_t len = srcid_key(key, s);
  auto* pair = small_obj<srcid_pair>(m->zone, "media-srcid");
  if (!pair) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "media[%s] cannot save srcid pair", m->name);
    return;
  }
  pair->media_srcid = mid;
  pair->fec_srcid = fid;
  osm_hashmap_set_objpt(m->srcid_map, key, len, pair);
  osm_obj_release(pair, kOwner, __FILE__, __LINE__);  // the map holds it now
  OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] saved srcid pair[m%uf%u] for src[%s@%s] dst[%s@%s]", m->name, mid, fid,
          nz(mrl_stream_get_src_userid(s)), nz(mrl_stream_get_src_svc_id(s)), nz(mrl_stream_get_dst_userid(s)),
          nz(mrl_stream_get_dst_svc_id(s)));
}

bool get_srcid_from_map(mrl_media_t* m, mrl_stream_t* s, uint32_t* mid, uint32_t* fid) {
  char key[kSrcidKeyMax];
  const size_t len = srcid_key(key, s);
  void* obj = nullptr;
  if (!osm_hashmap_get_objpt(m->srcid_map, key, len, &obj) || !obj) {
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] cannot find srcid for src=%s@%s dst=%s@%s", m->name,
            nz(mrl_stream_get_src_userid(s)), nz(mrl_stream_get_src_svc_id(s)), nz(mrl_stream_get_dst_userid(s)),
            nz(mrl_stream_get_dst_svc_id(s)));
    return false;
  }
  *mid = static_cast<srcid_pair*>(obj)->media_srcid;
  *fid = static_cast<srcid_pair*>(obj)->fec_srcid;
  return true;
}

void remove_srcid_from_map(mrl_media_t* m, mrl_stream_t* s) {
  char key[kSrcidKeyMax];
  const size_t len = srcid_key(key, s);
  osm_hashmap_remove(m->srcid_map, key, len);
  OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] removed srcid pair for src[%s@%s] dst[%s@%s]", m->name,
          nz(mrl_stream_get_src_userid(s)), nz(mrl_stream_get_src_svc_id(s)), nz(mrl_stream_get_dst_userid(s)),
          nz(mrl_stream_get_dst_svc_id(s)));
}

// ---- streams ---------------------------------------------------------------------------------

// The open record from the attributes of the stream's direction. Word 0 the
// codec kind (presentation: the presentation value); kind words: extra[0]
// the clock rate (presentation: the resolution level), audio extra[1] the
// channels, video extra[1..3] fps, resolution and codec version.
bool open_stream(mrl_media_t* m, mrl_stream_t* s, uint32_t mid, uint32_t fid, bool start) {
  const uint32_t dir = mrl_stream_get_dir(s);
  const mrl_media_strm_attr_t* a = attr_of(m, dir);
  mrl_stream_open_param_t op{};
  if (m->kind == MRL_MEDIA_KIND_DATA && m->data_svc_type == MRL_MEDIA_DATA_SVC_PRESENTATION) {
    op.codec = m->presn_value;
    op.extra[0] = mrl_util_res_class_of(m->presn_res_class);
    op.srcid = mid;
    return mrl_stream_open(s, &op, false);
  }
  if (m->kind == MRL_MEDIA_KIND_VIDEO) {
    op.extra[1] = a->fps_or_ch;
    op.extra[2] = a->resolution;
    op.extra[3] = a->codec_ver;
  } else if (m->kind == MRL_MEDIA_KIND_AUDIO) {
    op.extra[1] = a->fps_or_ch;
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "media[%s] cannot open stream, unsupported media kind(%d,%d)", m->name,
            static_cast<int>(m->kind), static_cast<int>(m->data_svc_type));
    return false;
  }
  op.codec = a->codec;
  if (mid == 0) {
    mid = a->srcid;
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] media srcid update=%u", mrl_stream_get_label(s), mid);
  }
  if (fid == 0) {
    fid = a->fec_srcid;
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] fec srcid update=%u", mrl_stream_get_label(s), fid);
  }
  op.srcid = mid;
  op.fec_srcid = fid;
  op.pt = a->pt;
  op.fec_pt = a->fec_pt;
  op.extra[0] = a->clock_rate;
  op.target_kbps = a->bitrate;
  if (!mrl_stream_open(s, &op, start)) return false;
  if (m->kind == MRL_MEDIA_KIND_VIDEO && dir == kDirSend && (m->keyfrm_max_msec || m->keyfrm_min_msec)) {
    mrl_stream_video_set_encoding_option(s, m->keyfrm_max_msec, m->keyfrm_min_msec);
    mrl_stream_video_set_resolution_bitrate(s, m->video_bitrates);
  }
  return true;
}

void append_stream(mrl_media_t* m, mrl_stream_t* s) {
  osm_spin_guard g(&m->strm_lock);
  osm_array_obj_add(m->streams, s);
}

// The stream with that source id (and channel id when `match_chan`),
// retained; the scan holds the set's spin lock and allocates nothing.
mrl_stream_t* find_by_srcid(mrl_media_t* m, uint32_t srcid, bool match_chan, uint32_t chan_id) {
  if (srcid == 0) return nullptr;
  mrl_stream_t* found = nullptr;
  osm_spin_guard g(&m->strm_lock);
  osm_array_find_if(m->streams, [&](osm_array_elem_t* e) {
    auto* s = static_cast<mrl_stream_t*>(e->u.obj);
    if (mrl_stream_get_srcid(s) != srcid) return false;
    if (match_chan && mrl_stream_get_chan_id(s) != chan_id) return false;
    if (!mrl_stream_retain(s)) return false;
    found = s;
    return true;
  });
  return found;
}

void apply_loudness(mrl_media_t* m, uint32_t hw_type, uint32_t loudness, bool reset, bool* ok) {
  mrl_stream_t* tx = nullptr;
  mrl_stream_t* rx = nullptr;
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) { (mrl_stream_get_dir(s) == kDirSend ? tx : rx) = s; });
  if (!tx && !rx) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] cannot notify audio loudness, cannot find match stream", m->name);
    *ok = false;
    return;
  }
  *ok = mrl_stream_audio_vqe_notify_hw_loudness(tx, rx, hw_type, loudness, reset);
}

void media_destroy(void* arg) {
  auto* m = static_cast<mrl_media_t*>(arg);
  drop_pend_ctrl(m);
  // The steps whose order matters; the record's destructor releases the
  // texts, lists, configuration and, last, the queue.
  if (m->frame_wq) osm_workqueue_release(m->frame_wq);
  osm_array_release(m->streams);
  if (m->mchan) mrl_call_mchan_release(m->mchan);
  if (m->enc_key) osm_mem_release(m->enc_key);
  if (m->dec_key) osm_mem_release(m->dec_key);
  osm_zone_t* zone = m->zone;
  std::destroy_at(m);
  osm_mem_release(m);
  if (zone) osm_obj_release(zone, kOwner, __FILE__, __LINE__);
}

// ---- offer/answer ---------------------------------------------------------------------------

uint32_t non_neg(int32_t v) { return v < 0 ? 0 : static_cast<uint32_t>(v); }

void fill_ids(mrl_media_strm_attr_t* a, hld_entity_t* e, int idx, bool local) {
  a->srcid = local ? hld_entity_rtp_get_lsrcid(e, idx) : hld_entity_rtp_get_rsrcid(e, idx);
  a->fec_srcid = local ? hld_entity_fec_get_lsrcid(e, idx) : hld_entity_fec_get_rsrcid(e, idx);
  a->xsrcid = local ? hld_entity_rtp_get_xlsrcid(e, idx, kXsrcType) : hld_entity_rtp_get_xrsrcid(e, idx, kXsrcType);
  if (a->fec_srcid != 0) a->fec_pt = hld_entity_fec_get_payload(e, idx);
  a->pt = non_neg(hld_entity_rtp_get_payload(e, idx));
}

uint32_t set_attr_from_halden(mrl_media_t* m, hld_entity_t* e, int idx) {
  const uint32_t dir = hld_entity_sess_get_direction(e, idx);
  osm_array_t* list = osm_array_create(m->zone);
  if (!list) return 0;
  hld_entity_sess_get_pmap_list(e, idx, list);
  auto* first = static_cast<osm_ostr_t*>(osm_array_obj_get(list, 0));
  if (!first) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "media[%s] cannot process pmap, no pmap exists", m->name);
    osm_array_release(list);
    return 0;
  }
  const char* pmap = osm_ostr_get_str(first);
  const bool video = m->kind == MRL_MEDIA_KIND_VIDEO;
  uint32_t res = 0;
  if (dir & kDirSend) {
    mrl_media_strm_attr_t* a = &m->tx_attr;
    a->bitrate = non_neg(hld_entity_sess_get_directional_br(e, idx, kDirSend));
    a->init_state = hld_entity_sess_get_initial_state(e, idx);
    if (video) {
      a->fps_or_ch = non_neg(hld_entity_sess_get_directional_fps(e, idx, kDirSend));
      a->resolution = non_neg(hld_entity_sess_get_directional_vres(e, idx, kDirSend));
    }
    fill_ids(a, e, idx, e->role == 2);
    _apply_pmap(m->kind, a, pmap);
    if (video) a->codec_ver = mrl_halden_get_vid_codec_ver(e, idx);
    res |= kDirSend;
  }
  if (dir & kDirRecv) {
    mrl_media_strm_attr_t* a = &m->rx_attr;
    a->init_state = hld_entity_sess_get_initial_state(e, idx);
    fill_ids(a, e, idx, e->role == 1);
    _apply_pmap(m->kind, a, pmap);
    if (video) a->codec_ver = mrl_halden_get_vid_codec_ver(e, idx);
    res |= kDirRecv;
  }
  osm_array_release(list);
  return res;
}

// ---- stream control ------------------------------------------------------------------------

mrl_call_mcmmd_t* make_strm_ctrl(mrl_media_t* m, uint32_t ctrl, uint32_t reason) {
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_ctrl_create(m->zone);
  if (!cmd) {
    OSM_LOG_ASSERT("media[%s] cannot allocate mcmmd", m->name);
    return nullptr;
  }
  mrl_call_mcmmd_strm_ctrl_set_media_type(cmd, m->kind);
  mrl_call_mcmmd_strm_ctrl_set_ctrl(cmd, ctrl);
  mrl_call_mcmmd_strm_ctrl_set_reason(cmd, reason);
  if (m->local_userid) mrl_call_mcmmd_strm_ctrl_set_sender(cmd, m->local_userid);
  return cmd;
}

// The channel's request id; 0 or less when the command did not leave (the
// channel answers 0 for a request it could not send).
int32_t media_send_mcmmd(mrl_media_t* m, mrl_call_mcmmd_t* cmd) {
  uint32_t len = 0;
  const uint8_t* pkt = mrl_call_mcmmd_get_pkt(cmd, &len);
  if (!pkt || len == 0) return -9;
  mrl_call_mchan_data_req_t req{2, pkt, len};
  return mrl_call_mchan_send_data_req(m->mchan, &req);
}

void add_ids_of_dirs(mrl_media_t* m, mrl_call_mcmmd_t* cmd, uint32_t dir_mask) {
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
    if (mrl_stream_get_dir(s) & dir_mask) mrl_call_mcmmd_strm_ctrl_add_id(cmd, mrl_stream_get_srcid(s));
  });
}

void missing_stream(mrl_media_t* m, uint32_t id) {
  OSM_LOG(OSM_LOG_MIN, kTag, "media[%s] cannot find stream with ssrc[%u]", m->name, id);
}

void process_start(mrl_media_t* m, mrl_call_mcmmd_t* cmd, mrl_call_mcmmd_t* rsp, uint32_t* result) {
  bool started = false;
  const uint32_t n = mrl_call_mcmmd_strm_ctrl_get_id_cnt(cmd);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t id = mrl_call_mcmmd_strm_ctrl_get_id(cmd, i);
    mrl_stream_t* s = find_by_srcid(m, id, false, 0);
    if (!s) {
      missing_stream(m, id);
      continue;
    }
    // Starting clears a local pause; the peer's START must not switch on what
    // the local user paused, so such a stream is paused again locally.
    const bool local_paused = mrl_stream_get_local_paused(s) != 0;
    const uint32_t pause_reason = mrl_stream_get_pause_reason(s);
    if (mrl_stream_start(s)) {
      if (local_paused && !mrl_stream_get_local_paused(s)) mrl_stream_pause(s, pause_reason, true);
      started = true;
      if (rsp) mrl_call_mcmmd_strm_ctrl_add_id(rsp, id);
    } else {
      *result = kResultFail;
    }
    mrl_stream_release(s);
  }
  if (rsp) {
    fire_simple(m, MRL_MEDIA_EVT_START_ANSWERED, nullptr);
  } else {
    drop_pend_ctrl(m);
  }
  if (started) fire_simple(m, MRL_MEDIA_EVT_STARTED, nullptr);
}

// STOP, PAUSE and RESUME requests: every id is echoed.
void process_list(mrl_media_t* m, mrl_call_mcmmd_t* cmd, mrl_call_mcmmd_t* rsp, uint32_t* result) {
  const uint32_t ctrl = mrl_call_mcmmd_strm_ctrl_get_ctrl(cmd);
  const uint32_t reason = mrl_call_mcmmd_strm_ctrl_get_reason(cmd);
  const uint32_t n = mrl_call_mcmmd_strm_ctrl_get_id_cnt(cmd);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t id = mrl_call_mcmmd_strm_ctrl_get_id(cmd, i);
    mrl_call_mcmmd_strm_ctrl_add_id(rsp, id);
    mrl_stream_t* s = find_by_srcid(m, id, false, 0);
    if (!s) {
      if (ctrl != MRL_CALL_MCMMD_STRM_CTRL_RESUME) missing_stream(m, id);
      continue;
    }
    if (ctrl == MRL_CALL_MCMMD_STRM_CTRL_STOP) {
      if (!mrl_stream_stop(s, reason, false)) *result = kResultFail;
    } else if (ctrl == MRL_CALL_MCMMD_STRM_CTRL_PAUSE) {
      if (mrl_stream_pause(s, reason, false)) {
        fire_pause(m, MRL_MEDIA_EVT_PAUSED, s, true, reason);
      } else {
        *result = kResultFail;
      }
    } else if (mrl_stream_get_local_paused(s)) {
      // The local user paused it: the peer cannot switch it back on.
      *result = kResultFail;
    } else if (mrl_stream_resume(s, reason)) {
      fire_pause(m, MRL_MEDIA_EVT_RESUMED, s, true, reason);
    } else {
      *result = kResultFail;
    }
    mrl_stream_release(s);
  }
}

void process_strm_ctrl(mrl_media_t* m, mrl_call_mcmmd_t* cmd, mrl_call_mcmmd_t** rsp_out) {
  const uint32_t ctrl = mrl_call_mcmmd_strm_ctrl_get_ctrl(cmd);
  const bool is_req = rsp_out != nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] stream control mcmmd %s, type=%s(%d)", m->name, is_req ? "REQ" : "RES",
          mrl_call_mcmmd_strm_ctrl_type_str(ctrl), static_cast<int>(ctrl));
  mrl_call_mcmmd_t* rsp = nullptr;
  if (is_req) {
    rsp = make_strm_ctrl(m, ctrl, 0);
    if (!rsp) return;
    mrl_call_mcmmd_strm_ctrl_set_media_type(rsp, mrl_call_mcmmd_strm_ctrl_get_media_type(cmd));
  }
  uint32_t result = 0;
  switch (ctrl) {
    case MRL_CALL_MCMMD_STRM_CTRL_START:
      process_start(m, cmd, rsp, &result);
      break;
    case MRL_CALL_MCMMD_STRM_CTRL_STOP:
      if (!is_req) {
        drop_pend_ctrl(m);
        break;
      }
      {
        mrl_media_evt_data_t p{};
        p.v1 = mrl_call_mcmmd_strm_ctrl_get_reason(cmd);
        fire(m, MRL_MEDIA_EVT_STOP_REQUESTED, nullptr, p);
      }
      process_list(m, cmd, rsp, &result);
      break;
    case MRL_CALL_MCMMD_STRM_CTRL_PAUSE:
    case MRL_CALL_MCMMD_STRM_CTRL_RESUME:
      if (is_req) process_list(m, cmd, rsp, &result);
      break;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] cannot process unknown mcmmd", m->name);
      break;
  }
  if (rsp) {
    mrl_call_mcmmd_strm_ctrl_set_reason(rsp, result);
    *rsp_out = rsp;
  }
}

void on_pend_tmr_fired(void* ctx) {
  auto* m = static_cast<mrl_media_t*>(ctx);
  if (m->pend_ctrl) {
    const char* name = mrl_call_mcmmd_strm_ctrl_type_str(mrl_call_mcmmd_strm_ctrl_get_ctrl(m->pend_ctrl));
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] retry strm ctrl req(%s)", m->name, name);
    if (media_send_mcmmd(m, m->pend_ctrl) <= 0)
      OSM_LOG(OSM_LOG_CRIT, kTag, "media[%s] failed to send mcmmd(%s)", m->name, name);
  }
  // Once only: the control is no longer pending and the timer goes. The
  // timer's finaliser drops its reference on the set, so this comes last.
  drop_pend_ctrl(m);
}

void pend_tmr_finalize(void* ctx) { mrl_media_release(static_cast<mrl_media_t*>(ctx)); }

// ---- stream events -------------------------------------------------------------------

void send_mcmmd_for_stream(mrl_media_t* m, mrl_stream_evt_t* evt) {
  const uint32_t sctrl = evt->data.mcmmd.ctrl;
  if (!m->opened) {
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] cannot send stream ctrl req(%s), not opened yet", m->name,
            mrl_stream_ctrl_str(sctrl));
    return;
  }
  if (sctrl > MRL_STREAM_CTRL_RESUME) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] cannot send mcmmd msg, invalid control(%d/%s)", m->name,
            static_cast<int>(sctrl), mrl_stream_ctrl_str(sctrl));
    return;
  }
  const uint32_t ctrl = sctrl + 1;
  mrl_call_mcmmd_t* cmd =
      make_strm_ctrl(m, ctrl, ctrl == MRL_CALL_MCMMD_STRM_CTRL_START ? 0 : evt->data.mcmmd.reason);
  if (!cmd) return;
  const uint32_t id = mrl_stream_get_srcid(evt->stream);
  mrl_call_mcmmd_strm_ctrl_add_id(cmd, id);
  if (ctrl == MRL_CALL_MCMMD_STRM_CTRL_START || ctrl == MRL_CALL_MCMMD_STRM_CTRL_STOP) set_pend_ctrl(m, cmd);
  if (media_send_mcmmd(m, cmd) <= 0)
    OSM_LOG(OSM_LOG_CRIT, kTag, "media[%s] failed to send mcmmd(%s/ssrc=%u)", m->name,
            mrl_call_mcmmd_strm_ctrl_type_str(ctrl), id);
  mrl_call_mcmmd_release(cmd);
}

qrn_sess_t* active_session(mrl_media_t* m) {
  return qrn_lumo_channel_get_session(mrl_call_mchan_get_lumo_channel(_media_load(m->mchan)));
}

void send_scp(mrl_media_t* m, mrl_stream_evt_t* evt) {
  auto* scp = static_cast<cir_stat_t*>(evt->data.scp);
  if (!scp || !scp->data || scp->size == 0) return;
  const auto* pkt = static_cast<const uint8_t*>(scp->data);
  cir_rtcp_fb_hdr_t hdr{};
  if (!cir_rtcp_fb_parse_hdr(pkt, scp->size, &hdr))
    OSM_LOG(OSM_LOG_MIN, kTag, "media[%s] stream[%s] scp of %u bytes has no feedback header", m->name,
            mrl_stream_get_label(evt->stream), scp->size);
  qrn_sess_t* sess = active_session(m);
  if (!sess) {
    OSM_LOG(OSM_LOG_MIN, kTag, "media[%s] stream[%s] cannot send scp, sess obtain failed", m->name,
            mrl_stream_get_label(evt->stream));
    return;
  }
  const int32_t err = qrn_sess_send_media(sess, pkt, scp->size);
  if (err < 0)
    OSM_LOG(OSM_LOG_MIN, kTag, "media[%s] stream[%s] send scp failed. err=%d/%s", m->name,
            mrl_stream_get_label(evt->stream), err, qrn_err_get_name(err));
}

void send_ch_chg(mrl_media_t* m, mrl_stream_evt_t* evt) {
  const uint32_t id = mrl_stream_get_srcid(evt->stream);
  mrl_call_mchan_ch_chg_req_t req{};
  req.ent[0] = {id, evt->data.chan_chg.chan_id, 2};
  req.ent[1] = {id, evt->data.chan_chg.cur_chan_id, 1};
  const int32_t r = mrl_call_mchan_send_ch_chg_req(m->mchan, &req);
  evt->data.chan_chg.result = r;
  if (r < 0)
    OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] stream[%s] sending channel chang req failed (err=%d/%s)", m->name,
            mrl_stream_get_label(evt->stream), r, qrn_err_get_name(r));
}

void translate_stream_event(mrl_media_t* m, mrl_stream_evt_t* evt) {
  mrl_stream_t* s = evt->stream;
  mrl_media_evt_data_t p{};
  switch (evt->evt) {
    case MRL_STREAM_EVT_STATE_UPDATE:
      p.v1 = evt->state;
      if (evt->state == MRL_STREAM_STATE_STOPPING || evt->state == MRL_STREAM_STATE_STOPPED) {
        p.x1 = evt->data.state_update.rel_code;
        p.x2 = reinterpret_cast<uintptr_t>(evt->data.state_update.userid);
      }
      fire(m, MRL_MEDIA_EVT_STATE_UPDATE, s, p);
      break;
    case MRL_STREAM_EVT_NO_SRC_TIMEOUT:
      fire(m, MRL_MEDIA_EVT_NO_SRC_TIMEOUT, s, p);
      break;
    case MRL_STREAM_EVT_AUDIO_MAX_BAND_CHANGED:
      p.v1 = evt->data.band;
      fire(m, MRL_MEDIA_EVT_AUDIO_MAX_BAND, s, p);
      break;
    case MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG:
      send_mcmmd_for_stream(m, evt);
      break;
    case MRL_STREAM_EVT_REQ_SEND_SCP:
      send_scp(m, evt);
      break;
    case MRL_STREAM_EVT_PERIODIC_STAT_REPORT:
      if (!evt->data.stat.final_report) break;
      p.ptr = evt->data.stat.stat;
      p.v1 = evt->data.stat.variant;
      p.v2 = evt->data.stat.duration_ms;
      fire(m, MRL_MEDIA_EVT_STAT_REPORT, s, p);
      break;
    case MRL_STREAM_EVT_AUDIO_LOUDNESS_CHANGED:
      p.v1 = evt->data.loudness.dir;
      p.v2 = evt->data.loudness.loudness;
      fire(m, MRL_MEDIA_EVT_AUDIO_LOUDNESS, s, p);
      break;
    case MRL_STREAM_EVT_AUDIO_LOUDNESS_STAT:
      p.ptr = evt->data.block;
      fire(m, MRL_MEDIA_EVT_AUDIO_LOUDNESS_STAT, s, p);
      break;
    case MRL_STREAM_EVT_AUDIO_VQE_STAT:
      p.ptr = evt->data.block;
      fire(m, MRL_MEDIA_EVT_AUDIO_VQE_STAT, s, p);
      break;
    case MRL_STREAM_EVT_AUDIO_MUTE:
      p.flag = evt->data.muted;
      fire(m, MRL_MEDIA_EVT_AUDIO_MUTE, s, p);
      break;
    case MRL_STREAM_EVT_PAUSE_STATE_CHANGED:
      fire_pause(m, evt->data.paused ? MRL_MEDIA_EVT_PAUSED : MRL_MEDIA_EVT_RESUMED, s, false, 0);
      break;
    case MRL_STREAM_EVT_REQ_RX_BITRATE_UPDATE:
      fire(m, MRL_MEDIA_EVT_REQ_RX_BITRATE, s, p);
      break;
    case MRL_STREAM_EVT_VIDEO_RECV_DROP:
      fire(m, MRL_MEDIA_EVT_VIDEO_RECV_DROP, s, p);
      break;
    case MRL_STREAM_EVT_REQ_CHAN_CHANGE:
      send_ch_chg(m, evt);
      break;
    case MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION:
      p.x1 = static_cast<uint64_t>(evt->data.gap_ms);
      fire(m, MRL_MEDIA_EVT_AUDIO_NO_SEND, s, p);
      break;
    case MRL_STREAM_EVT_AUDIO_NO_PULL_DURATION:
      p.x1 = static_cast<uint64_t>(evt->data.gap_ms);
      fire(m, MRL_MEDIA_EVT_AUDIO_NO_PULL, s, p);
      break;
    case MRL_STREAM_EVT_AUDIO_SEND_DUR_STAT:
      p.ptr = evt->data.send_dur;
      fire(m, MRL_MEDIA_EVT_AUDIO_SEND_DUR, s, p);
      break;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "unknown event type:%d", static_cast<int>(evt->evt));
      break;
  }
}

}  // namespace

// ---- payload maps -------------------------------------------------------------------------

bool _apply_pmap(uint32_t kind, mrl_media_strm_attr_t* attr, const char* pmap_name) {
  static const struct {
    const char* name;
    uint32_t codec;
  } kCodecs[] = {
      {"normal-audio", 3},      {"normal-video", 10},     {"avc-video", 3},
      {"rvk3-svc-sw-video", 4}, {"rvk3-svc-hw-video", 5}, {"svc-video", 6},
  };
  const char* name = pmap_name ? pmap_name : "";
  if (strcmp(name, "data") == 0) {
    OSM_LOG(OSM_LOG_DBG, kTag, "skip apply pmap, because pmap name (%s)", name);
    return false;
  }
  const auto* it = std::find_if(std::begin(kCodecs), std::end(kCodecs),
                                [&](const auto& c) { return strcmp(c.name, name) == 0; });
  if (it == std::end(kCodecs)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot apply pmap, not valid pmap name(%s)", name);
    return false;
  }
  attr->codec = it->codec;
  hld_pmap_table_t* table = hld_pmap_get_table();
  if (attr->bitrate == 0) attr->bitrate = non_neg(hld_pmap_get_default_rx_kbps(table, name));
  if (kind == MRL_MEDIA_KIND_VIDEO) {
    if (attr->fps_or_ch == 0) attr->fps_or_ch = non_neg(hld_pmap_get_default_rx_fps(table, name));
    if (attr->resolution == 0) attr->resolution = non_neg(hld_pmap_get_default_rx_vres(table, name));
  } else {
    attr->fps_or_ch = non_neg(hld_pmap_get_channel_count(table, name));
  }
  attr->clock_rate = non_neg(hld_pmap_get_clock_rate(table, name));
  return true;
}

// ---- creation and references ---------------------------------------------------------------

mrl_media_t* mrl_media_create(osm_zone_t* zone, osm_workqueue_t* wq, const mrl_media_param_t* param) {
  if (!param) {
    OSM_LOG_ASSERT("null param");
    return nullptr;
  }
  if (param->kind == 0) {
    OSM_LOG_ASSERT("invalid param. kind=%d", static_cast<int>(param->kind));
    return nullptr;
  }
  if (!param->config || !mrl_config_retain(param->config)) {
    OSM_LOG_ASSERT("config not usable. config=%p", static_cast<void*>(param->config));
    return nullptr;
  }
  if (!wq || !osm_workqueue_retain(wq)) {
    mrl_config_release(param->config);
    OSM_LOG_ASSERT("workqueue is not usable. workqueue=%p", static_cast<void*>(wq));
    return nullptr;
  }
  if (zone && !osm_obj_retain(zone, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create mrl_media_t, zone retain failed");
    osm_workqueue_release(wq);
    mrl_config_release(param->config);
    return nullptr;
  }
  void* block = osm_mem_calloc(zone, 8, 1, sizeof(mrl_media_t));
  // Built in place: the reference holders are members with a destructor.
  auto* m = block ? new (block) mrl_media_t() : nullptr;
  if (!m) {
    OSM_LOG_ASSERT("cannot allocate mrl_media_t");
    if (zone) osm_obj_release(zone, kOwner, __FILE__, __LINE__);
    osm_workqueue_release(wq);
    mrl_config_release(param->config);
    return nullptr;
  }
  m->zone = zone;
  m->wq.adopt(wq);
  m->config.adopt(param->config);
  m->call_value = param->call_value;
  m->kind = param->kind;
  m->data_svc_type = param->data_svc_type;
  m->call_value2 = param->call_value2;
  m->send_value = param->send_value;
  m->recv_value = param->recv_value;
  m->sess_name.adopt(osm_ostr_create_with_str(zone, param->sess_name ? param->sess_name : ""));
  if (param->local_userid) m->local_userid.adopt(osm_ostr_create_with_str(zone, param->local_userid));
  if (param->local_svc_id) m->local_svc_id.adopt(osm_ostr_create_with_str(zone, param->local_svc_id));
  if (!empty(param->strm_text)) m->strm_text.adopt(osm_ostr_create_with_str(zone, param->strm_text));
  if (m->kind == MRL_MEDIA_KIND_AUDIO) {
    memcpy(m->audio_tx, param->audio.tx, sizeof(m->audio_tx));
    memcpy(m->audio_rx, param->audio.rx, sizeof(m->audio_rx));
    m->pended_loudness.adopt(osm_array_create(zone));
  } else if (m->kind == MRL_MEDIA_KIND_VIDEO) {
    m->video_param = param->video.param;
    memcpy(m->video_bitrates, param->video.bitrates, sizeof(m->video_bitrates));
    m->recv_cb = param->video.recv_cb;
    if (param->video.wq && osm_workqueue_retain(param->video.wq)) m->frame_wq = param->video.wq;
  } else if (m->kind == MRL_MEDIA_KIND_DATA && m->data_svc_type == MRL_MEDIA_DATA_SVC_PRESENTATION) {
    m->presn_param = param->presn.param;
    m->recv_cb = param->presn.recv_cb;
    m->presn_res_class = param->presn.res_class;
    m->presn_value = param->presn.value;
    if (param->presn.wq && osm_workqueue_retain(param->presn.wq)) m->frame_wq = param->presn.wq;
  }
  m->evt_cb = param->evt_cb;
  m->evt_ctx = param->evt_ctx;
  m->streams = osm_array_create(zone);
  m->srcid_map.adopt(osm_hashmap_create_with_zone(zone, "mm-srcid-map", 4));
  const char* kind_name =
      m->kind == MRL_MEDIA_KIND_DATA ? mrl_data_svc_type_str(static_cast<int32_t>(m->data_svc_type))
                                     : mrl_media_type_str(static_cast<int32_t>(m->kind));
  osm_snprintf(m->name, sizeof(m->name), "mm:%s/%s", kind_name, nz0(ostr(m->sess_name)));
  osm_obj_init(m, m->name, media_destroy, m);
  if (!m->sess_name || !m->streams || !m->srcid_map || (m->kind == MRL_MEDIA_KIND_AUDIO && !m->pended_loudness) ||
      (param->local_userid && !m->local_userid)) {
    OSM_LOG_ASSERT("cannot allocate mrl_media_t");
    mrl_media_release(m);
    return nullptr;
  }
  return m;
}

bool mrl_media_retain(mrl_media_t* media) { return media && osm_obj_retain(media, kOwner, __FILE__, __LINE__); }

void mrl_media_release(mrl_media_t* media) {
  if (media) osm_obj_release(media, kOwner, __FILE__, __LINE__);
}

// ---- the media-set array ---------------------------------------------------------------------

bool mrl_media_arr_add_new(osm_array_t* arr, osm_zone_t* zone, osm_workqueue_t* wq, const mrl_media_param_t* param) {
  if (!arr) return false;
  mrl_media_t* m = mrl_media_create(zone, wq, param);
  if (!m) return false;
  const uint64_t before = osm_array_get_count(arr);
  osm_array_obj_add(arr, m);
  mrl_media_release(m);  // the array holds the only reference
  return osm_array_get_count(arr) > before;
}

extern "C" mrl_media_t* mrl_media_arr_find(osm_array_t* arr, uint32_t kind, uint32_t data_svc_type) {
  mrl_media_t* found = nullptr;
  if (!arr) return nullptr;
  osm_array_find_if(arr, [&](osm_array_elem_t* e) {
    auto* m = static_cast<mrl_media_t*>(e->u.obj);
    if (m->kind != kind || m->data_svc_type != data_svc_type) return false;
    found = m;
    return true;
  });
  return found;
}

mrl_stream_t* mrl_media_arr_find_stream_by_srcid(osm_array_t* arr, uint32_t srcid) {
  mrl_stream_t* found = nullptr;
  if (!arr || srcid == 0) return nullptr;
  osm_array_find_if(arr, [&](osm_array_elem_t* e) {
    found = find_by_srcid(static_cast<mrl_media_t*>(e->u.obj), srcid, false, 0);
    return found != nullptr;
  });
  return found;
}

mrl_stream_t* mrl_media_arr_find_stream_by_chan(osm_array_t* arr, uint32_t srcid, uint32_t chan_id) {
  mrl_stream_t* found = nullptr;
  if (!arr || srcid == 0) return nullptr;
  osm_array_find_if(arr, [&](osm_array_elem_t* e) {
    found = find_by_srcid(static_cast<mrl_media_t*>(e->u.obj), srcid, true, chan_id);
    return found != nullptr;
  });
  return found;
}

uint32_t mrl_media_arr_apply_halden(osm_array_t* arr, hld_entity_t* entity) {
  uint32_t kinds = 0;
  const int n = entity ? hld_entity_get_named_session_count(entity) : 0;
  mrl_media_arr_for_each(arr, [&](mrl_media_t* m) {
    OSM_LOG(OSM_LOG_DBG, kTag, "mrl_media_apply_halden() media[%s]", m->name);
    uint32_t mask = 0;
    for (int i = 0; i < n && mask != 3; ++i) {
      const char* name = hld_entity_sess_get_name(entity, i);
      if (name && osm_ostr_is_same(m->sess_name, name)) mask |= set_attr_from_halden(m, entity, i);
    }
    if (mask) {
      kinds |= m->kind;
    } else {
      OSM_LOG(OSM_LOG_CRIT, kTag, "media[%s] failed to apply halden", m->name);
    }
  });
  return kinds;
}

void mrl_media_set_hardnet(osm_array_t* arr, bool on) {
  mrl_media_arr_for_each(arr, [&](mrl_media_t* m) {
    OSM_LOG(OSM_LOG_DBG, kTag, "mrl_media_set_hardnet() media[%s] set=%s", m->name, on ? "true" : "false");
    mrl_media_evt_data_t p{};
    p.flag = on ? 1 : 0;
    fire(m, MRL_MEDIA_EVT_HARDNET, nullptr, p);
    mrl_media_for_each_stream(m, [&](mrl_stream_t* s) { mrl_stream_switch_hard_net(s, on); });
  });
}

void mrl_media_arr_update_by_local_net_changed(osm_array_t* arr) {
  mrl_media_arr_for_each(arr, [](mrl_media_t* m) { mrl_media_for_each_stream(m, mrl_stream_update_by_local_net_changed); });
}

void mrl_media_arr_add_recv_chan_info(osm_array_t* arr, uint32_t chan_id) {
  mrl_media_arr_for_each(arr, [&](mrl_media_t* m) {
    mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
      if (mrl_stream_get_dir(s) == kDirRecv) mrl_stream_add_recv_chan_info(s, &chan_id);
    });
  });
}

void mrl_media_arr_remove_recv_chan_info(osm_array_t* arr, uint32_t chan_id) {
  mrl_media_arr_for_each(arr, [&](mrl_media_t* m) {
    mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
      if (mrl_stream_get_dir(s) == kDirRecv) mrl_stream_remove_recv_chan_info(s, &chan_id);
    });
  });
}

void mrl_media_arr_proc_mcmmd(osm_array_t* arr, mrl_call_mcmmd_t* cmd, mrl_call_mcmmd_t** rsp) {
  if (rsp) *rsp = nullptr;
  if (!cmd) return;
  mrl_media_t* m = mrl_media_arr_find(arr, mrl_call_mcmmd_strm_ctrl_get_media_type(cmd), 0);
  if (!m) return;
  OSM_OBJ_HOLD(hold, m, kOwner);
  if (hold) process_strm_ctrl(m, cmd, rsp);
}

void _send_pend_strm_ctrl(osm_array_t* arr, uint32_t delay_ms) {
  mrl_media_arr_for_each(arr, [&](mrl_media_t* m) {
    if (!m->pend_ctrl) return;
    drop_pend_timer(m);
    if (!mrl_media_retain(m)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot send pend stream control, media is releasing");
      return;
    }
    // The handler cancels the timer at its first fire; a non-zero period
    // keeps a delay of 0 from ever arming a zero-interval repeat.
    const uint64_t delay_ns = static_cast<uint64_t>(delay_ms) * 1000000ULL;
    const uint64_t period_ns = delay_ns ? delay_ns : 1000000000ULL;
    m->pend_tmr = osm_wqtimer_run(m->wq, on_pend_tmr_fired, period_ns, delay_ns, nullptr, pend_tmr_finalize, 0, m);
    if (!m->pend_tmr) {
      mrl_media_release(m);
      return;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] will send pended stream control in %ums", m->name, delay_ms);
  });
}

// ---- streams of one set ---------------------------------------------------------------------------

mrl_stream_t* mrl_media_create_stream(mrl_media_t* m, const char* src_userid, const char* src_svc_id,
                                      const char* dst_userid, const char* dst_svc_id, osm_ostr_t* chan_name,
                                      uint32_t chan_id) {
  if (!m) return nullptr;
  mrl_stream_param_t p{};
  const char* local = ostr(m->local_userid);
  if (same_id(src_userid, local)) {
    p.dir = kDirSend;
    p.no_src_timeout_sec = m->send_value;
  } else if (same_id(dst_userid, local)) {
    p.dir = kDirRecv;
    p.no_src_timeout_sec = m->recv_value;
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] cannot create stream. invalid src/dst. src=%s@%s dst=%s@%s", m->name,
            nz(src_userid), nz(src_svc_id), nz(dst_userid), nz(dst_svc_id));
  }
  mrl_stream_t* s = nullptr;
  if (p.dir) {
    p.cir = static_cast<cir_inst_t*>(m->call_value);
    p.kind = m->kind;
    p.data_svc_type = m->data_svc_type;
    p.src_userid = src_userid;
    p.src_svc_id = src_svc_id;
    p.dst_userid = dst_userid;
    p.dst_svc_id = dst_svc_id;
    p.chan_name = chan_name;
    p.chan_id = chan_id;
    p.config = m->config;
    p.medialog_dir = ostr(m->strm_text);
    p.comm_type = m->call_value2;
    p.zone = m->zone;
    p.wq = m->wq;
    p.evt_cb = _on_stream_event;
    p.send_cb = _on_stream_tx;
    p.probe_cb = _on_stream_rx_rtp_rpt;
    p.user_data = m;
    if (m->kind == MRL_MEDIA_KIND_AUDIO) {
      s = p.dir == kDirSend
              ? mrl_stream_audio_create(&p, m->audio_tx[0], static_cast<int32_t>(m->audio_tx[1]), m->audio_tx[2], 0)
              : mrl_stream_audio_create(&p, m->audio_rx[0], 0, 0, m->audio_rx[1]);
    } else if (m->kind == MRL_MEDIA_KIND_VIDEO) {
      s = mrl_stream_video_create(&p, m->video_param, _on_recv_vframe, m->frame_wq);
    } else if (m->kind == MRL_MEDIA_KIND_DATA) {
      if (m->data_svc_type == MRL_MEDIA_DATA_SVC_PRESENTATION) {
        s = mrl_stream_presn_create(&p, m->presn_param, _on_recv_pframe, m->frame_wq);
      } else {
        OSM_LOG(OSM_LOG_CRIT, kTag, "Unsupported data_svc stream, data_svc=%s",
                mrl_data_svc_type_str(static_cast<int32_t>(m->data_svc_type)));
      }
    } else {
      OSM_LOG(OSM_LOG_CRIT, kTag, "Unsupported stream, kind=%s", mrl_media_type_str(static_cast<int32_t>(m->kind)));
    }
  }
  if (!s)
    OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] failed to create stream - (s:%s)(d:%s)", m->name, nz(src_userid),
            nz(dst_userid));
  return s;
}

bool mrl_media_open_and_add_stream(mrl_media_t* m, mrl_stream_t* s, uint32_t mid, uint32_t fid, bool start) {
  if (!m || !s) {
    OSM_LOG_ASSERT("media=%p stream=%p", static_cast<void*>(m), static_cast<void*>(s));
    return false;
  }
  const uint32_t dir = mrl_stream_get_dir(s);
  (dir == kDirSend ? m->had_send : m->had_recv) = true;
  if (m->key_suite) {
    osm_bytes_t* key = dir == kDirSend ? m->enc_key : m->dec_key;
    mrl_stream_set_crypto_key(s, m->key_suite, key, static_cast<uint32_t>(osm_mem_get_size(key)));
  }
  if (m->opened) {
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] added stream(%s/m%uf%u)", m->name, mrl_stream_get_label(s), mid, fid);
    if (!open_stream(m, s, mid, fid, start)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] failed to open new stream(%s/%s/m%uf%u)", m->name,
              mrl_stream_get_label(s), mrl_dir_str(static_cast<int32_t>(dir)), mid, fid);
      return false;
    }
    append_stream(m, s);
    update_strms_cnt_snapshot(m, dir, false);
    return true;
  }
  set_srcid_to_map(m, s, mid, fid);
  append_stream(m, s);
  return true;
}

bool mrl_media_remove_stream(mrl_media_t* m, mrl_stream_t* s) {
  if (!m || !s || !mrl_stream_retain(s)) return false;
  bool found = false;
  {
    osm_spin_guard g(&m->strm_lock);
    osm_array_elem_t* e = osm_array_find_obj(m->streams, s);
    if (e) {
      osm_array_elem_remove(m->streams, e);
      found = true;
    }
  }
  if (found) {
    mrl_stream_close(s, 0);
    if (m->opened) update_strms_cnt_snapshot(m, mrl_stream_get_dir(s), false);
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] removed stream[%s]", m->name, mrl_stream_get_label(s));
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] cannot find stream, remove failed[%s]", m->name, mrl_stream_get_label(s));
  }
  mrl_stream_release(s);
  return found;
}

mrl_stream_t* mrl_media_find_stream(mrl_media_t* m, const char* src_userid, const char* src_svc_id,
                                    const char* dst_userid, const char* dst_svc_id, uint32_t chan_id) {
  mrl_stream_t* found = nullptr;
  if (!m) return nullptr;
  osm_array_find_if(m->streams, [&](osm_array_elem_t* e) {
    auto* s = static_cast<mrl_stream_t*>(e->u.obj);
    if (!same_id(mrl_stream_get_src_userid(s), src_userid) || !same_id(mrl_stream_get_src_svc_id(s), src_svc_id) ||
        !same_id(mrl_stream_get_dst_userid(s), dst_userid) || !same_id(mrl_stream_get_dst_svc_id(s), dst_svc_id) ||
        mrl_stream_get_chan_id(s) != chan_id)
      return false;
    found = s;
    return true;
  });
  return found;
}

bool mrl_media_open(mrl_media_t* m, mrl_call_mchan_t* mchan) {
  if (!m) return false;
  if (m->opened) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] is already opened", m->name);
    return true;
  }
  if (!mrl_call_mchan_retain(mchan)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "media[%s] cannot set mchan, retain failed", m->name);
    return false;
  }
  if (m->mchan) mrl_call_mchan_release(m->mchan);
  _media_store(m->mchan, mchan);
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
    uint32_t mid = 0;
    uint32_t fid = 0;
    if (!get_srcid_from_map(m, s, &mid, &fid)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] cannot find srcid pair for src[%s] dst[%s]", m->name,
              nz(mrl_stream_get_src_userid(s)), nz(mrl_stream_get_dst_userid(s)));
      return;
    }
    if (!open_stream(m, s, mid, fid, attr_of(m, mrl_stream_get_dir(s))->init_state))
      OSM_LOG(OSM_LOG_MIN, kTag, "media[%s] failed to open stream[%s] srcid=%u", m->name, mrl_stream_get_label(s),
              mid);
    remove_srcid_from_map(m, s);
  });
  const int64_t now = osm_time_get_mono_ns();
  for (uint32_t d = 0; d < 2; ++d) {
    m->snap[d] = {now, 0};
    std::fill(m->concurr[d], m->concurr[d] + MRL_MEDIA_CONCURR_SLOTS - 1, 0u);
  }
  update_strms_cnt_snapshot(m, kDirSend, false);
  update_strms_cnt_snapshot(m, kDirRecv, false);
  m->opened = true;
  if (m->kind == MRL_MEDIA_KIND_AUDIO && m->pended_loudness) {
    osm_array_for_each(m->pended_loudness, [&](osm_array_elem_t* e) {
      auto* pl = static_cast<pended_loudness*>(e->u.obj);
      OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] applying pended loudness change [%s/%s]", m->name,
              mrl_audio_hw_type_str(static_cast<int32_t>(pl->hw_type)),
              mrl_audio_hw_loudness_str(static_cast<int32_t>(pl->loudness)));
      bool ok = false;
      apply_loudness(m, pl->hw_type, pl->loudness, false, &ok);
    });
    osm_array_clear(m->pended_loudness);
  }
  return true;
}

void mrl_media_close(mrl_media_t* m) {
  if (!m) return;
  if (!m->opened) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] is not opened", m->name);
    return;
  }
  close_snapshots(m);
  mrl_media_for_each_stream(m, [](mrl_stream_t* s) { mrl_stream_close(s, kRelClose); });
  mrl_call_mchan_t* mchan = m->mchan;
  _media_store(m->mchan, static_cast<mrl_call_mchan_t*>(nullptr));
  mrl_call_mchan_release(mchan);
  m->opened = false;
}

void mrl_media_pair_audio_streams(mrl_media_t* m) {
  if (!m) return;
  if (m->kind != MRL_MEDIA_KIND_AUDIO) {
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] cannot pair TX/RX streams. only audio media support this", m->name);
    return;
  }
  mrl_stream_t* tx = nullptr;
  mrl_stream_t* rx = nullptr;
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
    mrl_stream_t*& slot = mrl_stream_get_dir(s) == kDirSend ? tx : rx;
    if (!slot) slot = s;
  });
  if (!tx || !rx) {
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] cannot pair TX/RX streams. tx_stream=%p rx_stream=%p", m->name,
            static_cast<void*>(tx), static_cast<void*>(rx));
    return;
  }
  mrl_stream_audio_pair(tx, rx);
}

void mrl_media_set_crypto(mrl_media_t* m, uint32_t suite, osm_bytes_t* dec_key, osm_bytes_t* enc_key) {
  if (!m || !enc_key || !dec_key || !osm_mem_retain(enc_key)) {
    OSM_LOG_ASSERT("set crypto key in media failed. enc=%p dec=%p", static_cast<void*>(enc_key),
                   static_cast<void*>(dec_key));
    return;
  }
  if (!osm_mem_retain(dec_key)) {
    osm_mem_release(enc_key);
    OSM_LOG_ASSERT("set crypto key in media failed. enc=%p dec=%p", static_cast<void*>(enc_key),
                   static_cast<void*>(dec_key));
    return;
  }
  // Earlier blocks go now; the streams hold their own derived keys.
  if (m->enc_key) osm_mem_release(m->enc_key);
  if (m->dec_key) osm_mem_release(m->dec_key);
  m->enc_key = enc_key;
  m->dec_key = dec_key;
  m->key_suite = suite;
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
    osm_bytes_t* key = mrl_stream_get_dir(s) == kDirSend ? enc_key : dec_key;
    mrl_stream_set_crypto_key(s, suite, key, static_cast<uint32_t>(osm_mem_get_size(key)));
  });
}

void mrl_media_set_measure_rtt(mrl_media_t* m, bool on) {
  if (!m) return;
  OSM_LOG(OSM_LOG_DBG, kTag, "mrl_media_set_measure_rtt() media[%s] set=%s", m->name, on ? "true" : "false");
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) { mrl_stream_measure_rtt(s, on); });
}

void mrl_media_update_rtt(mrl_media_t* m, uint32_t rtt_ms) {
  if (!m) return;
  OSM_LOG(OSM_LOG_DBG, kTag, "mrl_media_update_rtt() media[%s] rtt_ms=%u", m->name, rtt_ms);
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) { mrl_stream_update_rtt(s, rtt_ms); });
}

void mrl_media_set_mxtp_trans(mrl_media_t* m, mrl_mxtp_trans_t* trans) {
  if (!m) return;
  if (m->kind != MRL_MEDIA_KIND_DATA) {
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] mxtp_trans can be only set for data", m->name);
    return;
  }
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) { mrl_stream_set_mxtp_trans(s, trans); });
}

void mrl_media_put_mxtp_sess_event(mrl_media_t* m, uint32_t stream_id, uint32_t dir, osm_ova_t* evt) {
  if (!m) return;
  if (m->kind != MRL_MEDIA_KIND_DATA) {
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] mxtp_trans can be only set for data", m->name);
    return;
  }
  const uint32_t want = dir == kDirSend ? kDirSend : kDirRecv;
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
    if (mrl_stream_get_dir(s) == want) mrl_stream_mxtp_put_sess_event(s, stream_id, evt);
  });
}

extern "C" bool mrl_media_audio_notify_hw_loudness(mrl_media_t* m, uint32_t hw_type, uint32_t loudness, bool reset) {
  if (!m) return false;
  if (m->kind != MRL_MEDIA_KIND_AUDIO) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "media[%s] cannot notify audio loudness, not audio media", m->name);
    return false;
  }
  if (m->opened) {
    bool ok = false;
    apply_loudness(m, hw_type, loudness, reset, &ok);
    return ok;
  }
  auto* pl = small_obj<pended_loudness>(m->zone, "pended-loudness");
  if (!pl) return false;
  pl->hw_type = hw_type;
  pl->loudness = loudness;
  osm_array_obj_add(m->pended_loudness, pl);
  osm_obj_release(pl, kOwner, __FILE__, __LINE__);
  OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] caching audio-hw-loudness change [%s/%s]", m->name,
          mrl_audio_hw_type_str(static_cast<int32_t>(hw_type)),
          mrl_audio_hw_loudness_str(static_cast<int32_t>(loudness)));
  return true;
}

void mrl_media_video_set_encoding_option(mrl_media_t* m, uint32_t keyfrm_max_msec, uint32_t keyfrm_min_msec) {
  if (!m) return;
  if (m->kind != MRL_MEDIA_KIND_VIDEO) {
    OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] keyframe interval can be only set for video", m->name);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "media[%s] has keyframe interval max %u msec, min %u msec", m->name, keyfrm_max_msec,
          keyfrm_min_msec);
  m->keyfrm_max_msec = keyfrm_max_msec;
  m->keyfrm_min_msec = keyfrm_min_msec;
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
    mrl_stream_video_set_encoding_option(s, keyfrm_max_msec, keyfrm_min_msec);
  });
}

uint32_t mrl_media_video_get_prefer_codec(mrl_media_t* m, int32_t level) {
  if (!m || m->kind != MRL_MEDIA_KIND_VIDEO) {
    OSM_LOG_ASSERT("cannot get prefer codec, not video media. media=%p", static_cast<void*>(m));
    return 0;
  }
  return (m->rx_attr.codec_ver & 0x100) && level > 2 ? 2 : 1;
}

uint32_t mrl_media_get_longest_concurr_streams_cnt(mrl_media_t* m, uint32_t dir) {
  if (!m || (dir != kDirSend && dir != kDirRecv)) {
    OSM_LOG_ASSERT("cannot get longest concurr streams count, invalid dir(%d)", static_cast<int>(dir));
    return 0;
  }
  const uint32_t* c = m->concurr[dir - 1];
  uint32_t best = 0;
  for (uint32_t n = 1; n < MRL_MEDIA_CONCURR_SLOTS - 1; ++n)
    if (c[n] > c[best]) best = n;
  return best;
}

uint32_t mrl_media_get_running_duration_msec(mrl_media_t* m, uint32_t dir) {
  if (!m || (dir != kDirSend && dir != kDirRecv)) {
    OSM_LOG_ASSERT("cannot get longest concurr streams count, invalid dir(%d)", static_cast<int>(dir));
    return 0;
  }
  uint32_t sum = 0;
  for (uint32_t n = 1; n < MRL_MEDIA_CONCURR_SLOTS - 1; ++n) sum += m->concurr[dir - 1][n];
  return sum;
}

uint32_t mrl_media_get_type(mrl_media_t* m) { return m ? m->kind : 0; }
uint32_t mrl_media_get_index(mrl_media_t* m) { return m ? m->data_svc_type : 0; }
osm_array_t* mrl_media_get_streams(mrl_media_t* m) { return m ? m->streams : nullptr; }
const char* mrl_media_get_name(mrl_media_t* m) { return m ? m->name : ""; }

bool mrl_media_get_rctrl_param(mrl_media_t* m, uint32_t* send_value, uint32_t* recv_value) {
  if (send_value) *send_value = m ? m->tx_attr.xsrcid : 0;
  if (recv_value) *recv_value = m ? m->rx_attr.xsrcid : 0;
  return true;
}

bool mrl_media_get_close_flag(mrl_media_t* m, uint32_t dir) {
  if (!m) return false;
  return dir == kDirSend ? m->had_send : m->had_recv;
}

// ---- start and stop ----------------------------------------------------------------------------

extern "C" int32_t mrl_media_start(mrl_media_t* m, uint32_t dir_mask) {
  if (!m) return -1;
  if (!m->opened) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] is not opened", m->name);
    return -1;
  }
  mrl_call_mcmmd_t* cmd = make_strm_ctrl(m, MRL_CALL_MCMMD_STRM_CTRL_START, 0);
  if (!cmd) return -9;
  add_ids_of_dirs(m, cmd, dir_mask);
  set_pend_ctrl(m, cmd);
  const int32_t r = media_send_mcmmd(m, cmd);
  if (r <= 0)
    OSM_LOG(OSM_LOG_CRIT, kTag, "media[%s] sending stream start control failed. err=%d/%s", m->name, r,
            qrn_err_get_name(r));
  mrl_call_mcmmd_release(cmd);
  return r;
}

extern "C" int32_t mrl_media_stop(mrl_media_t* m, uint32_t dir_mask, uint32_t reason) {
  if (!m) return -1;
  if (!m->opened) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "media[%s] is not opened", m->name);
    return -1;
  }
  close_snapshots(m);
  mrl_media_for_each_stream(m, [&](mrl_stream_t* s) { mrl_stream_stop(s, reason, true); });
  mrl_call_mcmmd_t* cmd = make_strm_ctrl(m, MRL_CALL_MCMMD_STRM_CTRL_STOP, reason);
  if (!cmd) return -9;
  add_ids_of_dirs(m, cmd, dir_mask);
  set_pend_ctrl(m, cmd);
  const int32_t r = media_send_mcmmd(m, cmd);
  if (r <= 0)
    OSM_LOG(OSM_LOG_CRIT, kTag, "media[%s] sending stream stop control failed. err=%d/%s", m->name, r,
            qrn_err_get_name(r));
  mrl_call_mcmmd_release(cmd);
  return r;
}

// ---- stream callbacks --------------------------------------------------------------------------

void _on_stream_event(mrl_stream_evt_t* evt) {
  if (!evt) return;
  auto* m = static_cast<mrl_media_t*>(evt->user_data);
  OSM_OBJ_HOLD(hold, m, kOwner);
  if (!hold) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot process stream event, mrl_media_t is gone");
    return;
  }
  const bool traced = evt->evt != MRL_STREAM_EVT_PERIODIC_STAT_REPORT;
  if (traced)
    OSM_LOG(OSM_LOG_INFO, kTag, "BEGIN _on_stream_event() %s media[%s] strm[%s]", mrl_stream_evt_str(evt->evt),
            m->name, mrl_stream_get_label(evt->stream));
  translate_stream_event(m, evt);
  if (traced) OSM_LOG(OSM_LOG_INFO, kTag, "END _on_stream_event");
}

int32_t _on_stream_tx(mrl_stream_t* stream, cir_frame_t* frame, void* user_data, void* extra) {
  (void)extra;
  auto* m = static_cast<mrl_media_t*>(user_data);
  OSM_OBJ_HOLD(hold, m, kOwner);
  if (!hold) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send media, mrl_media_t is already gone");
    return -2;
  }
  qrn_sess_t* sess = active_session(m);
  if (!sess) return -3;
  const int32_t err = qrn_sess_send_media(sess, cir_frame_get_pkt(frame), cir_frame_get_pkt_len(frame));
  mrl_media_evt_data_t p{};
  if (err >= 0) {
    p.ptr = frame;
    fire(m, MRL_MEDIA_EVT_TX_RTP, stream, p);
    return 0;
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "media[%s] stream[%s] failed to send pkt. err=%d/%s", m->name,
          mrl_stream_get_label(stream), err, qrn_err_get_name(err));
  p.flag = 1;
  fire(m, MRL_MEDIA_EVT_TX_RTP, stream, p);
  return err;
}

void _on_stream_rx_rtp_rpt(mrl_stream_t* stream, cir_frame_t* frame, void* user_data, cir_frame_t* orig) {
  (void)orig;
  auto* m = static_cast<mrl_media_t*>(user_data);
  OSM_OBJ_HOLD(hold, m, kOwner);
  if (!hold) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send media, mrl_media_t is already gone");
    return;
  }
  mrl_media_evt_data_t p{};
  p.ptr = frame;
  fire(m, MRL_MEDIA_EVT_RX_RTP, stream, p);
}

namespace {

void deliver_frame(void* frame, void* user_data) {
  auto* m = static_cast<mrl_media_t*>(user_data);
  OSM_OBJ_HOLD(hold, m, kOwner);
  if (!hold) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send media, mrl_media_t is already gone");
    return;
  }
  mrl_media_recv_frame_cb cb = _media_load(m->recv_cb);
  if (cb) cb(frame, _media_load(m->evt_ctx));
}

}  // namespace

void _on_recv_vframe(void* frame, void* user_data) { deliver_frame(frame, user_data); }
void _on_recv_pframe(void* frame, void* user_data) { deliver_frame(frame, user_data); }
