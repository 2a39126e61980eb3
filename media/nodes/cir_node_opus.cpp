#include "media/nodes/cir_node_opus.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "media/core/cir_event.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_opus_int.h"
#include "media/nodes/cir_opus_ext.h"
#include "media/streams/cir_unit.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_taskqueue.h"

namespace {

constexpr char kTag[] = "N.OPUS";
constexpr char kMarker[] = "--------------------";
constexpr int32_t kBitrateMin = 6000;
constexpr int32_t kBitrateMax = 128000;

cir_node_opus_encoder_t* enc_of(cir_module_t* m) { return reinterpret_cast<cir_node_opus_encoder_t*>(m); }
cir_node_opus_decoder_t* dec_of(cir_module_t* m) { return reinterpret_cast<cir_node_opus_decoder_t*>(m); }

cir_node_opus_attr_t DefaultAttr() { return {kMarker, 32000, 1, 0, 5, 1, 4, kMarker}; }

// Bandwidth index 0..4 <-> OPUS_BANDWIDTH_* (1101..1105).
int32_t BwIndexToOpus(int32_t index) { return index >= 0 && index <= 3 ? OPUS_BANDWIDTH_NARROWBAND + index : OPUS_BANDWIDTH_FULLBAND; }
int32_t BwOpusToIndex(int32_t bw) {
  return bw >= OPUS_BANDWIDTH_NARROWBAND && bw <= OPUS_BANDWIDTH_SUPERWIDEBAND ? bw - OPUS_BANDWIDTH_NARROWBAND : 4;
}
int32_t SignalOf(int32_t audio_mode) { return OPUS_SIGNAL_VOICE + (audio_mode ? 1 : 0); }

uint32_t FrameSamples(const cir_node_opus_media_t& media) {
  return cir_util_ms_to_samples(cir_audio_bw_type_get_sample_rate(media.bw_type), CIR_NODE_OPUS_FRAME_MS);
}

void CopyMedia(const cir_media_attr_t* a, cir_node_opus_media_t* media) {
  media->codec_type = a->u.audio.codec_type;
  media->bps = a->u.audio.bps;
  media->bw_type = a->u.audio.bw_type;
  media->sample_type = a->u.audio.sample_type;
  media->channels = a->u.audio.channels;
}

// ---- settings ------------------------------------------------------------

struct KeyInfo {
  uint32_t key;
  int32_t min;
  int32_t max;
  int32_t cir_node_opus_attr_t::*field;
  int request;  // the OPUS_SET_* request number
  const char* request_name;
};

const KeyInfo kKeys[] = {
    {CIR_NODE_OPUS_KEY_BITRATE, kBitrateMin, kBitrateMax, &cir_node_opus_attr_t::bitrate, OPUS_SET_BITRATE_REQUEST,
     "OPUS_SET_BITRATE"},
    {CIR_NODE_OPUS_KEY_USE_DTX, 0, 1, &cir_node_opus_attr_t::use_dtx, OPUS_SET_DTX_REQUEST, "OPUS_SET_DTX"},
    {CIR_NODE_OPUS_KEY_AUDIO_MODE, 0, 1, &cir_node_opus_attr_t::audio_mode, OPUS_SET_SIGNAL_REQUEST,
     "OPUS_SET_SIGNAL"},
    {CIR_NODE_OPUS_KEY_COMPLEXITY, 0, 10, &cir_node_opus_attr_t::complexity, OPUS_SET_COMPLEXITY_REQUEST,
     "OPUS_SET_COMPLEXITY"},
    {CIR_NODE_OPUS_KEY_USE_VBR, 0, 1, &cir_node_opus_attr_t::use_vbr, OPUS_SET_VBR_REQUEST, "OPUS_SET_VBR"},
    {CIR_NODE_OPUS_KEY_MAX_BANDWIDTH, 0, 4, &cir_node_opus_attr_t::max_bandwidth, OPUS_SET_MAX_BANDWIDTH_REQUEST,
     "OPUS_SET_MAX_BANDWIDTH"},
};

const KeyInfo* FindKey(uint32_t key) {
  for (const KeyInfo& k : kKeys)
    if (k.key == key) return &k;
  return nullptr;
}

// The value a setting sends to the encoder.
int32_t OpusValue(const KeyInfo& k, int32_t value) {
  if (k.key == CIR_NODE_OPUS_KEY_AUDIO_MODE) return SignalOf(value);
  if (k.key == CIR_NODE_OPUS_KEY_MAX_BANDWIDTH) return BwIndexToOpus(value);
  return value;
}

bool CheckValue(const KeyInfo& k, int32_t value) {
  if (value >= k.min && value <= k.max) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "Invalid value, ctrl_key=%d, value=%d(%f), should be %d(%f) ~ %d(%f)",
          static_cast<int>(k.key), static_cast<int>(value), static_cast<double>(value), static_cast<int>(k.min),
          static_cast<double>(k.min), static_cast<int>(k.max), static_cast<double>(k.max));
  return false;
}

