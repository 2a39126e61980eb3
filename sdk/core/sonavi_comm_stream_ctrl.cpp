// Grouped stream controls for hold and unhold, the statistics upload and the
// debug-monitor poll.
//
// A grouped control is a list of stream-control entries ("strm-ctrl") and
// one context ("tx-ctrl-ctx") that counts their completions; the controls
// are issued and complete on the engine callback queue. The debug poll runs
// on the application's thread: it takes the record's streams with a
// reference and the peers' video streams from a snapshot made under the
// record's lock.
#include "sdk/core/sonavi_comm_stream_ctrl.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mutex.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_brask.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_media_deps.h"
#include "sdk/core/sonavi_comm_mevent.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_peer_info.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "strm-ctrl";

// One grouped control in flight.
struct tx_ctrl_ctx {
  osm_obj_t obj;        // label "tx-ctrl-ctx"
  sonavi_comm_t* comm;  // retained
  uint32_t issued;
  uint32_t completed;
  uint32_t succeeded;
  // A control of the group was refused: the handler is not called, and
  // streams whose pause completes are resumed.
  uint8_t aborted;
  sonavi_stream_ctrl_cb handler;
  void* user;
};

// One stream of a grouped control.
struct strm_ctrl_entry {
  osm_obj_t obj;         // label "strm-ctrl"
  mrl_stream_t* stream;  // retained
  uint32_t ctrl;
  uint32_t reason;
  tx_ctrl_ctx* ctx;  // retained while its control is in flight
};

void ctx_destroy(void* arg) {
  auto* ctx = static_cast<tx_ctrl_ctx*>(arg);
  osm_obj_release(ctx->comm, kOwner, __FILE__, __LINE__);
  osm_mem_release(ctx);
}

void entry_destroy(void* arg) {
  auto* e = static_cast<strm_ctrl_entry*>(arg);
  if (e->ctx) osm_obj_release(e->ctx, kOwner, __FILE__, __LINE__);
  mrl_stream_release(e->stream);
  osm_mem_release(e);
}

// The entries of one grouped control, each with one reference, released
// when the list goes.
class entry_list {
 public:
  entry_list() = default;
  entry_list(const entry_list&) = delete;
  entry_list& operator=(const entry_list&) = delete;
  ~entry_list() {
    for (strm_ctrl_entry* e : entries_) osm_obj_release(e, kOwner, __FILE__, __LINE__);
  }

  // _create_strm_ctrl_entry: nothing for no stream; a stream that cannot be
  // held is left out.
  void add(mrl_stream_t* stream, uint32_t ctrl, uint32_t reason) {
    if (!stream) return;
    if (!mrl_stream_retain(stream)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "stream retain failed. cannot control stream");
      return;
    }
    auto* e = static_cast<strm_ctrl_entry*>(osm_mem_calloc(nullptr, 8, 1, sizeof(strm_ctrl_entry)));
    if (!e) {
      OSM_LOG_ASSERT("cannot allocate strm-ctrl");
      mrl_stream_release(stream);
      return;
    }
    osm_obj_init(e, "strm-ctrl", entry_destroy, e);
    e->stream = stream;
    e->ctrl = ctrl;
    e->reason = reason;
    entries_.push_back(e);
  }

  const std::vector<strm_ctrl_entry*>& entries() const { return entries_; }

 private:
  std::vector<strm_ctrl_entry*> entries_;
};

struct peer_video_walk {
  entry_list* list;
  uint32_t ctrl;
  uint32_t reason;
};

void add_peer_video(void* arg, const void*, size_t, void* obj) {
  auto* w = static_cast<peer_video_walk*>(arg);
  w->list->add(sonavi_peer_info_get_video_stream(static_cast<sonavi_peer_info_t*>(obj)), w->ctrl, w->reason);
}

// The reason a stream of this kind is resumed with.
uint32_t resume_reason(mrl_stream_t* stream) {
  return mrl_stream_get_kind(stream) == MRL_MEDIA_AUDIO ? 0 : SONAVI_VIDEO_PAUSE_REASON_UNDEFINED;
}

