// The stream factory double: streams on the media engine's stream base with
// their own task queue, a control map that records every control, and an
// input that counts frames and answers as the test says. Its functions are
// declared by the real headers of the factory and of the audio and video
// streams, so their signatures follow the real ones; a program links either
// this double or the real factory, never both.
#include "callengine/testing/mrl_cir_stream_double.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "callengine/stream/mrl_stream_deps.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_audio_rx.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
#include "media/streams/cir_stream_audio_tx.h"
#include "media/streams/cir_stream_factory.h"
#include "media/streams/cir_stream_presentation.h"
#include "media/streams/cir_stream_priv.h"
#include "media/streams/cir_stream_video_rx.h"
#include "media/streams/cir_stream_video_tx.h"
#include "runtime/osm_taskqueue.h"

namespace {

struct DoubleStream {
  cir_stream_t base;
  MrlCirStreamInfo* info;
  std::vector<MrlCirCtrl>* ctrls;
  std::vector<MrlCirAudioCall>* audio_calls;
  std::atomic<int32_t> input_frames;
  MrlCirInputFrame* last_input;  // under g_lock
  MrlCirPullFn* pull;
  std::atomic<int32_t> pulls;
};

// The containers outlive the process's statics: a stream's last release (and
// the control map its controls read) may still run on a dispatch worker while
// the process ends.
std::mutex g_lock;
std::vector<cir_stream_t*>& g_streams = *new std::vector<cir_stream_t*>();
MrlCirAnswers g_answers;
std::vector<cir_stream_ctrl_entry_t>& g_map = *new std::vector<cir_stream_ctrl_entry_t>();

int32_t record_ctrl(cir_stream_t* s, uint32_t id, osm_ova_t* pack) {
  MrlCirCtrl c{id, {}};
  if (pack) {
    for (uint32_t off = 0; off + 8 <= pack->used; off += 8) {
      uint64_t v = 0;
      memcpy(&v, pack->start + off, sizeof v);
      c.slots.push_back(v);
    }
  }
  // The video send stream's class-bitrate table travels by address and is
  // copied by the stream: the double keeps its five entries as further slots.
  if (id == CIR_STREAM_CTRL_SET_PARAM && c.slots.size() >= 2 && c.slots[0] == 0x10000F && c.slots[1] != 0) {
    const auto* table = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(c.slots[1]));
    for (int i = 0; i < 5; ++i) c.slots.push_back(static_cast<uint64_t>(static_cast<int64_t>(table[i])));
  }
  std::lock_guard<std::mutex> g(g_lock);
  reinterpret_cast<DoubleStream*>(s)->ctrls->push_back(c);
  // The FEC-state query writes its two results through the pack's addresses.
  const int32_t key = c.slots.empty() ? 0 : static_cast<int32_t>(c.slots[0]);
  if (id == CIR_STREAM_CTRL_GET_PARAM && c.slots.size() >= 3 && (key == 0x10C2E || key == 0x100028)) {
    *reinterpret_cast<int32_t*>(static_cast<uintptr_t>(c.slots[1])) = g_answers.fec_active;
    *reinterpret_cast<float*>(static_cast<uintptr_t>(c.slots[2])) = g_answers.fec_ratio;
  }
  if (id == CIR_STREAM_CTRL_GET_PARAM && c.slots.size() >= 2 && (key == 0x10000E || key == 0x100010) &&
      g_answers.ctrl_result >= 0)
    *reinterpret_cast<int32_t*>(static_cast<uintptr_t>(c.slots[1])) =
        key == 0x10000E ? g_answers.reqd_kbps : g_answers.enc_kbps;
  return g_answers.ctrl_result;
}

int32_t get_frame_op(cir_stream_t* s, uint32_t, cir_frame_t* frame, uint32_t) {
  auto* d = reinterpret_cast<DoubleStream*>(s);
  d->pulls.fetch_add(1);
  if (!d->pull || !*d->pull) return CIR_ERROR;
  return (*d->pull)(frame);
}

