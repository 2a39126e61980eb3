// The report blocks of the call statistics: the longest-running stream's
// report per media kind and direction, the loudness and voice-quality
// reports, the audio send and receive side figures and the data transport
// with its sessions, and how each block is written into the document.
//
// A block keeps the media engine's stream record as the stream returned it
// at stop; the document is written from it through one table per block that
// maps each key to its field, in the order the records list them. Runs on
// the caller's thread like the rest of the object.
#include <cassert>
#include <cinttypes>
#include <cstddef>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/mediaset/mrl_stat.h"
#include "callengine/mediaset/mrl_stat_int.h"
#include "media/streams/cir_stat.h"
#include "runtime/osm_log.h"

namespace {

// Works in two halves joined by the stat object: the public functions near the end copy figures
// in, and the three _mrl_stat_encode functions write them out. Each public function checks its
// pointers, then takes report_mu, since the mutex lives inside the object; the encoders take no
// lock themselves and rely on their caller for it. Encoding is table driven: write_block hands a
// raw record and its table to emit, which reads each field by offset and recurses into nested
// records. Figures kept beside a record, such as loudness or voice quality, enter through hooks
// placed in the table where their keys belong. A table, its record type and the order of the key
// arrays must change together, because offsets and counter positions carry no type information.
constexpr char kTag[] = "mSTAT";

// How a key's value is read from its field.
enum class fk : uint8_t {
  // Read as int64 whatever the field's signedness, and a negative value is written as 0.
  time,      // uint64 or int64 ms as a time text
  u8,
  u16,
  u32,
  i32,
  i64,
  u64,
  boolean,   // uint8
  // The field must be 8 bytes wide. Division truncates, so 2047 bytes give 1 and 1023 bytes give
  // 0.
  kb,        // int64 bytes, emitted in kilobytes (truncated)
  real_f,
  real_d,
  nz_u32,    // only when not 0
  sum_u32,   // osm_math_st* records; `real` emits "mn"/"mx" as reals
  sum_i32,
  sum_i64,
  sum_f,
  sum_d,
  text,      // `len` bytes at most, the last one never read
  hist,      // name-count table of `len` bins, only with a non-zero count
  obj,       // opens an object that ends at the matching `end`
  end,
  sub,       // an object written by `sub` over the field
  vrs,       // the per-resolution array over `len` entries
  afsb,      // the audio frame-buffer figures with their ratios
  hook,      // a writer of the block's own figures
};

// Declared ahead because hook_fn and struct field are defined next to each other and a field also
// points to further tables of its own type.
struct field;
typedef void (*hook_fn)(const mrl_stat_t* stat, osm_json_t* json);

// One row of a table. The kind alone decides how many bytes emit reads at the offset, so it has to
// match the width and signedness of the member: a u32 row over a 16-bit member would also read its
// neighbour.
struct field {
  const char* key;
  fk kind;
  // Counted from the base given to emit, which for a nested table is the start of the nested
  // record and not of the outer one.
  uint32_t off;
  uint32_t len;  // text bytes, bins or entries; 1 marks real "mn"/"mx" of a summary
  // Set only for rows of kind sub; emit follows it without a null check.
  const field* sub;
  // Set only for rows of kind hook, which have neither key nor offset because the function writes
  // its own keys.
  hook_fn hook;
};

// The member may be a path such as common.duration_ms, as offsetof resolves it to one offset from
// the start of rec. The rec named here must be the type the table is later used with.
#define F(key, kind, rec, member) field{key, fk::kind, static_cast<uint32_t>(offsetof(rec, member)), 0, nullptr, nullptr}
// Stores 1 in len, which emit turns into the real flag of a summary. Without it the minimum and
// maximum of a float summary go out as integers, so 3.7 would lose its fraction.
#define FR(key, kind, rec, member) field{key, fk::kind, static_cast<uint32_t>(offsetof(rec, member)), 1, nullptr, nullptr}
// n means bytes for text, bins for hist and entries for vrs, so it has to be the member's true
// extent: emit reads up to it.
#define FN(key, kind, rec, member, n) \
  field{key, fk::kind, static_cast<uint32_t>(offsetof(rec, member)), static_cast<uint32_t>(n), nullptr, nullptr}
// The table must describe the type of the member itself, since its offsets are applied from the
// member's address.
#define FS(key, rec, member, table) field{key, fk::sub, static_cast<uint32_t>(offsetof(rec, member)), 0, table, nullptr}
// Opens an object that has no record of its own: the rows up to END still take their offsets from
// the same base.
#define OBJ(key) field{key, fk::obj, 0, 0, nullptr, nullptr}
#define END field{nullptr, fk::end, 0, 0, nullptr, nullptr}
#define HOOK(fn) field{nullptr, fk::hook, 0, 0, nullptr, fn}
// Shares the kind end with END and differs only in len. That value is what stops emit's loop, so a
// table without this row would be read past its last element.
#define LAST field{nullptr, fk::end, 0, UINT32_MAX, nullptr, nullptr}

// ---- shared tables -------------------------------------------------------------

const field kRtpTx[] = {
    F("sb", kb, cir_stat_rtp_tx_t, bytes),
    F("sp", u32, cir_stat_rtp_tx_t, packets),
    F("ss", u32, cir_stat_rtp_tx_t, bitrate_total),
    LAST,
};

// Shared by the audio and video receive blocks and by the data transport. The loss figure is a
// double and needs real_d, while the counters beside it are 32 bits wide.
const field kRtpRx[] = {
    F("xo", sum_u32, cir_stat_rtp_rx_t, xod),
    F("rcb", kb, cir_stat_rtp_rx_t, bytes),
    F("rcp", u32, cir_stat_rtp_rx_t, packets),
    F("rcs", u32, cir_stat_rtp_rx_t, bitrate_total),
    F("pl", real_d, cir_stat_rtp_rx_t, loss_total),
    F("cpd", u32, cir_stat_rtp_rx_t, duplicated),
    F("ps", u32, cir_stat_rtp_rx_t, misordered),
    FN("xoh", hist, cir_stat_rtp_rx_t, xod_hist, CIR_STAT_HIST_BINS),
    LAST,
};

// Kept as a nested table so the "xo" here, taken from xod_entire, sits in its own object and does
// not collide with the "xo" of kRtpRx.
const field kNetRx[] = {
    F("xo", sum_u32, cir_stat_net_rx_t, xod_entire),
    LAST,
};

const field kFecRx[] = {
    F("rcs", u32, cir_stat_fec_rx_t, fec_bitrate),
    F("rtr", real_f, cir_stat_fec_rx_t, restored_rate),
    LAST,
};

// Applied by write_vrs to one array entry at a time, so the offsets are relative to that entry.
const field kResolution[] = {
    F("wi", u16, cir_stat_vid_resolution_t, width),
    F("hi", u16, cir_stat_vid_resolution_t, height),
    F("rsc", u32, cir_stat_vid_resolution_t, resolution_type),
    F("li", u32, cir_stat_vid_resolution_t, layer_id),
    F("bt", kb, cir_stat_vid_resolution_t, bytes),
    F("cnf", u32, cir_stat_vid_resolution_t, frames),
    FR("pn", sum_d, cir_stat_vid_resolution_t, psnr),
    F("du", time, cir_stat_vid_resolution_t, time_ms),
    LAST,
};

// The text rows take their length from sizeof on the member, so a resized codec or err_place array
// needs no change here.
const field kEncoder[] = {
    FN("cty", text, cir_stat_vid_encoder_t, codec, sizeof(cir_stat_vid_encoder_t::codec)),
    F("cnf", u32, cir_stat_vid_encoder_t, rx_frames),
    F("cfe", u32, cir_stat_vid_encoder_t, encoded_frames),
    F("cfs", u32, cir_stat_vid_encoder_t, codec_skipped),
    F("cfd", u32, cir_stat_vid_encoder_t, app_dropped),
    F("cff", u32, cir_stat_vid_encoder_t, failed_frames),
    FN("elc", text, cir_stat_vid_encoder_t, err_place, sizeof(cir_stat_vid_encoder_t::err_place)),
    F("erc", i64, cir_stat_vid_encoder_t, err_code),
    F("cnp", u32, cir_stat_vid_encoder_t, tx_packets),
    F("btt", kb, cir_stat_vid_encoder_t, expected_bytes),
    F("bte", kb, cir_stat_vid_encoder_t, encoded_bytes),
    F("dt", sum_i64, cir_stat_vid_encoder_t, encode_interval),
    F("btf", sum_u32, cir_stat_vid_encoder_t, frame_bytes),
    F("dst", sum_u32, cir_stat_vid_encoder_t, cpu_drop_time),
    LAST,
};

const field kDecoder[] = {
    FN("cty", text, cir_stat_vid_decoder_t, codec, sizeof(cir_stat_vid_decoder_t::codec)),
    F("cnp", u32, cir_stat_vid_decoder_t, rx_packets),
    F("cnr", u32, cir_stat_vid_decoder_t, defrag_dropped_packets),
    F("cnf", u32, cir_stat_vid_decoder_t, sent_frames_est),
    F("cnd", u32, cir_stat_vid_decoder_t, decoded_whole),
    F("cndp", u32, cir_stat_vid_decoder_t, decoded_partial),
    F("cfs", u32, cir_stat_vid_decoder_t, dropped_frames),
    F("cff", u32, cir_stat_vid_decoder_t, failed_frames),
    FN("elc", text, cir_stat_vid_decoder_t, err_place, sizeof(cir_stat_vid_decoder_t::err_place)),
    F("erc", i64, cir_stat_vid_decoder_t, err_code),
    F("bt", kb, cir_stat_vid_decoder_t, rx_bytes),
    F("btd", kb, cir_stat_vid_decoder_t, decoded_bytes),
    F("dtr", sum_u32, cir_stat_vid_decoder_t, input_interval),
    F("dtp", sum_u32, cir_stat_vid_decoder_t, decode_interval),
    LAST,
};

const field kVidFsb[] = {
    FR("but", sum_f, cir_stat_vid_fsb_t, jitter_ms),
    F("cpf", u32, cir_stat_vid_fsb_t, played_frames),
    F("cpp", u32, cir_stat_vid_fsb_t, put_packets),
    F("cpd", u32, cir_stat_vid_fsb_t, duplicated),
    F("cpi", u32, cir_stat_vid_fsb_t, discarded),
    F("crq", u32, cir_stat_vid_fsb_t, retrans_requests),
    F("crr", u32, cir_stat_vid_fsb_t, retrans_restored),
    F("crd", u32, cir_stat_vid_fsb_t, retrans_duplicated),
    F("cri", u32, cir_stat_vid_fsb_t, retrans_discarded),
    F("asd", sum_i64, cir_stat_vid_fsb_t, late_wakeup_ms),
    LAST,
};

// Used for both the camera-side kVideoTx and kPresnTx blocks, so a key added here appears in both.
// Its "du" is the encoder-side duration and does not clash with the block's own "du", because it
// is written inside "vit".
const field kVidTx[] = {
    F("du", time, cir_stat_vid_tx_t, duration_ms),
    FS("ve", cir_stat_vid_tx_t, encoder, kEncoder),
    FN("vrs", vrs, cir_stat_vid_tx_t, res, CIR_RESOLUTION_TYPE_COUNT),
    F("crs", i32, cir_stat_vid_tx_t, cur_resolution_type),
    LAST,
};

// Shared by kVideoRx and kPresnRx in the same way. The current resolution type is read as signed,
// so a negative value is written as it is.
const field kVidRx[] = {
    F("du", time, cir_stat_vid_rx_t, duration_ms),
    FN("vrs", vrs, cir_stat_vid_rx_t, res, CIR_RESOLUTION_TYPE_COUNT),
    FS("fsb", cir_stat_vid_rx_t, fsb, kVidFsb),
    FS("vd", cir_stat_vid_rx_t, decoder, kDecoder),
    F("crs", i32, cir_stat_vid_rx_t, cur_resolution_type),
    LAST,
};

// The remaining time is a signed summary and the late time an unsigned one; both are marked real,
// so their extremes are written as reals although the members are integers.
const field kPtFsb[] = {
    FR("prt", sum_i32, cir_stat_pt_fsb_t, remain_ms),
    FR("plt", sum_u32, cir_stat_pt_fsb_t, late_ms),
    F("cpc", u32, cir_stat_pt_fsb_t, put),
    F("cpp", u32, cir_stat_pt_fsb_t, late),
    F("cpi", u32, cir_stat_pt_fsb_t, discarded),
    F("cpl", u32, cir_stat_pt_fsb_t, played),
    F("asd", sum_i64, cir_stat_pt_fsb_t, late_wakeup_ms),
    LAST,
};

// Covers only the summaries of the record. Its processed count and the loudness and type settings
// are written by hook_at_vq before this table runs.
const field kVqe[] = {
    FR("syd", sum_f, cir_stat_aud_vqe_t, system_delay),
    FR("ncr", sum_f, cir_stat_aud_vqe_t, near_clipping),
    FR("ecr", sum_f, cir_stat_aud_vqe_t, echo_clipping),
    FR("nil", sum_d, cir_stat_aud_vqe_t, near_in_level),
    FR("nol", sum_d, cir_stat_aud_vqe_t, near_out_level),
    FR("nsil", sum_d, cir_stat_aud_vqe_t, in_noise_level),
    FR("nsol", sum_d, cir_stat_aud_vqe_t, out_noise_level),
    FR("eil", sum_d, cir_stat_aud_vqe_t, in_echo_level),
    FR("eol", sum_d, cir_stat_aud_vqe_t, out_echo_level),
    FR("rsel", sum_d, cir_stat_aud_vqe_t, echo_after_af),
    FR("rtel", sum_d, cir_stat_aud_vqe_t, echo_after_nlp),
    FR("fol", sum_d, cir_stat_aud_vqe_t, far_out_level),
    FR("erl", sum_d, cir_stat_aud_vqe_t, erl),
    FR("erle", sum_d, cir_stat_aud_vqe_t, erle),
    FR("nlp", sum_d, cir_stat_aud_vqe_t, nlp),
    LAST,
};

// The first and the repeat counters use the same three keys, so each group needs its own OBJ and
// END pair; written flat, the second group would repeat the keys of the first.
const field kTrans[] = {
    F("rpc", u64, cir_mxtp_trans_stat_t, retx_pkt_count),
    F("rpb", u64, cir_mxtp_trans_stat_t, retx_pkt_bytes),
    F("trk", sum_u32, cir_mxtp_trans_stat_t, target_send_rate),
    F("erk", sum_u32, cir_mxtp_trans_stat_t, ewma_send_rate),
    F("srm", sum_u32, cir_mxtp_trans_stat_t, smoothed_rtt),
    OBJ("rfc"),
    F("ctc", u64, cir_mxtp_trans_stat_t, first_total),
    F("cvc", u64, cir_mxtp_trans_stat_t, first_valid),
    F("cec", u64, cir_mxtp_trans_stat_t, first_late),
    END,
    OBJ("rrc"),
    F("ctc", u64, cir_mxtp_trans_stat_t, repeat_total),
    F("cvc", u64, cir_mxtp_trans_stat_t, repeat_valid),
    F("cec", u64, cir_mxtp_trans_stat_t, repeat_late),
    END,
    FS("rpt", cir_mxtp_trans_stat_t, rtp_tx, kRtpTx),
    FS("rpr", cir_mxtp_trans_stat_t, rtp_rx, kRtpRx),
    LAST,
};

// ---- the blocks' own figures ---------------------------------------------------------

void write_loudness(const mrl_stat_loudness_t& l, osm_json_t* json) {
  // Builds "lal" completely before attaching it to json. It does not look at the set flag, so a
  // block whose loudness was not updated still carries the object with whatever the stored figures
  // are. If the object cannot be created, the key is left out and the rest of the block goes on.
  osm_json_t* o = osm_json_create(nullptr);
  if (!o) return;
  const mrl_audio_stat_t& s = l.stat;
  osm_json_add_key_value_int(o, "ldt", l.loudness);
  _mrl_stat_json_add_real(o, "adt", s.coverage);
  // The extremes are passed twice, as they are and as int64, and the last argument picks the real
  // form here. The interval summary below picks the integer form.
  _mrl_stat_json_add_summary(o, "adf", s.calls, s.mean_periods, s.periods_m2, s.min_periods, s.max_periods,
                             static_cast<int64_t>(s.min_periods), static_cast<int64_t>(s.max_periods), true);
  _mrl_stat_json_add_summary(o, "aui", s.intvs, s.mean_intv, s.intv_m2, s.min_intv, s.max_intv, s.min_intv,
                             s.max_intv, false);
  _mrl_stat_json_add_time(o, "tm", mrl_stat_time_from_ns(static_cast<int64_t>(s.active_ns)));
  _mrl_stat_json_add_obj(json, "lal", o);
}

// Needed before the hooks because hook_at_vq runs a table from inside a hook, and emit in turn
// calls hooks.
void emit(const field* table, const uint8_t* base, const mrl_stat_t* stat, osm_json_t* json);

// Hooks run from emit while the document is encoded, under report_mu.
void hook_at_vq(const mrl_stat_t* stat, osm_json_t* json) OSM_REQUIRES(stat->report_mu) {
  // The voice-quality record lives beside the audio send record, not inside it, so no offset in
  // kAudioTx can reach it. The hook therefore starts a new emit with v.rec as the base and passes
  // its own object as the target.
  const mrl_stat_vqe_t& v = stat->at.vq;
  osm_json_t* o = osm_json_create(nullptr);
  if (!o) return;
  osm_json_add_key_value_int(o, "ldt", v.loudness);
  osm_json_add_key_value_int(o, "nst", v.ns_type);
  osm_json_add_key_value_int(o, "aect", v.aec_type);
  osm_json_add_key_value_int(o, "cnf", v.rec.processed);
  emit(kVqe, reinterpret_cast<const uint8_t*>(&v.rec), stat, o);
  _mrl_stat_json_add_obj(json, "vq", o);
}

void hook_at_lal(const mrl_stat_t* stat, osm_json_t* json) OSM_REQUIRES(stat->report_mu) {
  write_loudness(stat->at.lal, json);
}
void hook_ar_lal(const mrl_stat_t* stat, osm_json_t* json) OSM_REQUIRES(stat->report_mu) {
  write_loudness(stat->ar.lal, json);
}

void hook_at_src(const mrl_stat_t* stat, osm_json_t* json) OSM_REQUIRES(stat->report_mu) {
  // These positions pair with the array built in mrl_stat_set_media_times. Reordering one without
  // the other would put a time under the wrong key with no error.
  static const char* const kKeys[6] = {"zstm", "tstm", "mnzstm", "mntstm", "mfzstm", "mftstm"};
  _mrl_stat_json_add_summary_of(json, "nsrc", stat->at.nsrc, false);
  osm_json_t* o = osm_json_create(nullptr);
  if (!o) return;
  for (int i = 0; i < 6; ++i) _mrl_stat_json_add_time(o, kKeys[i], mrl_stat_time_from_ms(stat->at.zsrc[i]));
  _mrl_stat_json_add_obj(json, "zsrc", o);
}

// Writes the variant that _mrl_stat_encode_audio_blocks used to choose the table, which is why
// both audio receive tables call it.
void hook_ar_variant(const mrl_stat_t* stat, osm_json_t* json) OSM_REQUIRES(stat->report_mu) {
  osm_json_add_key_value_int(json, "rrt", stat->ar.variant);
}

void hook_ar_ndst(const mrl_stat_t* stat, osm_json_t* json) OSM_REQUIRES(stat->report_mu) {
  _mrl_stat_json_add_summary_of(json, "ndst", stat->ar.ndst, false);
}

// ---- block tables ------------------------------------------------------------------

const field kAudioTx[] = {
    F("du", time, cir_stream_audio_tx_stat_t, common.duration_ms),
    F("dp", time, cir_stream_audio_tx_stat_t, common.paused_ms),
    FS("rpt", cir_stream_audio_tx_stat_t, rtp, kRtpTx),
    OBJ("fct"),
    F("ss", u32, cir_stream_audio_tx_stat_t, fec.bitrate),
    END,
    OBJ("aut"),
    F("cu", i32, cir_stream_audio_tx_stat_t, aud.target_bitrate),
    F("dts", boolean, cir_stream_audio_tx_stat_t, aud.dtx),
    F("sic", i32, cir_stream_audio_tx_stat_t, aud.sid_count),
    END,
    HOOK(hook_at_vq),
    HOOK(hook_at_lal),
    F("qrb", sum_u32, cir_stream_audio_tx_stat_t, common.queued_bytes),
    F("qrc", sum_u32, cir_stream_audio_tx_stat_t, common.queued_frames),
    F("qdc", nz_u32, cir_stream_audio_tx_stat_t, common.dropped_frames),
    F("ifc", u32, cir_stream_audio_tx_stat_t, invalid_frames),
    HOOK(hook_at_src),
    LAST,
};

// Used for every variant except 2. Only this table carries the delay summaries, the delay
// histogram and the audio frame-buffer figures; the keys it shares with kAudioRxMix should stay
// the same in both, as both are written under "ar".
const field kAudioRx[] = {
    F("du", time, cir_stream_audio_rx_stat_t, base.duration_ms),
    F("dp", time, cir_stream_audio_rx_stat_t, base.paused_ms),
    HOOK(hook_ar_variant),
    FS("ntr", cir_stream_audio_rx_stat_t, net_rx, kNetRx),
    FS("rpr", cir_stream_audio_rx_stat_t, rtp_rx, kRtpRx),
    FS("fcr", cir_stream_audio_rx_stat_t, fec_rx, kFecRx),
    F("td", sum_u32, cir_stream_audio_rx_stat_t, target_fsd),
    F("fe", sum_u32, cir_stream_audio_rx_stat_t, frame_play_delay),
    FN("fxh", hist, cir_stream_audio_rx_stat_t, delay_hist, CIR_STREAM_AUDIO_RX_DELAY_BINS),
    F("afsb", afsb, cir_stream_audio_rx_stat_t, aud_fsb),
    F("asd", sum_i64, cir_stream_audio_rx_stat_t, abnormal_sched),
    F("rtt", sum_u32, cir_stream_audio_rx_stat_t, base.rtt),
    FN("rtst", text, cir_stream_audio_rx_stat_t, rtst, CIR_STREAM_AUDIO_RX_RTST_LEN),
    HOOK(hook_ar_lal),
    F("qrb", sum_u32, cir_stream_audio_rx_stat_t, base.queued_bytes),
    F("qrc", sum_u32, cir_stream_audio_rx_stat_t, base.queued_frames),
    F("qdc", nz_u32, cir_stream_audio_rx_stat_t, base.dropped_frames),
    HOOK(hook_ar_ndst),
    LAST,
};

// Used for variant 2, whose record is a different type. The member paths look the same as in
// kAudioRx, but the offsets belong to the mix record, so the rows cannot be shared between the two
// tables.
const field kAudioRxMix[] = {
    F("du", time, cir_stream_audio_rx_mix_stat_t, base.duration_ms),
    F("dp", time, cir_stream_audio_rx_mix_stat_t, base.paused_ms),
    HOOK(hook_ar_variant),
    FS("ntr", cir_stream_audio_rx_mix_stat_t, net_rx, kNetRx),
    FS("rpr", cir_stream_audio_rx_mix_stat_t, rtp_rx, kRtpRx),
    FS("fcr", cir_stream_audio_rx_mix_stat_t, fec_rx, kFecRx),
    FR("odt", sum_f, cir_stream_audio_rx_mix_stat_t, get_frame_ms),
    F("asd", sum_i64, cir_stream_audio_rx_mix_stat_t, abnormal_sched),
    F("rtt", sum_u32, cir_stream_audio_rx_mix_stat_t, base.rtt),
    FN("rtst", text, cir_stream_audio_rx_mix_stat_t, rtst, CIR_STREAM_AUDIO_RX_MIX_RTST_LEN),
    HOOK(hook_ar_lal),
    F("qrb", sum_u32, cir_stream_audio_rx_mix_stat_t, base.queued_bytes),
    F("qrc", sum_u32, cir_stream_audio_rx_mix_stat_t, base.queued_frames),
    F("qdc", nz_u32, cir_stream_audio_rx_mix_stat_t, base.dropped_frames),
    HOOK(hook_ar_ndst),
    LAST,
};

const field kVideoTx[] = {
    F("du", time, cir_stream_video_tx_stat_t, common.duration_ms),
    F("dp", time, cir_stream_video_tx_stat_t, common.paused_ms),
    FS("rpt", cir_stream_video_tx_stat_t, rtp, kRtpTx),
    FS("vit", cir_stream_video_tx_stat_t, vid, kVidTx),
    OBJ("fct"),
    F("ss", u32, cir_stream_video_tx_stat_t, fec.bitrate),
    END,
    F("qrb", sum_u32, cir_stream_video_tx_stat_t, common.queued_bytes),
    F("qrc", sum_u32, cir_stream_video_tx_stat_t, common.queued_frames),
    F("qdc", nz_u32, cir_stream_video_tx_stat_t, common.dropped_frames),
    LAST,
};

// Both texts have the length that write_text uses for its buffer, so neither is cut short of its
// member's size.
const field kVideoRx[] = {
    F("du", time, cir_stream_video_rx_stat_t, common.duration_ms),
    F("dp", time, cir_stream_video_rx_stat_t, common.paused_ms),
    FS("ntr", cir_stream_video_rx_stat_t, net, kNetRx),
    FS("rpr", cir_stream_video_rx_stat_t, rtp, kRtpRx),
    FS("fcr", cir_stream_video_rx_stat_t, fec, kFecRx),
    FS("vir", cir_stream_video_rx_stat_t, vid, kVidRx),
    F("rtt", sum_u32, cir_stream_video_rx_stat_t, common.rtt),
    FN("rtst", text, cir_stream_video_rx_stat_t, rtst, CIR_STREAM_VIDEO_RX_RTST_LEN),
    FN("irtst", text, cir_stream_video_rx_stat_t, initial_rtst, CIR_STREAM_VIDEO_RX_RTST_LEN),
    F("qrb", sum_u32, cir_stream_video_rx_stat_t, common.queued_bytes),
    F("qrc", sum_u32, cir_stream_video_rx_stat_t, common.queued_frames),
    F("qdc", nz_u32, cir_stream_video_rx_stat_t, common.dropped_frames),
    LAST,
};

// Has no transport or error-correction rows, unlike kVideoTx; the block consists of times, the
// video record and the queue figures.
const field kPresnTx[] = {
    F("du", time, cir_stream_presentation_tx_stat_t, common.duration_ms),
    F("dp", time, cir_stream_presentation_tx_stat_t, common.paused_ms),
    FS("vit", cir_stream_presentation_tx_stat_t, vid, kVidTx),
    F("qrb", sum_u32, cir_stream_presentation_tx_stat_t, common.queued_bytes),
    F("qrc", sum_u32, cir_stream_presentation_tx_stat_t, common.queued_frames),
    F("qdc", nz_u32, cir_stream_presentation_tx_stat_t, common.dropped_frames),
    LAST,
};

const field kPresnRx[] = {
    F("du", time, cir_stream_presentation_rx_stat_t, common.duration_ms),
    F("dp", time, cir_stream_presentation_rx_stat_t, common.paused_ms),
    FS("vir", cir_stream_presentation_rx_stat_t, vid, kVidRx),
    FS("psb", cir_stream_presentation_rx_stat_t, fsb, kPtFsb),
    F("qrb", sum_u32, cir_stream_presentation_rx_stat_t, common.queued_bytes),
    F("qrc", sum_u32, cir_stream_presentation_rx_stat_t, common.queued_frames),
    F("qdc", nz_u32, cir_stream_presentation_rx_stat_t, common.dropped_frames),
    LAST,
};

// ---- writing a table -------------------------------------------------------------

template <typename T>
T at(const uint8_t* base, uint32_t off) {
  // Copies the bytes instead of casting the pointer, which avoids alignment and aliasing problems
  // when reading through a byte base. T has to be trivially copyable and exactly as wide as the
  // stored field.
  T v;
  memcpy(&v, base + off, sizeof(v));
  return v;
}

template <typename S>
void write_summary(osm_json_t* json, const char* key, const uint8_t* p, bool real) {
  // S must be the summary type the field really has, since its count, mean, sum and extremes are
  // found by S's own layout. emit picks S from the row's kind.
  const S s = at<S>(p, 0);
  _mrl_stat_json_add_summary(json, key, s.count, s.mean, s.sum, static_cast<double>(s.min), static_cast<double>(s.max),
                             static_cast<int64_t>(s.min), static_cast<int64_t>(s.max), real);
}

// Texts of the media engine's records go out as printable ASCII: a stray
// byte would make the whole document unprintable.
void write_text(osm_json_t* json, const char* key, const uint8_t* p, uint32_t size) {
  char text[CIR_STREAM_VIDEO_RX_RTST_LEN];
  // The smaller of the field and the local buffer limits the copy. The loop stops one short of it
  // to leave room for the terminator: a 4-byte field holding abcd without a zero gives "abc". A
  // size of 0 gives an empty text, and the key is still written.
  const uint32_t cap = size < sizeof(text) ? size : static_cast<uint32_t>(sizeof(text));
  uint32_t n = 0;
  for (; n + 1 < cap && p[n] != 0; ++n) text[n] = (p[n] >= 0x20 && p[n] < 0x7f) ? static_cast<char>(p[n]) : '?';
  text[n] = '\0';
  osm_json_add_key_value_str(json, key, text);
}

void write_hist(osm_json_t* json, const char* key, const uint8_t* p, uint32_t bins) {
  // Created only when the first bin with a count turns up, so a histogram with all counts at zero
  // leaves no key rather than an empty object.
  osm_json_t* o = nullptr;
  for (uint32_t i = 0; i < bins; ++i) {
    const cir_stat_hist_bin_t b = at<cir_stat_hist_bin_t>(p, i * static_cast<uint32_t>(sizeof(cir_stat_hist_bin_t)));
    if (b.count == 0) continue;
    // Without the object there is nowhere to put any bin, so the whole histogram is dropped and
    // the remaining rows of the table still run.
    if (!o && !(o = osm_json_create(nullptr))) return;
    // Sized from the label, so the last label byte is never read and an unterminated label loses
    // one character instead of running on. Unprintable bytes become '?', so two labels that differ
    // only in such bytes end up with the same key.
    char name[sizeof(b.label)];
    uint32_t n = 0;
    for (; n + 1 < sizeof(name) && b.label[n] != 0; ++n) {
      const auto c = static_cast<unsigned char>(b.label[n]);
      name[n] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    name[n] = '\0';
    osm_json_add_key_value_int(o, name, b.count);
  }
  if (o) _mrl_stat_json_add_obj(json, key, o);
}

void write_vrs(osm_json_t* json, const char* key, const uint8_t* p, uint32_t count, const mrl_stat_t* stat) {
  // Created on the first used entry, like the object in write_hist, so no array is written when no
  // resolution was used.
  osm_json_array_t* arr = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = p + i * sizeof(cir_stat_vid_resolution_t);
    const auto res = at<cir_stat_vid_resolution_t>(r, 0);
    // An entry counts as unused only when both sides are 0; one with a width and no height is
    // still written. Skipped entries leave no gap, so a reader has to identify an entry by its
    // "rsc" value and not by its position.
    if (res.width == 0 && res.height == 0) continue;
    if (!arr && !(arr = osm_json_array_create(nullptr))) return;
    osm_json_t* o = osm_json_create(nullptr);
    // Losing one object drops just this entry, while a failed array above ends the whole key.
    if (!o) continue;
    emit(kResolution, r, stat, o);
    _mrl_stat_json_arr_add_obj(arr, o);
  }
  if (arr) _mrl_stat_json_add_arr(json, key, arr);
}

// A total of 0 gives 0.0, which keeps a division by zero, and so NaN or infinity, out of the
// document. A result of 0.0 can therefore mean either no losses or nothing received.
double ratio(uint64_t count, uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
}

void write_afsb(osm_json_t* json, const char* key, const uint8_t* p, const mrl_stat_t* stat) {
  (void)stat;
  const auto f = at<cir_stat_aud_fsb_t>(p, 0);
  // Widened before the two additions below, so that sums of large counters are formed in 64 bits.
  const auto normal = static_cast<uint64_t>(f.rx_normal), late = static_cast<uint64_t>(f.discarded_late);
  const auto restored = static_cast<uint64_t>(f.rx_restored), dropped = static_cast<uint64_t>(f.discarded_restored);
  osm_json_t* o = osm_json_create(nullptr);
  if (!o) return;
  // Three ratios, each followed by its lateness summary: total, normal and restored. With 900
  // normal, 9 late, 100 restored and 6 dropped, "tdr" is 15 / 1000 = 0.015, "dnr" is 9 / 900 =
  // 0.01 and "drr" is 6 / 100 = 0.06.
  _mrl_stat_json_add_real(o, "tdr", ratio(late + dropped, normal + restored));
  // Points into the local copy f, which is sufficient because write_summary reads the record
  // before it returns.
  write_summary<osm_math_stflt_t>(o, "lttd", reinterpret_cast<const uint8_t*>(&f.late_total), true);
  _mrl_stat_json_add_real(o, "dnr", ratio(late, normal));
  write_summary<osm_math_stflt_t>(o, "ltdn", reinterpret_cast<const uint8_t*>(&f.late_normal), true);
  _mrl_stat_json_add_real(o, "drr", ratio(dropped, restored));
  write_summary<osm_math_stflt_t>(o, "ltdr", reinterpret_cast<const uint8_t*>(&f.late_restored), true);
  _mrl_stat_json_add_obj(json, key, o);
}

// Walks the rows in order and writes each into cur, the innermost open object. OBJ and END move
// cur within this call, while sub rows recurse with a new base, a new target and a separate stack.
// A failed creation for a sub row loses only that key. The table must match the record behind
// base; stat is carried along only for the hooks.
void emit(const field* table, const uint8_t* base, const mrl_stat_t* stat, osm_json_t* json) {
  // Open objects of obj ... end, innermost last.
  osm_json_t* open[4];
  const char* open_key[4];
  int depth = 0;
  osm_json_t* cur = json;
  // Both END and LAST have the kind end, so the length has to be tested as well. Testing the kind
  // alone would stop kTrans at the first END, before its "rrc" counters.
  for (const field* f = table; !(f->kind == fk::end && f->len == UINT32_MAX); ++f) {
    // For rows without a member the offset is 0, so this is just the base and is not read.
    const uint8_t* p = base + f->off;
    // Only the summary cases use this. In other kinds len is a size, and a size of 1 has no such
    // meaning there.
    const bool real = f->len == 1;
    switch (f->kind) {
      case fk::time: {
        // Negative times are clamped before the cast, as -1 would otherwise become a huge unsigned
        // number of milliseconds.
        const auto ms = at<int64_t>(p, 0);
        _mrl_stat_json_add_time(cur, f->key, mrl_stat_time_from_ms(ms > 0 ? static_cast<uint64_t>(ms) : 0));
        break;
      }
      case fk::u8: osm_json_add_key_value_int(cur, f->key, at<uint8_t>(p, 0)); break;
      case fk::u16: osm_json_add_key_value_int(cur, f->key, at<uint16_t>(p, 0)); break;
      case fk::u32: osm_json_add_key_value_int(cur, f->key, at<uint32_t>(p, 0)); break;
      case fk::i32: osm_json_add_key_value_int(cur, f->key, at<int32_t>(p, 0)); break;
      case fk::i64: osm_json_add_key_value_int(cur, f->key, at<int64_t>(p, 0)); break;
      case fk::u64: osm_json_add_key_value_int(cur, f->key, static_cast<int64_t>(at<uint64_t>(p, 0))); break;
      case fk::boolean: osm_json_add_key_value_bool(cur, f->key, at<uint8_t>(p, 0) ? 1 : 0); break;
      case fk::kb: osm_json_add_key_value_int(cur, f->key, at<int64_t>(p, 0) / 1024); break;
      case fk::real_f: _mrl_stat_json_add_real(cur, f->key, at<float>(p, 0)); break;
      case fk::real_d: _mrl_stat_json_add_real(cur, f->key, at<double>(p, 0)); break;
      case fk::nz_u32:
        // A zero leaves the key out entirely, so for "qdc" a missing key stands for no dropped
        // frames.
        if (const auto v = at<uint32_t>(p, 0)) osm_json_add_key_value_int(cur, f->key, v);
        break;
      case fk::sum_u32: write_summary<osm_math_stu32_t>(cur, f->key, p, real); break;
      case fk::sum_i32: write_summary<osm_math_sti32_t>(cur, f->key, p, real); break;
      case fk::sum_i64: write_summary<osm_math_sti64_t>(cur, f->key, p, real); break;
      case fk::sum_f: write_summary<osm_math_stflt_t>(cur, f->key, p, real); break;
      case fk::sum_d: write_summary<osm_math_stdbl_t>(cur, f->key, p, real); break;
      case fk::text: write_text(cur, f->key, p, f->len); break;
      case fk::hist: write_hist(cur, f->key, p, f->len); break;
      case fk::obj: {
        osm_json_t* o = osm_json_create(nullptr);
        assert(depth < 4);
        open[depth] = o;
        open_key[depth++] = f->key;
        if (o) cur = o;
        break;
      }
      case fk::end: {
        assert(depth > 0);
        osm_json_t* o = open[--depth];
        // Goes back to the object that encloses the one being closed, or to json when it was the
        // outermost.
        osm_json_t* parent = depth > 0 && open[depth - 1] ? open[depth - 1] : json;
        cur = parent;
        // An object is attached when it closes, not when it opens. Nothing is written to the
        // parent in between, so its keys still come out in table order.
        _mrl_stat_json_add_obj(parent, open_key[depth], o);
        break;
      }
      case fk::sub: {
        osm_json_t* o = osm_json_create(nullptr);
        if (!o) break;
        // p is the address of the nested record and becomes the base there, so a table such as
        // kRtpTx works at any position in any outer record.
        emit(f->sub, p, stat, o);
        _mrl_stat_json_add_obj(cur, f->key, o);
        break;
      }
      case fk::vrs: write_vrs(cur, f->key, p, f->len, stat); break;
      case fk::afsb: write_afsb(cur, f->key, p, stat); break;
      // Receives cur, so a hook row placed between OBJ and END writes into that object.
      case fk::hook: f->hook(stat, cur); break;
    }
  }
}

template <typename R>
void write_block(const mrl_stat_t* stat, osm_json_t* json, const char* key, const field* table, const R& rec) {
  // The block is built apart from json and attached at the end. R is taken from the argument, but
  // nothing ties it to the table, so the caller has to pass the table written for that record
  // type.
  osm_json_t* o = osm_json_create(nullptr);
  if (!o) return;
  emit(table, reinterpret_cast<const uint8_t*>(&rec), stat, o);
  _mrl_stat_json_add_obj(json, key, o);
}

void write_data_sessions(const std::vector<mrl_stat_data_sess_t>& list, const char* key, bool tx, osm_json_t* json) {
  // The first five names follow the order in which mrl_stat_add_data_mxtp_sess fills counters, and
  // the sixth belongs to last. On the send side "adb" is therefore the acknowledged bytes at index
  // 4 and "xtl" the too_long_queued_count.
  static const char* const kTx[6] = {"qdc", "qdb", "sdc", "sdb", "adb", "xtl"};
  static const char* const kRx[6] = {"rdc", "rdb", "vdc", "vdb", "ddb", "xor"};
  // No sessions in this direction means no key, not an empty array.
  if (list.empty()) return;
  const char* const* keys = tx ? kTx : kRx;
  osm_json_array_t* arr = osm_json_array_create(nullptr);
  for (const mrl_stat_data_sess_t& s : list) {
    osm_json_t* o = osm_json_create(nullptr);
    if (!o) continue;
    // A session added with a null name has no "dvi" key and can be told apart only by its stream
    // id.
    if (s.has_name) osm_json_add_key_value_str(o, "dvi", s.name);
    osm_json_add_key_value_int(o, "dsi", s.stream_id);
    _mrl_stat_json_add_time(o, "du", mrl_stat_time_from_ms(s.du_ms));
    _mrl_stat_json_add_time(o, "dp", mrl_stat_time_from_ms(s.dp_ms));
    for (int i = 0; i < 5; ++i) osm_json_add_key_value_int(o, keys[i], static_cast<int64_t>(s.counters[i]));
    osm_json_add_key_value_int(o, keys[5], s.last);
    _mrl_stat_json_arr_add_obj(arr, o);
  }
  _mrl_stat_json_add_arr(json, key, arr);
}

// ---- choosing and copying --------------------------------------------------------

// A block that holds a report is replaced only by a longer-running one.
bool _mrl_stat_should_update(const char* name, bool set, uint32_t stored_ms, uint32_t new_ms) {
  if (!set) return true;
  // Equal durations keep the stored report: with 5000 ms stored, another 5000 ms report is skipped
  // and one of 5001 ms replaces it. The first report is taken whatever its duration, including 0.
  if (new_ms > stored_ms) {
    OSM_LOG(OSM_LOG_INFO, kTag, "can update %s stat. stored-dur:%ums  new-dur:%ums", name, stored_ms, new_ms);
    return true;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "skip updating %s stat. stored-dur:%ums  new-dur:%ums", name, stored_ms, new_ms);
  return false;
}

// True when the report holds exactly one record of `size` bytes.
bool report_fits(const cir_stat_t* report, size_t size, const char* name) {
  // Has to run before any memcpy from the report, because the copies use the size of the
  // destination record. A larger or smaller report is refused rather than copied in part, since
  // the tables read fields at fixed offsets.
  if (report->data && report->size == size) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set %s stat, invalid report size(%u, expected %zu)", name, report->size, size);
  return false;
}

template <typename R>
void take_report(mrl_stat_block<R>* block, const char* name, const cir_stat_t* report, uint32_t duration_ms) {
  // The size is tested first, so a report that does not fit changes nothing and is not weighed
  // against the stored duration. Record, flag and duration are then updated together, and the
  // stored duration always belongs to the stored record.
  if (!report_fits(report, sizeof(R), name)) return;
  if (!_mrl_stat_should_update(name, block->set, block->dur_ms, duration_ms)) return;
  memcpy(&block->rec, report->data, sizeof(R));
  block->set = true;
  // This is the caller's duration, not the duration_ms inside the record; the later comparison
  // uses this one alone.
  block->dur_ms = duration_ms;
}

}  // namespace

