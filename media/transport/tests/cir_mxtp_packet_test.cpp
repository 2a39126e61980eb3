// MXTP packets: attaching and detaching by type, service ids, the
// retransmission update, the received payload's edge cases and the
// packet log.
#include "media/transport/cir_mxtp_packet.h"

#include <gtest/gtest.h>

#include "media/transport/cir_mxtp_packet_int.h"
#include "media/transport/tests/cir_mxtp_test_util.h"
#include "runtime/osm_array.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using MxtpPacketTest = MxtpFixture;

cir_mxtp_pkt_elem_t* First(cir_mxtp_packet_t* p, int32_t type) {
  osm_list_t* l = cir_mxtp_packet_get_element_list(p, type);
  return l ? static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(l->next->owner)->u.obj) : nullptr;
}

TEST_F(MxtpPacketTest, ServiceIdsMustMatch) {
  LogCapture log(3);
  osm_ostr_t* other = osm_ostr_create_with_str(zone_, "other");
  cir_frame_t* f = DataFrame(10, 1);
  cir_mxtp_pkt_elem_t* a = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 0, 0, f, 0, 0);
  cir_mxtp_pkt_elem_t* b = cir_mxtp_pkt_strmdata_create(zone_, 2, other, 0, 0, f, 0, 0);
  cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 1);
  EXPECT_STREQ("MXTP:1", cir_mxtp_packet_get_obj(p)->label);
  ASSERT_TRUE(cir_mxtp_packet_attach_element(p, a));
  EXPECT_FALSE(cir_mxtp_packet_attach_element(p, b));
  EXPECT_TRUE(log.HasPart("Service ID is mismatch: strm_id=2, elem=X_STRM_DATA, pkt=svc, elem=other"));
  EXPECT_EQ(1u, cir_mxtp_packet_get_element_count(p));
  EXPECT_EQ(svc_, p->service_id);  // the packet took the first element's string
  cir_mxtp_packet_release(p);
  cir_mxtp_pkt_elem_release(a);
  cir_mxtp_pkt_elem_release(b);
  osm_ostr_release(other);
  cir_frame_release(f, nullptr, "t");
}

TEST_F(MxtpPacketTest, DetachOrderAndFlags) {
  LogCapture log(1);
  cir_frame_t* f = DataFrame(10, 1);
  cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 9);
  cir_mxtp_pkt_elem_t* d = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 0, 0, f, 0, 0);
  cir_mxtp_pkt_elem_t* a = cir_mxtp_pkt_ack_create(zone_, 3, 1, 0, 0);
  ASSERT_TRUE(cir_mxtp_packet_attach_element(p, d));
  ASSERT_TRUE(cir_mxtp_packet_attach_element(p, a));
  EXPECT_EQ((1u << 14) | 1u, p->elem_flags);
  EXPECT_TRUE(cir_mxtp_packet_has_element(p, 0));
  EXPECT_FALSE(cir_mxtp_packet_has_element(p, 16));
  EXPECT_EQ(nullptr, cir_mxtp_packet_get_element_list(p, 16));
  EXPECT_EQ(nullptr, cir_mxtp_packet_get_element_list(p, 0));
  EXPECT_TRUE(log.HasPart("elem_type > 0 is invalid"));
  cir_mxtp_pkt_elem_t* got = cir_mxtp_packet_detach_element(p, 0);
  EXPECT_EQ(a, got);
  EXPECT_FALSE(cir_mxtp_packet_has_element(p, CIR_MXTP_PKT_ELEM_N_ACK));
  cir_mxtp_pkt_elem_release(got);
  EXPECT_EQ(nullptr, cir_mxtp_packet_detach_element(p, CIR_MXTP_PKT_ELEM_N_ACK));
  got = cir_mxtp_packet_detach_element(p, 0);
  EXPECT_EQ(d, got);
  cir_mxtp_pkt_elem_release(got);
  EXPECT_FALSE(cir_mxtp_packet_has_element(p, 0));
  EXPECT_EQ(0u, cir_mxtp_packet_get_element_count(p));
  EXPECT_EQ(nullptr, cir_mxtp_packet_detach_element(p, 0));
  cir_mxtp_packet_release(p);
  cir_mxtp_pkt_elem_release(d);
  cir_mxtp_pkt_elem_release(a);
  cir_frame_release(f, nullptr, "t");
}

