#include "stage_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::u16string;

TEST(SafeCopyAppend, RefusalsLeaveTheDocumentedText) {
  struct AppendCase {
    const char16_t* start;
    const char16_t* add;
    size_t capacity;
    bool ok;
    const char16_t* result;
  };
  const AppendCase cases[] = {
      {u"12345", u"abc", 8, false, u"12345"},  // 8 characters + terminator do not fit 8
      {u"12345", u"abc", 9, true, u"12345abc"},
      {u"", u"", 1, true, u""},
      {u"ab", u"", 3, true, u"ab"},
      {u"ab", u"c", 3, false, u"ab"},
  };
  for (const auto& c : cases) {
    char16_t buffer[16] = {};
    std::char_traits<char16_t>::copy(buffer, c.start, std::char_traits<char16_t>::length(c.start) + 1);
    EXPECT_EQ(stage::SafeAppend(buffer, c.capacity, c.add), c.ok);
    EXPECT_EQ(u16string(buffer), u16string(c.result));
  }
  char16_t buffer[4] = {u'x', 0};
  EXPECT_FALSE(stage::SafeAppend(buffer, 4, nullptr));
  EXPECT_FALSE(stage::SafeAppend(nullptr, 4, u"a"));
  EXPECT_FALSE(stage::SafeAppend(buffer, 0, u"a"));

  char16_t path[260];
  const u16string long_text(260, u'p');
  path[0] = u'z';
  EXPECT_FALSE(stage::SafeCopy(path, 260, long_text.c_str()));
  EXPECT_EQ(path[0], 0);  // the empty text is left
  EXPECT_TRUE(stage::SafeCopy(path, 260, long_text.substr(0, 259).c_str()));
  EXPECT_EQ(u16string(path), long_text.substr(0, 259));
  EXPECT_FALSE(stage::SafeCopy(path, 0, u"a"));
  EXPECT_FALSE(stage::SafeCopy(path, 260, nullptr));
  EXPECT_EQ(path[0], 0);
}

TEST(SafeLength, BoundedByCapacity) {
  EXPECT_EQ(stage::SafeLength(u"hello", 10), 5u);
  EXPECT_EQ(stage::SafeLength(u"hello", 4), 3u);
  EXPECT_EQ(stage::SafeLength(u"hello", 1), 0u);
  EXPECT_EQ(stage::SafeLength(nullptr, 10), 0u);
}

TEST(CaseFolding, OnlyAsciiLettersFold) {
  struct Case {
    const char16_t* text;
    const char16_t* part;
    bool starts;
    bool ends;
  };
  const Case cases[] = {
      {u"ap-FULL", u"-full", false, true},
      {u"-full", u"-full", true, true},
      {u"full", u"-full", false, false},  // shorter than the suffix
      {u"PELTO.PACKED.7Z", u"pelto", true, false},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", false, false},  // accented letters stay apart from capitals
      {u"\u00e9t\u00e9", u"\u00e9T\u00e9", true, true},
      {u"anything", u"", true, true},
      {u"", u"", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stage::StartsWithIgnoreCase(c.text, c.part), c.starts);
    EXPECT_EQ(stage::EndsWithIgnoreCase(c.text, c.part), c.ends);
  }
  EXPECT_FALSE(stage::StartsWithIgnoreCase(nullptr, u""));
  EXPECT_FALSE(stage::EndsWithIgnoreCase(u"a", nullptr));
}

TEST(FindIgnoreCase, FirstOccurrence) {
  const char16_t* text = u"C:/Pelto/Application/1.2.3.4/Installer/setup.exe";
  EXPECT_EQ(stage::FindIgnoreCase(text, u"application/1.2.3.4"), text + 9);
  EXPECT_EQ(stage::FindIgnoreCase(text, u"1.2.3.5"), nullptr);
  EXPECT_EQ(stage::FindIgnoreCase(text, u""), text);
  EXPECT_EQ(stage::FindIgnoreCase(text, nullptr), text);
  EXPECT_EQ(stage::FindIgnoreCase(u"ab", u"abc"), nullptr);
  EXPECT_EQ(stage::FindIgnoreCase(nullptr, u"a"), nullptr);
}

TEST(FindLastSeparator, PositionAfterLastSlash) {
  EXPECT_EQ(stage::FindLastSeparator(u"/dl/bootstub", 12), 4u);
  EXPECT_EQ(stage::FindLastSeparator(u"/dl/bootstub", 3), 1u);  // only the first characters count
  EXPECT_EQ(stage::FindLastSeparator(u"bootstub", 8), 0u);
  EXPECT_EQ(stage::FindLastSeparator(u"/a/b", 0), 0u);
  EXPECT_EQ(stage::FindLastSeparator(u"C:\\dl\\x", 7), 0u);  // a backslash is no separator here
}

TEST(HexEncode, NeedsTwiceTheBytesPlusTerminator) {
  const uint8_t bytes[4] = {0x3F, 0xA9, 0xC0, 0x01};
  char16_t out[16];
  EXPECT_FALSE(stage::HexEncode(bytes, 4, out, 8));
  ASSERT_TRUE(stage::HexEncode(bytes, 4, out, 9));
  EXPECT_EQ(u16string(out), u"3FA9C001");
  ASSERT_TRUE(stage::HexEncode(bytes, 0, out, 1));
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(stage::HexEncode(bytes, 1, nullptr, 9));
}

}  // namespace