// Fills the list in the order video send, audio send, the peers' videos,
// audio receive.
void collect(sonavi_comm_t* comm, uint32_t flags, uint32_t ctrl, uint32_t audio_reason, uint32_t video_reason,
             entry_list* list) {
  if (flags & SONAVI_COMM_STRM_CTRL_TX) {
    list->add(comm->mstrm[SONAVI_COMM_STRM_VID_TX], ctrl, video_reason);
    list->add(comm->mstrm[SONAVI_COMM_STRM_AUD_TX], ctrl, audio_reason);
  }
  if (flags & SONAVI_COMM_STRM_CTRL_RX) {
    peer_video_walk w{list, ctrl, video_reason};
    if (comm->peer_ctx_map) osm_hashmap_foreach_obj(comm->peer_ctx_map, add_peer_video, &w);
    list->add(comm->mstrm[SONAVI_COMM_STRM_AUD_RX], ctrl, audio_reason);
  }
}

void _on_strm_ctrl_completion(int32_t result, void* arg) {
  auto* e = static_cast<strm_ctrl_entry*>(arg);
  tx_ctrl_ctx* ctx = e->ctx;
  ctx->completed += 1;
  if (result == MRL_RESULT_OK) ctx->succeeded += 1;
  if (ctx->aborted) {
    // The group failed: a pause that took effect is taken back, so that the
    // stream does not stay paused with nobody to resume it.
    if (e->ctrl == MRL_STREAM_CTRL_PAUSE && result == MRL_RESULT_OK) {
      const mrl_stream_ctrl_param_t param{MRL_STREAM_CTRL_RESUME, resume_reason(e->stream)};
      OSM_LOG(OSM_LOG_INFO, kTag, "resuming stream[%s], its group pause failed", mrl_stream_get_label(e->stream));
      if (!mrl_stream_ctrl(e->stream, &param, nullptr, nullptr))
        OSM_LOG(OSM_LOG_MAJ, kTag, "cannot resume stream[%s]", mrl_stream_get_label(e->stream));
    }
  } else if (ctx->completed == ctx->issued && ctx->handler) {
    ctx->handler(ctx->user, ctx->succeeded == ctx->issued ? 1 : 0);
  }
  osm_obj_release(e, kOwner, __FILE__, __LINE__);
}

uint8_t _ctrl_streams(sonavi_comm_t* comm, const entry_list& list, void* user, sonavi_stream_ctrl_cb handler) {
  if (!osm_obj_retain(comm, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "comm obj is not available. failed ctrl-stream");
    return 0;
  }
  auto* ctx = static_cast<tx_ctrl_ctx*>(osm_mem_calloc(nullptr, 8, 1, sizeof(tx_ctrl_ctx)));
  if (!ctx) {
    OSM_LOG_ASSERT("cannot allocate tx-ctrl-ctx");
    osm_obj_release(comm, kOwner, __FILE__, __LINE__);
    return 0;
  }
  osm_obj_init(ctx, "tx-ctrl-ctx", ctx_destroy, ctx);
  ctx->comm = comm;
  ctx->issued = static_cast<uint32_t>(list.entries().size());
  ctx->handler = handler;
  ctx->user = user;
  uint8_t ok = 1;
  for (strm_ctrl_entry* e : list.entries()) {
    OSM_LOG(OSM_LOG_INFO, kTag, "control stream[%s] ctrl=%s", mrl_stream_get_label(e->stream),
            mrl_stream_ctrl_str(e->ctrl));
    const mrl_stream_ctrl_param_t param{e->ctrl, e->reason};
    // The completion holds the entry, and the entry the context.
    osm_obj_retain(ctx, kOwner, __FILE__, __LINE__);
    e->ctx = ctx;
    osm_obj_retain(e, kOwner, __FILE__, __LINE__);
    if (!mrl_stream_ctrl(e->stream, &param, _on_strm_ctrl_completion, e)) {
      osm_obj_release(e, kOwner, __FILE__, __LINE__);
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot control stream. control failed");
      ctx->aborted = 1;
      ok = 0;
      break;
    }
  }
  osm_obj_release(ctx, kOwner, __FILE__, __LINE__);
  return ok;
}

