// MXTP elements: creation limits, the encoding kept in the element, the
// gap/ack pair list, logging and the merge of received data pieces.
#include "media/transport/cir_mxtp_pkt_elem.h"

#include <gtest/gtest.h>

#include "media/transport/tests/cir_mxtp_test_util.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using MxtpElemTest = MxtpFixture;

TEST_F(MxtpElemTest, DataSliceMustLieInsideTheFrame) {
  LogCapture log(1);
  cir_frame_t* f = DataFrame(500, 1);
  EXPECT_EQ(nullptr, cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 0, 0, f, 400, 200));
  EXPECT_TRUE(log.HasPart("cir_frame_get_pkt_len(data_frame) >= data_offset + data_size_to_send is invalid"));
  EXPECT_EQ(nullptr, cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 0, 0, nullptr, 0, 0));
  EXPECT_TRUE(log.HasPart("data_frame is invalid"));
  EXPECT_EQ(nullptr, cir_mxtp_pkt_strmdata_create(zone_, 1, nullptr, 0, 0, f, 0, 0));
  EXPECT_TRUE(log.HasPart("service_id is invalid"));
  cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 0, 0, f, 0, 0);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(500u, cir_mxtp_pkt_strmdata_get_media_data_len(e));
  EXPECT_EQ(CIR_DIRECTION_TX, cir_mxtp_pkt_elem_get_originator(e));
  EXPECT_STREQ("X_STRM_DATA", cir_mxtp_pkt_elem_get_obj(e)->label);
  cir_mxtp_pkt_elem_release(e);
  cir_frame_release(f, nullptr, "t");
}

TEST_F(MxtpElemTest, EncodingIsKeptAndTooLargeFails) {
  cir_frame_t* big = DataFrame(1000, 2);
  cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 0, 0, big, 0, 0);
  EXPECT_EQ(0u, cir_mxtp_pkt_elem_encode(e));  // does not fit into 900 bytes
  cir_mxtp_pkt_elem_release(e);
  cir_frame_release(big, nullptr, "t");

  cir_mxtp_pkt_elem_t* a = cir_mxtp_pkt_ack_create(zone_, 100, 1, 0, 0);
  EXPECT_EQ(CIR_DIRECTION_RX, cir_mxtp_pkt_elem_get_originator(a));
  const uint64_t first = cir_mxtp_pkt_elem_encode(a);
  EXPECT_EQ(5u, first);  // 40 64 01 00 00
  // Pairs added later change nothing until the element is encoded again.
  for (uint32_t i = 0; i < 3; ++i) cir_mxtp_pkt_ack_add_gapack_pair(a, i, i + 1);
  uint64_t n = 0;
  cir_mxtp_pkt_elem_get_encoded(a, &n);
  EXPECT_EQ(first, n);
  EXPECT_EQ(3u, cir_mxtp_pkt_ack_get_gapack_pair_count(a));
  uint32_t g = 0, k = 0;
  ASSERT_TRUE(cir_mxtp_pkt_ack_get_gapack_pair(a, 2, &g, &k));
  EXPECT_EQ(2u, g);
  EXPECT_EQ(3u, k);
  EXPECT_FALSE(cir_mxtp_pkt_ack_get_gapack_pair(a, 3, &g, &k));
  // 110 pairs of 8-byte varints overflow the buffer: the size stays.
  for (uint32_t i = 0; i < 110; ++i) cir_mxtp_pkt_ack_add_gapack_pair(a, 1u << 31, 1u << 31);
  EXPECT_EQ(first, cir_mxtp_pkt_elem_encode(a));
  cir_mxtp_pkt_elem_release(a);
}

TEST_F(MxtpElemTest, LogTexts) {
  osm_ostr_t* out = osm_ostr_create(nullptr);
  cir_mxtp_pkt_elem_t* a = cir_mxtp_pkt_ack_create(zone_, 12, 4, 0, 3);
  cir_mxtp_pkt_ack_add_gapack_pair(a, 3, 2);
  cir_mxtp_pkt_elem_log(a, out);
  EXPECT_STREQ(
      " - [N_ACK                    ] largest_acked:12, reason:SHORT_DELAY_NOT_CONT_PKTS, retrans_late:0, "
      "ack_delay:3 (gap:3, ack:2)",
      osm_ostr_get_str(out));
  cir_mxtp_pkt_elem_release(a);
  cir_mxtp_pkt_elem_t* c = cir_mxtp_pkt_strmctrl_create(zone_, 7, svc_, CIR_DIRECTION_RX, 5, 6);
  cir_mxtp_pkt_elem_log(c, out);
  EXPECT_STREQ(" - [R_STRM_CTRL              ] (007/svc) dir:RX, offset:5, ctrl:REQ_PAUSE", osm_ostr_get_str(out));
  cir_mxtp_pkt_elem_release(c);
  osm_ostr_release(out);
}

