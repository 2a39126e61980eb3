// The gateway audio depacketizer. Transitions and packets run on the
// stream's task queue; the decoder is used only within one packet's call.
#include "media/nodes/cir_node_w2q_aud_depack.h"

#include <cstdarg>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_audio.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/nodes/cir_node_w2q_aud_depack_int.h"
#include "media/nodes/cir_opus_ext.h"
#include "media/streams/cir_unit.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "N.W2Q.ADE";
constexpr char kName[] = "w2q_aud_depack";
// Stands for "no level". Audio level indications run from 0 to 127 dB below full scale, so it
// equals the quietest level a packet can carry.
constexpr float kNoLevelDb = -127.f;
constexpr uint32_t kRate = 48000;
// 20 ms at 48 kHz: 48000 / 50 = 960. It is the only frame duration accepted and also the RTP time
// step between split frames.
constexpr uint32_t kTwentyMs = 960;

// The cast holds only while the module record is the first member of the instance record.
cir_node_w2q_aud_depack_t* depack_of(cir_module_t* m) { return reinterpret_cast<cir_node_w2q_aud_depack_t*>(m); }

bool _node_w2q_aud_depack_ok(cir_module_t*) { return true; }

bool _node_w2q_aud_depack_init(cir_module_t* m, const char*, void*) {
  cir_node_w2q_aud_depack_t* n = depack_of(m);
  int err = OPUS_OK;
  n->decoder = opus_decoder_create(kRate, 1, &err);
  if (!n->decoder) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create decoder err=%d", err);
    return false;
  }
  n->last_signal = CIR_AUDIO_SIGNAL_TYPE_SILENCE;
  // The repacketizer lives in a fixed buffer inside the instance, while libopus tells its size
  // only at run time. Without this test the split could write past the buffer.
  if (opus_repacketizer_get_size() > static_cast<int>(sizeof n->repacketizer)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create repacketizer (%d bytes)", opus_repacketizer_get_size());
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Initialized (decoder %u Hz mono, rtp extension ali id=0)", kRate);
  return true;
}

bool _node_w2q_aud_depack_uninit(cir_module_t* m) {
  cir_node_w2q_aud_depack_t* n = depack_of(m);
  // The decoder is null when its creation failed in init. Clearing it afterwards keeps a second
  // call from destroying it again.
  if (n->decoder) opus_decoder_destroy(n->decoder);
  n->decoder = nullptr;
  return true;
}

bool _node_w2q_aud_depack_open(cir_module_t* m, void* arg) {
  // The attribute is only checked; with a null output nothing of it is kept.
  if (!cir_node_audio_check_open(static_cast<const cir_media_attr_t*>(arg), false, CIR_AUDIO_SAMPLE_TYPE_UNKNOWN,
                                 nullptr, __func__))
    return false;
  cir_node_w2q_aud_depack_t* n = depack_of(m);
  // 0 turns level reading off, so an id enabled before open does not outlast it; the enable
  // control has to come after open.
  n->ali_id = 0;
  // A new stream starts from a decoder that has decoded nothing.
  if (n->decoder) opus_decoder_ctl(n->decoder, OPUS_RESET_STATE);
  n->last_signal = CIR_AUDIO_SIGNAL_TYPE_SILENCE;
  OSM_LOG(OSM_LOG_INFO, kTag, "Opened (rtp extension ali id=0)");
  return true;
}

float _node_w2q_audio_depack_get_audio_level(cir_node_w2q_aud_depack_t* n, cir_frame_t* frame) {
  const cir_frame_rtp_desc_t& r = frame->desc.rtp_desc;
  // With no id enabled this is the normal case, so it returns without a log line.
  if (n->ali_id == 0 || !r.x) return kNoLevelDb;
  if (r.ext.type != CIR_RTP_EXTENSION_TYPE_1BYTE && r.ext.type != CIR_RTP_EXTENSION_TYPE_2BYTE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid extension type %s", cir_rtp_extension_type_to_str(r.ext.type));
    return kNoLevelDb;
  }
  cir_rtp_xtn_elem_hdr_t hdr{};
  // The cast loses nothing, because the enable control accepts ids only up to 255.
  const uint8_t* elem = cir_rtp_extension_get_elem(&r.ext, static_cast<uint8_t>(n->ali_id), &hdr);
  if (!elem) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get audio level indication extension extmap:%d", static_cast<int>(n->ali_id));
    return kNoLevelDb;
  }
  // Bytes behind the block's own length are zero: the rest of the area reads safely.
  const auto left = static_cast<uint32_t>(CIR_RTP_EXTENSION_MAX_LEN - (elem - r.ext.buf));
  uint8_t v = 0;
  uint8_t level = 0;
  if (cir_rtp_xtn_elem_ali_decode(elem, left, &v, &level, r.ext.type) <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode audio level indication extension");
    return kNoLevelDb;
  }
  // The element holds the level as a positive number of dB below full scale, so 30 becomes -30.
  return -static_cast<float>(level);
}

