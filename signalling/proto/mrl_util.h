// Call-control helpers that the participant message bodies apply when they
// store or print call values: the media-type mask, the receive RTP mode and
// the channel state on the wire.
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
