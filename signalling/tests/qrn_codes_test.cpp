/*
 * Checks the code-to-name lookups and the converters between in-memory and protobuf numbers. The
 * lookups run from a single read-only table in which a row pairs a function with an input and the
 * text expected back. The converters are tested with both mapped numbers and numbers outside the
 * mapping, because the result for an unmapped number is part of their contract. The tests share no
 * mutable state, so they can run alone or in any order.
 */
#include "signalling/qrn_codes.h"

#include <gtest/gtest.h>

#include <string>

// One lookup and its expected result. The value is 64 bits wide so that INT32_MIN and 0xffffffff
// both fit unchanged; the adapter narrows it to the parameter type of the function under test.
struct NameCase {
  // A plain function pointer is enough because the adapter lambdas capture nothing. A capture
  // would stop them from converting to this type.
  const char* (*fn)(int64_t);
  int64_t value;
  const char* name;
};

// Adapters so that one table covers every name function, signed or not.
#define NAME_FN(f, T) [](int64_t v) { return f(static_cast<T>(v)); }

// Rows probe both edges of a range and its gaps. Error codes run from 0 to -9, then -10 and -99
// fall back, while -100 has a name again. The fallback text differs between functions, and for
// several types 0 is itself a known value: content type 0 gives "undefined" but 10 gives
// "content-type-undefined". Communication types combine as bits, so 3 is 1 + 2 and 7 is 1 + 2 + 4.
static const NameCase kNames[] = {
    {NAME_FN(qrn_err_get_name, int32_t), 0, "QRN_ERR_OK"},
    {NAME_FN(qrn_err_get_name, int32_t), -1, "QRN_ERR_INVALID_PARAM"},
    {NAME_FN(qrn_err_get_name, int32_t), -2, "QRN_ERR_RSC_NOT_FOUND"},
    {NAME_FN(qrn_err_get_name, int32_t), -3, "QRN_ERR_INVALID_STATE"},
    {NAME_FN(qrn_err_get_name, int32_t), -4, "QRN_ERR_MEM_FAIL"},
    {NAME_FN(qrn_err_get_name, int32_t), -5, "QRN_ERR_NET_IO_FAIL"},
    {NAME_FN(qrn_err_get_name, int32_t), -6, "QRN_ERR_CRYPTO_FAIL"},
    {NAME_FN(qrn_err_get_name, int32_t), -7, "QRN_ERR_AUTH_FAIL"},
    {NAME_FN(qrn_err_get_name, int32_t), -8, "QRN_ERR_BUFF_TOO_SHORT"},
    {NAME_FN(qrn_err_get_name, int32_t), -9, "QRN_ERR_INVALID_MSG"},
    {NAME_FN(qrn_err_get_name, int32_t), -10, "unknown-qrn-err"},
    {NAME_FN(qrn_err_get_name, int32_t), -99, "unknown-qrn-err"},
    {NAME_FN(qrn_err_get_name, int32_t), -100, "QRN_ERR_UNKNOWN"},
    {NAME_FN(qrn_err_get_name, int32_t), 1, "unknown-qrn-err"},
    {NAME_FN(qrn_err_get_name, int32_t), INT32_MIN, "unknown-qrn-err"},
    {NAME_FN(qrn_req_state_get_name, int32_t), 0, "REQ_TRYING"},
    {NAME_FN(qrn_req_state_get_name, int32_t), 1, "REQ_PROCEEDING"},
    {NAME_FN(qrn_req_state_get_name, int32_t), 2, "REQ_COMPLETED"},
    {NAME_FN(qrn_req_state_get_name, int32_t), 3, "REQ_TIMEOUT"},
    {NAME_FN(qrn_req_state_get_name, int32_t), 4, "invalid-req-state"},
    {NAME_FN(qrn_req_state_get_name, int32_t), -1, "invalid-req-state"},
    {NAME_FN(qrn_sess_state_get_name, int32_t), 0, "SESS_IDLE"},
    {NAME_FN(qrn_sess_state_get_name, int32_t), 1, "SESS_READY"},
    {NAME_FN(qrn_sess_state_get_name, int32_t), 2, "SESS_ESTABLISHING"},
    {NAME_FN(qrn_sess_state_get_name, int32_t), 3, "SESS_PROCEEDING"},
    {NAME_FN(qrn_sess_state_get_name, int32_t), 4, "SESS_ESTABLISHED"},
    {NAME_FN(qrn_sess_state_get_name, int32_t), 5, "SESS_TIMEDOUT"},
    {NAME_FN(qrn_sess_state_get_name, int32_t), 6, "invalid-sess-state"},
    {NAME_FN(qrn_sess_state_get_name, int32_t), -1, "invalid-sess-state"},
    {NAME_FN(qrn_comm_type_get_name, uint32_t), 0, "COMM_UNDEFINED"},
    {NAME_FN(qrn_comm_type_get_name, uint32_t), 1, "COMM_AUDIO"},
    {NAME_FN(qrn_comm_type_get_name, uint32_t), 2, "COMM_VIDEO"},
    {NAME_FN(qrn_comm_type_get_name, uint32_t), 3, "COMM_AUDIO_VIDEO"},
    {NAME_FN(qrn_comm_type_get_name, uint32_t), 4, "COMM_DATA"},
    {NAME_FN(qrn_comm_type_get_name, uint32_t), 5, "COMM_AUDIO_DATA"},
    {NAME_FN(qrn_comm_type_get_name, uint32_t), 6, "COMM_VIDEO_DATA"},
    {NAME_FN(qrn_comm_type_get_name, uint32_t), 7, "COMM_AUDIO_VIDEO_DATA"},
    {NAME_FN(qrn_comm_type_get_name, uint32_t), 8, "comm-undefined"},
    {NAME_FN(qrn_comm_type_get_name, uint32_t), 0xffffffff, "comm-undefined"},
    {NAME_FN(qrn_comm_state_get_name, uint32_t), 0, "undefined"},
    {NAME_FN(qrn_comm_state_get_name, uint32_t), 1, "EARLY"},
    {NAME_FN(qrn_comm_state_get_name, uint32_t), 2, "CONNECTED"},
    {NAME_FN(qrn_comm_state_get_name, uint32_t), 3, "comm-state-undefined"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 0, "undefined"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 1, "CONFERENCE_INFO"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 2, "MEMBER_LIST_REQ"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 3, "MEMBER_LIST"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 4, "MEMBER_INFO_REQ"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 5, "MEMBER_INFO"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 6, "FEAT_SET"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 7, "FEAT_QUERY"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 8, "USER_DATA"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 9, "CHANNEL_INFO"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 10, "content-type-undefined"},
    {NAME_FN(qrn_content_type_get_name, uint32_t), 11, "content-type-undefined"},
    {NAME_FN(qrn_comp_type_get_name, uint32_t), 0, "undefined"},
    {NAME_FN(qrn_comp_type_get_name, uint32_t), 1, "COMP_ZLIB"},
    {NAME_FN(qrn_comp_type_get_name, uint32_t), 2, "comp-type-undefined"},
    {NAME_FN(qrn_data_svc_type_get_name, uint32_t), 0, "undefined"},
    {NAME_FN(qrn_data_svc_type_get_name, uint32_t), 1, "PRESENTATION"},
    {NAME_FN(qrn_data_svc_type_get_name, uint32_t), 2, "data-svc-type-undefined"},
};