void build_map(const std::vector<uint32_t>& extra) {
  g_map.clear();
  for (uint32_t id : {CIR_STREAM_CTRL_APPLY, CIR_STREAM_CTRL_REPORT_STAT, CIR_STREAM_CTRL_REMOTE_RESTARTED,
                      CIR_STREAM_CTRL_OVERLOAD})
    g_map.push_back({id, record_ctrl, CIR_STREAM_CTRL_MODE_DIRECT});
  for (uint32_t id : extra) g_map.push_back({id, record_ctrl, CIR_STREAM_CTRL_MODE_DIRECT});
}

int32_t on_input(void* user, const cir_origin_t*, cir_frame_t* f) {
  auto* d = static_cast<DoubleStream*>(user);
  std::lock_guard<std::mutex> g(g_lock);
  if (f) {
    const cir_frame_desc_t* desc = cir_frame_get_desc(f);
    *d->last_input = {desc->media_type, desc->media_time, desc->u.video.width, desc->u.video.height,
                      desc->u.video.rotation, desc->u.video.codec, desc->u.video.user_data_len,
                      cir_frame_get_payload_len(f)};
  }
  // Counted last: a test that saw the count reads the frame's record.
  d->input_frames.fetch_add(1);
  return g_answers.input_result;
}

void on_release(cir_stream_t* s) {
  auto* d = reinterpret_cast<DoubleStream*>(s);
  std::lock_guard<std::mutex> g(g_lock);
  for (auto it = g_streams.begin(); it != g_streams.end(); ++it) {
    if (*it == s) {
      g_streams.erase(it);
      break;
    }
  }
  delete d->info;
  delete d->ctrls;
  delete d->audio_calls;
  delete d->last_input;
  delete d->pull;
}

bool record_audio_call(cir_stream_t* s, const char* fn, std::vector<int64_t> args) {
  if (!s) return false;
  std::lock_guard<std::mutex> g(g_lock);
  reinterpret_cast<DoubleStream*>(s)->audio_calls->push_back({fn, std::move(args)});
  return !g_answers.audio_calls_refused;
}

bool open_op(cir_stream_t* s, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_answers.open_fails) return false;
    auto* d = reinterpret_cast<DoubleStream*>(s);
    d->info->opened = true;
    if (src) d->info->open_attr[0] = *src;
    if (tgt) d->info->open_attr[1] = *tgt;
  }
  if (src) s->attr.tgt_attr = *src;
  if (tgt) s->attr.src_attr = *tgt;
  return cir_stream_super_open(s);
}

bool start_op(cir_stream_t* s) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_answers.start_fails) return false;
  }
  return cir_stream_super_start(s);
}

cir_stream_t* make(const char* name, uint32_t dir, uint32_t type, cir_frame_zone_t* fz, bool with_options,
                   int32_t queue_type, int32_t prio, osm_ova_t* pack) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_answers.create_fails) return nullptr;
    if (g_map.empty()) build_map({});
  }
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, name, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  if (!q) return nullptr;
  cir_stream_t* s = nullptr;
  cir_stream_init_with_taskqueue(name, nullptr, on_release, type, dir, 0, fz, q, nullptr, nullptr, nullptr, 8, nullptr,
                                 sizeof(DoubleStream), &s);
  osm_taskqueue_release(q);
  if (!s) return nullptr;
  auto* d = reinterpret_cast<DoubleStream*>(s);
  d->info = new MrlCirStreamInfo{name, dir, type, with_options, queue_type, prio, {}};
  d->ctrls = new std::vector<MrlCirCtrl>();
  d->audio_calls = new std::vector<MrlCirAudioCall>();
  d->last_input = new MrlCirInputFrame{};
  if (pack) {
    for (uint32_t off = 0; off + 8 <= pack->used; off += 8) {
      uint64_t v = 0;
      memcpy(&v, pack->start + off, sizeof v);
      d->info->crte_slots.push_back(v);
    }
  }
  s->unit.iface.on_media = on_input;
  s->unit.iface.user = d;
  s->ops.open = open_op;
  s->ops.start = start_op;
  s->ops.get_frame = get_frame_op;
  std::lock_guard<std::mutex> g(g_lock);
  s->ctrl_map = g_map.data();
  s->ctrl_count = static_cast<uint32_t>(g_map.size());
  g_streams.push_back(s);
  return s;
}

}  // namespace