uint8_t ctrl_group(sonavi_comm_t* comm, uint32_t flags, uint32_t ctrl, uint32_t audio_reason, uint32_t video_reason,
                   void* user, sonavi_stream_ctrl_cb handler, const char* nothing_to_do) {
  if (!comm) {
    OSM_LOG_ASSERT("invalid parameter");
    return 0;
  }
  // The record's streams and peers change on this queue only.
  assert(osm_workqueue_get_current() == mrl_man_get_cbq());
  entry_list list;
  collect(comm, flags, ctrl, audio_reason, video_reason, &list);
  if (list.entries().empty()) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s", nothing_to_do);
    return 0;
  }
  return _ctrl_streams(comm, list, user, handler);
}

// {"nl": {"nat": {"cnr": audio puts}, "nvt": {"cnr": video puts}}}; a part
// whose object cannot be made is left out.
osm_json_t* _create_kit_stat_json(sonavi_comm_t* comm) {
  osm_json_t* kit = osm_json_create(nullptr);
  if (!kit) return nullptr;
  osm_json_t* nl = osm_json_create(nullptr);
  if (nl) {
    const struct {
      const char* key;
      int64_t count;
    } parts[] = {{"nat", comm->aput_cnt.load(std::memory_order_relaxed)},
                 {"nvt", comm->vput_cnt.load(std::memory_order_relaxed)}};
    for (const auto& p : parts) {
      osm_json_t* part = osm_json_create(nullptr);
      if (!part) continue;
      osm_json_add_key_value_int(part, "cnr", p.count);
      osm_json_value_t v{};
      v.type = OSM_JSON_OBJECT;
      v.u.obj = part;
      osm_json_add_key_value(nl, p.key, &v);
      osm_json_release(part);
    }
    osm_json_value_t v{};
    v.type = OSM_JSON_OBJECT;
    v.u.obj = nl;
    osm_json_add_key_value(kit, "nl", &v);
    osm_json_release(nl);
  }
  return kit;
}

template <size_t N, size_t M>
void copy_if_fits(char (&dst)[N], const char (&src)[M]) {
  memset(dst, 0, N);
  const size_t len = strnlen(src, M);
  if (len < N && len < M) memcpy(dst, src, len);
}

// Frames per second from two counts `elapsed_ms` apart; 0 for the first
// poll or a count that went back (another stream in the same slot).
float frame_rate(uint32_t now, uint32_t before, uint64_t elapsed_ms) {
  if (elapsed_ms == 0 || now < before) return 0.0f;
  return static_cast<float>(static_cast<double>(now - before) * 1000.0 / static_cast<double>(elapsed_ms));
}

// A peer's video stream for the poll, held until the poll is done.
struct polled_peer {
  sonavi_peer_info_t* peer;  // retained
  mrl_stream_t* stream;      // retained
};

struct snapshot_walk {
  std::vector<polled_peer>* out;
};

void snapshot_peer(void* arg, const void*, size_t, void* obj) {
  auto* w = static_cast<snapshot_walk*>(arg);
  if (w->out->size() >= SONAVI_DBG_MON_MAX_PEERS) return;
  auto* peer = static_cast<sonavi_peer_info_t*>(obj);
  mrl_stream_t* s = sonavi_peer_info_get_video_stream(peer);
  if (!s || !osm_obj_retain(peer, kOwner, __FILE__, __LINE__)) return;
  if (!mrl_stream_retain(s)) {
    osm_obj_release(peer, kOwner, __FILE__, __LINE__);
    return;
  }
  w->out->push_back({peer, s});
}

void poll_audio(sonavi_comm_t* comm) {
  sonavi_comm_dbg_mon_t& d = comm->dbg_mon;
  {
    sonavi_comm_stream_ref tx(comm, SONAVI_COMM_STRM_AUD_TX);
    if (tx.get()) {
      memset(d.info.atx, 0, sizeof(d.info.atx));
      memset(&d.audio, 0, sizeof(d.audio));
      mrl_stream_audio_get_mon_info(tx.get(), &d.audio);
      d.info.atx[0] = d.audio.value1;
      d.info.atx[1] = d.audio.fec_packets;
      d.info.atx[2] = d.audio.value2.tx;
    }
  }
  sonavi_comm_stream_ref rx(comm, SONAVI_COMM_STRM_AUD_RX);
  if (rx.get()) {
    memset(d.info.arx, 0, sizeof(d.info.arx));
    memset(&d.audio, 0, sizeof(d.audio));
    mrl_stream_audio_get_mon_info(rx.get(), &d.audio);
    d.info.arx[0] = d.audio.value1;
    d.info.arx[1] = d.audio.fec_packets;
    memcpy(&d.info.arx[2], &d.audio.value2.rx, sizeof(d.info.arx[2]));  // the value as the engine keeps it
    d.info.arx[3] = d.audio.value3;
    d.info.arx[4] = d.audio.value4;
  }
}

