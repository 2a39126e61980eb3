#include "signalling/qrn_ue_info.h"

#include <gtest/gtest.h>

#include "runtime/tests/osm_test_log.h"

TEST(QrnUeInfo, PrintWithAndWithoutService) {
  struct Case {
    const char* userid;
    const char* svc_id;
    const char* printed;
  };
  const Case cases[] = {{"alice", nullptr, "alice"}, {"alice", "svc-9", "alice@svc-9"}, {"", "x", "@x"}};
  for (const auto& c : cases) {
    qrn_ue_info_t* ui = qrn_ue_info_create(c.userid, c.svc_id);
    ASSERT_NE(ui, nullptr);
    EXPECT_STREQ(ui->obj.label, "ue-info");
    char text[64];
    qrn_ue_info_print(ui, text, sizeof text);
    EXPECT_STREQ(text, c.printed);

    uint8_t buf[64];
    size_t n = qrn_ue_info_pack(ui, buf, sizeof buf);
    ASSERT_GT(n, 0u);
    QuarnUeInfo* pb = quarn_ue_info__unpack(&qrn_pb_allocator, n, buf);
    ASSERT_NE(pb, nullptr);
    qrn_ue_info_t* back = qrn_ue_info_create_from_protobuf(pb);
    quarn_ue_info__free_unpacked(pb, &qrn_pb_allocator);
    ASSERT_NE(back, nullptr);
    qrn_ue_info_print(back, text, sizeof text);
    EXPECT_STREQ(text, c.printed);
    qrn_ue_info_release(back);
    qrn_ue_info_release(ui);
  }
}

TEST(QrnUeInfo, Failures) {
  LogCapture cap;
  EXPECT_EQ(qrn_ue_info_create(nullptr, "svc"), nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_ue_info_create", "userid cannot be null"));
  EXPECT_EQ(qrn_ue_info_create_from_protobuf(nullptr), nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_ue_info_create_from_protobuf", "invalid param, null proto"));
  EXPECT_EQ(qrn_ue_info_get_obj(nullptr), nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_ue_info_get_obj", "ui-info is null"));
  qrn_ue_info_release(nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_ue_info_release", "ue-info is null"));

  qrn_ue_info_t* ui = qrn_ue_info_create("bob", nullptr);
  uint8_t buf[4];
  EXPECT_EQ(qrn_ue_info_pack(ui, buf, sizeof buf), 0u);
  EXPECT_TRUE(cap.HasPart("cannot be packed. buffer is too small (required=5,buff=4)"));
  EXPECT_EQ(qrn_ue_info_pack(ui, nullptr, 4), 0u);
  EXPECT_TRUE(cap.HasPart("cannot pack ue_info, ue_info="));
  qrn_ue_info_print(ui, nullptr, 4);
  EXPECT_TRUE(cap.HasPart("cannot print ue_info, ue_info="));
  qrn_ue_info_release(ui);
}
