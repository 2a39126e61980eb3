// The resampler node. Everything runs on the owner's task queue: open and
// reset set the output format, on_media converts one frame at a time with
// the node's own speexdsp state and scratch block.
#include "media/nodes/cir_node_resampler.h"

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_resampler_int.h"
#include "media/streams/cir_unit.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "N.RSMP";

cir_node_resampler_t* rsmp_of(cir_module_t* m) { return reinterpret_cast<cir_node_resampler_t*>(m); }

void drop_state(cir_node_resampler_t* n) {
  if (n->state) speex_resampler_destroy(n->state);
  n->state = nullptr;
}

bool _node_resampler_init(cir_module_t*, const char*, void*) { return true; }

bool _node_resampler_open(cir_module_t* m, void* arg) {
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("med_attr is null");
    return false;
  }
  cir_node_resampler_reset(m, CIR_NODE_RESAMPLER_QUALITY, cir_audio_bw_type_get_sample_rate(attr->u.audio.bw_type),
                           attr->u.audio.channels, attr->u.audio.sample_type);
  // A format the reset refused leaves nothing to convert to: the open fails.
  cir_node_resampler_t* n = rsmp_of(m);
  return n->out_rate != 0 && n->out_rate == cir_audio_bw_type_get_sample_rate(attr->u.audio.bw_type) &&
         n->out_channels == attr->u.audio.channels && n->out_type == attr->u.audio.sample_type;
}

bool _node_resampler_uninit(cir_module_t* m) {
  drop_state(rsmp_of(m));
  return true;
}

int32_t refuse_size(uint64_t bytes) {
  OSM_LOG(OSM_LOG_MIN, kTag,
          "This frame cannot be handle, the buffer size(%d) for deal this frame is bigger than max_size(%d)",
          static_cast<int>(bytes > INT32_MAX ? INT32_MAX : bytes), static_cast<int>(CIR_NODE_RESAMPLER_MAX_BYTES));
  return CIR_ERROR;
}

// The state for in_rate -> out_rate, made when the input rate changed.
bool ensure_state(cir_node_resampler_t* n, uint32_t in_rate) {
  if (n->state && n->state_in_rate == in_rate) return true;
  drop_state(n);
  int err = RESAMPLER_ERR_SUCCESS;
  n->state = speex_resampler_init(n->out_channels, in_rate, n->out_rate, static_cast<int>(n->quality), &err);
  if (!n->state || err != RESAMPLER_ERR_SUCCESS) {
    drop_state(n);
    n->state_in_rate = n->out_rate;
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to initialize resampler code=%d", err);
    return false;
  }
  n->state_in_rate = in_rate;
  OSM_LOG(OSM_LOG_INFO, kTag, "initialized resampler [%d|%dto%d|%d]", static_cast<int>(n->quality),
          static_cast<int>(in_rate), static_cast<int>(n->out_rate), static_cast<int>(n->out_channels));
  return true;
}