extern "C" cir_stream_t* cir_stream_factory_create_stream(cir_inst_t*, const char* name, uint32_t dir, uint32_t type,
                                                          cir_frame_zone_t* frame_zone, osm_ova_t* crte_pack) {
  return make(name, dir, type, frame_zone, false, -1, -1, crte_pack);
}

cir_stream_t* cir_stream_factory_create_stream_with_queue_options(cir_inst_t*, const char* name, uint32_t dir,
                                                                  uint32_t type, cir_frame_zone_t* frame_zone,
                                                                  int32_t queue_type, int32_t priority,
                                                                  osm_ova_t* crte_pack) {
  return make(name, dir, type, frame_zone, true, queue_type, priority, crte_pack);
}

cir_inst_t* mrl_cir_double_engine(void) {
  static cir_inst_t* inst = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return inst;
}

void mrl_cir_double_reset(void) {
  std::lock_guard<std::mutex> g(g_lock);
  g_answers = MrlCirAnswers{};
}

MrlCirAnswers* mrl_cir_double_answers(void) { return &g_answers; }

std::vector<cir_stream_t*> mrl_cir_double_streams(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_streams;
}

void mrl_cir_double_set_audio_calls_refused(bool refused) {
  std::lock_guard<std::mutex> g(g_lock);
  g_answers.audio_calls_refused = refused;
}

void mrl_cir_double_set_input_result(int32_t result) {
  std::lock_guard<std::mutex> g(g_lock);
  g_answers.input_result = result;
}

void mrl_cir_double_set_ctrl_result(int32_t result) {
  std::lock_guard<std::mutex> g(g_lock);
  g_answers.ctrl_result = result;
}

MrlCirStreamInfo mrl_cir_double_info(cir_stream_t* s) {
  std::lock_guard<std::mutex> g(g_lock);
  return *reinterpret_cast<DoubleStream*>(s)->info;
}

std::vector<MrlCirCtrl> mrl_cir_double_ctrls(cir_stream_t* s) {
  std::lock_guard<std::mutex> g(g_lock);
  return *reinterpret_cast<DoubleStream*>(s)->ctrls;
}

MrlCirInputFrame mrl_cir_double_last_input(cir_stream_t* s) {
  std::lock_guard<std::mutex> g(g_lock);
  return *reinterpret_cast<DoubleStream*>(s)->last_input;
}

int32_t mrl_cir_double_input_frames(cir_stream_t* s) {
  return reinterpret_cast<DoubleStream*>(s)->input_frames.load();
}

void mrl_cir_double_accept_ctrls(const std::vector<uint32_t>& ids) {
  std::lock_guard<std::mutex> g(g_lock);
  build_map(ids);
}

std::vector<MrlCirAudioCall> mrl_cir_double_audio_calls(cir_stream_t* s) {
  std::lock_guard<std::mutex> g(g_lock);
  return *reinterpret_cast<DoubleStream*>(s)->audio_calls;
}

bool cir_stream_audio_tx_set_ch_info(cir_stream_t* s, uint32_t chan_id, bool tagged, uint32_t tagged_chan_id) {
  return record_audio_call(s, "tx_set_ch_info", {chan_id, tagged ? 1 : 0, tagged_chan_id});
}

// The mixing receive stream's channel functions answer as the real ones
// do: QUEUED_TASK when taken, -97 (the stream's status refusal) when the
// answers refuse the audio calls.
namespace {
int32_t record_mix_call(cir_stream_t* s, const char* fn, std::vector<int64_t> args) {
  return record_audio_call(s, fn, std::move(args)) ? CIR_QUEUED_TASK : CIR_ERROR_INVALID_STATUS;
}
}  // namespace

int32_t cir_stream_audio_rx_mix_add_channel(cir_stream_t* s, uint32_t chan_id) {
  return record_mix_call(s, "rx_mix_add_channel", {chan_id});
}

int32_t cir_stream_audio_rx_mix_del_channel(cir_stream_t* s, uint32_t chan_id) {
  return record_mix_call(s, "rx_mix_del_channel", {chan_id});
}

