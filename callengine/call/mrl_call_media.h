// The call's media steps: its media sets and 1:1 streams, the local stream
// spec and the peer's, the rate control, the SRTP keys, FEC bypass, path
// establishment and received media commands. Internal to call control; every
// step runs on the call's work queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call.h"

struct cir_stat;
struct mrl_strm_spec;
struct mrl_strm_spec_attr;
struct mrl_strm_spec_link;
typedef struct mrl_media mrl_media_t;

// One media set of `media_type` (audio 1, video 2) named `name`, or the data
// set of a data service (presentation 1); false when it could not be added.
bool mrc_priv_create_media(mrl_call_t* call, const char* name, uint32_t media_type);
bool mrc_priv_create_media_with_datasvc(mrl_call_t* call, const char* name, uint32_t data_svc);
// The 1:1 call's streams: send (dir bit 0) and receive (bit 1) of each
// medium from the capability masks, then the presentation send stream.
void mrc_priv_prepare_streams(mrl_call_t* call);
void mrc_priv_add_media_streams(mrl_call_t* call, uint32_t media_type, uint32_t dir);
void mrc_priv_add_data_streams(mrl_call_t* call, uint32_t data_svc);
bool mrc_priv_is_video_high_mode(mrl_call_t* call);
// Rebuilds call->strm_spec from the streams, the negotiated receive source
// ids and the per-network configuration.
void mrc_priv_build_strm_spec_local(mrl_call_t* call);
void mrc_priv_load_loc_strm_attr(mrl_call_t* call, struct mrl_strm_spec_attr* attr, uint32_t media_type);
// At most MRL_STRM_SPEC_MAX_LOSS_THRE thresholds are taken from the list.
void mrc_priv_load_rx_peri_retx_attr(mrl_call_t* call, struct mrl_strm_spec_attr* attr);
void mrc_priv_load_tx_peri_retx_attr(mrl_call_t* call, struct mrl_strm_spec_attr* attr);
void mrc_priv_load_rx_link_attr(mrl_call_t* call, struct mrl_strm_spec_link* link);
void mrc_priv_load_tx_link_attr(mrl_call_t* call, struct mrl_strm_spec_link* link);
// Sends the local spec as a STRM_SPEC request later on the work queue.
void mrc_priv_send_strm_spec_req(mrl_call_t* call);
void mrc_priv_process_rem_strm_spec(mrl_call_t* call, struct mrl_strm_spec* rem);
// A media command of the media channel: msg_type 1 a received request
// (`req` its bytes), 2 the end of an own request (`rsp` the response bytes,
// null after a time-out).
void mrc_priv_proc_mcmmd(mrl_call_t* call, uint32_t msg_type, uint32_t req_id, const uint8_t* req, size_t req_len,
                         const uint8_t* rsp, size_t rsp_len);
void mrc_priv_pause_resume_media_streams(mrl_call_t* call, mrl_media_t* media, uint32_t dir, bool paused,
                                         uint32_t reason);
void mrc_priv_pause_resume_stream(mrl_call_t* call, mrl_stream_t* stream, bool paused, uint32_t reason);
// Creates call->rctrl; *rtt_by_rctrl (left alone without a controller)
// tells whether the controller measures round-trip times itself.
void mrc_priv_create_rate_control(mrl_call_t* call, bool* rtt_by_rctrl);
// The call's rate controller for a thread other than the call's queue (the
// media threads' RTP and SCP events): retained for the caller (release with
// mrl_rate_control_release), or none. The call's queue replaces it through
// mrc_priv_swap_rctrl only, so that a media thread never uses one that the
// call's queue is letting go.
struct mrl_rate_control* mrc_priv_hold_rctrl(mrl_call_t* call);
// Installs `rc` (or none) as the call's rate controller and hands back the
// one it replaces, whose reference passes to the caller. On the call's queue.
struct mrl_rate_control* mrc_priv_swap_rctrl(mrl_call_t* call, struct mrl_rate_control* rc);
// The same for the call's data transport, which the signalling transport's
// thread hands received media to.
struct mrl_mxtp_trans* mrc_priv_hold_mxtp_trans(mrl_call_t* call);
struct mrl_mxtp_trans* mrc_priv_swap_mxtp_trans(mrl_call_t* call, struct mrl_mxtp_trans* trans);
void mrc_priv_start_rate_control(mrl_call_t* call, struct mrl_strm_spec* rem, uint32_t init_kbps, uint32_t max_kbps,
                                 double probe_rate, uint32_t probe_max_kbps);
void mrc_priv_apply_srtp_key(mrl_call_t* call);
void mrc_priv_apply_fec_tx_bypass(mrl_call_t* call);
// The path is up: with (on_) or without (set_) building and sending the local
// STRM_SPEC.
void mrc_priv_on_path_established(mrl_call_t* call, int32_t line);
void mrc_priv_set_path_established(mrl_call_t* call, int32_t line);
// Sends an SCP packet on the session of the media channel's current channel (COMM only).
void _mrl_call_on_request_send_scp_event(mrl_call_t* call, struct cir_stat* scp);
