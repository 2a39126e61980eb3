// Attributes and control keys of the voice-quality flow. The flow keeps its
// attribute set twice: the current set in force and a staged set. Control
// 0x102 (set) writes the staged set, 0x101 (apply all) brings it into force,
// 0x104 (modify) changes the current set at once and 0x103 (get) reads the
// current set. Keys of a node (0xNN01 upward) are forwarded with the same
// control id to that node, which checks and answers them; key 0xNN00
// switches the node on or off in the capture line.
//
// The control argument is the key (int) followed by the value: an int or,
// for the keys marked double, a double for set and modify; for get a
// pointer to an int32_t or a double.
//
// Results: 0; -98 for a value out of range; -99 for a key outside the
// table; -97 for apply all outside OPENED, STARTED and PAUSED; -100 when a
// node refuses to be switched or the preconditions of automatic adjustment
// or statistics fail. Forwarded keys answer what the node answers.
#pragma once

#include <cstdint>

enum : int32_t {
  CIR_FLOW_VQE_KEY_TX_RES_LEVEL = 0x2000,       // double 0..1: transmit resource level (blocks carry the staged one)
  CIR_FLOW_VQE_KEY_RX_RES_LEVEL = 0x2001,       // double 0..1: receive resource level (kept and reported)
  CIR_FLOW_VQE_KEY_AUTO_AEC = 0x2002,           // 0/1: automatic echo-canceller adjustment
  CIR_FLOW_VQE_KEY_STAT = 0x2003,               // 0/1: statistics
  CIR_FLOW_VQE_KEY_AGC_PAUSE_ANALOG = 0x2004,   // agc key 0x2704
  CIR_FLOW_VQE_KEY_NS_BYPASS = 0x2005,          // ns key 0x2502
  CIR_FLOW_VQE_KEY_HPF = 0x2100,                // hpf on/off (modify: any value, non-zero is on)
  CIR_FLOW_VQE_KEY_CD = 0x2300,                 // cd on/off
  CIR_FLOW_VQE_KEY_CD_THRESHOLD = 0x2301,       // double, cd
  CIR_FLOW_VQE_KEY_AEC = 0x2400,                // 0/1: aec on/off; switching it on resets the flow
  CIR_FLOW_VQE_KEY_AEC_INTENSITY = 0x2401,      // aec
  CIR_FLOW_VQE_KEY_AEC_EXTEND_FILTER = 0x2402,  // aec
  CIR_FLOW_VQE_KEY_NS = 0x2500,                 // 0/1: pre_ns and ns on/off
  CIR_FLOW_VQE_KEY_NS_INTENSITY = 0x2501,       // ns
  CIR_FLOW_VQE_KEY_GS = 0x2600,                 // gs on/off
  CIR_FLOW_VQE_KEY_GS_GAIN = 0x2601,            // double, gs
  CIR_FLOW_VQE_KEY_AGC = 0x2700,                // agc on/off
  CIR_FLOW_VQE_KEY_AGC_TARGET_DB = 0x2701,      // agc
  CIR_FLOW_VQE_KEY_AGC_GAIN_DB = 0x2702,        // agc
  CIR_FLOW_VQE_KEY_AGC_MODE = 0x2703,           // agc
  CIR_FLOW_VQE_KEY_VAD = 0x2800,                // vad on/off
  CIR_FLOW_VQE_KEY_VAD_INTENSITY = 0x2801,      // vad
  CIR_FLOW_VQE_KEY_CNG = 0x2900,                // cng on/off
  CIR_FLOW_VQE_KEY_CNG_LEVEL = 0x2901,          // cng
};

// One attribute set; both sets start with these defaults.
typedef struct cir_bfw_vqe_attr {
  int32_t hpf_enabled;       // 1
  int32_t cd_enabled;        // 1
  int32_t ns_enabled;        // 1: pre_ns and ns
  int32_t aec_enabled;       // 1
  int32_t vad_enabled;       // 1
  int32_t gs_enabled;        // 1
  int32_t agc_enabled;       // 1
  int32_t cng_enabled;       // 1
  int32_t stat_enabled;      // 1
  int32_t auto_aec_enabled;  // 0
  double tx_res_level;       // 1.0
  double rx_res_level;       // 1.0
} cir_bfw_vqe_attr_t;

// The defaults above.
void cir_flow_vqe_attr_set_defaults(cir_bfw_vqe_attr_t* attr);