void mrl_cir_double_set_pull(cir_stream_t* s, MrlCirPullFn fn) {
  std::lock_guard<std::mutex> g(g_lock);
  auto* d = reinterpret_cast<DoubleStream*>(s);
  delete d->pull;
  d->pull = new MrlCirPullFn(std::move(fn));
}

int32_t mrl_cir_double_pulls(cir_stream_t* s) { return reinterpret_cast<DoubleStream*>(s)->pulls.load(); }

int32_t cir_stream_audio_rx_mix_set_focus_channel_list(cir_stream_t* s, uint32_t count, const uint32_t* ids) {
  std::vector<int64_t> args{count};
  for (uint32_t i = 0; i < count; ++i) args.push_back(ids[i]);
  return record_mix_call(s, "rx_mix_set_focus_channel_list", std::move(args));
}

int32_t cir_stream_audio_rx_mix_set_mute_channel(cir_stream_t* s, uint32_t chan_id, uint8_t mute) {
  return record_mix_call(s, "rx_mix_set_mute_channel", {chan_id, mute ? 1 : 0});
}

// The level is recorded in thousandths of a dB.
int32_t cir_stream_audio_rx_mix_set_source_volume(cir_stream_t* s, uint32_t srcid, float level, uint8_t all_chans,
                                                  uint32_t chan_id) {
  return record_mix_call(s, "rx_mix_set_source_volume",
                           {srcid, static_cast<int64_t>(level * 1000.0f), all_chans ? 1 : 0, chan_id});
}

bool cir_stream_audio_tx_set_high_prio_audio(cir_stream_t* s, bool on) {
  return record_audio_call(s, "tx_set_high_prio_audio", {on ? 1 : 0});
}

// The attribute builders fill the records the way the media engine's audio
// streams do and record their arguments (key bytes as the length only).
bool cir_stream_audio_tx_make_attr(cir_stream_t* s, uint32_t ssrc, uint32_t codec, uint32_t bps, uint32_t bw,
                                   uint32_t sample_type, uint32_t channels, uint32_t pt, uint32_t fec_pt,
                                   uint32_t ptime_ms, uint32_t crypto_type, const uint8_t* key, uint32_t key_len,
                                   cir_media_attr_t* in, cir_media_attr_t* out) {
  if (!record_audio_call(s, "tx_make_attr",
                         {ssrc, codec, bps, bw, sample_type, channels, pt, fec_pt, ptime_ms, crypto_type, key_len}))
    return false;
  if (crypto_type != 0 && key_len >= 32) return false;
  if (in) {
    *in = cir_media_attr_t{};
    in->ssrc = ssrc;
    in->media_type = CIR_MEDIA_TYPE_AUDIO;
    in->u.audio = {0, 0, bw, sample_type, channels};
  }
  if (out) {
    *out = cir_media_attr_t{};
    out->ssrc = ssrc;
    out->media_type = CIR_MEDIA_TYPE_AUDIO;
    out->u.audio = {codec, bps, bw, sample_type, channels};
    out->rtp.enabled = 1;
    out->rtp.pt = pt;
    out->rtp.audio_tx_ptime = ptime_ms;
    out->rtp.clock_rate = 48000;
    out->rtp.crypto_type = crypto_type;
    if (crypto_type != 0 && key) {
      memcpy(out->rtp.key, key, key_len);
      out->rtp.key_len = key_len;
    }
    if (fec_pt != 0) out->fec = {1, fec_pt, 2, 1};
  }
  return true;
}

