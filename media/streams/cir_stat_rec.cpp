#include "media/streams/cir_stat_rec.h"

#include <cstring>

namespace {

// Width of an accumulator's summary text.
const size_t kSummarySize = 1024;

const char kFltSummary[] = "%f~%f(m=%.3f,s=%.3f,cnt=%u)";
const char kVqeSummary[] = "%.2f~%.2f(m=%.3f,s=%.3f,cnt=%u)";

// Appends the entries of one record; every entry starts on a new line
// indented by indent + 2 blanks.
class Printer {
 public:
  Printer(osm_ostr_t* out, int indent) : out_(out), width_(indent + 2) { osm_ostr_set(out_, ""); }

  void I32(const char* label, int32_t v) { osm_ostr_add_format(out_, -1, "\n%*s%s: %d", width_, "", label, v); }
  void U32(const char* label, uint32_t v) { osm_ostr_add_format(out_, -1, "\n%*s%s: %u", width_, "", label, v); }
  void I64(const char* label, int64_t v) {
    osm_ostr_add_format(out_, -1, "\n%*s%s: %lld", width_, "", label, static_cast<long long>(v));
  }
  void F64(const char* label, double v) { osm_ostr_add_format(out_, -1, "\n%*s%s: %f", width_, "", label, v); }
  void Str(const char* label, const char* v) { osm_ostr_add_format(out_, -1, "\n%*s%s: %s", width_, "", label, v); }
  // A fixed character array, read up to its terminator or its end.
  void Chars(const char* label, const char* v, size_t size) {
    osm_ostr_add_format(out_, -1, "\n%*s%s: %.*s", width_, "", label, static_cast<int>(strnlen(v, size)), v);
  }
  void Stu32(const char* label, const osm_math_stu32_t* st) { Str(label, osm_math_stu32_print(st, buf_, sizeof buf_)); }
  void Sti32(const char* label, const osm_math_sti32_t* st) { Str(label, osm_math_sti32_print(st, buf_, sizeof buf_)); }
  void Sti64(const char* label, const osm_math_sti64_t* st) { Str(label, osm_math_sti64_print(st, buf_, sizeof buf_)); }
  void Stflt(const char* label, const osm_math_stflt_t* st, const char* fmt) {
    Str(label, osm_math_stflt_print_fmt(st, fmt, buf_, sizeof buf_));
  }
  void Stdbl(const char* label, const osm_math_stdbl_t* st, const char* fmt) {
    Str(label, osm_math_stdbl_print_fmt(st, fmt, buf_, sizeof buf_));
  }

 private:
  osm_ostr_t* out_;
  int width_;
  char buf_[kSummarySize];
};

template <typename T>
void zero(T* st) {
  if (st) memset(st, 0, sizeof *st);
}

}  // namespace

void cir_internal_stat_vid_fsb_init(cir_stat_vid_fsb_t* st) { zero(st); }

void cir_stat_aud_dejitter_init(cir_stat_aud_dejitter_t* st) { zero(st); }

int32_t cir_stat_aud_fsb_init(cir_stat_aud_fsb_t* st) {
  zero(st);
  return 0;
}

void cir_stat_aud_fsb_print(const cir_stat_aud_fsb_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.Stflt("Late time(ms) of total discarded frames", &st->late_total, kFltSummary);
  p.I64("Count of received normal frame", st->rx_normal);
  p.I64("Count of discarded frame by late", st->discarded_late);
  p.Stflt("Late time(ms) of discarded normal frames", &st->late_normal, kFltSummary);
  p.I64("Count of received restored frame", st->rx_restored);
  p.I64("Count of discarded restored frame by late", st->discarded_restored);
  p.Stflt("Late time(ms) of discarded restored frames", &st->late_restored, kFltSummary);
}

void cir_stat_aud_tx_init(cir_stat_aud_tx_t* st) { zero(st); }

void cir_stat_aud_tx_print(const cir_stat_aud_tx_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.I32("Current target bitrate (bps)", st->target_bitrate);
  p.I32("Current dtx state(0:off, 1: on)", st->dtx);
  p.I32("Total count of generated SID", st->sid_count);
}

void cir_stat_aud_vqe_init(cir_stat_aud_vqe_t* st) { zero(st); }

void cir_stat_aud_vqe_print(const cir_stat_aud_vqe_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.I32("Total count of processed frame by vqe(10ms unit)", st->processed);
  p.Stflt("System delay measure by VQE", &st->system_delay, kVqeSummary);
  p.Stflt("Near Clipping Ratio", &st->near_clipping, kVqeSummary);
  p.Stflt("Echo Clipping Ratio", &st->echo_clipping, kVqeSummary);
  p.Stdbl("Near Input Speech Level(db)", &st->near_in_level, kVqeSummary);
  p.Stdbl("Near Output Speech Level(db)", &st->near_out_level, kVqeSummary);
  p.Stdbl("Input Noise Level(db)", &st->in_noise_level, kVqeSummary);
  p.Stdbl("Output Noise Level(db)", &st->out_noise_level, kVqeSummary);
  p.Stdbl("Input Echo Level(db)", &st->in_echo_level, kVqeSummary);
  p.Stdbl("Output Echo Level(d)", &st->out_echo_level, kVqeSummary);
  p.Stdbl("Remained Echo Level by adaptive filter(db)", &st->echo_after_af, kVqeSummary);
  p.Stdbl("Remained Echo Level by non-linear filter(db)", &st->echo_after_nlp, kVqeSummary);
  p.Stdbl("Far Out Level", &st->far_out_level, kVqeSummary);
  p.Stdbl("ERL", &st->erl, kVqeSummary);
  p.Stdbl("ERLE", &st->erle, kVqeSummary);
  p.Stdbl("NLP", &st->nlp, kVqeSummary);
}