// Folds the packet classes into three signal types. A class not listed keeps the previous type, so
// one unclear packet does not flip the signal.
uint32_t signal_of_class(int32_t cls, uint32_t previous) {
  switch (cls) {
    case CIR_OPUS_FRAME_CLASS_SILENCE:
    case CIR_OPUS_FRAME_CLASS_INACTIVE:
      return CIR_AUDIO_SIGNAL_TYPE_SILENCE;
    case CIR_OPUS_FRAME_CLASS_UNVOICED:
      return CIR_AUDIO_SIGNAL_TYPE_UNVOICED;
    case CIR_OPUS_FRAME_CLASS_VOICED_SILK:
    case CIR_OPUS_FRAME_CLASS_VOICED_CELT:
      return CIR_AUDIO_SIGNAL_TYPE_VOICED;
    default:
      return previous;
  }
}

// Decodes the packet and gives the class of what was decoded; a packet the
// decoder refuses leaves the class of the last one it took.
uint32_t _node_w2q_aud_depack_get_signal_type(cir_node_w2q_aud_depack_t* n, const uint8_t* payload, uint32_t len) {
  // One byte is a TOC without frame data, so it counts as silence without reaching the decoder,
  // and last_signal stays as it was.
  if (!payload || len < 2 || !n->decoder) return CIR_AUDIO_SIGNAL_TYPE_SILENCE;
  // The buffer of the TOC's frame duration; its capacity is the frame size
  // libopus may fill, so a packet of several frames cannot overrun it.
  const int samples = static_cast<int>(cir_node_w2q_aud_toc_samples(payload[0]));
  // on_media calls this for single-frame packets before it tests the duration, so pcm must hold
  // the longest TOC duration, 2880 samples. The decoder is mono, so samples and floats are the
  // same count.
  const int decoded = opus_decode_float(n->decoder, payload, static_cast<opus_int32>(len), n->pcm, samples, 0);
  if (decoded != samples) OSM_LOG(OSM_LOG_MIN, kTag, "Decoded sample:%d is diff samples_num:%d", decoded, samples);
  if (decoded > 0) n->last_signal = signal_of_class(cir_opus_ext_classify_packet(payload, len), n->last_signal);
  return n->last_signal;
}

// A packet of several 20 ms frames (frame-count codes 1 to 3, RFC 6716
// section 3.2): the own payload packs one Opus frame per input packet, so
// each frame leaves as a packet of its own (code 0), 20 ms of RTP time after
// the one before it, with its own signal type.
int32_t _node_w2q_aud_depack_split(cir_node_w2q_aud_depack_t* n, cir_frame_t* frame) {
  const uint8_t* payload = cir_frame_get_payload(frame);
  const auto len = static_cast<opus_int32>(cir_frame_get_payload_len(frame));
  // Started afresh for each packet. It keeps pointers into the payload instead of copying it, so
  // the incoming frame must stay unchanged until the loop ends.
  OpusRepacketizer* rp = opus_repacketizer_init(reinterpret_cast<OpusRepacketizer*>(n->repacketizer));
  // A refused packet counts as 0 frames and takes the error path below.
  const int frames = opus_repacketizer_cat(rp, payload, len) == OPUS_OK ? opus_repacketizer_get_nb_frames(rp) : 0;
  if (frames < 1) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid packet of several frames (toc:0x%02x, len:%d)", payload[0],
            static_cast<int>(len));
    return CIR_ERROR_INCORRECT_TYPE;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "Split a packet of %d frames (xts:%lld)", frames,
          static_cast<long long>(frame->desc.rtp_desc.xts));
  int32_t result = CIR_OK;
  for (int i = 0; i < frames; ++i) {
    // The copy brings the descriptor along, so its xts starts from the time of the whole packet.
    cir_frame_t* one = cir_frame_dup(n->mod.zone, frame);
    if (!one) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to copy frame");
      return CIR_ERROR;
    }
    uint8_t* out = cir_frame_get_payload(one);
    // Writes frame i alone into the copy's buffer, never into the payload the repacketizer still
    // reads. The limit is the buffer's capacity, not the old payload length.
    const opus_int32 n_out = opus_repacketizer_out_range(rp, i, i + 1, out,
                                                         static_cast<opus_int32>(cir_frame_get_payload_bufsize(one)));
    if (n_out <= 0) {
      // Frames sent in earlier rounds stay sent; the error covers this frame and those after it.
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to split frame %d of %d (err=%d)", i, frames, static_cast<int>(n_out));
      cir_frame_release(one, nullptr, kName);
      return CIR_ERROR_INCORRECT_TYPE;
    }
    cir_frame_set_payload_len(one, static_cast<uint32_t>(n_out));
    // The third frame (i = 2) leaves 2 * 960 = 1920 ticks after the first.
    one->desc.rtp_desc.xts += static_cast<int64_t>(i) * kTwentyMs;
    // Frames pass through the decoder in order, which its running state needs.
    cir_audio_frame_set_signal_type(one, _node_w2q_aud_depack_get_signal_type(n, out, static_cast<uint32_t>(n_out)));
    const int32_t r = cir_unit_send_frame(&n->mod.unit, one);
    cir_frame_release(one, nullptr, kName);
    // Starts from the first frame's result and lets any later failure replace it: 0, -99, 0 gives
    // -99. A failed send does not stop the remaining frames.
    if (i == 0 || r < 0) result = r;
  }
  return result;
}