// ---- writing the document ---------------------------------------------------------

void _mrl_stat_encode_audio_blocks(const mrl_stat_t* stat, osm_json_t* json) {
  // Loudness, voice quality and the source times are written by hooks inside this table, so they
  // appear only when a send record was also stored. Updating the loudness alone sets its own flag
  // and not at.set.
  if (stat->at.set) write_block(stat, json, "at", kAudioTx, stat->at.rec);
  if (stat->ar.set) {
    // Has to use the same test as mrl_stat_set_media_stat, which filled either mix or rec
    // depending on this value. Reading the other one would apply offsets to a record that was not
    // copied for it.
    if (stat->ar.variant == 2)
      write_block(stat, json, "ar", kAudioRxMix, stat->ar.mix);
    else
      write_block(stat, json, "ar", kAudioRx, stat->ar.rec);
  }
}

void _mrl_stat_encode_data_block(const mrl_stat_t* stat, osm_json_t* json) {
  const mrl_stat_data_block_t& d = stat->data;
  // The flag is set by a session as well as by the transport figures, so "ptr" is also written
  // when only sessions were added.
  if (!d.set) return;
  osm_json_t* o = osm_json_create(nullptr);
  if (!o) return;
  write_block(stat, o, "ptr", kTrans, d.trans);
  write_data_sessions(d.tx, "tds", true, o);
  write_data_sessions(d.rx, "rds", false, o);
  _mrl_stat_json_add_obj(json, "pds", o);
}

