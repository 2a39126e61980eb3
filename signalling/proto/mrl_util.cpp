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

uint32_t mrl_util_av_type_mask(uint32_t media_type) { return media_type & 3u; }

uint32_t mrl_util_afrm_fmt_to_cirra(bool is_set) { return is_set ? 0u : 2u; }

uint32_t mrl_util_enum3_to_cirra(uint32_t value) { return value <= 2 ? value : 0u; }

uint32_t mrl_util_rotation_to_cirra(uint32_t rotation) { return rotation <= 3 ? rotation : 0u; }

uint32_t mrl_util_vframe_fmt_to_cirra(uint32_t format) { return format == 1 ? 7u : 0u; }

uint32_t mrl_util_res_to_cirra_res(uint32_t res) { return res <= 3 ? res : 0u; }

uint32_t mrl_util_res_class_of(uint32_t res) {
  switch (res) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    case 5:
      return 4;
    default:
      return 3;
  }
}

uint32_t mrl_util_net_type_to_umbel(uint32_t net_type) { return net_type <= 6 ? net_type : 0u; }

const char* mrl_ip_policy_str(int32_t policy) {
  static const char* const kNames[] = {"IPV4_ONLY", "PREFER_IPV4", "PREFER_IPV6", "PREFER_IPV4_WITH_V6_FALLBACK",
                                       "PREFER_IPV6_WITH_V4_FALLBACK"};
  return policy >= 0 && policy <= 4 ? kNames[policy] : "undef-ip-policy";
}