void PrintAttr(const cir_node_opus_attr_t& a, const char* heading) {
  OSM_LOG(OSM_LOG_INFO, kTag,
          "%s\nOPUS encoder attributes: %s\nBitrate: %d\nDTX enable: %d\nAudio mode, (0=voip, 1=audio): %d\n"
          "Complexity: %d\nEnable vbr: %d\nMaximum Bandwidth, (0=NB, 1=MB, 2=WB, 3=SWB, 4=FB): %d\nEnd: %s",
          heading, a.begin, static_cast<int>(a.bitrate), static_cast<int>(a.use_dtx), static_cast<int>(a.audio_mode),
          static_cast<int>(a.complexity), static_cast<int>(a.use_vbr), static_cast<int>(a.max_bandwidth), a.end);
}

// The six requests of the current record, in open order; results unchecked.
void ApplyAttr(OpusEncoder* enc, const cir_node_opus_attr_t& a) {
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(a.complexity));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(a.bitrate));
  opus_encoder_ctl(enc, OPUS_SET_DTX(a.use_dtx));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(SignalOf(a.audio_mode)));
  opus_encoder_ctl(enc, OPUS_SET_VBR(a.use_vbr));
  opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(BwIndexToOpus(a.max_bandwidth)));
}

// ---- encoder -------------------------------------------------------------

bool _node_opus_encoder_init(cir_module_t* m, const char*, void*) {
  cir_node_opus_encoder_t* n = enc_of(m);
  n->cur = DefaultAttr();
  n->pending = DefaultAttr();
  n->enc = nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "success to init opus encoder");
  return true;
}

void DestroyCodec(cir_module_t* m) {
  if (strcmp(m->def.name, "opus_encoder") == 0) {
    cir_node_opus_encoder_t* n = enc_of(m);
    if (n->enc) opus_encoder_destroy(n->enc);
    n->enc = nullptr;
  } else {
    cir_node_opus_decoder_t* n = dec_of(m);
    if (n->dec) opus_decoder_destroy(n->dec);
    n->dec = nullptr;
  }
}

bool _node_opus_close(cir_module_t* m) {
  DestroyCodec(m);
  return true;
}

// Logs a read-back that differs from the configured value.
void CheckReadBack(const char* what, int32_t configured, int32_t got) {
  if (configured != got)
    OSM_LOG(OSM_LOG_MIN, kTag, "%s is different. configured value(%d) != get value(%d)", what,
            static_cast<int>(configured), static_cast<int>(got));
}