bool cir_stream_audio_rx_make_attr(cir_stream_t* s, uint32_t ssrc, uint32_t codec, uint32_t bw, uint32_t sample_type,
                                   uint32_t channels, uint32_t pt, uint32_t fec_pt, uint32_t crypto_type,
                                   const uint8_t* key, uint32_t key_len, cir_media_attr_t* rx, cir_media_attr_t* out) {
  if (!record_audio_call(s, "rx_make_attr",
                         {ssrc, codec, bw, sample_type, channels, pt, fec_pt, crypto_type, key_len}))
    return false;
  if (crypto_type != 0 && key_len >= 32) return false;
  if (rx) {
    *rx = cir_media_attr_t{};
    rx->ssrc = ssrc;
    rx->media_type = CIR_MEDIA_TYPE_AUDIO;
    rx->u.audio = {codec, 0, bw, sample_type, channels};
    rx->rtp.enabled = 1;
    rx->rtp.pt = pt;
    rx->rtp.clock_rate = 48000;
    rx->rtp.crypto_type = crypto_type;
    if (crypto_type != 0 && key) {
      memcpy(rx->rtp.key, key, key_len);
      rx->rtp.key_len = key_len;
    }
    rx->fec.pt = fec_pt;
  }
  if (out) {
    *out = cir_media_attr_t{};
    out->ssrc = ssrc;
    out->media_type = CIR_MEDIA_TYPE_AUDIO;
    out->u.audio = {0, 0, bw, sample_type, channels};
  }
  return true;
}

// The send stream's echo reference: far-end input switches, far-end buffers
// (recorded without their samples) and pairing.
bool cir_stream_audio_tx_enable_input_far(cir_stream_t* s) { return record_audio_call(s, "tx_enable_input_far", {}); }

bool cir_stream_audio_tx_disable_input_far(cir_stream_t* s) {
  return record_audio_call(s, "tx_disable_input_far", {});
}

int32_t cir_stream_audio_tx_put_far_audio(cir_stream_t* s, const void*, uint32_t length, uint32_t sample_rate,
                                          uint32_t samples, uint32_t channels, uint32_t sample_type, int64_t ts_ns) {
  if (!record_audio_call(s, "tx_put_far_audio", {length, sample_rate, samples, channels, sample_type, ts_ns}))
    return -100;
  std::lock_guard<std::mutex> g(g_lock);
  return g_answers.far_audio_result;
}

bool cir_stream_audio_tx_make_pair(cir_stream_t* tx, cir_stream_t* rx) {
  if (!rx) return false;
  return record_audio_call(tx, "tx_make_pair", {reinterpret_cast<intptr_t>(rx)});
}

// The video streams' attribute builders and channel information, recorded
// like the audio ones (key bytes as the length only); the records are
// filled the way the media engine's video streams fill them.
bool cir_stream_video_tx_make_attr(cir_stream_t* s, uint32_t ssrc, uint32_t in_codec, uint32_t out_codec,
                                   uint32_t codec_opt, uint32_t target_kbps, uint32_t max_fps,
                                   uint32_t max_resolution_type, uint32_t pt, uint32_t fec_pt, uint32_t crypto_type,
                                   const uint8_t* key, uint32_t key_len, cir_media_attr_t* in_attr,
                                   cir_media_attr_t* out_attr) {
  if (!record_audio_call(s, "vtx_make_attr",
                         {ssrc, in_codec, out_codec, codec_opt, target_kbps, max_fps, max_resolution_type, pt, fec_pt,
                          crypto_type, key_len}))
    return false;
  if (crypto_type != 0 && key_len >= 32) return false;
  if (in_attr) {
    *in_attr = cir_media_attr_t{};
    in_attr->ssrc = ssrc;
    in_attr->media_type = CIR_MEDIA_TYPE_VIDEO;
    in_attr->u.video.codec_type = in_codec;
  }
  if (out_attr) {
    *out_attr = cir_media_attr_t{};
    out_attr->ssrc = ssrc;
    out_attr->media_type = CIR_MEDIA_TYPE_VIDEO;
    out_attr->u.video.codec_type = out_codec;
    out_attr->u.video.codec_opt = codec_opt;
    out_attr->u.video.target_kbps = target_kbps;
    out_attr->u.video.resolution_type = max_resolution_type;
    out_attr->u.video.target_frm_rate = max_fps;
    out_attr->rtp.enabled = 1;
    out_attr->rtp.pt = pt;
    out_attr->rtp.clock_rate = 90000;
    out_attr->rtp.crypto_type = crypto_type;
    if (crypto_type != 0 && key) {
      memcpy(out_attr->rtp.key, key, key_len);
      out_attr->rtp.key_len = key_len;
    }
    if (fec_pt != 0) out_attr->fec = {1, fec_pt, 3, 3};
  }
  return true;
}

