/*
 * Checks formatting, tokenizing, bounded copying and two kinds of escaping on C strings. Where a
 * reference exists, it is asked at run time: glibc for formatting and tokens, python3 for the
 * escapes, so these tests need a python3 that the shell can find. Tables with fixed answers cover
 * what the references do not show, such as where a short buffer is cut, how many input bytes were
 * taken, and what null arguments give. Random texts come from a generator with a fixed seed, so
 * each run sees the same input.
 */
#include "runtime/osm_str.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

// Each case is formatted by glibc and by osm_snprintf into buffers of several sizes.
#define FMT_CASE(fmt, ...) [](char* b, size_t n) { return osm_snprintf(b, n, fmt, __VA_ARGS__); }, \
                           [](char* b, size_t n) { return snprintf(b, n, fmt, __VA_ARGS__); }, #fmt

// FMT_CASE writes the three initializers in this order. Its lambdas capture nothing, which lets
// them convert to plain function pointers, and the name is the quoted format text used in failure
// messages.
struct FmtCase {
  int (*ours)(char*, size_t);
  int (*glibc)(char*, size_t);
  const char* name;
};

TEST(OsmSnprintf, AgreesWithGlibc) {
  const FmtCase cases[] = {
      {FMT_CASE("%s", "abcdef")},
      {FMT_CASE("%d|%5d|%-5d|%05d", 42, -7, 3, 12)},
      {FMT_CASE("%x %X %#x %o", 255u, 255u, 255u, 8u)},
      {FMT_CASE("%lld %llu", -9223372036854775807LL - 1, 18446744073709551615ULL)},
      {FMT_CASE("%.3f %e %g", 3.14159, 12345.678, 0.0001)},
      {FMT_CASE("%c%c%%", 'a', 'b')},
      {FMT_CASE("%.2s|%10.4s|", "abcdef", "ghijkl")},
      {FMT_CASE("%*s|%-*s|", 6, "r", 6, "l")},
      {FMT_CASE("%zu %p", static_cast<size_t>(77), static_cast<void*>(nullptr))},
      {FMT_CASE("[E-ERR %d::%d] %s", 500, -2, "reason")},
  };
  for (const auto& c : cases) {
    // Size 0 goes with a null buffer and checks the returned length alone. Sizes 1, 4 and 7 cut
    // most of the results, and 64 holds every one whole.
    for (size_t size : {0, 1, 4, 7, 64}) {
      char a[64], b[64];
      // Both buffers start with the same filler, so comparing all 64 bytes also shows a write
      // behind the terminator that a string comparison would miss.
      memset(a, '#', sizeof(a));
      memset(b, '#', sizeof(b));
      int ra = c.ours(size ? a : nullptr, size);
      int rb = c.glibc(size ? b : nullptr, size);
      EXPECT_EQ(ra, rb) << c.name << " size " << size;
      if (size) {
        EXPECT_STREQ(a, b) << c.name << " size " << size;
        EXPECT_EQ(memcmp(a, b, sizeof(a)), 0) << c.name << " size " << size;
      }
    }
  }
}

TEST(OsmSnprintf, CutsTerminatesAndReturnsTheFullLength) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  // Four bytes keep "abc" and the terminator, but the result is 6, the length the whole text would
  // have had. A caller sees the cut because the result is not below the buffer size.
  EXPECT_EQ(osm_snprintf(buf, sizeof(buf), "%s", "abcdef"), 6);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(osm_snprintf(nullptr, 0, "%d", 12345), 5);
}

struct TokCase {
  const char* text;
  const char* delim;
};

// Takes the tokenizer as a parameter, so both implementations go through the same loop. The first
// call passes the text, and later ones pass null and go on from save.
static std::vector<std::string> tokens(char* (*tok)(char*, const char*, char**), const char* text,
                                       const char* delim) {
  // Tokenizing writes terminators into its input, so each run works on a copy and the table's
  // literals stay untouched.
  std::string copy(text);
  std::vector<std::string> out;
  char* save = nullptr;
  for (char* t = tok(copy.data(), delim, &save); t; t = tok(nullptr, delim, &save)) out.emplace_back(t);
  return out;
}