bool _node_opus_encoder_open(cir_module_t* m, void* arg) {
  cir_node_opus_encoder_t* n = enc_of(m);
  DestroyCodec(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (attr) {
    const KeyInfo& k = kKeys[0];
    if (!CheckValue(k, static_cast<int32_t>(attr->u.audio.bps))) return false;
    CopyMedia(attr, &n->media);
    n->pending.bitrate = static_cast<int32_t>(attr->u.audio.bps);
  }
  const int32_t rate = static_cast<int32_t>(cir_audio_bw_type_get_sample_rate(n->media.bw_type));
  int err = OPUS_OK;
  n->enc = opus_encoder_create(rate, static_cast<int>(n->media.channels),
                               n->cur.audio_mode == 0 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO, &err);
  if (!n->enc || err != OPUS_OK) {
    if (n->enc) opus_encoder_destroy(n->enc);
    n->enc = nullptr;
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to create opus encoder");
    return false;
  }
  if ((n->cur.max_bandwidth < 0 || n->cur.max_bandwidth > 3) && n->media.bw_type != CIR_AUDIO_BW_TYPE_FB) {
    OSM_LOG(OSM_LOG_INFO, kTag, "opus_encoder_open FB is not supported in sampling_rate(%d)", static_cast<int>(rate));
    const int32_t old = n->cur.max_bandwidth;
    n->cur.max_bandwidth = 2;
    OSM_LOG(OSM_LOG_INFO, kTag, "max_bandwidth(0=NB, 1=MB, 2=WB, 3=SWB, 4=FB) has been changed(%d -> %d)",
            static_cast<int>(old), 2);
  }
  ApplyAttr(n->enc, n->cur);
  cir_opus_ext_set_mode_preference(n->enc, CIR_NODE_OPUS_MODE_PREF);

  opus_int32 complexity = 0, bitrate = 0, dtx = 0, signal = 0, vbr = 0, max_bw = 0;
  opus_encoder_ctl(n->enc, OPUS_GET_COMPLEXITY(&complexity));
  opus_encoder_ctl(n->enc, OPUS_GET_BITRATE(&bitrate));
  opus_encoder_ctl(n->enc, OPUS_GET_DTX(&dtx));
  opus_encoder_ctl(n->enc, OPUS_GET_SIGNAL(&signal));
  opus_encoder_ctl(n->enc, OPUS_GET_VBR(&vbr));
  opus_encoder_ctl(n->enc, OPUS_GET_MAX_BANDWIDTH(&max_bw));
  OSM_LOG(OSM_LOG_INFO, kTag, "sampling_rate:%d ch:%d", static_cast<int>(rate), static_cast<int>(n->media.channels));
  CheckReadBack("complexity", n->cur.complexity, complexity);
  CheckReadBack("bitrate", n->cur.bitrate, bitrate);
  CheckReadBack("use_dtx", n->cur.use_dtx, dtx);
  CheckReadBack("use_vbr", n->cur.use_vbr, vbr);
  CheckReadBack("audio_mode(0=voip, 1=audio)", n->cur.audio_mode, signal != OPUS_SIGNAL_VOICE ? 1 : 0);
  CheckReadBack("max_bandwidth(0=NB, 1=MB, 2=WB, 3=SWB, 4=FB)", n->cur.max_bandwidth, BwOpusToIndex(max_bw));
  PrintAttr(n->cur, "node_opus_encoder opened attr");
  return true;
}

bool _node_opus_encoder_getstat(cir_module_t* m, void* stat) {
  cir_node_opus_encoder_t* n = enc_of(m);
  auto* out = static_cast<cir_node_aud_tx_stat_t*>(stat);
  if (!out) return true;
  out->kind = CIR_NODE_STAT_KIND_AUD_TX;
  out->rec.target_bitrate = n->cur.bitrate;
  out->rec.dtx = n->cur.use_dtx != 0 ? 1 : 0;
  out->rec.sid_count = static_cast<int32_t>(n->sid_count);
  return true;
}

int32_t _node_opus_encoder_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_opus_encoder_t* n = enc_of(m);
  if (!n->enc) return CIR_ERROR_INVALID_STATUS;
  const uint32_t spc = FrameSamples(n->media);
  const uint32_t need = spc * n->media.channels * static_cast<uint32_t>(sizeof(float));
  const uint32_t have = cir_frame_get_payload_len(frame);
  if (have < need) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Payload too short for a 20 ms block(%u < %u)", have, need);
    return CIR_ERROR_INVALID_VALUE;
  }
  uint8_t packet[CIR_NODE_OPUS_MAX_PACKET];
  const auto* pcm = reinterpret_cast<const float*>(cir_frame_get_payload(frame));
  const opus_int32 len = opus_encode_float(n->enc, pcm, static_cast<int>(spc), packet, sizeof(packet));
  if (len <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Encoder returns error(%d)", static_cast<int>(len));
    return CIR_ERROR;
  }
  memcpy(cir_frame_get_payload(frame), packet, static_cast<size_t>(len));
  cir_frame_set_payload_len(frame, static_cast<uint32_t>(len));

  const int32_t cls = cir_opus_ext_classify_packet(packet, static_cast<size_t>(len));
  uint32_t sig = CIR_AUDIO_SIGNAL_TYPE_SILENCE;
  if (cls == CIR_OPUS_FRAME_CLASS_VOICED_SILK || cls == CIR_OPUS_FRAME_CLASS_VOICED_CELT)
    sig = CIR_AUDIO_SIGNAL_TYPE_VOICED;
  else if (cls == CIR_OPUS_FRAME_CLASS_UNVOICED)
    sig = CIR_AUDIO_SIGNAL_TYPE_UNVOICED;
  cir_audio_frame_set_signal_type(frame, sig);

  opus_int32 in_dtx = 0;
  if (opus_encoder_ctl(n->enc, OPUS_GET_IN_DTX(&in_dtx)) != OPUS_OK) in_dtx = 0;
  // Both flags are written either way: the pack node needs them present.
  const bool sid = in_dtx && len > 1;
  cir_audio_frame_set_no_data(frame, len <= 1 ? 1 : 0);
  cir_audio_frame_set_silence_indication(frame, sid ? 1 : 0);
  if (sid) ++n->sid_count;
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

