#include "signalling/qrn_msg_type.h"

#include <cstddef>

namespace {

// Name of `value` in a table indexed from 0, else `other`.
template <size_t N>
const char* table_name(const char* const (&names)[N], uint32_t value, const char* other) {
  return value < N ? names[value] : other;
}

// Wi-Fi and Ethernet swap places between the wire and the call engine.
uint32_t swap_net_type(uint32_t v) {
  switch (v) {
    case 1:
      return 2;
    case 2:
      return 1;
    case 3:
    case 4:
    case 5:
    case 6:
      return v;
    default:
      return 0;
  }
}

}  // namespace

uint32_t qrn_convert_net_type_from_pb(uint32_t wire) { return swap_net_type(wire); }

uint32_t qrn_convert_net_type_to_pb(uint32_t value) { return swap_net_type(value); }

const char* qrn_media_state_get_name(uint32_t value) {
  static const char* const kNames[] = {"undefined", "OFF", "ON"};
  return table_name(kNames, value, "media-state-undefined");
}

const char* qrn_net_type_get_name(uint32_t value) {
  static const char* const kNames[] = {"NET_UNDEFINED", "NET_ETH", "NET_WIFI", "NET_2G",
                                       "NET_3G",        "NET_4G",  "NET_5G"};
  return table_name(kNames, value, "net-undefined");
}

const char* qrn_room_attr_get_name(uint32_t value) {
  static const char* const kNames[] = {"undefined", "ONLY_VS"};
  return table_name(kNames, value, "room-attr-undefined");
}

const char* qrn_ue_capa_get_name(uint32_t value) {
  static const char* const kNames[] = {"CAPA_UNDEFINED", "CAPA_CFGS_ZLIB", "CAPA_PROC_STRM_REQ",
                                       "CAPA_COMP_NOTIFY_ZLIB"};
  return table_name(kNames, value, "ue-capa-undefined");
}

const char* qrn_ue_recv_rtp_get_name(uint32_t value) {
  static const char* const kNames[] = {"undefined", "NORMAL", "XRTP"};
  return table_name(kNames, value, "ue-recv-rtp-undefined");
}

const char* qrn_user_type_get_name(uint32_t value) {
  static const char* const kNames[] = {"undefined", "initiator", "responder", "participant"};
  return table_name(kNames, value, "user-type-undefined");
}