// Each of the four blocks stands alone: one without a stored report is left out and has no effect
// on the others.
void _mrl_stat_encode_video_blocks(const mrl_stat_t* stat, osm_json_t* json) {
  if (stat->vt.set) write_block(stat, json, "vt", kVideoTx, stat->vt.rec);
  if (stat->vr.set) write_block(stat, json, "vr", kVideoRx, stat->vr.rec);
  if (stat->pt.set) write_block(stat, json, "pt", kPresnTx, stat->pt.rec);
  if (stat->pr.set) write_block(stat, json, "pr", kPresnRx, stat->pr.rec);
}

// ---- public operations -------------------------------------------------------------

void mrl_stat_add_data_mxtp_sess(mrl_stat_t* stat, const char* name, uint32_t stream_id, int32_t dir,
                                 const void* sess_stat) {
  // Appends one entry per call, with no choice of the longest as for the media reports. sess_stat
  // is untyped, so dir alone decides how it is read: MRL_DIR_SEND means the send record and every
  // other value the receive record. The caller must pass the pointer that goes with dir.
  if (!stat || !sess_stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set mxtp sess stat, %s is null", !stat ? "stat" : "sess_stat");
    return;
  }
  osm::MutexLock g(stat->report_mu);
  mrl_stat_data_sess_t e{};
  // Records whether a name was given, so that the writer can omit the key instead of showing an
  // empty name.
  e.has_name = name != nullptr;
  mrl_stat_set_text(e.name, name);
  e.stream_id = stream_id;
  uint64_t duration = 0, active = 0;
  if (dir == MRL_DIR_SEND) {
    const auto* s = static_cast<const cir_mxtp_sess_tx_stat_t*>(sess_stat);
    duration = s->duration_ms;
    active = s->active_duration_ms;
    // This order is the order of kTx in write_data_sessions; the receive branch follows kRx in the
    // same way. The array is built first so that the counters are copied as one run of five 64-bit
    // values.
    const uint64_t c[5] = {s->req_send_count, s->req_send_bytes, s->sent_count, s->sent_bytes, s->acked_bytes};
    memcpy(e.counters, c, sizeof(c));
    e.last = s->too_long_queued_count;
  } else {
    const auto* s = static_cast<const cir_mxtp_sess_rx_stat_t*>(sess_stat);
    duration = s->duration_ms;
    active = s->active_duration_ms;
    const uint64_t c[5] = {s->rcvd_count, s->rcvd_bytes, s->delivered_count, s->delivered_bytes, s->dup_bytes};
    memcpy(e.counters, c, sizeof(c));
    e.last = s->over_receivable_count;
  }
  // The idle time is derived from the two times: 5000 ms with 4200 ms active gives 800 ms.
  e.du_ms = duration;
  // An active time beyond the duration would wrap: the session was never idle.
  e.dp_ms = duration > active ? duration - active : 0;
  // When the entry cannot be stored, the set flag keeps its former value, so a failed first
  // session does not produce a data block.
  if (!mrl_stat_append(dir == MRL_DIR_SEND ? &stat->data.tx : &stat->data.rx, e)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot allocate mxtp sess stat");
    return;
  }
  stat->data.set = true;
}