TEST_F(MxtpElemTest, MergeJoinsOnlyAdjacentPieces) {
  LogCapture log(1);
  EXPECT_FALSE(cir_mxtp_pkt_strmdata_merge(nullptr, nullptr, fzone_));
  EXPECT_TRUE(log.HasPart("dst_elem && src_elem is invalid"));
  struct Case {
    uint64_t src_offset;
    uint32_t dst_flags;
    uint32_t src_flags;
    const char* src_service;
    bool merged;
    uint32_t want_flags;
  } const kCases[] = {
      {100, 0, 0, "svc", true, 0},
      {100, 0, CIR_MXTP_STRMDATA_FLAG_END, "svc", true, CIR_MXTP_STRMDATA_FLAG_END},
      {120, 0, 0, "svc", false, 0},
      {100, CIR_MXTP_STRMDATA_FLAG_END, 0, "svc", false, CIR_MXTP_STRMDATA_FLAG_END},
      {100, 0, 0, "other", false, 0},
  };
  for (const Case& c : kCases) {
    cir_frame_t* f1 = DataFrame(100, 0x11, 7);
    f1->desc.u.data.src_offset = 9;
    cir_frame_t* f2 = DataFrame(50, 0x22);
    osm_ostr_t* s2 = osm_ostr_create_with_str(zone_, c.src_service);
    cir_mxtp_pkt_elem_t* dst = cir_mxtp_pkt_strmdata_create(zone_, 3, svc_, 0, c.dst_flags, f1, 0, 0);
    cir_mxtp_pkt_elem_t* src = cir_mxtp_pkt_strmdata_create(zone_, 3, s2, c.src_offset, c.src_flags, f2, 0, 0);
    EXPECT_EQ(c.merged, cir_mxtp_pkt_strmdata_merge(dst, src, fzone_)) << c.src_offset;
    EXPECT_EQ(c.want_flags, cir_mxtp_pkt_strmdata_get_flags(dst));
    cir_frame_t* df = cir_mxtp_pkt_strmdata_get_media_data(dst);
    const uint32_t want = c.merged ? 150 : 100;
    EXPECT_EQ(want, cir_frame_get_pkt_len(df));
    EXPECT_EQ(want, cir_mxtp_pkt_strmdata_get_media_data_len(dst));
    EXPECT_EQ(0u, cir_mxtp_pkt_strmdata_get_offset(dst));
    if (c.merged) {
      EXPECT_EQ(0x11, cir_frame_get_pkt(df)[99]);
      EXPECT_EQ(0x22, cir_frame_get_pkt(df)[100]);
      EXPECT_EQ(0x22, cir_frame_get_pkt(df)[149]);
      EXPECT_EQ(7, df->desc.u.data.media_time);
      EXPECT_EQ(9u, df->desc.u.data.src_offset);
    }
    EXPECT_EQ(50u, cir_mxtp_pkt_strmdata_get_media_data_len(src));
    cir_mxtp_pkt_elem_release(dst);
    cir_mxtp_pkt_elem_release(src);
    osm_ostr_release(s2);
    cir_frame_release(f1, nullptr, "t");
    cir_frame_release(f2, nullptr, "t");
  }
}

// Empty pieces (a peer may send data of length 0) merge without copying
// from their buffer-less frames, on either side.
TEST_F(MxtpElemTest, MergeTakesEmptyPieces) {
  for (size_t dlen : {0u, 30u}) {
    const size_t slen = dlen == 0 ? 20 : 0;
    cir_frame_t* f1 = cir_frame_create_data(fzone_, static_cast<uint32_t>(dlen), "--", __LINE__);
    cir_frame_t* f2 = cir_frame_create_data(fzone_, static_cast<uint32_t>(slen), "--", __LINE__);
    if (dlen) memset(cir_frame_get_pkt(f1), 1, dlen);
    if (slen) memset(cir_frame_get_pkt(f2), 2, slen);
    cir_frame_set_pkt_layout(f1, 0, static_cast<uint32_t>(dlen));
    cir_frame_set_pkt_layout(f2, 0, static_cast<uint32_t>(slen));
    cir_mxtp_pkt_elem_t* dst = cir_mxtp_pkt_strmdata_create(zone_, 3, svc_, 0, 0, f1, 0, 0);
    cir_mxtp_pkt_elem_t* src = cir_mxtp_pkt_strmdata_create(zone_, 3, svc_, dlen, CIR_MXTP_STRMDATA_FLAG_END, f2, 0, 0);
    EXPECT_TRUE(cir_mxtp_pkt_strmdata_merge(dst, src, fzone_));
    EXPECT_EQ(dlen + slen, cir_frame_get_pkt_len(cir_mxtp_pkt_strmdata_get_media_data(dst)));
    EXPECT_EQ(CIR_MXTP_STRMDATA_FLAG_END, cir_mxtp_pkt_strmdata_get_flags(dst));
    cir_mxtp_pkt_elem_release(dst);
    cir_mxtp_pkt_elem_release(src);
    cir_frame_release(f1, nullptr, "t");
    cir_frame_release(f2, nullptr, "t");
  }
}

}  // namespace
