// Names and wire conversions of the shared schema enumerations that the call
// engine sees in its own form. Pure functions: static texts, no logging.
#pragma once

#include <cstdint>

// The call engine's network type; Ethernet and Wi-Fi are swapped against
// quarn_net_type (WIFI 1, ETHERNET 2).
enum qrn_net_type : uint32_t {
  QRN_NET_UNDEFINED = 0,
  QRN_NET_ETH = 1,
  QRN_NET_WIFI = 2,
  QRN_NET_2G = 3,
  QRN_NET_3G = 4,
  QRN_NET_4G = 5,
  QRN_NET_5G = 6,
};

// quarn_net_type -> internal: 1 -> 2, 2 -> 1, 3..6 unchanged, else 0.
uint32_t qrn_convert_net_type_from_pb(uint32_t wire);
// internal -> quarn_net_type: 1 -> 2, 2 -> 1, 3..6 unchanged, else 0.
uint32_t qrn_convert_net_type_to_pb(uint32_t value);

const char* qrn_net_type_get_name(uint32_t value);      // "NET_ETH", ... else "net-undefined"
const char* qrn_ue_capa_get_name(uint32_t value);       // "CAPA_CFGS_ZLIB", ... else "ue-capa-undefined"
const char* qrn_ue_recv_rtp_get_name(uint32_t value);   // "NORMAL", "XRTP", ... else "ue-recv-rtp-undefined"
const char* qrn_user_type_get_name(uint32_t value);     // "initiator", ... else "user-type-undefined"
const char* qrn_room_attr_get_name(uint32_t value);     // "ONLY_VS", ... else "room-attr-undefined"
const char* qrn_media_state_get_name(uint32_t value);   // "OFF", "ON", ... else "media-state-undefined"
