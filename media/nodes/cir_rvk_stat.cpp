#include <algorithm>
#include "media/nodes/cir_rvk_stat.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/core/cir_types.h"
#include "media/nodes/cir_rvk_stat_int.h"
#include "media/streams/cir_resolution.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

constexpr char kTag[] = "N.RVK";
constexpr char kStatTag[] = "CIR_STAT";
constexpr char kPsnrFmt[] = "%.2f~%.2f(m=%.3f,s=%.3f,cnt=%u)";
constexpr char kSsimFmt[] = "%.3f~%.3f(m=%.3f,s=%.3f,cnt=%u)";

std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}

std::string U32(const osm_math_stu32_t* st) {
  char b[160];
  return osm_math_stu32_print(st, b, sizeof(b));
}
std::string I64(const osm_math_sti64_t* st) {
  char b[160];
  return osm_math_sti64_print(st, b, sizeof(b));
}
std::string Dbl(const osm_math_stdbl_t* st, const char* fmt) {
  char b[160];
  return osm_math_stdbl_print_fmt(st, fmt, b, sizeof(b));
}

int64_t NsToMs(int64_t ns) { return ns / 1000000; }

void SetText(char* dst, size_t size, const char* text) {
  snprintf(dst, size, "%s", text ? text : "");
}

void SlotLines(const cir_stat_vid_resolution_t* r, std::vector<std::string>* out) {
  out->push_back(Fmt("[DESCRIPTION %s] %s", "cir_stat_vid_resolution_t", ""));
  out->push_back(Fmt("The width of frame(osm_uint16_t): %hd", static_cast<short>(r->width)));
  out->push_back(Fmt("The height of frame(osm_uint16_t): %hd", static_cast<short>(r->height)));
  out->push_back(Fmt("Resolution class, see cir_resolution_type_e(osm_uint32_t): %u", r->resolution_type));
  out->push_back(Fmt("Layer Id, NO[0], BASE, ENHANCE_1, ENHANCE_2(osm_uint32_t): %u", r->layer_id));
  out->push_back(Fmt("Time(ms) that codec stayed on this resolution(osm_time_t): %lld",
                     static_cast<long long>(r->time_ms)));
  out->push_back(Fmt("Number of bytes that used on this resolution(osm_int64_t): %lld", static_cast<long long>(r->bytes)));
  out->push_back(Fmt("Count of frames that used on this resolution(osm_uint32_t): %u", r->frames));
  out->push_back(Fmt("PSNR(db) from encoder(osm_math_stdbl_t): %s", Dbl(&r->psnr, kPsnrFmt).c_str()));
  out->push_back(Fmt("SSIM from encoder(osm_math_stdbl_t): %s", Dbl(&r->ssim, kSsimFmt).c_str()));
}

// Emits a run of lines as multi-part messages: a new message starts at every
// "[DESCRIPTION" line.
void EmitLines(const std::vector<std::string>& lines) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_log_mmsg_t msg;
  bool open = false;
  for (const std::string& p : lines) {
    if (p.rfind("[DESCRIPTION", 0) == 0) {
      if (open) osm_log_msg_end(&msg, "--", __func__, __LINE__);
      memset(&msg, 0, sizeof(msg));
      osm_log_msg_begin(&msg, OSM_LOG_INFO, kStatTag);
      open = true;
    }
    if (open) osm_log_msg_add(&msg, "%s", p.c_str());
  }
  if (open) osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

// The slot for width x height: the current one when unchanged, else one of
// the same class with a size set, else the first free one; -1 when none is left.
int32_t FindSlot(cir_stat_vid_resolution_t* res, int32_t cur, int32_t w, int32_t h, uint32_t* cls) {
  *cls = static_cast<uint32_t>(cir_get_resolution_class_from_wxh(w, h));
  if (cur >= 0 && res[cur].width == w && res[cur].height == h) return cur;
  for (int32_t i = 0; i < CIR_RVK_STAT_RES_SLOTS; ++i)
    if (res[i].width && res[i].height && res[i].resolution_type == *cls) return i;
  for (int32_t i = 0; i < CIR_RVK_STAT_RES_SLOTS; ++i)
    if (!res[i].width && !res[i].height) return i;
  return -1;
}

