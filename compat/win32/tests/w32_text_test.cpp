#include "w32_text.h"

#include <gtest/gtest.h>

#include "w32_error.h"

namespace {

TEST(TextConversion, RoundTripsAcrossPlanes) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  std::u16string wide;
  ASSERT_TRUE(w32::Utf8ToUtf16(utf8, &wide));
  EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, u'z'}));
  std::string back;
  ASSERT_TRUE(w32::Utf16ToUtf8(wide, &back));
  EXPECT_EQ(back, utf8);
}

TEST(TextConversion, MalformedInputFailsStrictAndIsReplacedLossy) {
  const std::string bad[] = {"\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80",
                             "\xF4\x90\x80\x80"};
  for (const auto& s : bad) {
    std::u16string out;
    w32::SetLastError(0);
    EXPECT_FALSE(w32::Utf8ToUtf16(s, &out));
    EXPECT_EQ(w32::GetLastError(), w32::ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_NE(w32::Utf8ToUtf16Lossy(s).find(u'\xFFFD'), std::u16string::npos);
  }
  std::string out;
  EXPECT_FALSE(w32::Utf16ToUtf8(std::u16string{u'a', 0xD800}, &out));
  EXPECT_FALSE(w32::Utf16ToUtf8(std::u16string{0xDC00, u'a'}, &out));
  EXPECT_EQ(w32::Utf16ToUtf8Lossy(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
}

}  // namespace
