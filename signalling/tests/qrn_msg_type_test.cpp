/*
 * Checks the lookups that turn numeric codes into printable names and the conversion of network
 * types between internal and wire numbering. Both tests walk a table of cases and share no state,
 * so they can run in any order. The name table calls different lookup functions through one
 * function pointer type, while the conversion table runs each row in both directions.
 */
#include "signalling/qrn_msg_type.h"

#include <gtest/gtest.h>

#include "quarn_types.pb.h"

// One lookup to try: the function, the number passed to it and the exact text it must return.
struct NameCase {
  const char* (*fn)(uint32_t);
  uint32_t value;
  const char* name;
};

TEST(QrnMsgType, Names) {
  // Besides the known values, each function gets the first number past its range, which must yield
  // its own fallback text. For network types, 0 is the known name "NET_UNDEFINED" while 7 gives
  // the fallback "net-undefined", so the two stay distinguishable in a log. The last row tries the
  // largest uint32_t, which would be -1 if the range check were signed.
  const NameCase cases[] = {
      {qrn_net_type_get_name, 0, "NET_UNDEFINED"},      {qrn_net_type_get_name, 1, "NET_ETH"},
      {qrn_net_type_get_name, 2, "NET_WIFI"},           {qrn_net_type_get_name, 3, "NET_2G"},
      {qrn_net_type_get_name, 4, "NET_3G"},             {qrn_net_type_get_name, 5, "NET_4G"},
      {qrn_net_type_get_name, 6, "NET_5G"},             {qrn_net_type_get_name, 7, "net-undefined"},
      {qrn_ue_capa_get_name, 0, "CAPA_UNDEFINED"},      {qrn_ue_capa_get_name, 1, "CAPA_CFGS_ZLIB"},
      {qrn_ue_capa_get_name, 2, "CAPA_PROC_STRM_REQ"},  {qrn_ue_capa_get_name, 3, "CAPA_COMP_NOTIFY_ZLIB"},
      {qrn_ue_capa_get_name, 4, "ue-capa-undefined"},   {qrn_ue_recv_rtp_get_name, 0, "undefined"},
      {qrn_ue_recv_rtp_get_name, 1, "NORMAL"},          {qrn_ue_recv_rtp_get_name, 2, "XRTP"},
      {qrn_ue_recv_rtp_get_name, 3, "ue-recv-rtp-undefined"},
      {qrn_user_type_get_name, 0, "undefined"},         {qrn_user_type_get_name, 1, "initiator"},
      {qrn_user_type_get_name, 2, "responder"},         {qrn_user_type_get_name, 3, "participant"},
      {qrn_user_type_get_name, 4, "user-type-undefined"},
      {qrn_room_attr_get_name, 0, "undefined"},         {qrn_room_attr_get_name, 1, "ONLY_VS"},
      {qrn_room_attr_get_name, 2, "room-attr-undefined"},
      {qrn_media_state_get_name, 0, "undefined"},       {qrn_media_state_get_name, 1, "OFF"},
      {qrn_media_state_get_name, 2, "ON"},              {qrn_media_state_get_name, 3, "media-state-undefined"},
      {qrn_net_type_get_name, 0xffffffffu, "net-undefined"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.fn(c.value), c.name) << c.value;
}

// Wi-Fi and Ethernet swap between the wire and the call engine.
TEST(QrnMsgType, NetTypeConversions) {
  struct Case {
    uint32_t internal, wire;
  };
  const Case cases[] = {{QRN_NET_ETH, QUARN_NET_TYPE__ETHERNET}, {QRN_NET_WIFI, QUARN_NET_TYPE__WIFI},
                        {QRN_NET_2G, QUARN_NET_TYPE__M_2G},      {QRN_NET_3G, QUARN_NET_TYPE__M_3G},
                        {QRN_NET_4G, QUARN_NET_TYPE__M_4G},      {QRN_NET_5G, QUARN_NET_TYPE__M_5G},
                        {QRN_NET_UNDEFINED, QUARN_NET_TYPE__NET_TYPE_UNDEFINED}};
  // Running each pair both ways proves that the two conversions undo each other for these seven
  // types.
  for (const auto& c : cases) {
    EXPECT_EQ(qrn_convert_net_type_to_pb(c.internal), c.wire) << c.internal;
    EXPECT_EQ(qrn_convert_net_type_from_pb(c.wire), c.internal) << c.wire;
  }
  // Plain numbers pin the swap itself: internal 2, named NET_WIFI above, becomes wire 1 and comes
  // back as 2. A value unknown to either side, such as 9, becomes 0 rather than passing through.
  EXPECT_EQ(qrn_convert_net_type_to_pb(2), 1u);
  EXPECT_EQ(qrn_convert_net_type_from_pb(1), 2u);
  EXPECT_EQ(qrn_convert_net_type_to_pb(9), 0u);
  EXPECT_EQ(qrn_convert_net_type_from_pb(9), 0u);
}