TEST(OsmStrtok, AgreesWithGlibc) {
  // Runs of delimiters give no empty tokens: "a,,b" yields "a" and "b", and ",,," yields none.
  // With an empty delimiter set the whole text is one token.
  const TokCase cases[] = {
      {"a,,b", ","},     {",a,b,", ","},          {"", ","},         {",,,", ","},
      {"abc", ","},      {"k=v; x = y ;", "; ="}, {"  lead", " "},   {"trail  ", " "},
      {"a\tb c\nd", " \t\n"}, {"same", ""},       {"x,y", "xy,"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokens(osm_strtok_r, c.text, c.delim), tokens(strtok_r, c.text, c.delim))
        << "\"" << c.text << "\" / \"" << c.delim << "\"";
  }
}

TEST(OsmStrtok, SavesNoneAtTheEndAndToleratesAnEmptySave) {
  char text[] = "a,,b";
  char* save = nullptr;
  EXPECT_STREQ(osm_strtok_r(text, ",", &save), "a");
  EXPECT_STREQ(osm_strtok_r(nullptr, ",", &save), "b");
  // After the last token save is null and does not point at the end of the text. The next call
  // must accept that and report no token, just as it must for a save that was never filled.
  EXPECT_EQ(save, nullptr);
  EXPECT_EQ(osm_strtok_r(nullptr, ",", &save), nullptr);
  char* none = nullptr;
  EXPECT_EQ(osm_strtok_r(nullptr, ",", &none), nullptr);
}

TEST(OsmStrlcpy, CopiesBoundedAndReturnsTheDestination) {
  char buf[4];
  EXPECT_EQ(osm_strlcpy(buf, sizeof(buf), "abcdef"), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(osm_strlcpy(buf, sizeof(buf), "ab"), buf);
  EXPECT_STREQ(buf, "ab");
  // A size of zero leaves no room even for the terminator, so the result is null, as it is for a
  // null destination. A null source counts as empty text: the destination is cleared and returned.
  EXPECT_EQ(osm_strlcpy(buf, 0, "ab"), nullptr);
  EXPECT_EQ(osm_strlcpy(nullptr, 4, "ab"), nullptr);
  EXPECT_EQ(osm_strlcpy(buf, sizeof(buf), nullptr), buf);
  EXPECT_STREQ(buf, "");
  char label[16];
  osm_strlcpy(label, sizeof(label), "a-very-long-object-label");
  EXPECT_STREQ(label, "a-very-long-obj");
}

namespace {

std::string ToHex(const std::string& text) {
  std::string hex;
  char h[3];
  // Read as unsigned, a byte such as 0xff prints as "ff". A negative char would widen to an int
  // and print more than the two digits h has room for.
  for (unsigned char c : text) {
    snprintf(h, sizeof(h), "%02x", c);
    hex += h;
  }
  return hex;
}

// Runs a shell command; its standard output into *out, its exit status back.
int RunForOutput(const std::string& cmd, std::string* out) {
  // Returns -1 if the shell cannot be started, and otherwise the wait status from pclose. Callers
  // therefore only compare with 0. Output is appended, so *out should start empty.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out->append(buf, n);
  return pclose(p);
}

}  // namespace

// Every byte value, and a random text, escaped as Python's latin-1
// "unicode_escape" codec writes them (the same rules: printable ASCII kept,
// \\ \n \r \t, \xNN for the rest), asked of python3 itself.
TEST(OsmStrEscape, AgreesWithPythonsUnicodeEscape) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string random;
  uint32_t x = 12345;
  for (int i = 0; i < 2000; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 23 to 30 of the state, since the low bits of such a generator repeat after short
    // periods. The multiplication wraps at 32 bits, which is well defined for an unsigned type.
    random.push_back(static_cast<char>(x >> 23));
  }
  for (const std::string& text : {all, random}) {
    // As hex the text is only digits and letters, so quotes, NULs and line breaks in it cannot
    // upset the shell command.
    const std::string hex = ToHex(text);
    const std::string cmd = "python3 -c \"import sys; sys.stdout.write(bytes.fromhex('" + hex +
                            "').decode('latin-1').encode('unicode_escape').decode('ascii'))\"";
    std::string expected;
    ASSERT_EQ(RunForOutput(cmd, &expected), 0);
    // The longest escape turns one byte into four characters. With one more for the terminator
    // nothing is cut, and all input must be taken.
    std::vector<char> out(text.size() * 4 + 1);
    EXPECT_EQ(osm_str_escape(out.data(), out.size(), text.data(), text.size()), text.size());
    EXPECT_EQ(std::string(out.data()), expected);
  }
}

