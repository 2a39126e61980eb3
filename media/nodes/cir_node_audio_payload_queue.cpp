#include "media/nodes/cir_node_audio_payload_queue.h"

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_audio_payload_queue_int.h"
#include "media/streams/cir_unit.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.ABUF";

cir_node_audio_payload_queue_t* pq_of(cir_module_t* m) {
  return reinterpret_cast<cir_node_audio_payload_queue_t*>(m);
}

bool _node_payload_queue_ok(cir_module_t*) { return true; }

bool _node_payload_queue_init(cir_module_t* m, const char*, void*) {
  pq_of(m)->samples_per_output = CIR_NODE_PAYLOAD_QUEUE_INIT_SAMPLES;
  return true;
}

bool _node_payload_queue_open(cir_module_t* m, void* arg) {
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("med_attr is null");
    return false;
  }
  const uint32_t rate = cir_audio_bw_type_get_sample_rate(attr->u.audio.bw_type);
  if (attr->media_type != CIR_MEDIA_TYPE_AUDIO || rate == 0 || attr->u.audio.channels == 0 ||
      cir_audio_sample_type_get_size(attr->u.audio.sample_type) == 0) {
    OSM_LOG_ASSERT("Invalid audio attributes(type=%d, bw=%d, ch=%d, sample_type=%d)",
                   static_cast<int>(attr->media_type), static_cast<int>(attr->u.audio.bw_type),
                   static_cast<int>(attr->u.audio.channels), static_cast<int>(attr->u.audio.sample_type));
    return false;
  }
  cir_node_audio_payload_queue_t* n = pq_of(m);
  n->attr = *attr;
  n->samples_per_output = cir_util_ms_to_samples(rate, CIR_NODE_PAYLOAD_QUEUE_MS);
  OSM_LOG(OSM_LOG_INFO, kTag, "Calc. samples to output: %u(%dms, sampling_rate=%d)", n->samples_per_output,
          static_cast<int>(CIR_NODE_PAYLOAD_QUEUE_MS), static_cast<int>(rate));
  return true;
}

bool _node_payload_queue_start(cir_module_t* m) {
  cir_node_audio_payload_queue_t* n = pq_of(m);
  cir_audio_sample_buff_release(n->buff);
  n->buff = cir_audio_sample_buff_create(nullptr, nullptr, "payload_queue", n->attr.u.audio.channels,
                                         n->attr.u.audio.sample_type,
                                         cir_audio_bw_type_get_sample_rate(n->attr.u.audio.bw_type), nullptr);
  if (!n->buff) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create audio sample buffer");
    return false;
  }
  return true;
}

bool _node_payload_queue_stop(cir_module_t* m) {
  cir_node_audio_payload_queue_t* n = pq_of(m);
  cir_audio_sample_buff_release(n->buff);
  n->buff = nullptr;
  return true;
}

bool _node_payload_queue_uninit(cir_module_t* m) { return _node_payload_queue_stop(m); }

int32_t _node_payload_queue_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_audio_payload_queue_t* n = pq_of(m);
  if (!n->buff) return CIR_ERROR_INVALID_STATUS;
  const uint32_t channels = n->attr.u.audio.channels;
  const uint32_t bytes_per_instant = cir_audio_sample_type_get_size(n->attr.u.audio.sample_type) * channels;
  const cir_frame_desc_t* in = cir_frame_get_desc(frame);
  // Never read past the payload: a descriptor count larger than the payload
  // holds is cut to what is there.
  uint32_t count = in->u.audio.format.samples_per_ch;
  const uint32_t held = cir_frame_get_payload_len(frame) / bytes_per_instant;
  if (count > held) count = held;

  if (cir_audio_sample_buff_get_sample_count(n->buff) == 0) n->oldest_ntime = in->media_time;
  cir_audio_sample_buff_write(n->buff, count, cir_frame_get_payload(frame));
  OSM_LOG(OSM_LOG_DBG, kTag, "write %d bytes to audio buffer total sz=%d %.3fsec(frame ntime is %.3fsec)",
          static_cast<int>(cir_frame_get_payload_len(frame)), static_cast<int>(cir_audio_sample_buff_get_size(n->buff)),
          static_cast<double>(n->oldest_ntime) / static_cast<double>(OSM_NS_PER_S),
          static_cast<double>(in->media_time) / static_cast<double>(OSM_NS_PER_S));
  if (cir_audio_sample_buff_get_sample_count(n->buff) < n->samples_per_output) return CIR_OK_NO_OUTPUT;

  const uint32_t out_bytes = bytes_per_instant * n->samples_per_output;
  const uint32_t rate = cir_audio_bw_type_get_sample_rate(n->attr.u.audio.bw_type);
  bool sent = false;
  while (cir_audio_sample_buff_get_sample_count(n->buff) >= n->samples_per_output) {
    cir_frame_t* out = cir_frame_create(m->zone, in->media_type, out_bytes, "frame");
    if (!out) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
      if (!sent) return CIR_OK_NO_OUTPUT;
      break;
    }
    cir_frame_desc_t* d = cir_frame_get_desc(out);
    d->media_time = n->oldest_ntime;
    d->ssrc = in->ssrc;
    d->u.audio.format.sample_rate = rate;
    d->u.audio.format.samples_per_ch = n->samples_per_output;
    d->u.audio.format.channels = channels;
    d->u.audio.format.sample_type = n->attr.u.audio.sample_type;
    d->format |= CIR_FRAME_FMT_AUDIO;
    cir_audio_sample_buff_read(n->buff, n->samples_per_output, cir_frame_get_payload_bufsize(out),
                               cir_frame_get_payload(out));
    cir_frame_set_payload_len(out, out_bytes);
    OSM_LOG(OSM_LOG_DBG, kTag, "read data [%d]", static_cast<int>(out_bytes));
    cir_unit_send_frame(&m->unit, out);
    cir_frame_release(out, nullptr, "frame");
    sent = true;
  }
  n->oldest_ntime = in->media_time;
  return CIR_OK;
}

const cir_module_def_t kDef = {
    "audio_payload_queue",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_payload_queue_init, _node_payload_queue_open, _node_payload_queue_start, _node_payload_queue_stop,
     _node_payload_queue_ok, _node_payload_queue_uninit, nullptr, nullptr, nullptr, nullptr,
     _node_payload_queue_on_media},
    nullptr,
    0,
};

}  // namespace

bool cir_node_audio_payload_queue_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "audio_payload_queue", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_audio_payload_queue_t)), &kDef);
}
