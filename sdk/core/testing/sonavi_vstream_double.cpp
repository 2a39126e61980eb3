#include "sdk/core/testing/sonavi_vstream_double.h"

#include <map>
#include <new>

#include "callengine/call/mrl_call_enum.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

namespace {

struct Stream {
  osm_obj_t obj;
  SonaviVstreamDouble d;
};

void destroy(void* arg) {
  auto* s = static_cast<Stream*>(arg);
  s->d.~SonaviVstreamDouble();
  osm_mem_release(s);
}

Stream* as_stream(mrl_stream_t* s) { return reinterpret_cast<Stream*>(s); }

}  // namespace

mrl_stream_t* sonavi_vstream_double_create(void) {
  void* mem = osm_mem_calloc(nullptr, 0, 1, sizeof(Stream));
  if (!mem) return nullptr;
  auto* s = static_cast<Stream*>(mem);
  osm_obj_init(s, "T-VID-double", destroy, s);
  new (&s->d) SonaviVstreamDouble();
  return reinterpret_cast<mrl_stream_t*>(s);
}

void sonavi_vstream_double_release(mrl_stream_t* stream) {
  if (stream) osm_obj_release(stream, "test", __FILE__, __LINE__);
}

SonaviVstreamDouble* sonavi_vstream_double(mrl_stream_t* stream) { return stream ? &as_stream(stream)->d : nullptr; }

namespace {

bool available(mrl_stream_t* stream, int64_t timestamp) {
  if (!stream) return false;
  SonaviVstreamDouble& d = as_stream(stream)->d;
  d.avail_calls.fetch_add(1);
  {
    std::lock_guard<std::mutex> g(d.mu);
    d.last_avail_ts = timestamp;
  }
  return d.available.load();
}

}  // namespace

bool mrl_stream_video_get_send_available(mrl_stream_t* stream, int64_t timestamp) {
  return available(stream, timestamp);
}

bool mrl_stream_video_send(mrl_stream_t* stream, const mrl_vidfrm_t* frame) {
  if (!stream || !frame) return false;
  SonaviVstreamDouble& d = as_stream(stream)->d;
  {
    std::lock_guard<std::mutex> g(d.mu);
    d.last_vid = *frame;
  }
  d.sends.fetch_add(1);
  return d.send_ok.load();
}

namespace {

std::mutex g_mon_mu;
std::map<const mrl_stream_t*, mrl_video_mon_info_t> g_mon;

}  // namespace

void sonavi_vstream_double_set_mon_info(mrl_stream_t* stream, const mrl_video_mon_info_t& info) {
  std::lock_guard<std::mutex> g(g_mon_mu);
  g_mon[stream] = info;
}

void sonavi_vstream_double_clear_mon_info(void) {
  std::lock_guard<std::mutex> g(g_mon_mu);
  g_mon.clear();
}

bool mrl_stream_video_get_mon_info(mrl_stream_t* stream, mrl_video_mon_info_t* out) {
  if (!stream || !out) return false;
  std::lock_guard<std::mutex> g(g_mon_mu);
  auto it = g_mon.find(stream);
  *out = it == g_mon.end() ? mrl_video_mon_info_t{} : it->second;
  return true;
}

namespace {

std::mutex g_res_mu;
std::map<const mrl_stream_t*, uint32_t> g_max_res;

}  // namespace

void sonavi_vstream_double_set_max_res(mrl_stream_t* stream, uint32_t res) {
  std::lock_guard<std::mutex> g(g_res_mu);
  g_max_res[stream] = res;
}

void sonavi_vstream_double_clear_max_res(void) {
  std::lock_guard<std::mutex> g(g_res_mu);
  g_max_res.clear();
}

uint32_t mrl_stream_video_get_max_resolution(mrl_stream_t* stream) {
  if (!stream) {
    OSM_LOG_ASSERT("invalid stream");
    return 0;
  }
  if (mrl_stream_get_kind(stream) != MRL_MEDIA_VIDEO) {
    OSM_LOG_ASSERT("invalid stream. kind invalid(%s)",
                   mrl_media_type_str(static_cast<int32_t>(mrl_stream_get_kind(stream))));
    return 0;
  }
  std::lock_guard<std::mutex> g(g_res_mu);
  auto it = g_max_res.find(stream);
  return it == g_max_res.end() ? 0 : it->second;
}
