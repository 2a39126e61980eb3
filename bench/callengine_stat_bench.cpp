// The call statistics:
//  - encoding a fully populated document (every block, 100 entries of the
//    media-channel history, the proxy-session lists and the media
//    durations), against one jansson json_dumps of the same finished object
//    in the same run: target at most 3 times json_dumps;
//  - one congestion-control status update: target under 1 us.
#include <benchmark/benchmark.h>
#include <jansson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/mediaset/mrl_stat.h"
#include "callengine/mediaset/mrl_stat_int.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_agent_ccfs.h"
#include "runtime/osm_log.h"
#include "signalling/halden/hld_entity.h"

namespace {

template <typename R>
void Report(mrl_stat_t* stat, int32_t kind, int32_t dir, int32_t variant, R& rec, bool presn = false) {
  cir_stat_t* s = cir_stat_create_with_data(nullptr, "bench", &rec, sizeof(rec));
  if (presn)
    mrl_stat_set_data_svc_stat(stat, MRL_DATA_SVC_TYPE_PRESENTATION, dir, s, 60000);
  else
    mrl_stat_set_media_stat(stat, kind, dir, s, variant, 60000);
  cir_stat_release(s);
}

void FillSummaries(osm_math_stu32_t* st) {
  for (uint32_t v = 1; v < 20; ++v) osm_math_stu32_update(st, v * 7);
}

void FillResolutions(cir_stat_vid_resolution_t* res) {
  for (uint32_t i = 0; i < CIR_RESOLUTION_TYPE_COUNT; ++i) {
    res[i].width = static_cast<uint16_t>(320 * (i + 1));
    res[i].height = static_cast<uint16_t>(180 * (i + 1));
    res[i].bytes = 1 << 20;
    osm_math_stdbl_update(&res[i].psnr, 38.5);
  }
}

// A statistics object with every block and 100 entries in each list.
mrl_stat_t* Populated() {
  mrl_stat_t* stat = mrl_stat_create();
  mrl_stat_call_info_t info{};
  snprintf(info.user_id, sizeof(info.user_id), "user-0123456789");
  snprintf(info.svc_id, sizeof(info.svc_id), "svc-main");
  snprintf(info.peer_id, sizeof(info.peer_id), "peer-9876543210");
  snprintf(info.call_id, sizeof(info.call_id), "2f6c1d0e-8a4b-4c3d-9e7f-1a2b3c4d5e6f");
  info.comm_type = MRL_CALL_COMM_TYPE_CALL;
  mrl_stat_set_call_info(stat, &info);
  for (int32_t e = 0; e < MRL_STAT_CALL_EVT_COUNT; ++e) mrl_stat_set_timestamp(stat, e);
  hld_entity_t* ent = hld_entity_create(nullptr, "bench");
  for (const char* name : {"A", "V", "D"}) {
    const int id = hld_entity_add_named_session(ent, name, 3);
    hld_entity_sess_add_pmap(ent, id, "TQA2/48000");
  }
  hld_crypto_data_t crypto{};
  crypto.suite = "AES_CM_128_HMAC_SHA1_80";
  hld_entity_add_crypto(ent, -1, &crypto);
  mrl_stat_set_negoed_halden_data(stat, ent);
  hld_entity_release(ent);

  static cir_stream_audio_tx_stat_t at{};
  FillSummaries(&at.common.queued_bytes);
  Report(stat, MRL_MEDIA_AUDIO, MRL_DIR_SEND, 0, at);
  static cir_stream_audio_rx_stat_t ar{};
  FillSummaries(&ar.rtp_rx.xod);
  for (int i = 0; i < CIR_STREAM_AUDIO_RX_DELAY_BINS; ++i) {
    snprintf(ar.delay_hist[i].label, sizeof(ar.delay_hist[i].label), "%d", i * 20);
    ar.delay_hist[i].count = static_cast<uint32_t>(i + 1);
  }
  Report(stat, MRL_MEDIA_AUDIO, MRL_DIR_RECV, 0, ar);
  static cir_stream_video_tx_stat_t vt{};
  FillResolutions(vt.vid.res);
  Report(stat, MRL_MEDIA_VIDEO, MRL_DIR_SEND, 0, vt);
  static cir_stream_video_rx_stat_t vr{};
  FillResolutions(vr.vid.res);
  Report(stat, MRL_MEDIA_VIDEO, MRL_DIR_RECV, 0, vr);
  static cir_stream_presentation_tx_stat_t pt{};
  Report(stat, 0, MRL_DIR_SEND, 0, pt, true);
  static cir_stream_presentation_rx_stat_t pr{};
  Report(stat, 0, MRL_DIR_RECV, 0, pr, true);
  mrl_audio_loudness_stat_param_t loud{MRL_DIR_SEND, 2, {}};
  loud.stat.active_ns = 5000000000ull;
  mrl_stat_update_audio_loudness(stat, &loud);
  for (uint32_t i = 0; i < 100; ++i) {
    mrl_stat_update_audio_tx_no_src_dur(stat, i);
    mrl_stat_update_audio_rx_no_pull_dur(stat, i);
    mrl_stat_add_audio_mute(stat, MRL_DIR_SEND, true);
    mrl_stat_add_audio_mute(stat, MRL_DIR_SEND, false);
    mrl_stat_add_media_channel_histroy(stat, "relay_chan", "203.0.113.7:30000");
    mrl_psess_info_t ps{};
    snprintf(ps.local_addr, sizeof(ps.local_addr), "192.168.1.10");
    snprintf(ps.server_addr, sizeof(ps.server_addr), "198.51.100.20");
    snprintf(ps.name, sizeof(ps.name), "make_call");
    ps.tp_kind = 1;
    ps.net_type = "WIFI";
    mrl_stat_add_psess_info(stat, &ps);
    mrl_stat_add_psess_failed_info(stat, &ps);
    mrl_stat_set_media_duration(stat, static_cast<int32_t>(i), MRL_DIR_SEND, 1000 + i);
    const cir_mxtp_sess_tx_stat_t tx{1, 2, 3, 4, 5, 9000, 6500, 7, 0, 0};
    mrl_stat_add_data_mxtp_sess(stat, "svc-data", 100 + i, i % 2 ? MRL_DIR_SEND : MRL_DIR_RECV, &tx);
  }
  cir_mxtp_trans_stat_t trans{};
  FillSummaries(&trans.target_send_rate);
  mrl_stat_set_data_mxtp_trans(stat, &trans);
  for (int32_t net = 1; net < MRL_STAT_NET_TYPES; ++net) {
    _mrl_man_set_network_type(net);
    for (int i = 0; i < 30; ++i) {
      cir_ccfs_status_t st{};
      st.target_bps = static_cast<uint32_t>(i * 100) << 10;
      st.est_bps = st.target_bps;
      st.qdelay_ms = i * 170;
      st.loss_ratio = 0.01 * i;
      mrl_stat_update_ccfs_status(stat, &st);
      mrl_stat_update_ccfs_rtt(stat, 40);
    }
    mrl_stat_add_hardnet(stat, true);
    mrl_stat_add_hardnet(stat, false);
  }
  _mrl_man_set_network_type(MRL_NET_TYPE_UNDEFINED);
  mrl_stat_set_longest_concur_strm_cnt(stat, MRL_MEDIA_VIDEO, MRL_DIR_RECV, 4);
  mrl_stat_inc_video_rx_drop_cnt(stat);
  return stat;
}

}  // namespace