// Moves to the slot of width x height when no slot is current or the size
// changed; false when no slot is left.
template <typename Block, typename ResetWindow>
bool SwitchSlot(Block* st, int32_t w, int32_t h, int64_t now_ns, const char* what, ResetWindow reset) {
  if (st->cur_res >= 0 && st->res[st->cur_res].width == w && st->res[st->cur_res].height == h) return true;
  uint32_t cls = 0;
  const int32_t i = FindSlot(st->res, st->cur_res, w, h, &cls);
  if (i < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to update resolution stat for %dx%d", w, h);
    return false;
  }
  st->res[i].resolution_type = cls;
  st->res[i].width = static_cast<uint16_t>(w);
  st->res[i].height = static_cast<uint16_t>(h);
  if (st->cur_res >= 0) st->res[st->cur_res].time_ms += NsToMs(now_ns - st->cur_res_since_ns);
  st->cur_res = i;
  st->cur_res_since_ns = now_ns;
  reset(st);
  OSM_LOG(OSM_LOG_INFO, kTag, "Update %s resolution stat to %dx%d[%s]", what, w, h,
          cir_video_resolution_type_to_str(cls));
  return true;
}

void EncResetWindow(cir_rvk_enc_stat_t* st) {
  if (st->duration_ms > 0) {
    if (st->win_ssim.count)
      OSM_LOG(OSM_LOG_INFO, kStatTag, "%s:%s", "TX SSIM during a window", Dbl(&st->win_ssim, kSsimFmt).c_str());
    if (st->win_psnr.count)
      OSM_LOG(OSM_LOG_INFO, kStatTag, "%s:%s", "TX PSNR during a window", Dbl(&st->win_psnr, kPsnrFmt).c_str());
    OSM_LOG(OSM_LOG_INFO, kStatTag, "%s:%s", "TX BYTE during a window", U32(&st->win_bytes).c_str());
    if (st->win_target.count && st->win_target.mean > 0 && st->win_target.max > 0)
      OSM_LOG(OSM_LOG_INFO, kTag, "TX BYTE during a window[comparison to target] : mean=%.3f, max=%.3f",
              static_cast<double>(st->win_bytes.mean) / st->win_target.mean,
              static_cast<double>(st->win_bytes.max) / st->win_target.max);
  }
  osm_math_stdbl_reset(&st->win_ssim);
  osm_math_stdbl_reset(&st->win_psnr);
  osm_math_stu32_reset(&st->win_bytes);
  osm_math_stu32_reset(&st->win_target);
}

void DecResetWindow(cir_rvk_dec_stat_t* st) {
  if (st->duration_ms > 0) {
    if (st->win_ssim.count)
      OSM_LOG(OSM_LOG_INFO, kStatTag, "%s:%s", "RX SSIM during a window", Dbl(&st->win_ssim, kSsimFmt).c_str());
    if (st->win_psnr.count)
      OSM_LOG(OSM_LOG_INFO, kStatTag, "%s:%s", "RX PSNR during a window", Dbl(&st->win_psnr, kPsnrFmt).c_str());
    OSM_LOG(OSM_LOG_INFO, kStatTag, "%s:%s", "Play Delay during a window", U32(&st->win_play_delay).c_str());
  }
  osm_math_stdbl_reset(&st->win_ssim);
  osm_math_stdbl_reset(&st->win_psnr);
  osm_math_stu32_reset(&st->win_play_delay);
}

}  // namespace

const char* cir_rvk_codec_fourcc(uint32_t codec_type) {
  switch (codec_type) {
    case CIR_VIDEO_CODEC_TYPE_AVC: return "r3av";
    case CIR_VIDEO_CODEC_TYPE_SVC_SW: return "r3ss";
    case CIR_VIDEO_CODEC_TYPE_SVC_HW: return "r3sh";
    case CIR_VIDEO_CODEC_TYPE_SVC: return "r3sv";
    case CIR_VIDEO_CODEC_TYPE_RVK1: return "rvk1";
    case CIR_VIDEO_CODEC_TYPE_RVK2: return "rvk2";
    case CIR_VIDEO_CODEC_TYPE_RVK3: return "rvk3";
    default: return "TN/A";
  }
}