void mrl_stat_set_data_mxtp_trans(mrl_stat_t* stat, const cir_mxtp_trans_stat_t* trans_stat) {
  if (!stat || !trans_stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set mxtp trans stat, %s is null", !stat ? "stat" : "trans_stat");
    return;
  }
  osm::MutexLock g(stat->report_mu);
  // Every call overwrites the former figures, without regard to duration. The session lists are
  // untouched, so this can be called before or after the sessions are added.
  stat->data.trans = *trans_stat;
  stat->data.set = true;
}

void mrl_stat_set_data_svc_stat(mrl_stat_t* stat, int32_t svc_type, int32_t dir, cir_stat_t* media_stat,
                                uint32_t duration_ms) {
  if (!stat || !media_stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set media stat, %s is null", !stat ? "stat" : "media_stat");
    return;
  }
  osm::MutexLock g(stat->report_mu);
  // Other service types are ignored without a log line, as is a direction that is neither send nor
  // receive.
  if (svc_type != MRL_DATA_SVC_TYPE_PRESENTATION) return;
  if (dir == MRL_DIR_SEND)
    take_report(&stat->pt, "presn-tx", media_stat, duration_ms);
  else if (dir == MRL_DIR_RECV)
    take_report(&stat->pr, "presn-rx", media_stat, duration_ms);
}