int32_t _node_w2q_aud_depack_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_vqe_check_queue(m);
  cir_node_w2q_aud_depack_t* n = depack_of(m);
  frame->desc.format |= CIR_FRAME_FMT_AUDIO;
  cir_audio_frame_set_no_data(frame, 0);
  cir_audio_frame_set_silence_indication(frame, 0);
  cir_audio_frame_set_audio_processed_level(frame, _node_w2q_audio_depack_get_audio_level(n, frame));
  const uint8_t* payload = cir_frame_get_payload(frame);
  const uint32_t len = cir_frame_get_payload_len(frame);
  // The low two TOC bits are the frame-count code; 0 means a single frame.
  const bool multi = payload && len > 0 && (payload[0] & 3) != 0;
  // Packets of several frames are left to the split, which decodes frame by frame; decoding them
  // here as well would run the same audio through the decoder twice. An empty payload is marked as
  // silence before it is refused below.
  if (!multi) cir_audio_frame_set_signal_type(frame, _node_w2q_aud_depack_get_signal_type(n, payload, len));
  if (!payload || len < 1) {
    // No TOC byte: not an Opus packet (RFC 6716 section 3.1).
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid toc (empty payload)");
    return CIR_ERROR_INCORRECT_TYPE;
  }
  const uint8_t toc = payload[0];
  // Tests the duration of one frame, not of the packet. TOC 0xF8 is configuration 31 with code 0
  // and gives 960, so it passes. Being ahead of the split, it also ensures that the split's 960
  // step is right.
  if (cir_node_w2q_aud_toc_samples(toc) != kTwentyMs) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid toc(config:%d,s:%d,c:%d) value ", toc >> 3, (toc >> 2) & 1, toc & 3);
    return CIR_ERROR_INCORRECT_TYPE;
  }
  if (multi) return _node_w2q_aud_depack_split(n, frame);
  return cir_unit_send_frame(&m->unit, frame);
}

int32_t _node_w2q_aud_depack_on_enable_ali(cir_module_t* m, uint32_t, va_list* args) {
  const uint32_t id = va_arg(*args, uint32_t);
  // 0 is refused because it means "off" in ali_id. A refused id leaves the earlier one in force.
  if (id < 1 || id > 255) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid elem id %u for Rtp Extension (ALI) ", id);
    return CIR_ERROR_INVALID_VALUE;
  }
  depack_of(m)->ali_id = id;
  OSM_LOG(OSM_LOG_INFO, kTag, "Enable rtp extension ali id=%u", id);
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_NODE_GW_AUD_CTRL_ENABLE_ALI, _node_w2q_aud_depack_on_enable_ali, nullptr},
};

// Handlers are matched by position, so each null holds the place of one this node does not have.
const cir_module_def_t kDef = {
    kName,
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    1,
    1,
    {_node_w2q_aud_depack_init, _node_w2q_aud_depack_open, nullptr, nullptr, _node_w2q_aud_depack_ok,
     _node_w2q_aud_depack_uninit, nullptr, nullptr, nullptr, nullptr, _node_w2q_aud_depack_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof kCtrlMap / sizeof kCtrlMap[0]),
};

}  // namespace

// Gives the duration of one Opus frame in 48 kHz samples from the upper five TOC bits. TOC 0x48 is
// configuration 9, 9 % 4 = 1, so 960.
uint32_t cir_node_w2q_aud_toc_samples(uint8_t toc) {
  const uint32_t config = toc >> 3;
  static const uint32_t kSilk[] = {480, 960, 1920, 2880};  // configurations 0-11, by config % 4
  static const uint32_t kCelt[] = {120, 240, 480, 960};    // configurations 16-31, by config % 4
  if (config < 12) return kSilk[config % 4];
  // The hybrid configurations 12 to 15 alternate between 10 ms (even) and 20 ms (odd).
  if (config < 16) return config % 2 ? 960 : 480;
  return kCelt[config % 4];
}

bool cir_node_w2q_aud_depack_register(void) {
  // Passes the size of the whole instance record, not of the module record alone, because
  // depack_of casts to it.
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, kName, "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_w2q_aud_depack_t)), &kDef);
}