// ---- encoder block ----------------------------------------------------------

void cir_rvk_enc_stat_init(cir_rvk_enc_stat_t* st) {
  // All zero is a valid state of the two atomic counters as of every other field.
  memset(static_cast<void*>(st), 0, sizeof(*st));
  st->cur_res = -1;
  SetText(st->rec.codec, sizeof(st->rec.codec), "N/A");
  SetText(st->rec.err_place, sizeof(st->rec.err_place), "N/A");
}

void cir_rvk_enc_stat_set_codec(cir_rvk_enc_stat_t* st, uint32_t codec_type) {
  SetText(st->rec.codec, sizeof(st->rec.codec), cir_rvk_codec_fourcc(codec_type));
}

void cir_rvk_enc_stat_start(cir_rvk_enc_stat_t* st, int64_t now_ns) { st->start_ns = now_ns; }

void cir_rvk_enc_stat_pause(cir_rvk_enc_stat_t* st, int64_t now_ns) {
  if (st->cur_res >= 0) {
    st->res[st->cur_res].time_ms += NsToMs(now_ns - st->cur_res_since_ns);
    st->cur_res_since_ns = now_ns;
  }
  EncResetWindow(st);
}

void cir_rvk_enc_stat_resume(cir_rvk_enc_stat_t* st) { EncResetWindow(st); }

void cir_rvk_enc_stat_stop(cir_rvk_enc_stat_t* st, int64_t now_ns, const char* name) {
  cir_rvk_enc_stat_update_duration(st, now_ns);
  if (st->cur_res >= 0) {
    st->res[st->cur_res].time_ms += NsToMs(now_ns - st->cur_res_since_ns);
    st->cur_res_since_ns = now_ns;
  }
  cir_rvk_enc_stat_print_log(st, name);
}

void cir_rvk_enc_stat_count_received(cir_rvk_enc_stat_t* st) {
  st->rx_frames.fetch_add(1u, std::memory_order_relaxed);
}
void cir_rvk_enc_stat_count_dropped(cir_rvk_enc_stat_t* st) {
  st->app_dropped.fetch_add(1u, std::memory_order_relaxed);
}
void cir_rvk_enc_stat_count_skipped(cir_rvk_enc_stat_t* st) { ++st->rec.codec_skipped; }
void cir_rvk_enc_stat_count_failed(cir_rvk_enc_stat_t* st) { ++st->rec.failed_frames; }
void cir_rvk_enc_stat_count_packet(cir_rvk_enc_stat_t* st) { ++st->rec.tx_packets; }

void cir_rvk_enc_stat_set_error(cir_rvk_enc_stat_t* st, const char* place, int64_t code) {
  SetText(st->rec.err_place, 32, place);  // at most 31 characters
  st->rec.err_code = code;
}

void cir_rvk_enc_stat_update_encd_pic(cir_rvk_enc_stat_t* st, uint32_t size, int64_t pic_ns, int32_t width,
                                      int32_t height, int64_t target_kbps) {
  cir_stat_vid_encoder_t* r = &st->rec;
  ++r->encoded_frames;
  r->encoded_bytes += size;
  r->target_rate = target_kbps;
  osm_math_stu32_update(&r->frame_bytes, size);
  if (st->last_encd_ns) {
    const int64_t interval = NsToMs(pic_ns - st->last_encd_ns);
    osm_math_sti64_update(&r->encode_interval, interval);
    // A picture time that goes back (an application clock restarted, or a
    // first time of 0 read as "now") allows no bytes; the product is held
    // inside uint32_t before it is converted, which is undefined outside it.
    const double bytes = static_cast<double>(target_kbps) * 1024 * 0.125 * static_cast<double>(interval) / 1000;
    const auto allowed = bytes > 0 ? static_cast<uint32_t>(std::min(bytes, static_cast<double>(UINT32_MAX))) : 0u;
    r->expected_bytes += allowed;
    osm_math_stu32_update(&st->win_target, allowed);
  }
  st->last_encd_ns = pic_ns;
  if (!SwitchSlot(st, width, height, pic_ns, "encoded", EncResetWindow)) return;
  if (st->cur_res < 0) {
    OSM_LOG_ASSERT("Invalid status current resolution is null");
    return;
  }
  st->res[st->cur_res].bytes += size;
  st->res[st->cur_res].frames += 1;
  osm_math_stu32_update(&st->win_bytes, size);
}

