// Stand-in of the stream kind still to land (presentation) over the real
// stream base: it makes a base stream whose open slot opens the
// media-engine stream with the source id. The audio and video kinds are the
// real ones of callengine/stream/. Never linked into a product library.
#include "callengine/mediaset/mrl_media_deps.h"
#include "callengine/stream/mrl_stream_int.h"

namespace {

bool kind_open(mrl_stream_t* s, const mrl_stream_open_param_t* p, const char*) {
  cir_media_attr_t a{};
  a.ssrc = p->srcid;
  cir_media_attr_t b{};
  return _mrl_stream_open_cir_strm(s, &a, &b);
}

mrl_stream_t* make(mrl_stream_param_t* param, uint32_t variant) {
  mrl_stream_iface_t iface{};
  iface.open = kind_open;
  return _mrl_stream_create_with_release_func(sizeof(mrl_stream_t), param, variant, &iface, nullptr, nullptr);
}

}  // namespace

mrl_stream_t* mrl_stream_presn_create(mrl_stream_param_t* param, uint32_t, mrl_stream_recv_frame_cb, osm_workqueue_t*) {
  return make(param, 0);
}
