/*
 * Checks the reference-counted result object, which is either OK or NOK, the latter with a code
 * and a phrase. The tests create results, read them back through the getters and the text
 * description, and then release them. They also cover null arguments, where the calls return a
 * fallback value and log an assertion that is read back through the log capture.
 */
#include "signalling/qrn_result.h"

#include <gtest/gtest.h>

#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_result_int.h"

TEST(QrnResult, OkAndNokDescribe) {
  char text[128];
  qrn_result_t* ok = qrn_result_create_ok();
  ASSERT_NE(ok, nullptr);
  EXPECT_STREQ(ok->obj.label, "qrn-result");
  EXPECT_EQ(qrn_result_get_result(ok), 0u);
  EXPECT_EQ(qrn_result_get_code(ok), 0);
  EXPECT_EQ(qrn_result_get_phrase(ok), nullptr);
  qrn_result_describe(ok, text, sizeof text);
  EXPECT_STREQ(text, "RESULT_OK");

  qrn_result_t* nok = qrn_result_create_nok(-3, "not connected yet");
  ASSERT_NE(nok, nullptr);
  EXPECT_EQ(qrn_result_get_result(nok), 1u);
  EXPECT_EQ(qrn_result_get_code(nok), -3);
  EXPECT_STREQ(qrn_result_get_phrase(nok), "not connected yet");
  qrn_result_describe(nok, text, sizeof text);
  EXPECT_STREQ(text, "RESULT_NOK(not connected yet[-3])");
  // The size limits the output including its terminator: "RESULT_NOK(" has 11 characters, so 12
  // bytes hold just that and the rest is cut off.
  qrn_result_describe(nok, text, 12);
  EXPECT_STREQ(text, "RESULT_NOK(");

  // The getter returns the address of the member inside the result, so the pointer is valid only
  // as long as nok is.
  EXPECT_EQ(qrn_result_get_obj(nok), &nok->obj);
  qrn_result_release(ok);
  qrn_result_release(nok);
}

// Code and phrase are kept for NOK only; the phrase is a copy.
TEST(QrnResult, CodeAndPhraseOnlyForNok) {
  char phrase[] = "busy";
  qrn_result_t* r = qrn_result_create(0, 42, phrase);
  EXPECT_EQ(qrn_result_get_code(r), 0);
  EXPECT_EQ(qrn_result_get_phrase(r), nullptr);
  qrn_result_release(r);
  r = qrn_result_create(1, 42, phrase);
  // Changing the caller's buffer after creation shows whether the result still points into it.
  phrase[0] = 'X';
  EXPECT_STREQ(qrn_result_get_phrase(r), "busy");
  // The retain adds a second reference, so the first release below leaves the object alive and its
  // code readable; the second release gives up the last one.
  EXPECT_TRUE(qrn_result_retain(r));
  qrn_result_release(r);
  EXPECT_EQ(qrn_result_get_code(r), 42);
  qrn_result_release(r);
  r = qrn_result_create_nok(7, nullptr);
  char text[64];
  qrn_result_describe(r, text, sizeof text);
  // A NOK without a phrase is still described, with "(null)" in the phrase's place and the code
  // after it.
  EXPECT_STREQ(text, "RESULT_NOK((null)[7])");
  qrn_result_release(r);
}

TEST(QrnResult, NullArguments) {
  LogCapture cap;
  char text[8];
  qrn_result_t* r = qrn_result_create_ok();
  // A null result reads as 1, the NOK value, so a caller that checks only the result does not take
  // a missing object for success. The code is 0 all the same, so it cannot tell the two apart.
  EXPECT_EQ(qrn_result_get_result(nullptr), 1u);
  EXPECT_EQ(qrn_result_get_code(nullptr), 0);
  EXPECT_EQ(qrn_result_get_phrase(nullptr), nullptr);
  EXPECT_EQ(qrn_result_get_obj(nullptr), nullptr);
  EXPECT_FALSE(qrn_result_retain(nullptr));
  qrn_result_release(nullptr);
  qrn_result_describe(nullptr, text, sizeof text);
  // These two calls pass a real result so that the check for null results lets them through to the
  // buffer checks.
  qrn_result_describe(r, nullptr, 8);
  qrn_result_describe(r, text, 0);
  EXPECT_TRUE(HasAssert(cap, "qrn_result_get_result", "cannot get result, result is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_result_get_code", "cannot get code, result is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_result_get_phrase", "cannot get phrase, result is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_result_get_obj", "cannot give obj of result, result is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_result_retain", "cannot retain qrn-result, result is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_result_release", "cannot release qrn-result, result is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_result_describe", "cannot describe result, result is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_result_describe", "cannot describe result, buffer is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_result_describe", "cannot describe result, buffer_sz is too small"));
  qrn_result_release(r);
}

TEST(QrnResult, TypeNames) {
  EXPECT_STREQ(qrn_result_type_get_name(0), "RESULT_OK");
  EXPECT_STREQ(qrn_result_type_get_name(1), "RESULT_NOK");
  EXPECT_STREQ(qrn_result_type_get_name(2), "undefiend-result");
}