void cir_rvk_enc_stat_add_psnr(cir_rvk_enc_stat_t* st, double psnr) {
  if (st->cur_res >= 0) osm_math_stdbl_update(&st->res[st->cur_res].psnr, psnr);
  osm_math_stdbl_update(&st->win_psnr, psnr);
}

void cir_rvk_enc_stat_add_ssim(cir_rvk_enc_stat_t* st, double ssim) {
  if (st->cur_res >= 0) osm_math_stdbl_update(&st->res[st->cur_res].ssim, ssim);
  osm_math_stdbl_update(&st->win_ssim, ssim);
}

void cir_rvk_enc_stat_update_duration(cir_rvk_enc_stat_t* st, int64_t now_ns) {
  if (st->start_ns) st->duration_ms = NsToMs(now_ns - st->start_ns);
}

void cir_rvk_enc_stat_fill(cir_rvk_enc_stat_t* st, cir_stat_vid_encoder_t* out) {
  *out = st->rec;
  out->rx_frames = st->rx_frames.load(std::memory_order_relaxed);
  out->app_dropped = st->app_dropped.load(std::memory_order_relaxed);
}

std::vector<std::string> _rvk_enc_stat_print_lines(const cir_rvk_enc_stat_t* st, const char* name) {
  const cir_stat_vid_encoder_t* r = &st->rec;
  std::vector<std::string> v;
  v.push_back(Fmt("[DESCRIPTION %s] %s", "cir_stat_vid_encoder_t", name ? name : ""));
  v.push_back(Fmt("The type of video codec(osm_char_t): %s", r->codec));
  v.push_back(Fmt("Count of frames that encoder received(osm_uint32_t): %u",
                  st->rx_frames.load(std::memory_order_relaxed)));
  v.push_back(Fmt("Count of frames that encoder encoded(osm_uint32_t): %u", r->encoded_frames));
  v.push_back(Fmt("Count of frames that encoder skipped (determined by codec)(osm_uint32_t): %u", r->codec_skipped));
  v.push_back(Fmt("Count of frames that encoder dropped (determined by application)(osm_uint32_t): %u",
                  st->app_dropped.load(std::memory_order_relaxed)));
  v.push_back(Fmt("Count of frames that encoder failed to encode(osm_uint32_t): %u", r->failed_frames));
  v.push_back(Fmt("Where the error occured(osm_char_t): %s", r->err_place));
  v.push_back(Fmt("Error code when encoding failed(osm_int64_t): %lld", static_cast<long long>(r->err_code)));
  v.push_back(Fmt("Count of packets that encoder sent(osm_uint32_t): %u", r->tx_packets));
  v.push_back(Fmt("Number of bytes to be output at the set bitrate(osm_int64_t): %lld",
                  static_cast<long long>(r->expected_bytes)));
  v.push_back(Fmt("Target encoding rate(osm_int64_t): %lld", static_cast<long long>(r->target_rate)));
  v.push_back(Fmt("Number of bytes that encoder encoded(osm_int64_t): %lld", static_cast<long long>(r->encoded_bytes)));
  v.push_back(Fmt("Interval time between encoded frames(osm_math_sti64_t): %s", I64(&r->encode_interval).c_str()));
  v.push_back(Fmt("Number of bytes per frame(osm_math_stu32_t): %s", U32(&r->frame_bytes).c_str()));
  v.push_back(Fmt("Duration of drop status by insufficient cpu resource(osm_math_stu32_t): %s",
                  U32(&r->cpu_drop_time).c_str()));
  for (const cir_stat_vid_resolution_t& s : st->res)
    if (s.width && s.height) SlotLines(&s, &v);
  return v;
}

