// The SRTP nodes "node_srtp_tx" (protects every RTP packet that passes) and
// "node_srtp_rx" (unprotects it). Each holds one SRTP context between open
// and close, made from the RTP part of the media attributes handed to open
// (suite, replay window, master key and salt), and re-creates it when a
// REMOTE_RESTARTED signal frame passes, so that a restarted peer's packet
// index and replay window start afresh. RTCP packets are dropped. Log tags
// "N.SRTP_TX" and "N.SRTP_RX".
#pragma once

// Register the two node types with the module factory (kind node, class "bmod").
bool cir_node_srtp_tx_register(void);
bool cir_node_srtp_rx_register(void);
