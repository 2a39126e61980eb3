/*
 * Follows a feature registration object through creation, printing, packing to protobuf bytes and
 * rebuilding from an unpacked message. The object holds its own protobuf message, whose presence
 * flags decide what the printer shows. Each object created here is released by the test,
 * separately from the messages it was built from.
 */
#include "signalling/qrn_feat_register.h"

#include <gtest/gtest.h>

#include "runtime/tests/osm_test_log.h"

TEST(QrnFeatRegister, CreatePrintPackRoundTrip) {
  qrn_feat_register_t* fr = qrn_feat_register_create(7, true, false);
  ASSERT_NE(fr, nullptr);
  EXPECT_STREQ(fr->obj.label, "feat-regi");
  EXPECT_EQ(qrn_feat_register_get_fid(fr), 7u);
  EXPECT_EQ(qrn_feat_register_get_obj(fr), &fr->obj);
  char text[128];
  qrn_feat_register_print(fr, text, sizeof text);
  EXPECT_STREQ(text, "fid:[7],exclusive:[true],multiown:[false]");

  uint8_t buf[64];
  size_t n = qrn_feat_register_pack(fr, buf, sizeof buf);
  // All three fields present, false included.
  const uint8_t want[] = {0x08, 0x07, 0x10, 0x01, 0x18, 0x00};
  // The bytes are pairs of a varint field tag and a value: 0x08 is field 1 with 7, 0x10 field 2
  // with 1, 0x18 field 3 with 0. That makes six bytes.
  ASSERT_EQ(n, sizeof want);
  EXPECT_EQ(memcmp(buf, want, n), 0);

  QuarnFeatRegister* pb = quarn_feat_register__unpack(&qrn_pb_allocator, n, buf);
  ASSERT_NE(pb, nullptr);
  qrn_feat_register_t* back = qrn_feat_register_create_from_protobuf(pb);
  // The unpacked message is freed before the new object is printed, so the object must not keep
  // pointers into it. Freeing uses the allocator that unpacking used.
  quarn_feat_register__free_unpacked(pb, &qrn_pb_allocator);
  ASSERT_NE(back, nullptr);
  qrn_feat_register_print(back, text, sizeof text);
  EXPECT_STREQ(text, "fid:[7],exclusive:[true],multiown:[false]");
  qrn_feat_register_release(back);

  LogCapture cap;
  // Five bytes is one short of the six needed. The call returns 0 and logs both sizes.
  EXPECT_EQ(qrn_feat_register_pack(fr, buf, 5), 0u);
  EXPECT_TRUE(cap.HasPart("cannot be packed. buffer is too small (required=6,buff=5)"));
  qrn_feat_register_release(fr);
}

// Absent fields of a received message read as zero values; a printed object
// never shows "no-data" because creation sets all three.
TEST(QrnFeatRegister, FromProtobufIgnoresPresence) {
  // Init leaves the presence flags at 0, and the test sets only values. The object must therefore
  // take the values without looking at the flags.
  QuarnFeatRegister pb;
  quarn_feat_register__init(&pb);
  pb.fid = 3;
  pb.multiown = 1;
  qrn_feat_register_t* fr = qrn_feat_register_create_from_protobuf(&pb);
  char text[128];
  qrn_feat_register_print(fr, text, sizeof text);
  EXPECT_STREQ(text, "fid:[3],exclusive:[false],multiown:[true]");
  // Clearing the flag in the object's own message is the way to reach the "no-data" branch. The
  // stored value is still 1, so the printer has to go by the flag.
  fr->pb->has_multiown = 0;
  qrn_feat_register_print(fr, text, sizeof text);
  EXPECT_STREQ(text, "fid:[3],exclusive:[false],multiown:[no-data]");
  qrn_feat_register_release(fr);
}

// The first two calls are reported as assertions, while pack and print log their arguments
// instead. The text "(nil)" is how glibc prints a null pointer with %p.
TEST(QrnFeatRegister, NullArguments) {
  LogCapture cap;
  uint8_t buf[8];
  char text[8];
  EXPECT_EQ(qrn_feat_register_create_from_protobuf(nullptr), nullptr);
  EXPECT_EQ(qrn_feat_register_get_fid(nullptr), 0u);
  EXPECT_EQ(qrn_feat_register_pack(nullptr, buf, sizeof buf), 0u);
  qrn_feat_register_print(nullptr, text, sizeof text);
  EXPECT_TRUE(HasAssert(cap, "qrn_feat_register_create_from_protobuf", "invalid param, null proto"));
  EXPECT_TRUE(HasAssert(cap, "qrn_feat_register_get_fid", "invalid param"));
  EXPECT_TRUE(cap.HasPart("cannot pack feat-regi, fr=(nil),buffer="));
  EXPECT_TRUE(cap.HasPart("cannot print feat-regi, fr=(nil),buffer="));
}
