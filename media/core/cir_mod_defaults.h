// Default module registrations: every node and flow type of the engine, as
// data (kind, name, media flags, format codes) in registration order, and
// the register functions that the engine initialiser calls in that order.
// Each register function lives with its module type and calls
// cir_mod_factory_register_module with the type's definition (class word
// "bmod", priority 50). The audio frame-stream-buffer node "nd_aud_fsb" is
// made as a custom node and never registered.
#pragma once

#include <cstdint>

enum : int32_t {
  CIR_MOD_DEFAULT_TYPE_COUNT = 57,  // 43 nodes and 14 flows
  CIR_MOD_DEFAULT_FUNC_COUNT = 56,  // the SRTP function registers two node types
};

typedef bool (*cir_mod_register_fn)(void);

typedef struct cir_mod_default_type {
  cir_mod_register_fn reg;  // the function that registers the type
  int32_t kind;             // 1 node, 2 flow
  const char* name;
  uint32_t flags;  // CIR_MOD_FLAG_* of the definition
  uint32_t in_format;
  uint32_t out_format;
} cir_mod_default_type_t;

// The 57 types in registration order.
extern const cir_mod_default_type_t cir_mod_default_types[CIR_MOD_DEFAULT_TYPE_COUNT];

// Calls the 56 register functions in order (run once by the engine
// initialiser, after cir_mod_factory_init); their results are not used.
void cir_mod_factory_register_default_modules(void);

// The register functions, each defined by its module type.
bool cir_node_rawimg_transcoder_register(void);
bool cir_node_bn_test_register(void);
bool cir_node_mprobe_register(void);
bool cir_node_rvk_encoder_register(void);
bool cir_node_rvk_decoder_register(void);
bool cir_node_pt_decoder_register(void);
bool cir_node_rtp_decoder_register(void);
bool cir_node_rtp_encoder_register(void);
bool cir_node_net_analyzer_rx_register(void);
bool cir_node_srtp_register(void);  // "node_srtp_rx", then "node_srtp_tx"
bool cir_node_opus_decoder_register(void);
bool cir_node_opus_encoder_register(void);
bool cir_node_pcm_decoder_register(void);
bool cir_node_pcm_encoder_register(void);
bool cir_node_resampler_register(void);
bool cir_node_vol_register(void);
bool cir_node_mixer_register(void);
bool cir_node_pack_register(void);
bool cir_node_depack_register(void);
bool cir_node_deflag_register(void);
bool cir_node_fdtx_register(void);
bool cir_node_cd_register(void);
bool cir_node_hpf_register(void);
bool cir_node_pre_ns_register(void);
bool cir_node_aec_register(void);
bool cir_node_ns_register(void);
bool cir_node_vad_register(void);
bool cir_node_gs_register(void);
bool cir_node_agc_register(void);
bool cir_node_cng_register(void);
bool cir_node_audio_payload_queue_register(void);
bool cir_node_flag_register(void);
bool cir_node_vid_fltr_register(void);
bool cir_node_vid_fsb_register(void);
bool cir_node_retx_req_register(void);
bool cir_node_retx_res_register(void);
bool cir_node_pt_fsb_register(void);
bool cir_node_reqd_buf_delay_register(void);
bool cir_node_q2w_aud_pack_register(void);
bool cir_node_w2q_aud_depack_register(void);
bool cir_node_vid_pack_register(void);
bool cir_node_vid_depack_register(void);
bool cir_flow_video_encoder_register(void);
bool cir_flow_video_decoder_register(void);
bool cir_flow_presentation_encoder_register(void);
bool cir_flow_presentation_decoder_register(void);
bool cir_flow_rtp_demuxer_register(void);
bool cir_flow_rtp_sender_register(void);
bool cir_flow_rtp_receiver_register(void);
bool cir_flow_fec_sender_register(void);
bool cir_flow_fec_receiver_register(void);
bool cir_flow_audio_decoder_register(void);
bool cir_flow_audio_encoder_register(void);
bool cir_flow_vqe_register(void);
bool cir_flow_aud_bridge_register(void);
bool cir_flow_vid_bridge_register(void);