// A forged log line stays on its line; the cut never splits an escape.
TEST(OsmStrEscape, CutsBeforeAnEscapeThatDoesNotFit) {
  struct Case {
    const char* in;
    size_t len;
    size_t size;
    const char* out;
    size_t taken;
  };
  // The taken count is in input bytes, not output characters. For "a\nb" with size 3, "a" and the
  // terminator leave one byte, the two characters of the escaped newline do not fit, and 1 is
  // returned.
  const Case cases[] = {
      {"denied\n[E] forged", 17, 64, "denied\\n[E] forged", 17},
      {"ab\x1b[31m", 7, 64, "ab\\x1b[31m", 7},
      {"ab\x1b", 3, 6, "ab", 2},      // "\x1b" needs 4 of the 3 left
      {"ab\x1b", 3, 7, "ab\\x1b", 3},  // exactly fits
      {"a\nb", 3, 3, "a", 1},
      {"a\0b", 3, 64, "a\\x00b", 3},   // a NUL inside the text is text too
      {"abc", 3, 1, "", 0},
      {"abc", 0, 8, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    char out[64];
    memset(out, '#', sizeof(out));
    EXPECT_EQ(osm_str_escape(out, c.size, c.in, c.len), c.taken);
    EXPECT_STREQ(out, c.out);
  }
  char out[4] = "xyz";
  // Null text gives an empty string and 0 taken, even though the length says 5.
  EXPECT_EQ(osm_str_escape(out, sizeof(out), nullptr, 5), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(osm_str_escape(nullptr, 8, "abc", 3), 0u);
}

// Texts of valid and broken UTF-8 mixed with controls, escaped as Python's
// own UTF-8 decoder sorts them: what it decodes stays (controls apart), each
// byte it cannot decode is "\xNN", as are C0, DEL and the C1 controls.
TEST(OsmStrEscapeUtf8, AgreesWithPythonsUtf8Decoder) {
  static const char* const kPieces[] = {
      "plain ", "\xea\xb9\x80\xeb\xaf\xbc\xec\xa4\x80", "\xf0\x9f\x98\x80", "caf\xc3\xa9", "\xc2\xa0", "\xc2\x85",
      "\xc2\x9b", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
      "\xe2\x82", "\x80", "\xff", "\r\n", "\t", "\x1b[0m", "\x7f", "\\x41", "\x01"};
  std::string mixed;
  std::string random;
  uint32_t x = 777;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    // Pieces are joined in random order, so neighbours can form something new: "\xe2\x82" followed
    // by "\x80" is one valid character. That is why the expected text comes from Python and not
    // from a table by piece.
    mixed += kPieces[(x >> 16) % std::size(kPieces)];
    random.push_back(static_cast<char>(x >> 23));
  }
  for (const std::string& text : {mixed, random}) {
    const std::string hex = ToHex(text);
    // With surrogateescape a byte that cannot be decoded becomes the code point 0xdc00 plus its
    // value, so 0xff arrives as 0xdcff and is written as "\xff". A decoded C1 control is written
    // as its two UTF-8 bytes, both escaped. A backslash is not escaped, so a literal "\x41" passes
    // unchanged.
    const std::string script =
        "import sys\n"
        "out = []\n"
        "for ch in bytes.fromhex(sys.argv[1]).decode('utf-8', 'surrogateescape'):\n"
        "    o = ord(ch)\n"
        "    if 0xdc80 <= o <= 0xdcff: out.append('\\\\x%02x' % (o - 0xdc00))\n"
        "    elif o < 0x20 or o == 0x7f: out.append('\\\\x%02x' % o)\n"
        "    elif 0x80 <= o <= 0x9f: out.append('\\\\xc2\\\\x%02x' % o)\n"
        "    else: out.append(ch)\n"
        "sys.stdout.buffer.write(''.join(out).encode('utf-8'))\n";
    const std::string path = testing::TempDir() + "osm_str_escape_utf8.py";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    // Closing flushes the script to disk, which has to happen before python3 opens it.
    fclose(f);
    const std::string cmd = "python3 " + path + " " + hex;
    std::string expected;
    ASSERT_EQ(RunForOutput(cmd, &expected), 0);
    unlink(path.c_str());
    std::vector<char> out(text.size() * 8 + 1);
    EXPECT_EQ(osm_str_escape_utf8(out.data(), out.size(), text.data(), text.size(), 0), text.size());
    EXPECT_EQ(std::string(out.data()), expected);
  }
}

TEST(OsmStrEscapeUtf8, CutsBeforeWhatDoesNotFitAndKeepsLinesThatForgeNoEntry) {
  struct Case {
    const char* in;
    size_t len;
    size_t size;
    uint32_t flags;
    const char* out;
    size_t taken;
  };
  // With "ab\xc2\x9b" and size 10, "ab" and the terminator leave 7 bytes, one short of the
  // escape's 8. In the row with size 8, "a" leaves 6: the escaped carriage return would fit alone,
  // but not together with the newline, so neither is written. With OSM_STR_ESC_LINES a line break
  // is kept unless the text after it has the shape of a log entry: four digits, a space and six
  // digits are escaped, three digits are not.
  const Case cases[] = {
      {"ab\x1b", 3, 6, 0, "ab", 2},                         // "\x1b" needs 4 of the 3 left
      {"ab\xea\xb9\x80", 5, 5, 0, "ab", 2},                 // a character is never split
      {"ab\xea\xb9\x80", 5, 6, 0, "ab\xea\xb9\x80", 5},
      {"ab\xc2\x9b", 4, 10, 0, "ab", 2},                    // "\xc2\x9b" is one escape of 8
      {"a\0b", 3, 64, 0, "a\\x00b", 3},
      {"a\nb\n c\n\td\n", 10, 64, 0, "a\\x0ab\\x0a c\\x0a\\x09d\\x0a", 10},
      {"a\nb\r\n\tc\n", 8, 64, OSM_STR_ESC_LINES, "a\nb\r\n\tc\n", 8},
      {"a\r\n0000 000000 x", 16, 64, OSM_STR_ESC_LINES, "a\\x0d\\x0a0000 000000 x", 16},
      {"a\n000 000000 x", 14, 64, OSM_STR_ESC_LINES, "a\n000 000000 x", 14},  // not an entry's shape
      {"a\x1b\n", 3, 64, OSM_STR_ESC_LINES, "a\\x1b\n", 3},
      {"a\r\n0000 000000 ", 15, 8, OSM_STR_ESC_LINES, "a", 1},  // the escaped run goes whole or not at all
      {"abc", 3, 1, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    char out[64];
    memset(out, '#', sizeof(out));
    EXPECT_EQ(osm_str_escape_utf8(out, c.size, c.in, c.len, c.flags), c.taken);
    EXPECT_STREQ(out, c.out);
  }
  char out[4] = "xyz";
  EXPECT_EQ(osm_str_escape_utf8(out, sizeof(out), nullptr, 5, 0), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(osm_str_escape_utf8(nullptr, 8, "abc", 3, 0), 0u);
}