void mrl_stat_set_media_stat(mrl_stat_t* stat, int32_t kind, int32_t dir, cir_stat_t* media_stat, int32_t variant,
                             uint32_t duration_ms) {
  // Routes a report by kind and direction. The two audio blocks are handled here because they hold
  // more than a record and a duration, while video goes through take_report. A combination that
  // matches no branch is ignored, and variant matters only for received audio.
  if (!stat || !media_stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set media stat, %s is null", !stat ? "stat" : "media_stat");
    return;
  }
  osm::MutexLock g(stat->report_mu);
  if (kind == MRL_MEDIA_AUDIO && dir == MRL_DIR_SEND) {
    mrl_stat_audio_tx_block_t& b = stat->at;
    if (!report_fits(media_stat, sizeof(b.rec), "audio-tx")) return;
    if (!_mrl_stat_should_update("audio-tx", b.set, b.dur_ms, duration_ms)) return;
    // Copies into rec alone, so the loudness, voice-quality and source figures already gathered in
    // the same block survive a new report.
    memcpy(&b.rec, media_stat->data, sizeof(b.rec));
    b.set = true;
    b.dur_ms = duration_ms;
  } else if (kind == MRL_MEDIA_AUDIO && dir == MRL_DIR_RECV) {
    mrl_stat_audio_rx_block_t& b = stat->ar;
    // Settled before the size check because the variant decides which record type, and so which
    // size, is expected. A mix report passed with another variant is refused unless the sizes
    // happen to agree.
    const bool mix = variant == 2;
    if (!report_fits(media_stat, mix ? sizeof(b.mix) : sizeof(b.rec), "audio-rx")) return;
    if (!_mrl_stat_should_update("audio-rx", b.set, b.dur_ms, duration_ms)) return;
    if (mix)
      memcpy(&b.mix, media_stat->data, sizeof(b.mix));
    else
      memcpy(&b.rec, media_stat->data, sizeof(b.rec));
    // Stored only after the copy has been accepted, so it keeps describing the record that is
    // held. Setting it for a skipped report would make the encoder pick the wrong table.
    b.variant = variant;
    b.set = true;
    b.dur_ms = duration_ms;
  } else if (kind == MRL_MEDIA_VIDEO && dir == MRL_DIR_SEND) {
    take_report(&stat->vt, "video-tx", media_stat, duration_ms);
  } else if (kind == MRL_MEDIA_VIDEO && dir == MRL_DIR_RECV) {
    take_report(&stat->vr, "video-rx", media_stat, duration_ms);
  }
}