void cir_rvk_enc_stat_print_log(cir_rvk_enc_stat_t* st, const char* name) {
  OSM_LOG(OSM_LOG_INFO, kTag, "PRINT ENC STAT[duration=%lld ms]", static_cast<long long>(st->duration_ms));
  EmitLines(_rvk_enc_stat_print_lines(st, name));
  EncResetWindow(st);
}

// ---- decoder block ----------------------------------------------------------

bool cir_rvk_dec_stat_init(cir_rvk_dec_stat_t* st) {
  cir_rvk_fps_stat_t* keep = st->fps;
  memset(st, 0, sizeof(*st));
  st->cur_res = -1;
  SetText(st->rec.codec, sizeof(st->rec.codec), "N/A");
  SetText(st->rec.err_place, sizeof(st->rec.err_place), "N/A");
  st->fps = keep ? keep : cir_rvk_fps_stat_create(CIR_RVK_FPS_WINDOW_MS);
  if (keep) cir_rvk_fps_stat_reset(keep);
  return st->fps != nullptr;
}

void cir_rvk_dec_stat_set_codec(cir_rvk_dec_stat_t* st, uint32_t codec_type) {
  SetText(st->rec.codec, sizeof(st->rec.codec), cir_rvk_codec_fourcc(codec_type));
}

void cir_rvk_dec_stat_start(cir_rvk_dec_stat_t* st, int64_t now_ns) { st->start_ns = now_ns; }

void cir_rvk_dec_stat_pause(cir_rvk_dec_stat_t* st, int64_t now_ns) {
  if (st->cur_res >= 0) {
    st->res[st->cur_res].time_ms += NsToMs(now_ns - st->cur_res_since_ns);
    st->cur_res_since_ns = now_ns;
  }
  DecResetWindow(st);
}

void cir_rvk_dec_stat_resume(cir_rvk_dec_stat_t* st) { DecResetWindow(st); }

void cir_rvk_dec_stat_stop(cir_rvk_dec_stat_t* st, int64_t now_ns) {
  cir_rvk_dec_stat_update_duration(st, now_ns);
  if (st->cur_res >= 0) {
    st->res[st->cur_res].time_ms += NsToMs(now_ns - st->cur_res_since_ns);
    st->cur_res_since_ns = now_ns;
  }
  cir_rvk_dec_stat_print_log(st, "StopStat", now_ns);
}

void cir_rvk_dec_stat_release(cir_rvk_dec_stat_t* st) {
  cir_rvk_fps_stat_release(st->fps);
  st->fps = nullptr;
}

void cir_rvk_dec_stat_count_packet(cir_rvk_dec_stat_t* st, uint32_t bytes) {
  ++st->rec.rx_packets;
  st->rec.rx_bytes += bytes;
}

void cir_rvk_dec_stat_count_new_picture(cir_rvk_dec_stat_t* st, uint32_t gap, int64_t arrival_ns) {
  st->rec.sent_frames_est += gap;
  if (gap > 1) st->rec.dropped_frames += gap - 1;
  if (st->last_arrival_ns)
    osm_math_stu32_update(&st->rec.input_interval, static_cast<uint32_t>(NsToMs(arrival_ns - st->last_arrival_ns)));
  st->last_arrival_ns = arrival_ns;
}

void cir_rvk_dec_stat_count_dropped_packet(cir_rvk_dec_stat_t* st) { ++st->rec.defrag_dropped_packets; }
void cir_rvk_dec_stat_count_dropped_picture(cir_rvk_dec_stat_t* st) { ++st->rec.dropped_frames; }
void cir_rvk_dec_stat_count_failed(cir_rvk_dec_stat_t* st) { ++st->rec.failed_frames; }

void cir_rvk_dec_stat_set_error(cir_rvk_dec_stat_t* st, const char* place, int64_t code) {
  SetText(st->rec.err_place, 32, place);
  st->rec.err_code = code;
}

