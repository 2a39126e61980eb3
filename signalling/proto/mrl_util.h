// Call-control value conversions: the ones the participant message bodies
// apply when they store or print call values (media-type mask, receive RTP
// mode, channel state on the wire), and those between the call engine's
// values and the media engine's and the participant protocol's. Callers pass
// only the inputs named; other inputs give the stated fallback.
#pragma once

#include <cstdint>

#include "quarn_types.pb.h"

// value & 7: only AUDIO 1, VIDEO 2 and DATA 4 are kept.
uint32_t mrl_util_media_type_mask(uint32_t media_type);
// Internal receive RTP mode 0, 1, 2 -> quarn_ue_recv_rtp of the same number
// (UE_RECV_UNDEFIEND, NORMAL, XRTP); any other value gives UE_RECV_UNDEFIEND.
QuarnUeRecvRtp mrl_util_recv_rtp_to_pb(uint32_t mode);
// Channel state 0, 1, 2 -> quarn_media_state of the same number
// (MEDIA_STATE_UNDEFINED, OFF, ON). Callers pass only these three values;
// anything else gives MEDIA_STATE_UNDEFINED.
QuarnMediaState mrl_util_chan_state_to_pb(uint32_t state);
// value & 3: the audio and video bits.
uint32_t mrl_util_av_type_mask(uint32_t media_type);
// Audio frame format flag -> media-engine sample format: 0 when set, 2 when clear.
uint32_t mrl_util_afrm_fmt_to_cirra(bool is_set);
// Three-valued settings of frames and streams (0, 1, 2) keep their value.
uint32_t mrl_util_enum3_to_cirra(uint32_t value);
// Rotation 0..3 -> media-engine rotation 0, 90, 180, 270 degrees (values
// 0..3); anything else 0.
uint32_t mrl_util_rotation_to_cirra(uint32_t rotation);
// Video frame format 0 -> 0, 1 -> 7; anything else 0.
uint32_t mrl_util_vframe_fmt_to_cirra(uint32_t format);
// Resolution 0..5 -> 0, 1, 2, 3, 0, 0; anything else 0.
uint32_t mrl_util_res_to_cirra_res(uint32_t res);
// Resolution level -> class: 1 gives 0, 2 gives 1, 3 gives 2, 5 gives 4,
// any other value 3.
uint32_t mrl_util_res_class_of(uint32_t res);
// Call network type 0..6 -> the same participant-protocol value; COUNT (7)
// and anything else 0 (undefined).
uint32_t mrl_util_net_type_to_umbel(uint32_t net_type);
// "IPV4_ONLY", "PREFER_IPV4", "PREFER_IPV6", "PREFER_IPV4_WITH_V6_FALLBACK",
// "PREFER_IPV6_WITH_V4_FALLBACK" for 0..4; "undef-ip-policy" otherwise.
const char* mrl_ip_policy_str(int32_t policy);