void poll_video_send(sonavi_comm_t* comm, uint64_t elapsed_ms) {
  sonavi_comm_dbg_mon_t& d = comm->dbg_mon;
  sonavi_comm_stream_ref tx(comm, SONAVI_COMM_STRM_VID_TX);
  if (!tx.get()) {
    d.info.venc_valid = 0;
    return;
  }
  const uint32_t before = d.info.venc.encoded;
  memset(&d.info.venc, 0, sizeof(d.info.venc));
  memset(&d.video, 0, sizeof(d.video));
  mrl_stream_video_get_mon_info(tx.get(), &d.video);
  sonavi_dbg_mon_venc_t& v = d.info.venc;
  v.width = d.video.width;
  v.height = d.video.height;
  v.layer = d.video.layer;
  v.spare = d.video.u.tx.spare;
  v.encoded = d.video.u.tx.encoded;
  v.skipped = d.video.u.tx.skipped;
  v.dropped = d.video.u.tx.dropped;
  v.failed = d.video.u.tx.failed;
  v.value = d.video.u.tx.value;
  v.target_kbps = d.video.u.tx.target_kbps;
  v.fps = frame_rate(v.encoded, before, elapsed_ms);
  v.rtp_bps = d.video.u.tx.rtp_bps;
  v.fec = d.video.u.tx.fec;
  d.info.venc_valid = 1;
}

void poll_peers(sonavi_comm_t* comm, uint64_t elapsed_ms) {
  sonavi_comm_dbg_mon_t& d = comm->dbg_mon;
  std::vector<polled_peer> peers;
  peers.reserve(SONAVI_DBG_MON_MAX_PEERS);
  snapshot_walk w{&peers};
  osm_mutex_lock(comm->lock);
  if (comm->peer_ctx_map) osm_hashmap_foreach_obj(comm->peer_ctx_map, snapshot_peer, &w);
  osm_mutex_unlock(comm->lock);
  d.info.peer_cnt = 0;
  for (const polled_peer& p : peers) {
    sonavi_dbg_mon_peer_t& e = d.info.peers[d.info.peer_cnt];
    const uint32_t before = e.decoded;
    memset(&e, 0, sizeof(e));
    memset(&d.video, 0, sizeof(d.video));
    mrl_stream_video_get_mon_info(p.stream, &d.video);
    const char* uid = mrl_stream_get_src_userid(p.stream);
    const char* sid = mrl_stream_get_src_svc_id(p.stream);
    if (uid) snprintf(e.user_id, sizeof(e.user_id), "%s", uid);
    if (sid) snprintf(e.service_id, sizeof(e.service_id), "%s", sid);
    e.width = d.video.width;
    e.height = d.video.height;
    e.layer = d.video.layer;
    e.decoded = d.video.u.rx.decoded;
    e.dropped = d.video.u.rx.dropped;
    e.skipped = d.video.u.rx.skipped;
    e.failed = d.video.u.rx.failed;
    e.fps = frame_rate(e.decoded, before, elapsed_ms);
    e.fsb_cur_ms = d.video.u.rx.fsb_cur_ms;
    e.fsb_tar_ms = d.video.u.rx.fsb_tar_ms;
    e.retx_req = d.video.u.rx.retx_req;
    e.retx_res = d.video.u.rx.retx_res;
    e.rtp_bps = d.video.u.rx.rtp_bps;
    e.fec = d.video.u.rx.fec;
    e.value = d.video.u.rx.value;
    d.info.peer_cnt += 1;
  }
  for (const polled_peer& p : peers) {
    mrl_stream_release(p.stream);
    osm_obj_release(p.peer, kOwner, __FILE__, __LINE__);
  }
}

}  // namespace

