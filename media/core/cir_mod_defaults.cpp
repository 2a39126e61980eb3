#include "media/core/cir_mod_defaults.h"

#include "media/core/cir_mod_factory.h"

namespace {

const uint32_t kV = CIR_MOD_FLAG_VIDEO;                                                // 0x10
const uint32_t kTestAV = CIR_MOD_FLAG_TEST | CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO;  // 0x1C
const uint32_t kAV = CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO;                          // 0x18
const uint32_t kA = CIR_MOD_FLAG_AUDIO;                                                // 0x8
const uint32_t kFlowV = CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_VIDEO;                        // 0x12
const uint32_t kFlowAV = CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO;  // 0x1A
const uint32_t kFlowA = CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO;                        // 0xA
const int32_t kNode = CIR_MOD_KIND_NODE;
const int32_t kFlow = CIR_MOD_KIND_FLOW;

}  // namespace

const cir_mod_default_type_t cir_mod_default_types[CIR_MOD_DEFAULT_TYPE_COUNT] = {
    {cir_node_rawimg_transcoder_register, kNode, "rawimg_transcoder", kV, 4, 4},
    {cir_node_bn_test_register, kNode, "bn_test", kTestAV, 0, 0},
    {cir_node_mprobe_register, kNode, "mprobe", kAV, 15, 15},
    {cir_node_rvk_encoder_register, kNode, "rvk_encoder", kV, 4, 5},
    {cir_node_rvk_decoder_register, kNode, "rvk_decoder", kV, 1, 4},
    {cir_node_pt_decoder_register, kNode, "pt_decoder", kV, 4, 4},
    {cir_node_rtp_decoder_register, kNode, "rtp_decoder", kAV, 0, 1},
    {cir_node_rtp_encoder_register, kNode, "rtp_encoder", kAV, 0, 1},
    {cir_node_net_analyzer_rx_register, kNode, "net_analyzer_rx", kAV, 0, 1},
    {cir_node_srtp_register, kNode, "node_srtp_rx", kAV, 1, 1},
    {cir_node_srtp_register, kNode, "node_srtp_tx", kAV, 1, 1},
    {cir_node_opus_decoder_register, kNode, "opus_decoder", kA, 0, 2},
    {cir_node_opus_encoder_register, kNode, "opus_encoder", kA, 2, 2},
    {cir_node_pcm_decoder_register, kNode, "pcm_decoder", kA, 0, 2},
    {cir_node_pcm_encoder_register, kNode, "pcm_encoder", kA, 2, 3},
    {cir_node_resampler_register, kNode, "resampler", kA, 2, 2},
    {cir_node_vol_register, kNode, "vol", kA, 2, 2},
    {cir_node_mixer_register, kNode, "mixer", kA, 2, 2},
    {cir_node_pack_register, kNode, "pack", kA, 2, 3},
    {cir_node_depack_register, kNode, "depack", kA, 1, 1},
    {cir_node_deflag_register, kNode, "deflag", kV, 0, 0},
    {cir_node_fdtx_register, kNode, "fdtx", kA, 2, 2},
    {cir_node_cd_register, kNode, "cd", kA, 2, 2},
    {cir_node_hpf_register, kNode, "hpf", kA, 2, 2},
    {cir_node_pre_ns_register, kNode, "pre_ns", kA, 2, 2},
    {cir_node_aec_register, kNode, "aec", kA, 2, 2},
    {cir_node_ns_register, kNode, "ns", kA, 2, 2},
    {cir_node_vad_register, kNode, "vad", kA, 2, 2},
    {cir_node_gs_register, kNode, "gs", kA, 2, 2},
    {cir_node_agc_register, kNode, "agc", kA, 2, 2},
    {cir_node_cng_register, kNode, "cng", kA, 2, 2},
    {cir_node_audio_payload_queue_register, kNode, "audio_payload_queue", kA, 2, 2},
    {cir_node_flag_register, kNode, "flag", kV, 0, 0},
    {cir_node_vid_fltr_register, kNode, "vid_fltr", kV, 1, 1},
    {cir_node_vid_fsb_register, kNode, "nd_vid_fsb", kV, 1, 1},
    {cir_node_retx_req_register, kNode, "retx_req", kAV, 0, 0},
    {cir_node_retx_res_register, kNode, "retx_res", kAV, 0, 0},
    {cir_node_pt_fsb_register, kNode, "nd_pt_fsb", kV, 1, 1},
    {cir_node_reqd_buf_delay_register, kNode, "reqd_buf_delay", kAV, 1, 1},
    {cir_node_q2w_aud_pack_register, kNode, "q2w_aud_pack", kA, 1, 1},
    {cir_node_w2q_aud_depack_register, kNode, "w2q_aud_depack", kA, 1, 1},
    {cir_node_vid_pack_register, kNode, "vid_pack", kV, 1, 5},
    {cir_node_vid_depack_register, kNode, "vid_depack", kV, 1, 5},
    {cir_flow_video_encoder_register, kFlow, "video_encoder", kFlowV, 4, 5},
    {cir_flow_video_decoder_register, kFlow, "video_decoder", kFlowV, 1, 4},
    {cir_flow_presentation_encoder_register, kFlow, "presentation_encoder", kFlowV, 4, 4},
    {cir_flow_presentation_decoder_register, kFlow, "presentation_decoder", kFlowV, 4, 4},
    {cir_flow_rtp_demuxer_register, kFlow, "rtp_demuxer", kFlowAV, 0, 0},
    {cir_flow_rtp_sender_register, kFlow, "rtp_sender", kFlowAV, 0, 1},
    {cir_flow_rtp_receiver_register, kFlow, "rtp_receiver", kFlowAV, 0, 1},
    {cir_flow_fec_sender_register, kFlow, "fec_sender", kFlowAV, 1, 1},
    {cir_flow_fec_receiver_register, kFlow, "fec_receiver", kFlowAV, 1, 1},
    {cir_flow_audio_decoder_register, kFlow, "audio_decoder", kFlowA, 0, 2},
    {cir_flow_audio_encoder_register, kFlow, "audio_encoder", kFlowA, 2, 2},
    {cir_flow_vqe_register, kFlow, "vqe", kFlowA, 2, 2},
    {cir_flow_aud_bridge_register, kFlow, "aud_bridge", kFlowAV, 1, 1},
    {cir_flow_vid_bridge_register, kFlow, "vid_bridge", kFlowV, 1, 5},
};

void cir_mod_factory_register_default_modules(void) {
  cir_mod_register_fn last = nullptr;
  for (const auto& t : cir_mod_default_types) {
    // Types registered by one function sit next to each other: one call.
    if (t.reg == last) continue;
    last = t.reg;
    t.reg();
  }
}