// ---- encoder controls ----------------------------------------------------

int32_t UnknownKey(uint32_t key, bool modify) {
  if (modify)
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control. The control key(%u) does not supported", key);
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control. The control key(%d) does not supported", static_cast<int>(key));
  return CIR_ERROR_NOT_SUPPORTED;
}

int32_t _node_opus_ctrl_set(cir_module_t* m, uint32_t, va_list* args) {
  const auto key = va_arg(*args, uint32_t);
  const auto value = va_arg(*args, int32_t);
  const KeyInfo* k = FindKey(key);
  if (!k) return UnknownKey(key, false);
  if (!CheckValue(*k, value)) return CIR_ERROR_INVALID_VALUE;
  enc_of(m)->pending.*(k->field) = value;
  return CIR_OK;
}

int32_t _node_opus_ctrl_get(cir_module_t* m, uint32_t, va_list* args) {
  const auto key = va_arg(*args, uint32_t);
  auto* out = va_arg(*args, int32_t*);
  const KeyInfo* k = FindKey(key);
  if (!k) return UnknownKey(key, false);
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR_INVALID_VALUE;
  }
  *out = enc_of(m)->cur.*(k->field);
  return CIR_OK;
}

int32_t _node_opus_ctrl_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_opus_encoder_t* n = enc_of(m);
  const auto key = va_arg(*args, uint32_t);
  const auto value = va_arg(*args, int32_t);
  const KeyInfo* k = FindKey(key);
  if (!k) return UnknownKey(key, true);
  if (!CheckValue(*k, value)) return CIR_ERROR_INVALID_VALUE;
  n->cur.*(k->field) = value;
  n->pending.*(k->field) = value;
  if (!n->enc) return CIR_ERROR;
  const int32_t sent = OpusValue(*k, value);
  const int err = opus_encoder_ctl(n->enc, k->request, static_cast<opus_int32>(sent));
  if (err != OPUS_OK) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "failed to encoder control(%s), param(%d) err(%d)", k->request_name,
            static_cast<int>(sent), err);
    return CIR_ERROR;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "encoder control succeed. cmd(%s) param(%d)", k->request_name, static_cast<int>(sent));
  return CIR_OK;
}