// The comparison is by characters, not by pointer, and does not stop at a failure, so one run
// reports all wrong rows. The printed value does not tell which function was called; the expected
// text does.
TEST(QrnCodes, NamesOfEveryValueAndOfValuesOutside) {
  for (const auto& c : kNames) EXPECT_STREQ(c.fn(c.value), c.name) << "value " << c.value;
}

// In-memory content types are consecutive, wire numbers are not. The two agree from 0 to 7 and
// then part: 8 travels as 11 and 9 as 21. A plain cast would therefore pass the first eight pairs
// and fail the last two.
TEST(QrnCodes, ContentTypeBothWays) {
  struct Pair {
    uint32_t mem;
    int32_t wire;
  };
  static const Pair kPairs[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4},
                                {5, 5}, {6, 6}, {7, 7}, {8, 11}, {9, 21}};
  for (const auto& p : kPairs) {
    // Both directions use the same pair, so a change to one converter without the other shows up
    // here.
    EXPECT_EQ(qrn_convert_content_type_to_pb(p.mem), p.wire) << p.mem;
    EXPECT_EQ(qrn_convert_content_type_from_pb(p.wire), p.mem) << p.wire;
  }
  // Wire values that are no content type, including the in-memory numbers 8 and 9.
  for (int32_t wire : {8, 9, 10, 12, 20, 22, -1}) EXPECT_EQ(qrn_convert_content_type_from_pb(wire), 0u) << wire;
}

// Type 1 is the only one with a counterpart on the wire. An unmapped in-memory value such as 7
// becomes 0 instead of being passed through.
TEST(QrnCodes, CompressionTypeConverters) {
  EXPECT_EQ(qrn_convert_comp_type_from_pb(0), 0u);
  EXPECT_EQ(qrn_convert_comp_type_from_pb(1), 1u);
  EXPECT_EQ(qrn_convert_comp_type_to_pb(1), 1);
  EXPECT_EQ(qrn_convert_comp_type_to_pb(0), 0);
  EXPECT_EQ(qrn_convert_comp_type_to_pb(7), 0);

  // The start value 42 is neither 0 nor 1, so it reveals whether a refused conversion writes to
  // the output.
  uint32_t out = 42;
  // The checked form reports wire value 0 as a failure and leaves the output alone, whereas the
  // unchecked form above returns 0 for it.
  EXPECT_FALSE(qrn_convert_comp_type_from_pb_checked(0, &out));
  EXPECT_EQ(out, 42u);
  EXPECT_TRUE(qrn_convert_comp_type_from_pb_checked(1, &out));
  EXPECT_EQ(out, 1u);
}

TEST(QrnCodes, SmallConverters) {
  EXPECT_EQ(qrn_convert_bool_to_pb(0), 0);
  EXPECT_EQ(qrn_convert_bool_to_pb(1), 1);
  // Only the top bit is set here. The result must still be 1, which a narrowing cast or a signed
  // "greater than zero" test would get wrong.
  EXPECT_EQ(qrn_convert_bool_to_pb(0x80000000u), 1);

  struct Case {
    int32_t wire, recv_rtp, auth;
  };
  // The two converters have different fallbacks: 0 for recv_rtp and 1 for auth. Wire value 3
  // separates them, as it is unmapped for the first but stays 3 for the second, while 4 and -1
  // fall back in both.
  static const Case kCases[] = {{0, 0, 1}, {1, 1, 1}, {2, 2, 2}, {3, 0, 3}, {4, 0, 1}, {-1, 0, 1}};
  for (const auto& c : kCases) {
    EXPECT_EQ(qrn_convert_ue_recv_rtp_from_pb(c.wire), static_cast<uint32_t>(c.recv_rtp)) << c.wire;
    EXPECT_EQ(qrn_convert_sec_auth_type(c.wire), c.auth) << c.wire;
  }
}
