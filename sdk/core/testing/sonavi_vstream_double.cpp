#include "sdk/core/testing/sonavi_vstream_double.h"

#include <new>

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
  osm_obj_init(s, "T-PSN-double", destroy, s);
  new (&s->d) SonaviVstreamDouble();
  return reinterpret_cast<mrl_stream_t*>(s);
}

void sonavi_vstream_double_release(mrl_stream_t* stream) {
  if (stream) osm_obj_release(stream, "test", __FILE__, __LINE__);
}

SonaviVstreamDouble* sonavi_vstream_double(mrl_stream_t* stream) { return stream ? &as_stream(stream)->d : nullptr; }

bool mrl_stream_presn_get_send_available(mrl_stream_t* stream, int64_t timestamp) {
  if (!stream) return false;
  SonaviVstreamDouble& d = as_stream(stream)->d;
  d.avail_calls.fetch_add(1);
  {
    std::lock_guard<std::mutex> g(d.mu);
    d.last_avail_ts = timestamp;
  }
  return d.available.load();
}

bool mrl_stream_presn_send(mrl_stream_t* stream, const mrl_presn_frm_t* frame) {
  if (!stream || !frame) return false;
  SonaviVstreamDouble& d = as_stream(stream)->d;
  {
    std::lock_guard<std::mutex> g(d.mu);
    d.last_presn = *frame;
  }
  d.sends.fetch_add(1);
  return d.send_ok.load();
}
