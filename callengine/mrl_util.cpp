#include "callengine/mrl_util.h"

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
