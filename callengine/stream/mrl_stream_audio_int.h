// The audio stream record: the stream base followed by the audio fields.
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_int.h"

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
void _audio_iface_update_rtt(mrl_stream_t* s, uint32_t rtt_ms);
void _audio_iface_set_target_bitrate(mrl_stream_t* s, uint32_t kbps);
void _audio_iface_set_fec_bypass(mrl_stream_t* s, bool on);
// The send stream's rate-control interface.
extern const mrl_stream_rc_iface_t kMrlAudioRcIface;

// Size of the zero block sent in place of the captured audio in hard-network
// mode.
constexpr size_t kMrlAudioSilenceBufSize = 1536000;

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
  std::atomic<int32_t> mon_lock;  // 0 free, 1 held
  int8_t avg_play_level;          // receive
  int8_t vqe_level;               // send
  int8_t vqe_level_avg;           // send
  // Receive: -1 until the first talker snapshot; published by the level task
  // with an atomic increment, read by the pull.
  std::atomic<int32_t> latest_ring_idx;
  uint8_t* silence_buf;           // kMrlAudioSilenceBufSize zero bytes
  int64_t last_io_ns;             // last pull (receive) or send (send)
} mrl_stream_audio_t;

inline mrl_stream_audio_t* _mrl_audio(mrl_stream_t* s) { return reinterpret_cast<mrl_stream_audio_t*>(s); }
