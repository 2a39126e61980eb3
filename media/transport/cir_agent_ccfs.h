// CCFS feedback agents. The sender agent (type 1, log tag "A.C.TX") records
// every sent RTP packet in a CCFS sender base, applies the peer's feedback,
// publishes the controller's result (AGENT_UPDATED_CCFS_STATUS), asks the
// peer to change its feedback interval and measures the RTT
// (AGENT_UPDATED_RTT). The receiver agent (type 2, log tag "A.C.RX") files
// every received RTP packet in a feedback generator, sends a feedback message
// at a fixed interval, obeys interval changes and answers RTT requests.
// Messages from the sender carry its id as sender SSRC and the receiver's as
// media SSRC, and the other way round. Every message to send leaves as
// AGENT_REQUEST_SEND_SCP with the bytes.
//
// Sender controls (arguments in an argument pack; unsigned values in 8-byte
// slots): 0x10001 peer id, 0x10002 version, 0x10003 (key, value) controller
// parameter, all mode 0 (before start); 0x10004 op mode, 0x10005 / 0x10006
// (SSRC, PT) register / unregister a stream, mode 1; 0x10007 remote
// restarted, 0x10008 restart with an initial rate in kbit/s, 0x10009 RTT
// request interval in s, 0x1004 statistics report, mode 2.
// Receiver controls: 0x10001 peer id, 0x10002 version (mode 0); 0x10003
// feedback interval in ms, 0x10004 / 0x10005 register / unregister (mode 1);
// 0x10006 remote restarted (mode 2).
//
// Parameter keys of 0x10003: 0x10001 + n; 0x10001-0x1000F fields 1-15,
// 0x10010-0x10015 fields 18-23, 0x10016-0x1002F fields 25-50 of
// cir_ccfs_param_t; unsigned fields a 4-byte value, float fields an 8-byte
// double; 0x10025 (kCcfsTrigProbLossRatioMax) is clamped to [0, 0.02].
#pragma once

#include <cstdint>

#include "media/transport/cir_agent.h"

enum : uint32_t {
  CIR_AGENT_CCFS_CTRL_SET_PEER_ID = 0x10001,
  CIR_AGENT_CCFS_CTRL_SET_VERSION = 0x10002,
  CIR_AGENT_CCFS_TXER_CTRL_ASSIGN_PARAM = 0x10003,
  CIR_AGENT_CCFS_TXER_CTRL_OP_MODE = 0x10004,
  CIR_AGENT_CCFS_TXER_CTRL_REGISTER = 0x10005,
  CIR_AGENT_CCFS_TXER_CTRL_UNREGISTER = 0x10006,
  CIR_AGENT_CCFS_TXER_CTRL_REMOTE_RESTARTED = 0x10007,
  CIR_AGENT_CCFS_TXER_CTRL_RESTART = 0x10008,
  CIR_AGENT_CCFS_TXER_CTRL_RTT_INTV = 0x10009,
  CIR_AGENT_CCFS_TXER_CTRL_GET_STAT = 0x1004,
  CIR_AGENT_CCFS_RXER_CTRL_FB_INTV = 0x10003,
  CIR_AGENT_CCFS_RXER_CTRL_REGISTER = 0x10004,
  CIR_AGENT_CCFS_RXER_CTRL_UNREGISTER = 0x10005,
  CIR_AGENT_CCFS_RXER_CTRL_REMOTE_RESTARTED = 0x10006,
};

// CCFS_CTRL command types.
enum : uint32_t {
  CIR_CCFS_CMD_FB_INTV = 1,
  CIR_CCFS_CMD_UNSUPPORTED = 2,
  CIR_CCFS_CMD_RTT_REQUEST = 3,
  CIR_CCFS_CMD_RTT_RESPONSE = 4,
};

// The data of AGENT_UPDATED_CCFS_STATUS, in this layout (32 bytes).
typedef struct cir_ccfs_status {
  uint32_t state;
  uint32_t changed;
  uint32_t target_bps;
  uint32_t est_bps;
  int32_t qdelay_ms;
  double loss_ratio;
} cir_ccfs_status_t;

cir_agent_t* cir_agent_ccfs_txer_create(void* ctx, const char* name, uint32_t id, osm_taskqueue_t* taskq,
                                        osm_ova_t* params);
cir_agent_t* cir_agent_ccfs_rxer_create(void* ctx, const char* name, uint32_t id, osm_taskqueue_t* taskq,
                                        osm_ova_t* params);