int32_t _node_resampler_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_resampler_t* n = rsmp_of(m);
  const cir_audio_format_t in = frame->desc.u.audio.format;
  if (in.sample_rate == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid input sampling_rate(%u)", in.sample_rate);
    return CIR_ERROR_INVALID_VALUE;
  }
  const uint64_t out_size = cir_audio_sample_type_get_size(n->out_type);
  const uint64_t out_count = static_cast<uint64_t>(n->out_rate) * in.samples_per_ch / in.sample_rate + 1;
  const uint64_t needed = out_size * out_count * n->out_channels;
  if (needed > CIR_NODE_RESAMPLER_MAX_BYTES) return refuse_size(needed);
  const bool format_change = in.channels != n->out_channels || in.sample_type != n->out_type;
  const bool rate_change = in.sample_rate != n->out_rate;
  if (!format_change && !rate_change) {
    cir_unit_send_frame(&m->unit, frame);
    return CIR_OK;
  }
  // The converted samples at the input rate must fit as whole samples too.
  const uint64_t converted = out_size * in.samples_per_ch * n->out_channels;
  if (format_change && converted > CIR_NODE_RESAMPLER_MAX_BYTES) return refuse_size(converted);
  const uint64_t in_bytes = static_cast<uint64_t>(cir_audio_sample_type_get_size(in.sample_type)) *
                            in.samples_per_ch * in.channels;
  if (cir_frame_get_payload_len(frame) < in_bytes || (in_bytes == 0 && in.samples_per_ch != 0)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid payload size(%u), needed(%llu)", cir_frame_get_payload_len(frame),
            static_cast<unsigned long long>(in_bytes));
    return CIR_ERROR_INVALID_VALUE;
  }

  cir_frame_t* out = cir_frame_create(m->zone, CIR_MEDIA_TYPE_AUDIO, static_cast<uint32_t>(needed), "frame");
  if (!out) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
    return CIR_ERROR;
  }
  cir_frame_copy_desc(out, frame);
  cir_audio_format_t& of = out->desc.u.audio.format;
  const void* samples = cir_frame_get_payload(frame);
  if (format_change) {
    of = {n->out_rate, in.samples_per_ch, n->out_channels, n->out_type};
    const cir_audio_format_t dst = {in.sample_rate, in.samples_per_ch, n->out_channels, n->out_type};
    void* to = rate_change ? static_cast<void*>(n->scratch) : static_cast<void*>(cir_frame_get_payload(out));
    uint32_t size = rate_change ? static_cast<uint32_t>(sizeof n->scratch)
                                : static_cast<uint32_t>(needed);
    cir_audio_util_fmt_cnvt_pyld_to_pyld(&in, samples, 0, &dst, to, 0, &size);
    if (size != converted) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to convert the frame, converted size(%u), needed(%llu)", size,
              static_cast<unsigned long long>(converted));
      cir_frame_release(out, nullptr, "frame");
      return CIR_ERROR;
    }
    cir_frame_set_payload_len(out, size);
    samples = to;
  }
  if (rate_change) {
    if (!ensure_state(n, in.sample_rate)) {
      cir_frame_release(out, nullptr, "frame");
      return CIR_ERROR;
    }
    spx_uint32_t in_len = in.samples_per_ch;
    auto out_len = static_cast<spx_uint32_t>(out_count);
    if (n->out_type == CIR_AUDIO_SAMPLE_TYPE_FLOAT)
      speex_resampler_process_interleaved_float(n->state, static_cast<const float*>(samples), &in_len,
                                                reinterpret_cast<float*>(cir_frame_get_payload(out)), &out_len);
    else
      speex_resampler_process_interleaved_int(n->state, static_cast<const spx_int16_t*>(samples), &in_len,
                                              reinterpret_cast<spx_int16_t*>(cir_frame_get_payload(out)), &out_len);
    cir_frame_set_payload_len(out, static_cast<uint32_t>(out_size * n->out_channels * out_len));
    of = {n->out_rate, out_len, n->out_channels, n->out_type};
  }
  out->desc.format |= CIR_FRAME_FMT_AUDIO;
  cir_unit_send_frame(&m->unit, out);
  cir_frame_release(out, nullptr, "frame");
  return CIR_OK;
}

const cir_module_def_t kDef = {
    "resampler",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_resampler_init, _node_resampler_open, nullptr, nullptr, nullptr, _node_resampler_uninit, nullptr, nullptr,
     nullptr, nullptr, _node_resampler_on_media},
    nullptr,
    0,
};

cir_node_resampler_t* checked(cir_module_t* node, const char* func) {
  if (node) return rsmp_of(node);
  osm_log_assert(func, __LINE__, "node is NULL");
  return nullptr;
}

}  // namespace

uint32_t cir_node_resampler_get_out_channel(cir_module_t* node) {
  const cir_node_resampler_t* n = checked(node, __func__);
  return n ? n->out_channels : 0;
}

uint32_t cir_node_resampler_get_out_sample_type(cir_module_t* node) {
  const cir_node_resampler_t* n = checked(node, __func__);
  return n ? n->out_type : 0;
}

uint32_t cir_node_resampler_get_out_sampling_rate(cir_module_t* node) {
  const cir_node_resampler_t* n = checked(node, __func__);
  return n ? n->out_rate : 0;
}

bool cir_node_resampler_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "resampler", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_resampler_t)), &kDef);
}

void cir_node_resampler_reset(cir_module_t* node, uint32_t quality, uint32_t sample_rate, uint32_t channels,
                              uint32_t sample_type) {
  cir_node_resampler_t* n = checked(node, __func__);
  if (!n) return;
  if (sample_type != CIR_AUDIO_SAMPLE_TYPE_SHORT && sample_type != CIR_AUDIO_SAMPLE_TYPE_FLOAT) {
    OSM_LOG_ASSERT("Not supported sample type");
    return;
  }
  if (channels == 0) {
    OSM_LOG_ASSERT("invalid channel");
    return;
  }
  if (sample_rate == 0) {
    OSM_LOG_ASSERT("invalid sampling_rate");
    return;
  }
  if (quality == n->quality && sample_rate == n->out_rate && channels == n->out_channels &&
      sample_type == n->out_type)
    return;
  drop_state(n);
  n->quality = quality;
  n->out_rate = sample_rate;
  n->out_channels = channels;
  n->out_type = sample_type;
  n->state_in_rate = sample_rate;
  OSM_LOG(OSM_LOG_INFO, kTag, "resampler status sampling_rate out[%d], channel [%d], channel_type [%s]",
          static_cast<int>(sample_rate), static_cast<int>(channels), cir_audio_sample_type_to_str(sample_type));
}