void mrl_stat_set_media_times(mrl_stat_t* stat, uint32_t tstm, uint32_t zstm, uint32_t mntstm, uint32_t mnzstm,
                              uint32_t mftstm, uint32_t mfzstm) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set media times, stat is null");
    return;
  }
  osm::MutexLock g(stat->report_mu);
  // The order differs from the parameter list on purpose of the keys: in each pair the z value
  // comes before the t value, as in kKeys of hook_at_src. Each call replaces all six.
  const uint32_t v[6] = {zstm, tstm, mnzstm, mntstm, mfzstm, mftstm};
  memcpy(stat->at.zsrc, v, sizeof(v));
}

void mrl_stat_update_audio_loudness(mrl_stat_t* stat, const mrl_audio_loudness_stat_param_t* al_stat) {
  if (!stat || !al_stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to update the longest audio loudness stat, %s is null", !stat ? "stat" : "al_stat");
    return;
  }
  osm::MutexLock g(stat->report_mu);
  // The direction picks which audio block's loudness is updated; any other direction leaves both
  // as they were.
  mrl_stat_loudness_t* l = al_stat->dir == MRL_DIR_SEND   ? &stat->at.lal
                           : al_stat->dir == MRL_DIR_RECV ? &stat->ar.lal
                                                          : nullptr;
  if (!l) return;
  // Compares active time, and only a strictly shorter one is refused. An equal time replaces the
  // stored figures, unlike the stream reports, where a tie keeps the old one.
  if (l->set && al_stat->stat.active_ns < l->stat.active_ns) return;
  // Has to come before the assignments, as the left side of each arrow is still read from the
  // stored figures.
  OSM_LOG(OSM_LOG_INFO, kTag,
          "The longest audio loudness stat have been updated. dir(%s), loudness(%u->%u), duration_ms(%lld->%lld)",
          mrl_dir_str(static_cast<int32_t>(al_stat->dir)), l->loudness, al_stat->loudness,
          static_cast<long long>(l->stat.active_ns / 1000000u), static_cast<long long>(al_stat->stat.active_ns / 1000000u));
  l->loudness = al_stat->loudness;
  l->stat = al_stat->stat;
  l->set = true;
}

