// The audio stream record: the stream base followed by the audio fields.
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/stream/mrl_audio_vqe.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_int.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_mempool.h"

struct mrl_audio_vqe;
struct mrl_audio_mixer;
struct mrl_audio_rx_path;
struct mrl_audio_ctrl_state;

// ---- receive path (mrl_stream_audio_rx.cpp) ----------------------------------
bool _audio_rx_create(mrl_stream_t* s);
void _audio_rx_release(mrl_stream_t* s);
// The pull's copy of the latest talker snapshot, in three steps: pin (null
// before the first snapshot or when the level task holds it), copy the
// pinned snapshot into the buffer's talkers (the count), unpin.
void* _audio_rx_pin_latest(mrl_stream_t* s);
uint32_t _audio_rx_copy_pinned(void* snap, mrl_audio_pull_buf_t* buf);
void _audio_rx_unpin(void* snap);
// Snapshots the stream holds (ring and spares); work queue or tests only.
uint32_t _audio_rx_snapshot_count(mrl_stream_t* s);

// ---- audio controls and retransmission (mrl_stream_audio_ctrl.cpp) ------------
// A queued audio control: runs `op` on the stream's work queue once the
// stream has reached `run_state`, then hands the result to the completion.
typedef int32_t (*mrl_audio_ctrl_op)(mrl_stream_t* s, osm_ova_t* pack);
typedef struct mrl_audio_ctrl mrl_audio_ctrl_t;
bool _audio_ctrl_create_state(mrl_stream_t* s);
// Fails every pended control and frees the state.
void _audio_ctrl_release(mrl_stream_t* s);
mrl_audio_ctrl_t* _create_audio_ctrl(const char* name, mrl_stream_t* s, osm_ova_t* pack, mrl_audio_ctrl_op op,
                                     uint32_t run_state, mrl_stream_completion_cb cb, void* user_data);
// Posts the control to the stream's work queue (the task takes the caller's
// reference); false when nothing could be posted (the reference is dropped).
bool _post_audio_ctrl(mrl_stream_t* s, mrl_audio_ctrl_t* ctrl);
void _process_pended_audio_ctrls(mrl_stream_t* s);
// Start (periodic retransmission off, count 0) and the pended controls.
void _audio_ctrl_on_start(mrl_stream_t* s);
void _load_atx_fec_losskr(mrl_stream_t* s);
void _set_dtx_internal(mrl_stream_t* s, bool on);
// The receive stream's requested retransmission on or off in the media engine.
bool _set_requested_retx_req(mrl_stream_t* s, bool on);
// Receive slots 8 and 9, send slots 14 and 15.
void _audio_iface_measure_rtt(mrl_stream_t* s, bool enable);
// Receive-channel slots: a sub-group's channel the conference subscribed
// (info: the channel id) reaches the receive mix, which plays only the
// channels it was given.
int64_t _audio_iface_add_recv_chan_info(mrl_stream_t* s, void* info);
void _audio_iface_del_recv_chan_info(mrl_stream_t* s, void* info);
void _audio_iface_update_rtt(mrl_stream_t* s, uint32_t rtt_ms);
void _audio_iface_set_target_bitrate(mrl_stream_t* s, uint32_t kbps);
void _audio_iface_set_fec_bypass(mrl_stream_t* s, bool on);
// The send stream's rate-control interface.
extern const mrl_stream_rc_iface_t kMrlAudioRcIface;

// Size of the zero block sent in place of the captured audio in hard-network
// mode.
constexpr size_t kMrlAudioSilenceBufSize = 1536000;

// The sample-count maps of a send stream: all sent audio, and the audio sent
// while the microphone level is above 0 with the VQE muted or not.
enum : int32_t { kMrlAudioSmplAll = 0, kMrlAudioSmplMuted = 1, kMrlAudioSmplUnmuted = 2, kMrlAudioSmplMaps = 3 };

// Voice-quality requests made while the stream is closed, applied at open.
typedef struct mrl_audio_pended_vqe {
  uint8_t mute_pended;
  uint8_t mute;
  uint8_t level_pended;
  float level;
  uint8_t aec_pended;
  uint8_t aec;
  uint8_t aec_itst_pended;
  uint32_t aec_itst;
  uint8_t ns_pended;
  uint8_t ns;
  uint8_t iagc_start_pended;
  float iagc_mic_level;
  float iagc_spk_level;
  mrl_audio_vqe_hw_level_cb iagc_cb;
  void* iagc_ud;
  uint8_t iagc_hw_pended;
  uint32_t iagc_hw_type;
  float iagc_hw_level;
} mrl_audio_pended_vqe_t;