void cir_rvk_dec_stat_update_decd_pic(cir_rvk_dec_stat_t* st, uint32_t bytes, int64_t decode_ns, uint32_t play_delay_ms,
                                      int32_t width, int32_t height, int64_t now_ns) {
  ++st->rec.decoded_whole;
  st->rec.decoded_bytes += bytes;
  cir_rvk_fps_stat_add_time(st->fps, now_ns);
  if (st->last_decode_ns)
    osm_math_stu32_update(&st->rec.decode_interval, static_cast<uint32_t>(NsToMs(decode_ns - st->last_decode_ns)));
  st->last_decode_ns = decode_ns;
  if (SwitchSlot(st, width, height, now_ns, "decoded", DecResetWindow)) {
    st->res[st->cur_res].bytes += bytes;
    st->res[st->cur_res].frames += 1;
  }
  osm_math_stu32_update(&st->win_play_delay, play_delay_ms);
  osm_math_stu32_update(&st->play_delay, play_delay_ms);
}

void cir_rvk_dec_stat_add_psnr(cir_rvk_dec_stat_t* st, double psnr) {
  if (st->cur_res >= 0) osm_math_stdbl_update(&st->res[st->cur_res].psnr, psnr);
  osm_math_stdbl_update(&st->win_psnr, psnr);
}

void cir_rvk_dec_stat_add_ssim(cir_rvk_dec_stat_t* st, double ssim) {
  if (st->cur_res >= 0) osm_math_stdbl_update(&st->res[st->cur_res].ssim, ssim);
  osm_math_stdbl_update(&st->win_ssim, ssim);
}

void cir_rvk_dec_stat_update_duration(cir_rvk_dec_stat_t* st, int64_t now_ns) {
  if (st->start_ns) st->duration_ms = NsToMs(now_ns - st->start_ns);
}

std::vector<std::string> _rvk_dec_stat_print_lines(const cir_rvk_dec_stat_t* st, const char* name) {
  const cir_stat_vid_decoder_t* r = &st->rec;
  std::vector<std::string> v;
  v.push_back(Fmt("[DESCRIPTION %s] %s", "cir_stat_vid_decoder_t", name ? name : ""));
  v.push_back(Fmt("The type of video codec(osm_char_t): %s", r->codec));
  v.push_back(Fmt("Count of packets that decoder received(osm_uint32_t): %u", r->rx_packets));
  v.push_back(Fmt("Count of packets that decoder dropped because of de-fragment error(osm_uint32_t): %u",
                  r->defrag_dropped_packets));
  v.push_back(Fmt("Count of frames that the encoder sent (estimated)(osm_uint32_t): %u", r->sent_frames_est));
  v.push_back(Fmt("Count of frames that the decoder succeeded to decode whole layer(osm_uint32_t): %u",
                  r->decoded_whole));
  v.push_back(Fmt("Count of frames that the decoder succeeded to decode partial layer(osm_uint32_t): %u",
                  r->decoded_partial));
  v.push_back(Fmt("Count of frames that the decoder dropped(on network or de-fragment)(osm_uint32_t): %u",
                  r->dropped_frames));
  v.push_back(Fmt("Count of frames that the decoder failed to decode(osm_uint32_t): %u", r->failed_frames));
  v.push_back(Fmt("Where the error occured(osm_char_t): %s", r->err_place));
  v.push_back(Fmt("Error code when decoding failed(osm_int64_t): %lld", static_cast<long long>(r->err_code)));
  v.push_back(Fmt("Number of bytes that the decoder received(osm_int64_t): %lld", static_cast<long long>(r->rx_bytes)));
  v.push_back(Fmt("Number of bytes that the decoder succeeded to decode(osm_int64_t): %lld",
                  static_cast<long long>(r->decoded_bytes)));
  v.push_back(Fmt("Interval of received the last packets between input frame(osm_math_stu32_t): %s",
                  U32(&r->input_interval).c_str()));
  v.push_back(Fmt("Interval of decoded time between decoded frame(osm_math_stu32_t): %s",
                  U32(&r->decode_interval).c_str()));
  for (const cir_stat_vid_resolution_t& s : st->res)
    if (s.width && s.height) SlotLines(&s, &v);
  return v;
}