int32_t _node_opus_ctrl_apply_all(cir_module_t* m, uint32_t, va_list*) {
  cir_node_opus_encoder_t* n = enc_of(m);
  if (m->status != CIR_MOD_STATUS_OPENED && m->status != CIR_MOD_STATUS_STARTED &&
      m->status != CIR_MOD_STATUS_PAUSED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid status %s", cir_module_status_to_str(m->status));
    return CIR_ERROR_INVALID_STATUS;
  }
  n->cur = n->pending;
  if (n->enc) ApplyAttr(n->enc, n->cur);
  PrintAttr(n->cur, "On apply all");
  return CIR_OK;
}

const cir_ctrl_map_entry_t kEncCtrlMap[] = {
    {CIR_NODE_OPUS_CTRL_GET, _node_opus_ctrl_get, nullptr},
    {CIR_NODE_OPUS_CTRL_SET, _node_opus_ctrl_set, nullptr},
    {CIR_NODE_OPUS_CTRL_MODIFY, _node_opus_ctrl_modify, nullptr},
    {CIR_NODE_OPUS_CTRL_APPLY_ALL, _node_opus_ctrl_apply_all, nullptr},
};

// ---- decoder -------------------------------------------------------------

bool _node_opus_decoder_init(cir_module_t*, const char*, void*) { return true; }

bool _node_opus_decoder_open(cir_module_t* m, void* arg) {
  cir_node_opus_decoder_t* n = dec_of(m);
  DestroyCodec(m);
  if (arg) CopyMedia(static_cast<const cir_media_attr_t*>(arg), &n->media);
  if (n->media.sample_type != CIR_AUDIO_SAMPLE_TYPE_FLOAT) {
    OSM_LOG_ASSERT("Not implemented");
    return false;
  }
  const int32_t rate = static_cast<int32_t>(cir_audio_bw_type_get_sample_rate(n->media.bw_type));
  int err = OPUS_OK;
  n->dec = opus_decoder_create(rate, static_cast<int>(n->media.channels), &err);
  if (!n->dec || err != OPUS_OK) {
    if (n->dec) opus_decoder_destroy(n->dec);
    n->dec = nullptr;
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to create decoder err=%d", err);
    return false;
  }
  n->rx_bw = CIR_AUDIO_BW_TYPE_NONE;
  n->silence = false;
  std::fill(std::begin(n->clip_mem), std::end(n->clip_mem), 0.f);
  OSM_LOG(OSM_LOG_INFO, kTag, "created decoder sampling_rate:%d,ch:%d", static_cast<int>(rate),
          static_cast<int>(n->media.channels));
  return true;
}

bool _node_opus_decoder_reset(cir_module_t* m, bool) {
  cir_node_opus_decoder_t* n = dec_of(m);
  if (m->taskq && !osm_taskqueue_compare_current(m->taskq))
    OSM_LOG(OSM_LOG_MIN, m->def.name, "called difference workqueue");
  if (!n->dec) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to reset opus decoder, the decoder instance is NULL");
    return false;
  }
  const int32_t rate = static_cast<int32_t>(cir_audio_bw_type_get_sample_rate(n->media.bw_type));
  if (opus_decoder_init(n->dec, rate, static_cast<int>(n->media.channels)) != OPUS_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to reset opus decoder");
    return false;
  }
  n->silence = false;
  std::fill(std::begin(n->clip_mem), std::end(n->clip_mem), 0.f);
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset opus decoder complete");
  return true;
}

uint32_t BwTypeOfPacket(const uint8_t* pkt) {
  switch (opus_packet_get_bandwidth(pkt)) {
    case OPUS_BANDWIDTH_NARROWBAND:
    case OPUS_BANDWIDTH_MEDIUMBAND:
    case OPUS_BANDWIDTH_WIDEBAND:
      return CIR_AUDIO_BW_TYPE_WB;
    case OPUS_BANDWIDTH_SUPERWIDEBAND:
      return CIR_AUDIO_BW_TYPE_SWB;
    case OPUS_BANDWIDTH_FULLBAND:
      return CIR_AUDIO_BW_TYPE_FB;
    default:
      return CIR_AUDIO_BW_TYPE_NONE;
  }
}