TEST_F(MxtpPacketTest, RetransmissionUpdate) {
  cir_frame_t* f = DataFrame(10, 1);
  // Nothing reliable: both elements go and the update answers false.
  cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 3);
  cir_mxtp_pkt_elem_t* d = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 0, 0, f, 0, 0);
  cir_mxtp_pkt_elem_t* a = cir_mxtp_pkt_ack_create(zone_, 3, 1, 0, 0);
  cir_mxtp_packet_attach_element(p, d);
  cir_mxtp_packet_attach_element(p, a);
  EXPECT_FALSE(cir_mxtp_packet_has_reliable_element(p));
  EXPECT_FALSE(cir_mxtp_packet_update_retrans(p, 4));
  EXPECT_EQ(0u, cir_mxtp_packet_get_element_count(p));
  cir_mxtp_packet_release(p);
  cir_mxtp_pkt_elem_release(d);
  cir_mxtp_pkt_elem_release(a);

  // Packet 17 resent as 40, then as 52.
  p = cir_mxtp_packet_create(zone_, 17);
  d = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 0, CIR_MXTP_STRMDATA_FLAG_RELIABLE, f, 0, 0);
  a = cir_mxtp_pkt_ack_create(zone_, 3, 1, 0, 0);
  cir_mxtp_packet_attach_element(p, d);
  cir_mxtp_packet_attach_element(p, a);
  MxBytes first = Build(p);
  EXPECT_EQ(first.size(), cir_mxtp_packet_get_building_size(p));
  ASSERT_TRUE(cir_mxtp_packet_update_retrans(p, 40));
  EXPECT_EQ(40u, cir_mxtp_packet_get_packet_num(p));
  EXPECT_EQ(17u, cir_mxtp_packet_get_ori_packet_num(p));
  EXPECT_EQ(1u, cir_mxtp_packet_get_retrans_count(p));
  EXPECT_FALSE(cir_mxtp_packet_has_element(p, CIR_MXTP_PKT_ELEM_N_ACK));
  ASSERT_NE(nullptr, First(p, CIR_MXTP_PKT_ELEM_R_INCLUDE_RETRANS));
  EXPECT_EQ(17u, cir_mxtp_pkt_incretx_get_original_pkt_num(First(p, CIR_MXTP_PKT_ELEM_R_INCLUDE_RETRANS)));
  ASSERT_TRUE(cir_mxtp_packet_update_retrans(p, 52));
  EXPECT_EQ(2u, cir_mxtp_packet_get_retrans_count(p));
  EXPECT_EQ(17u, cir_mxtp_packet_get_ori_packet_num(p));
  osm_list_t* l = cir_mxtp_packet_get_element_list(p, CIR_MXTP_PKT_ELEM_R_INCLUDE_RETRANS);
  EXPECT_EQ(l->next->next, l);  // still one
  // The rebuilt payload carries the same data and the original number, read back by the parser.
  MxBytes again = Build(p);
  cir_mxtp_packet_t* q = Parse(again, 52);
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(52u, cir_mxtp_packet_get_packet_num(q));
  EXPECT_EQ(17u, cir_mxtp_packet_get_ori_packet_num(q));
  EXPECT_EQ(10u, cir_mxtp_pkt_strmdata_get_media_data_len(First(q, CIR_MXTP_PKT_ELEM_X_STRM_DATA)));
  cir_mxtp_packet_release(q);
  cir_mxtp_packet_release(p);
  cir_mxtp_pkt_elem_release(d);
  cir_mxtp_pkt_elem_release(a);
  cir_frame_release(f, nullptr, "t");
}

TEST_F(MxtpPacketTest, ReceivedEdgeCases) {
  LogCapture log(4);
  // Types 15 and 1 announced, the payload ends after the N_ACK group.
  cir_mxtp_packet_t* p = Parse(MxHex("80 00 00 40 01 04 04 01 0A 00"), 5);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(cir_mxtp_packet_has_element(p, CIR_MXTP_PKT_ELEM_N_ACK));
  EXPECT_FALSE(cir_mxtp_packet_has_element(p, CIR_MXTP_PKT_ELEM_X_STRM_DATA));
  cir_mxtp_packet_release(p);
  // Flags words 0x8000 and 0x0001, Element Length 4 and four bytes.
  p = Parse(MxHex("80 00 00 80 00 00 01 04 01 02 03 04"), 5);
  ASSERT_NE(nullptr, p);
  EXPECT_FALSE(cir_mxtp_packet_has_element(p, 0));
  EXPECT_TRUE(log.HasPart("Unknown element is skipped, flag=1, len=4"));
  cir_mxtp_packet_release(p);
  // An undefined type of the first word is skipped too.
  p = Parse(MxHex("80 00 00 20 00 02 AA BB"), 5);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(log.HasPart("Unknown element is skipped, type=e, len=2"));
  cir_mxtp_packet_release(p);
  // X_STRM_DATA with an empty service id fails the packet.
  EXPECT_EQ(nullptr, Parse(MxHex("80 00 00 00 01 06 01 01 00 00 01 AA"), 5));
  EXPECT_TRUE(log.HasPart("Service ID is not found: strm_id=1, elem=X_STRM_DATA"));
  // CSRC and data elements take s_src.
  p = Parse(MxHex("80 00 73 00 00 01 06 01 01 00 00 01 AA"), 5, {0xABCD, 7});
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0xABCDu, cir_mxtp_packet_get_csrc(p));
  EXPECT_EQ(0xABCDu, cir_mxtp_pkt_elem_get_csrc(First(p, CIR_MXTP_PKT_ELEM_X_STRM_DATA)));
  EXPECT_STREQ("s", cir_mxtp_pkt_elem_get_service_id(First(p, CIR_MXTP_PKT_ELEM_X_STRM_DATA)));
  log.Clear();
  cir_mxtp_packet_log(p, "tr", "RCVD");
  EXPECT_TRUE(log.HasPart("[tr:RCVD] MXTP Packet(retx:0), num:5, service_id:s, flag:1, s_src:43981, r_src:0"));
  EXPECT_TRUE(log.HasPart(" - [X_STRM_DATA              ] (001/s) hdr:0, offset:0 (sender:0), data(len:1)"));
  cir_mxtp_packet_release(p);
  // A frame without valid RTP fields is refused.
  cir_frame_t* f = DataFrame(4, 0x80);
  EXPECT_EQ(nullptr, cir_mxtp_packet_create_with_rtp_frame(zone_, fzone_, f));
  EXPECT_TRUE(log.HasPart("Invalid packet rcvd"));
  cir_frame_release(f, nullptr, "t");
}

}  // namespace