void mrl_stat_update_audio_rx_no_pull_dur(mrl_stat_t* stat, uint32_t ms) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to update audio no pull duration, stat is null");
    return;
  }
  osm::MutexLock g(stat->report_mu);
  OSM_LOG(OSM_LOG_INFO, kTag, "stat update audio no pull duration %u msec", ms);
  // Each duration is folded into the running summary, so all calls count towards "ndst"; only the
  // latest one is also kept by itself.
  mrl_stat_summary_add(&stat->ar.ndst, ms);
  stat->ar.last_ndst = ms;
}

void mrl_stat_update_audio_tx_no_src_dur(mrl_stat_t* stat, uint32_t ms) {
  if (!stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to update audio no src duration, stat is null");
    return;
  }
  osm::MutexLock g(stat->report_mu);
  OSM_LOG(OSM_LOG_INFO, kTag, "stat update audio no src duration %u msec", ms);
  // Send-side counterpart of the no-pull summary; hook_at_src writes it as "nsrc" ahead of the
  // source times.
  mrl_stat_summary_add(&stat->at.nsrc, ms);
  stat->at.last_nsrc = ms;
}

void mrl_stat_update_audio_vqe(mrl_stat_t* stat, const mrl_audio_vqe_stat_param_t* vqe_stat) {
  // The inner report pointer is checked too, because report_fits reads through it at once.
  if (!stat || !vqe_stat || !vqe_stat->stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to update the longest audio vqe stat, %s is null", !stat ? "stat" : "vqe_stat");
    return;
  }
  osm::MutexLock g(stat->report_mu);
  mrl_stat_vqe_t& v = stat->at.vq;
  if (!report_fits(vqe_stat->stat, sizeof(v.rec), "audio-vqe")) return;
  cir_stat_aud_vqe_t rec;
  // Copied to a local record first, since the comparison needs its processed count before the
  // stored record may be overwritten.
  memcpy(&rec, vqe_stat->stat->data, sizeof(rec));
  // The longest run is judged by processed frames, not by a duration. With 1000 stored, 999 is
  // refused, while 1000 or more replaces the record together with its settings.
  if (v.set && rec.processed < v.rec.processed) return;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "The longest audio vqe stat have been updated. dir(%s), loudness(%u->%u), ns_type(%d->%d), aec_type(%d->%d), "
          "frame_count(%u->%u)",
          mrl_dir_str(static_cast<int32_t>(vqe_stat->dir)), v.loudness, vqe_stat->loudness,
          static_cast<int32_t>(v.ns_type), static_cast<int32_t>(vqe_stat->ns_type), static_cast<int32_t>(v.aec_type),
          static_cast<int32_t>(vqe_stat->aec_type), static_cast<uint32_t>(v.rec.processed),
          static_cast<uint32_t>(rec.processed));
  // The settings are replaced along with the record, so the loudness and the two types written in
  // "vq" belong to the same run as the summaries.
  v.loudness = vqe_stat->loudness;
  v.ns_type = vqe_stat->ns_type;
  v.aec_type = vqe_stat->aec_type;
  v.rec = rec;
  v.set = true;
}