void cir_stat_fec_rx_init(cir_stat_fec_rx_t* st) { zero(st); }

void cir_stat_fec_rx_print(const cir_stat_fec_rx_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.U32("Total received RTP packet count without restoration", st->rtp_packets);
  p.I64("Total received RTP packet bytes without restoration(only payload)", st->rtp_bytes);
  p.U32("Total received FEC packet count", st->fec_packets);
  p.I64("Total received FEC packet bytes(only payload)", st->fec_bytes);
  p.U32("Received FEC bitrate over the entire period(only payload)", st->fec_bitrate);
  p.U32("Total restored packet count", st->restored);
  p.F64("Restored rate(restored packet count / (restored packet count + rtp packet count))", st->restored_rate);
}

void cir_stat_fec_tx_init(cir_stat_fec_tx_t* st) { zero(st); }

void cir_stat_fec_tx_print(const cir_stat_fec_tx_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.I64("Total sent FEC bytes(only payload)", st->bytes);
  p.U32("Total sent FEC packet count", st->packets);
  p.U32("Sent bitrate over the entire period", st->bitrate);
}

void cir_stat_hist_bin_init(cir_stat_hist_bin_t* bins, size_t count) {
  if (!bins) return;
  memset(bins, 0, count * sizeof *bins);
}

void cir_stat_hist_bin_print(const cir_stat_hist_bin_t* bins, size_t count, const char* /*fmt*/, osm_ostr_t* out,
                             int /*indent*/) {
  if (!bins || !out) return;
  osm_ostr_set(out, "");
  uint64_t total = 0;
  osm_ostr_add(out, -1, "\n   NAME|");
  for (size_t i = 0; i < count; ++i) {
    osm_ostr_add_format(out, -1, "%5.*s|", static_cast<int>(strnlen(bins[i].label, sizeof bins[i].label)),
                        bins[i].label);
    total += bins[i].count;
  }
  osm_ostr_add(out, -1, "\n  COUNT|");
  for (size_t i = 0; i < count; ++i) osm_ostr_add_format(out, -1, "%5d|", static_cast<int>(bins[i].count));
  osm_ostr_add(out, -1, "\nPROB(%)|");
  for (size_t i = 0; i < count; ++i) {
    const double share = total ? static_cast<double>(bins[i].count) * 100.0 / static_cast<double>(total) : 0.0;
    osm_ostr_add_format(out, -1, "%5.1f|", share);
  }
  osm_ostr_add(out, -1, "\n");
}

void cir_stat_net_rx_init(cir_stat_net_rx_t* st) { zero(st); }

void cir_stat_net_rx_print(const cir_stat_net_rx_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.Stu32("Entire Extra oneway delay(ms)", &st->xod_entire);
  p.Stu32("Short-term Extra oneway delay(ms)", &st->xod_short);
}

void cir_stat_pt_fsb_init(cir_stat_pt_fsb_t* st) { zero(st); }

void cir_stat_pt_fsb_print(const cir_stat_pt_fsb_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.U32("Count of put packets(packets are MTXP frames with video fragment)", st->put);
  p.U32("Count of late packets(packets have same timestamp as the last played)", st->late);
  p.U32("Count of discarded packets(packets have older timestamp than last played", st->discarded);
  p.U32("Count of played packets", st->played);
  p.Sti32("Remain time to play out (msec)", &st->remain_ms);
  p.Stu32("The late time of late packets (msec)", &st->late_ms);
  p.Sti64("Abnormal scheduling, wakeup is too late (msec)", &st->late_wakeup_ms);
}

void cir_stat_rtp_rx_init(cir_stat_rtp_rx_t* st) {
  zero(st);
  if (st) cir_stat_hist_bin_init(st->xod_hist, CIR_STAT_HIST_BINS);
}