uint8_t sonavi_comm_pause_streams(sonavi_comm_t* comm, uint32_t flags, int32_t audio_reason, int32_t video_reason,
                                  void* result_user, sonavi_stream_ctrl_cb result_handler) {
  return ctrl_group(comm, flags, MRL_STREAM_CTRL_PAUSE, static_cast<uint32_t>(audio_reason),
                    static_cast<uint32_t>(video_reason), result_user, result_handler,
                    "cannot pause streams, no streams are controlled");
}

uint8_t sonavi_comm_resume_streams(sonavi_comm_t* comm, uint32_t flags, void* result_user,
                                   sonavi_stream_ctrl_cb result_handler) {
  return ctrl_group(comm, flags, MRL_STREAM_CTRL_RESUME, 0, SONAVI_VIDEO_PAUSE_REASON_UNDEFINED, result_user,
                    result_handler, "cannot resume streams, no streams are controlled");
}

void sonavi_comm_send_stat(sonavi_comm_t* comm, osm_json_t* stat) {
  if (!comm || !stat) return;
  osm_json_t* kit = _create_kit_stat_json(comm);
  if (kit) {
    osm_json_value_t v{};
    v.type = OSM_JSON_OBJECT;
    v.u.obj = kit;
    if (!osm_json_add_key_value(stat, "_kit", &v)) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot add _kit statistics");
  }
  const size_t len = osm_json_get_stringfy_sz(stat, 0);
  const size_t size = len + 8;
  auto* buf = static_cast<char*>(osm_mem_calloc(nullptr, 0, 1, size));
  if (!buf) {
    OSM_LOG_ASSERT("cannot allocate the statistics text (%zu)", size);
    osm_json_release(kit);
    return;
  }
  osm_json_stringfy(stat, buf, size - 1);
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, buf, "Comm[%p], len(%lu/%zu) \n", static_cast<void*>(comm),
                static_cast<unsigned long>(strlen(buf)), len);
  const uint64_t first = comm->vput_first_tick.load(std::memory_order_relaxed);
  const uint64_t last = comm->vput_last_tick.load(std::memory_order_relaxed);
  OSM_LOG(OSM_LOG_INFO, kTag, "VID duration = %lld ms", static_cast<long long>((last - first) / 1000));
  osm_ostr_t* body = osm_ostr_create_with_str(nullptr, buf);
  char url[SONAVI_ENV_SERVER_URL_SIZE];
  if (body)
    sonavi_brask_post_stat(osm_workqueue_get_global(OSM_WQ_GLOBAL_DEFAULT),
                           sonavi_env_copy_server_url(url, sizeof(url)), body);
  osm_ostr_release(body);
  osm_json_release(kit);
  osm_mem_release(buf);
}

sonavi_dbg_mon_info_t* sonavi_comm_get_dbg_mon_info(sonavi_comm_t* comm, mrl_call_t* call) {
  if (!comm) {
    OSM_LOG_ASSERT("invalid parameter");
    return nullptr;
  }
  if (comm->disconnected || !mrl_call_is_dbg_mon_enabled(call)) return nullptr;
  sonavi_comm_dbg_mon_t& d = comm->dbg_mon;
  const uint64_t now = static_cast<uint64_t>(osm_time_get_mono_ns());
  const uint64_t elapsed_ms = d.last_poll_ns && now > d.last_poll_ns ? (now - d.last_poll_ns) / 1000000 : 0;
  if (!mrl_man_retain_call(call)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot get dbg info, mcall retain failed");
    return nullptr;
  }
  memset(&d.call_block, 0, sizeof(d.call_block));
  mrl_call_get_dbg_mon_info(call, &d.call_block);
  copy_if_fits(d.info.net, d.call_block.net_type);
  copy_if_fits(d.info.net_desc, d.call_block.conf_mix);
  copy_if_fits(d.info.trs_st, d.call_block.mchan);
  copy_if_fits(d.info.trs_cur, d.call_block.mchan_desc);
  copy_if_fits(d.info.ccfs, d.call_block.rctrl);
  poll_audio(comm);
  poll_video_send(comm, elapsed_ms);
  poll_peers(comm, elapsed_ms);
  d.last_poll_ns = now;
  mrl_man_release_call(call, nullptr);
  return &d.info;
}