// The document's encoding and, as its peer, one jansson json_dumps of the
// same finished object with the printer's flags, alternating in the same
// run. Counters: encode_ns and dumps_ns per call and their ratio.
static void BM_EncodeAgainstJanssonDumps(benchmark::State& state) {
  mrl_stat_t* stat = Populated();
  osm_ostr_t* first = mrl_stat_encode_stat(stat, 60000, MRL_STAT_ENCODE_JSON);
  json_error_t err;
  json_t* obj = json_loads(osm_ostr_get_str(first), JSON_PRESERVE_ORDER, &err);
  const size_t bytes = osm_ostr_get_len(first);
  osm_ostr_release(first);
  double encode_ns = 0, dumps_ns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    osm_ostr_t* text = mrl_stat_encode_stat(stat, 60000, MRL_STAT_ENCODE_JSON);
    const auto t1 = std::chrono::steady_clock::now();
    char* peer = json_dumps(obj, JSON_COMPACT | JSON_REAL_PRECISION(3));
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(peer);
    free(peer);
    osm_ostr_release(text);
    encode_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    dumps_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["encode_ns"] = encode_ns / n;
  state.counters["dumps_ns"] = dumps_ns / n;
  state.counters["ratio"] = dumps_ns > 0 ? encode_ns / dumps_ns : 0;
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  json_decref(obj);
  mrl_stat_release(stat);
}
BENCHMARK(BM_EncodeAgainstJanssonDumps);

static void BM_StatUpdateCcfsStatus(benchmark::State& state) {
  mrl_stat_t* stat = mrl_stat_create();
  _mrl_man_set_network_type(MRL_NET_TYPE_WIFI);
  cir_ccfs_status_t st{};
  uint32_t i = 0;
  for (auto _ : state) {
    st.target_bps = (i % 2500) << 10;
    st.est_bps = st.target_bps;
    st.qdelay_ms = static_cast<int32_t>(i % 6000);
    st.loss_ratio = (i % 100) * 0.01;
    mrl_stat_update_ccfs_status(stat, &st);
    ++i;
  }
  _mrl_man_set_network_type(MRL_NET_TYPE_UNDEFINED);
  mrl_stat_release(stat);
}
BENCHMARK(BM_StatUpdateCcfsStatus);
