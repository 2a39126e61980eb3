// The debug-monitor record of a call or conference (network, transport and
// congestion-control texts, audio send and receive figures, the own video
// encoder and up to 64 received videos) and the text the Windows interface
// shows for it. The communication core fills the record on the
// application's thread when polled (sonavi_comm_get_dbg_mon_info); the
// formatter is a pure function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/core/sonavicore.h"

enum : uint32_t {
  SONAVI_DBG_MON_MAX_PEERS = 64,
  SONAVI_DBG_MON_ID_SIZE = 512,
};

// The own video encoder. Bit rates: `rtp_bps` in bit/s, `target_kbps` in
// kbit/s.
struct sonavi_dbg_mon_venc_t {
  uint16_t width;
  uint16_t height;
  uint32_t layer;
  uint32_t spare;
  uint32_t encoded;
  uint32_t skipped;
  uint32_t dropped;
  uint32_t failed;
  uint32_t value;
  uint32_t target_kbps;
  float fps;
  uint32_t rtp_bps;
  uint32_t fec;
};

// One received video.
struct sonavi_dbg_mon_peer_t {
  char user_id[SONAVI_DBG_MON_ID_SIZE];
  char service_id[SONAVI_DBG_MON_ID_SIZE];
  uint16_t width;
  uint16_t height;
  uint32_t layer;
  uint32_t decoded;
  uint32_t dropped;
  uint32_t skipped;
  uint32_t failed;
  float fps;
  uint32_t fsb_cur_ms;  // frame-buffer delay, current and target
  uint32_t fsb_tar_ms;
  uint32_t retx_req;  // retransmission requests and responses
  uint32_t retx_res;
  uint32_t rtp_bps;
  uint32_t fec;
  uint32_t value;
};

// Texts are NUL-terminated. Audio: atx {bit rate (bit/s), FEC, timestamp
// difference}, arx {bit rate (bit/s), FEC, a value the text leaves out,
// timestamp difference, xod}.
struct sonavi_dbg_mon_info_s {
  char net[16];
  char net_desc[128];
  char trs_st[128];
  char trs_cur[32];
  char ccfs[128];
  uint32_t atx[3];
  uint32_t arx[5];
  sonavi_dbg_mon_venc_t venc;
  uint8_t venc_valid;  // venc was filled by the last poll
  sonavi_dbg_mon_peer_t peers[SONAVI_DBG_MON_MAX_PEERS];
  uint32_t peer_cnt;  // entries filled by the last poll
};

// A bit rate in bit/s as the text shows it: kbit/s rounded up.
uint32_t sonavi_dbg_mon_kbps(uint32_t bps);