typedef struct mrl_stream_audio {
  mrl_stream_t base;
  uint32_t codec;
  uint32_t complexity;  // 0 .. 10
  uint32_t recv_bw;     // last bandwidth type the media engine reported
  struct mrl_audio_mixer* mixer;
  // Receive path: the talker list and the ring of published talker
  // snapshots (mrl_stream_audio_rx.cpp); null for send streams.
  struct mrl_audio_rx_path* rx;
  // The pended audio controls and the retransmission state
  // (mrl_stream_audio_ctrl.cpp).
  struct mrl_audio_ctrl_state* ctrl;
  uint32_t tlog_intv_ms;  // receive: talker log interval, 0 = off
  // Receive: requested retransmission active and paused; read by other
  // threads (statistics, monitoring), so relaxed atomics.
  std::atomic<uint8_t> reqd_retx_active;
  std::atomic<uint8_t> reqd_retx_paused;
  mrl_audio_io_stat_t io_stat;
  int64_t open_time_ns;
  int64_t pause_start_ns;
  int32_t paused_total_ms;
  int32_t max_bw;  // 1 (WB) .. 3 (FB)
  struct mrl_audio_vqe* vqe;
  mrl_audio_mon_info_t mon_info;
  int32_t mon_lock;               // spin lock: mon_info
  int8_t avg_play_level;          // receive
  // send: written by the post-VQE probe on the media engine's send queue,
  // read by the capture thread
  std::atomic<int8_t> vqe_level;
  std::atomic<int8_t> vqe_level_avg;
  // Receive: -1 until the first talker snapshot; published by the level task
  // with an atomic increment, read by the pull.
  std::atomic<int32_t> latest_ring_idx;
  uint8_t* silence_buf;           // kMrlAudioSilenceBufSize zero bytes
  std::atomic<int64_t> last_io_ns;  // last pull (receive) or send (send), device thread
  // ---- send path and voice-quality hooks ----
  osm_mempool_t* rec_pool;                        // "send-record-param-pool"
  osm_hashmap_t* smpl_maps[kMrlAudioSmplMaps];    // send: all, muted, unmuted
  cir_target_t* post_vqe_target;                  // send: "post-vqe", while open
  int32_t vqe_lock;                               // spin lock: the vqe pointer
  int32_t io_lock;                                // spin lock: io_stat
  mrl_audio_pended_vqe_t pended_vqe;              // work queue only
} mrl_stream_audio_t;

inline mrl_stream_audio_t* _mrl_audio(mrl_stream_t* s) { return reinterpret_cast<mrl_stream_audio_t*>(s); }

// ---- send path and voice-quality hooks (mrl_stream_audio_tx.cpp,
// mrl_stream_audio_vqe_hooks.cpp), called by the audio stream's slots ----

// Create: the record pool and, for send streams, the sample-count maps.
bool _audio_tx_create(mrl_stream_t* s);
// Release: what _audio_tx_create made.
void _audio_tx_release(mrl_stream_t* s);
// Start of a send stream: the sample-count maps are emptied.
void _audio_tx_clear_smpl_maps(mrl_stream_t* s);
// Stop of a send stream: AUDIO_SEND_DUR_STAT from the sample-count maps.
void _audio_tx_fire_send_dur_stat(mrl_stream_t* s);
// Send open and close: the "post-vqe" probe target of the processed level.
void _audio_attach_post_vqe_probe(mrl_stream_t* s);
void _audio_detach_post_vqe_probe(mrl_stream_t* s);
int32_t _on_mediaprobe_post_vqe(void* stream, const cir_origin_t* sender, cir_frame_t* frame);
// Stop and loudness changes of a send stream: the media engine's VQE
// statistics, answered by STREAM_AUDIO_REPORT_VQE_STAT.
void _audio_send_request_vqe_stat(mrl_stream_t* s);
// Open: the voice-quality values pended while the stream was closed.
void _proc_pended_state(mrl_stream_t* s);
// The voice-quality control, read by device and caller threads while the
// work queue opens and closes the stream: set (the old one released) and
// taken with a reference (null without one) under the stream's vqe lock.
void _audio_set_vqe(mrl_stream_audio_t* a, struct mrl_audio_vqe* vqe);
struct mrl_audio_vqe* _audio_get_vqe(mrl_stream_audio_t* a);
// The I/O statistics, updated by the device thread and read and restarted
// on the work queue: each under the stream's io lock.
void _audio_io_stat_add(mrl_stream_audio_t* a, float periods, int64_t now_ns);
void _audio_io_stat_lock(mrl_stream_audio_t* a);
void _audio_io_stat_unlock(mrl_stream_audio_t* a);
