// The audio nodes' shared checks; they run on the calling node's queue.
#include "media/nodes/cir_node_audio.h"

#include "runtime/osm_log.h"

bool cir_node_audio_check_frame(const cir_audio_attr_t* media, cir_frame_t* frame, const char* func) {
  const cir_audio_format_t& f = frame->desc.u.audio.format;
  const uint32_t rate = cir_audio_bw_type_get_sample_rate(media->bw_type);
  if (f.sample_type != media->sample_type) {
    osm_log_assert(func, __LINE__, "sample_type(%s) is differ with configured sample_type(%s)",
                   cir_audio_sample_type_to_str(f.sample_type), cir_audio_sample_type_to_str(media->sample_type));
    return false;
  }
  if (f.sample_rate != rate) {
    osm_log_assert(func, __LINE__, "samplerate(%d) is not match with configured bw(%s)",
                   static_cast<int>(f.sample_rate), cir_audio_bw_type_to_str(media->bw_type));
    return false;
  }
  if (f.channels != media->channels) {
    osm_log_assert(func, __LINE__, "channel(%d) is differ with configured channel(%d)", static_cast<int>(f.channels),
                   static_cast<int>(media->channels));
    return false;
  }
  const uint64_t needed = static_cast<uint64_t>(f.samples_per_ch) * f.channels *
                          cir_audio_sample_type_get_size(f.sample_type);
  if (cir_frame_get_payload_len(frame) < needed) {
    osm_log_assert(func, __LINE__, "Invalid payload size(%u), needed(%llu)", cir_frame_get_payload_len(frame),
                   static_cast<unsigned long long>(needed));
    return false;
  }
  return true;
}

bool cir_node_audio_check_open(const cir_media_attr_t* attr, bool check_bw, uint32_t sample_type,
                               cir_audio_attr_t* out, const char* func) {
  if (!attr) {
    osm_log_assert(func, __LINE__, "med_attr is null");
    return false;
  }
  if (attr->media_type != CIR_MEDIA_TYPE_AUDIO) {
    osm_log_assert(func, __LINE__, "Invalid media type(%d)", static_cast<int>(attr->media_type));
    return false;
  }
  if (check_bw && !cir_audio_bw_type_check_valid(attr->u.audio.bw_type)) {
    osm_log_assert(func, __LINE__, "Invalid bw type(%d)", static_cast<int>(attr->u.audio.bw_type));
    return false;
  }
  if (sample_type != CIR_AUDIO_SAMPLE_TYPE_UNKNOWN && attr->u.audio.sample_type != sample_type) {
    osm_log_assert(func, __LINE__, "Sample_type(%s) is not supported",
                   cir_audio_sample_type_to_str(attr->u.audio.sample_type));
    return false;
  }
  if (out) *out = attr->u.audio;
  return true;
}