int32_t _node_opus_decoder_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_opus_decoder_t* n = dec_of(m);
  if (!n->dec) return CIR_ERROR_INVALID_STATUS;
  cir_frame_t* out = cir_frame_create(m->zone, CIR_MEDIA_TYPE_AUDIO, CIR_NODE_OPUS_DEC_OUT_BYTES, "frame");
  if (!out) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create cir_frame");
    return CIR_ERROR_INVALID_STATUS;
  }
  cir_frame_copy_desc(out, frame);
  const uint32_t in_len = cir_frame_get_payload_len(frame);
  uint8_t sid = 0;
  if (cir_audio_frame_get_silence_indication(frame, &sid) == CIR_OK && sid == 1)
    n->silence = true;
  else if (in_len > 0)
    n->silence = false;

  const uint32_t spc = FrameSamples(n->media);
  const uint8_t* in = cir_frame_get_payload(frame);
  const int decoded = cir_opus_ext_decode_float(n->dec, in, static_cast<int32_t>(in_len),
                                                reinterpret_cast<float*>(cir_frame_get_payload(out)),
                                                static_cast<int>(spc), n->silence);
  if (decoded <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to decode frame len[%d/%d]", static_cast<int>(in_len), static_cast<int>(in_len));
    cir_frame_release(out, nullptr, "frame");
    return CIR_ERROR;
  }
  // Concealed frames too: either can overshoot full scale.
  cir_opus_ext_soft_clip(reinterpret_cast<float*>(cir_frame_get_payload(out)), decoded,
                         static_cast<int>(n->media.channels), n->clip_mem);
  const uint32_t out_len = static_cast<uint32_t>(decoded) * n->media.channels * static_cast<uint32_t>(sizeof(float));
  cir_frame_set_payload_len(out, out_len);
  cir_frame_desc_t* d = cir_frame_get_desc(out);
  d->u.audio.format.sample_rate = cir_audio_bw_type_get_sample_rate(n->media.bw_type);
  d->u.audio.format.samples_per_ch = static_cast<uint32_t>(decoded);
  d->u.audio.format.channels = n->media.channels;
  d->u.audio.format.sample_type = n->media.sample_type;
  d->format |= CIR_FRAME_FMT_AUDIO;
  d->ssrc = cir_frame_get_desc(frame)->ssrc;
  cir_frame_update_timestamp(out, frame);
  OSM_LOG(OSM_LOG_DBG, kTag, "decoded len=%d sample type(%d), frame len[%d]", decoded,
          static_cast<int>(n->media.sample_type), static_cast<int>(out_len));
  cir_unit_send_frame(&m->unit, out);

  if (in_len > 0) {
    const uint32_t bw = BwTypeOfPacket(in);
    if (bw != n->rx_bw) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Decoder's bandwidth has been changed(%s -> %s)", cir_audio_bw_type_to_str(n->rx_bw),
              cir_audio_bw_type_to_str(bw));
      n->rx_bw = bw;
      const cir_event_src_t src = {CIR_EVENT_SRC_MODULE, m};
      if (m->evtq) cir_event_dispatch_sync_with_uint32_param(m->evtq, CIR_EVENT_AUDIO_BW_CHANGED, &src, bw);
    }
  }
  cir_frame_release(out, nullptr, "frame");
  return CIR_OK;
}

const cir_module_def_t kEncDef = {
    "opus_encoder",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_opus_encoder_init, _node_opus_encoder_open, nullptr, nullptr, _node_opus_close, _node_opus_close, nullptr,
     nullptr, nullptr, _node_opus_encoder_getstat, _node_opus_encoder_on_media},
    kEncCtrlMap,
    4,
};

const cir_module_def_t kDecDef = {
    "opus_decoder",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    0,
    2,
    {_node_opus_decoder_init, _node_opus_decoder_open, nullptr, nullptr, _node_opus_close, _node_opus_close, nullptr,
     nullptr, _node_opus_decoder_reset, nullptr, _node_opus_decoder_on_media},
    nullptr,
    0,
};

}  // namespace

bool cir_node_opus_encoder_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "opus_encoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_opus_encoder_t)), &kEncDef);
}

bool cir_node_opus_decoder_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "opus_decoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_opus_decoder_t)), &kDecDef);
}
