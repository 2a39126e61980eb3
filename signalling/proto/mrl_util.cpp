#include "signalling/proto/mrl_util.h"

QuarnMediaState mrl_util_chan_state_to_pb(uint32_t state) {
  switch (state) {
    case 1:
      return QUARN_MEDIA_STATE__OFF;
    case 2:
      return QUARN_MEDIA_STATE__ON;
    default:
      return QUARN_MEDIA_STATE__MEDIA_STATE_UNDEFINED;
  }
}

uint32_t mrl_util_media_type_mask(uint32_t media_type) { return media_type & 7u; }

QuarnUeRecvRtp mrl_util_recv_rtp_to_pb(uint32_t mode) {
  switch (mode) {
    case 1:
      return QUARN_UE_RECV_RTP__NORMAL;
    case 2:
      return QUARN_UE_RECV_RTP__XRTP;
    default:
      return QUARN_UE_RECV_RTP__UE_RECV_UNDEFIEND;
  }
}