void cir_rvk_dec_stat_print_log(cir_rvk_dec_stat_t* st, const char* name, int64_t now_ns) {
  OSM_LOG(OSM_LOG_INFO, kTag, "PRINT DEC STAT[duration=%lld ms]", static_cast<long long>(st->duration_ms));
  EmitLines(_rvk_dec_stat_print_lines(st, name));
  OSM_LOG(OSM_LOG_INFO, kStatTag, "%s:%s", "Play Delay(ms)", U32(&st->play_delay).c_str());
  OSM_LOG(OSM_LOG_INFO, kStatTag, "Decoding fps : %f", static_cast<double>(cir_rvk_fps_stat_get_fps(st->fps, now_ns)));
  OSM_LOG(OSM_LOG_INFO, kStatTag, "PRINT DEC END");
  DecResetWindow(st);
}

// ---- frames-per-second window ----------------------------------------------

cir_rvk_fps_stat_t* cir_rvk_fps_stat_create(int64_t window_ms) {
  auto* f = static_cast<cir_rvk_fps_stat_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(cir_rvk_fps_stat_t)));
  if (!f) return nullptr;
  f->window_ms = window_ms;
  return f;
}

namespace {

void FpsUnlink(cir_rvk_fps_stat_t* f, cir_rvk_fps_node_t* n) {
  (n->prev ? n->prev->next : f->head) = n->next;
  (n->next ? n->next->prev : f->tail) = n->prev;
  n->prev = nullptr;
  n->next = f->free_list;
  f->free_list = n;
  --f->count;
}

}  // namespace

void cir_rvk_fps_stat_add_time(cir_rvk_fps_stat_t* f, int64_t t_ns) {
  if (!f) return;
  cir_rvk_fps_node_t* n = f->free_list;
  if (n) {
    f->free_list = n->next;
  } else {
    n = static_cast<cir_rvk_fps_node_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(cir_rvk_fps_node_t)));
    if (!n) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create node for fps stat");
      return;
    }
  }
  n->t_ns = t_ns;
  n->prev = n->next = nullptr;
  // Keep the list time-ordered: older than the oldest goes first, newer than
  // the newest last, else before the first later entry.
  if (!f->head || t_ns >= f->tail->t_ns) {
    n->prev = f->tail;
    (f->tail ? f->tail->next : f->head) = n;
    f->tail = n;
  } else {
    cir_rvk_fps_node_t* at = f->head;
    while (at && at->t_ns <= t_ns) at = at->next;
    n->next = at;
    n->prev = at->prev;
    (at->prev ? at->prev->next : f->head) = n;
    at->prev = n;
  }
  ++f->count;
  if (f->head != n && NsToMs(t_ns - f->head->t_ns) > f->window_ms) FpsUnlink(f, f->head);
}

float cir_rvk_fps_stat_get_fps(cir_rvk_fps_stat_t* f, int64_t t_ns) {
  if (!f || !f->head) return 0.f;
  int64_t span = NsToMs(t_ns - f->head->t_ns);
  if (span > f->window_ms) {
    while (f->head && NsToMs(t_ns - f->head->t_ns) > f->window_ms) FpsUnlink(f, f->head);
    span = f->window_ms;
  }
  if (span <= 0) return 0.f;
  return static_cast<float>(static_cast<double>(f->count) * 1000.0 / static_cast<double>(span));
}

void cir_rvk_fps_stat_reset(cir_rvk_fps_stat_t* f) {
  if (!f) return;
  while (f->head) FpsUnlink(f, f->head);
}

void cir_rvk_fps_stat_release(cir_rvk_fps_stat_t* f) {
  if (!f) return;
  cir_rvk_fps_stat_reset(f);
  while (f->free_list) {
    cir_rvk_fps_node_t* n = f->free_list;
    f->free_list = n->next;
    osm_mem_release(n);
  }
  osm_mem_release(f);
}