// The presentation streams' attribute builders record their arguments (key
// bytes as the length only) and fill the source id and media type.
bool cir_stream_presentation_tx_make_attr(cir_stream_t* s, uint32_t ssrc, uint32_t src_codec, uint32_t tgt_codec,
                                          uint32_t target_kbps, uint32_t fps, uint32_t max_resolution_type, uint8_t pt,
                                          uint8_t fec_pt, uint32_t crypto_type, const uint8_t* key, uint32_t key_len,
                                          cir_media_attr_t* src_attr, cir_media_attr_t* tgt_attr) {
  (void)key;
  if (!record_audio_call(s, "pt_tx_make_attr",
                         {ssrc, src_codec, tgt_codec, target_kbps, fps, max_resolution_type, pt, fec_pt, crypto_type,
                          key_len}))
    return false;
  for (cir_media_attr_t* a : {src_attr, tgt_attr}) {
    if (!a) continue;
    *a = cir_media_attr_t{};
    a->ssrc = ssrc;
    a->media_type = CIR_MEDIA_TYPE_VIDEO;
  }
  return true;
}

bool cir_stream_video_rx_make_attr(cir_stream_t* s, uint32_t ssrc, uint32_t codec, uint32_t codec_opt, uint32_t pt,
                                   uint32_t fec_pt, uint32_t crypto_type, const uint8_t* key, uint32_t key_len,
                                   cir_media_attr_t* rx_attr, cir_media_attr_t* out_attr) {
  if (!record_audio_call(s, "vrx_make_attr", {ssrc, codec, codec_opt, pt, fec_pt, crypto_type, key_len})) return false;
  if (crypto_type != 0 && key_len >= 32) return false;
  if (rx_attr) {
    *rx_attr = cir_media_attr_t{};
    rx_attr->ssrc = ssrc;
    rx_attr->media_type = CIR_MEDIA_TYPE_VIDEO;
    rx_attr->u.video.codec_type = codec;
    rx_attr->u.video.codec_opt = codec_opt;
    rx_attr->rtp.enabled = 1;
    rx_attr->rtp.pt = pt;
    rx_attr->rtp.clock_rate = 90000;
    rx_attr->rtp.srtp_wnd_size = 1024;
    rx_attr->rtp.crypto_type = crypto_type;
    if (crypto_type != 0 && key) {
      memcpy(rx_attr->rtp.key, key, key_len);
      rx_attr->rtp.key_len = key_len;
    }
    if (fec_pt != 0) rx_attr->fec = {1, fec_pt, 3, 3};
  }
  if (out_attr) {
    *out_attr = cir_media_attr_t{};
    out_attr->ssrc = ssrc;
    out_attr->media_type = CIR_MEDIA_TYPE_VIDEO;
  }
  return true;
}

void cir_stream_video_tx_make_fec_sbsize(cir_fec_attr_t* fec, uint32_t width, uint32_t height) {
  if (!fec || !fec->enabled || width == 0 || height == 0) return;
  fec->width = width;
  fec->height = height;
}

bool cir_stream_video_tx_set_ch_info(cir_stream_t* s, uint32_t tagged_chan_id, bool has_chan_id, uint32_t chan_id) {
  return record_audio_call(s, "vtx_set_ch_info", {tagged_chan_id, has_chan_id ? 1 : 0, chan_id});
}

bool cir_stream_presentation_rx_make_attr(cir_stream_t* s, uint32_t ssrc, uint32_t src_codec, uint8_t pt,
                                          uint8_t fec_pt, uint32_t crypto_type, const uint8_t* key, uint32_t key_len,
                                          cir_media_attr_t* src_attr, cir_media_attr_t* tgt_attr) {
  (void)key;
  if (!record_audio_call(s, "pt_rx_make_attr", {ssrc, src_codec, pt, fec_pt, crypto_type, key_len})) return false;
  for (cir_media_attr_t* a : {src_attr, tgt_attr}) {
    if (!a) continue;
    *a = cir_media_attr_t{};
    a->ssrc = ssrc;
    a->media_type = CIR_MEDIA_TYPE_VIDEO;
  }
  return true;
}