void cir_stat_rtp_rx_print(const cir_stat_rtp_rx_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  osm_ostr_t* table = osm_ostr_create(nullptr);
  if (table) cir_stat_hist_bin_print(st->xod_hist, CIR_STAT_HIST_BINS, "%s", table, indent);
  Printer p(out, indent);
  p.I64("Total rtp packet bytes(only payload)", st->bytes);
  // Duplicates are not in this count; "Duplicated packet count" has them.
  p.U32("Total received RTP packet count", st->packets);
  p.U32("Received bitrate over the entire period(only payload)", st->bitrate_total);
  p.U32("Recent received bitrate for window lifetime", st->bitrate_recent);
  p.U32("Minimum received bitrate for window lifetime", st->bitrate_min);
  p.U32("Maximum received bitrate for window lifetime", st->bitrate_max);
  p.F64("When sequence numbers are consecutive, timestamp diff between last timestamp and new timestamp",
        st->ts_step);
  p.Stu32("Extra oneway delay(ms)", &st->xod);
  p.F64("Loss ratio over the entire period", st->loss_total);
  p.F64("Recent loss ratio for window lifetime", st->loss_recent);
  p.F64("Minimum loss ratio for window lifetime", st->loss_min);
  p.F64("Maximum loss ratio for window lifetime", st->loss_max);
  p.U32("Duplicated packet count", st->duplicated);
  p.U32("Mis-ordered packet count", st->misordered);
  p.Str("Histogram of xod", table ? osm_ostr_get_str(table) : "");
  osm_ostr_release(table);
}

void cir_stat_rtp_tx_init(cir_stat_rtp_tx_t* st) { zero(st); }

void cir_stat_rtp_tx_print(const cir_stat_rtp_tx_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.I64("Total sent RTP bytes(only payload)", st->bytes);
  p.U32("Total sent RTP packet count", st->packets);
  p.U32("Sent bitrate over the entire period", st->bitrate_total);
  p.U32("Recent sent bitrate for window lifetime", st->bitrate_recent);
  p.U32("Minimum sent bitrate for window lifetime", st->bitrate_min);
  p.U32("Maximum sent bitrate for window lifetime", st->bitrate_max);
  p.F64("When sequence numbers are consecutive, timestamp diff between last timestamp and new timestamp",
        st->ts_step);
}

void cir_stat_vid_decoder_print(const cir_stat_vid_decoder_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.Chars("The type of video codec", st->codec, sizeof st->codec);
  p.U32("Count of packets that decoder received", st->rx_packets);
  p.U32("Count of packets that decoder dropped because of de-fragment error", st->defrag_dropped_packets);
  p.U32("Count of frames that the encoder sent (estimated)", st->sent_frames_est);
  p.U32("Count of frames that the decoder succeeded to decode whole layer", st->decoded_whole);
  p.U32("Count of frames that the decoder succeeded to decode partial layer", st->decoded_partial);
  p.U32("Count of frames that the decoder dropped(on network or de-fragment)", st->dropped_frames);
  p.U32("Count of frames that the decoder failed to decode", st->failed_frames);
  p.Chars("Where the error occured", st->err_place, sizeof st->err_place);
  p.I64("Error code when decoding failed", st->err_code);
  p.I64("Number of bytes that the decoder received", st->rx_bytes);
  p.I64("Number of bytes that the decoder succeeded to decode", st->decoded_bytes);
  p.Stu32("Interval of received the last packets between input frame", &st->input_interval);
  p.Stu32("Interval of decoded time between decoded frame", &st->decode_interval);
}

void cir_stat_vid_encoder_print(const cir_stat_vid_encoder_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.Chars("The type of video codec", st->codec, sizeof st->codec);
  p.U32("Count of frames that encoder received", st->rx_frames);
  p.U32("Count of frames that encoder encoded", st->encoded_frames);
  p.U32("Count of frames that encoder skipped (determined by codec)", st->codec_skipped);
  p.U32("Count of frames that encoder dropped (determined by application)", st->app_dropped);
  p.U32("Count of frames that encoder failed to encode", st->failed_frames);
  p.Chars("Where the error occured", st->err_place, sizeof st->err_place);
  p.I64("Error code when encoding failed", st->err_code);
  p.U32("Count of packets that encoder sent", st->tx_packets);
  p.I64("Number of bytes to be output at the set bitrate", st->expected_bytes);
  p.I64("Target encoding rate", st->target_rate);
  p.I64("Number of bytes that encoder encoded", st->encoded_bytes);
  p.Sti64("Interval time between encoded frames", &st->encode_interval);
  p.Stu32("Number of bytes per frame", &st->frame_bytes);
  p.Stu32("Duration of drop status by insufficient cpu resource", &st->cpu_drop_time);
}

void cir_stat_vid_fsb_print(const cir_stat_vid_fsb_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  Printer p(out, indent);
  p.Chars("String of current status", st->status, sizeof st->status);
  p.Stflt("Video jitter buffering time (ms)", &st->jitter_ms, kFltSummary);
  p.U32("Target Video jitter buffering time (ms)", st->target_jitter_ms);
  p.U32("Count of played frames (package of RTP frames)", st->played_frames);
  p.U32("Count of put packets (packets are RTP frames with video fragment)", st->put_packets);
  p.U32("Count of duplicated packets", st->duplicated);
  p.U32("Count of discarded packets", st->discarded);
  p.U32("Count of packets retrans request", st->retrans_requests);
  p.U32("Count of restored packets by retrans", st->retrans_restored);
  p.U32("Count of duplicated packets by retrans", st->retrans_duplicated);
  p.U32("Count of discarded packets by retrans", st->retrans_discarded);
  p.Sti64("Abnormal scheduling, wakeup is too late (msec)", &st->late_wakeup_ms);
}
