#include "w32_cmdline.h"

#include <gtest/gtest.h>

#include <random>

#include "w32_error.h"
#include "w32_process.h"
#include "w32_test_support.h"

using w32test::U16;
using w32test::U8;

namespace {

std::vector<std::string> Split(const std::string& command_line) {
  std::vector<std::u16string> args;
  EXPECT_TRUE(w32::CommandLineToArgv(U16(command_line).c_str(), &args));
  std::vector<std::string> out;
  for (const auto& a : args) out.push_back(U8(a));
  return out;
}

struct SplitCase {
  const char* command_line;
  std::vector<std::string> args;
};

// The documented rules: backslashes are literal unless they precede a quote;
// 2n backslashes + quote give n backslashes and a delimiter, 2n+1 give n
// backslashes and a literal quote; inside quotes a doubled quote gives a
// literal quote and closes the quoted part.
const SplitCase kSplitCases[] = {
    {R"(prog "abc" d e)", {"prog", "abc", "d", "e"}},
    {R"(prog a\\b d"e f"g h)", {"prog", R"(a\\b)", "de fg", "h"}},
    {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
    {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
    {R"(prog a"b"" c d)", {"prog", R"(ab")", "c", "d"}},
    {R"(prog "" x)", {"prog", "", "x"}},
    {R"(prog """)", {"prog", R"(")"}},
    {R"(prog """" x)", {"prog", R"(" x)"}},
    {R"(prog "a b\" c")", {"prog", R"(a b" c)"}},
    {R"(prog trailing\)", {"prog", R"(trailing\)"}},
    {"prog \t a\t\tb  ", {"prog", "a", "b"}},
    {R"("C:\Program Files\x.exe" --a)", {R"(C:\Program Files\x.exe)", "--a"}},
    // The program name ends at its closing quote; no escapes apply to it.
    {R"("quoted\"name --a)", {R"(quoted\)", "name", "--a"}},
    {R"("prog"next arg)", {"prog", "next", "arg"}},
    {R"(prog\"x y)", {R"(prog\"x)", "y"}},
    {R"("unterminated name)", {"unterminated name"}},
    {R"( leading)", {"", "leading"}},
};

TEST(CommandLineSplit, DocumentedCases) {
  for (const auto& c : kSplitCases) {
    EXPECT_EQ(Split(c.command_line), c.args) << c.command_line;
  }
}

TEST(CommandLineSplit, EmptyTextGivesOwnProgramAndNullFails) {
  std::vector<std::u16string> args;
  ASSERT_TRUE(w32::CommandLineToArgv(u"", &args));
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(U8(args[0]), w32::GetOwnProgramPath());
  w32::SetLastError(0);
  EXPECT_FALSE(w32::CommandLineToArgv(nullptr, &args));
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_INVALID_PARAMETER);
}

std::string RandomArgument(std::mt19937* rng) {
  static const char kAlphabet[] = "ab \\\"\t-=x/";
  std::uniform_int_distribution<int> length(0, 8);
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string s;
  for (int n = length(*rng); n > 0; --n) s.push_back(kAlphabet[pick(*rng)]);
  return s;
}

// Python's list2cmdline (the standard library's joiner for Windows) and our
// joiner both produce texts that our splitter turns back into the list.
TEST(CommandLineSplit, RoundTripsPythonList2cmdlineAndOwnJoiner) {
  w32test::TempDir dir;
  std::mt19937 rng(1234);
  std::vector<std::vector<std::string>> lists;
  std::string input;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> args;
    for (int n = std::uniform_int_distribution<int>(1, 5)(rng); n > 0; --n) {
      args.push_back(RandomArgument(&rng));
    }
    for (const auto& a : args) input += a + '\0';
    input += '\x01';
    lists.push_back(std::move(args));
  }
  w32test::WriteFile(dir / "lists.bin", input);
  const std::string script =
      "import subprocess,sys\n"
      "data=open(sys.argv[1],'rb').read().decode()\n"
      "out=[]\n"
      "for group in data.split('\\x01')[:-1]:\n"
      "    args=group.split('\\x00')[:-1]\n"
      "    out.append(subprocess.list2cmdline(args))\n"
      "open(sys.argv[2],'wb').write('\\x01'.join(out).encode())\n";
  w32test::WriteFile(dir / "join.py", script);
  ASSERT_EQ(w32test::Run("python3 '" + (dir / "join.py") + "' '" + (dir / "lists.bin") + "' '" +
                         (dir / "joined.bin") + "'"),
            0);
  const std::string joined = w32test::ReadFile(dir / "joined.bin");
  size_t start = 0;
  for (const auto& args : lists) {
    size_t end = joined.find('\x01', start);
    if (end == std::string::npos) end = joined.size();
    const std::string line = joined.substr(start, end - start);
    start = end + 1;
    auto split = Split("prog " + line);
    split.erase(split.begin());
    EXPECT_EQ(split, args) << "list2cmdline: " << line;

    std::vector<std::u16string> wide{u"prog name"};
    for (const auto& a : args) wide.push_back(U16(a));
    const std::u16string ours = w32::JoinCommandLine(wide);
    std::vector<std::u16string> back;
    ASSERT_TRUE(w32::CommandLineToArgv(ours.c_str(), &back));
    EXPECT_EQ(back, wide) << U8(ours);
  }
}

TEST(CommandLineJoin, ProgramNameQuotedOnlyWhenNeeded) {
  EXPECT_EQ(w32::JoinCommandLine({u"/bin/prog", u"a b", u""}), u"/bin/prog \"a b\" \"\"");
  EXPECT_EQ(w32::JoinCommandLine({u"/my dir/prog", u"x"}), u"\"/my dir/prog\" x");
  EXPECT_EQ(w32::QuoteArgument(u"tail\\"), u"tail\\");
  EXPECT_EQ(w32::QuoteArgument(u"sp ace\\"), u"\"sp ace\\\\\"");
  EXPECT_EQ(w32::QuoteArgument(u"q\"uote"), u"q\\\"uote");
}

TEST(CommandLineOwn, RebuiltFromArgumentsAndReplaceable) {
  const std::u16string own = w32::GetCommandLineW();
  std::vector<std::u16string> args;
  ASSERT_TRUE(w32::CommandLineToArgv(own.c_str(), &args));
  ASSERT_FALSE(args.empty());
  w32::SetCommandLineW(u"\"x y\" --z");
  EXPECT_EQ(std::u16string(w32::GetCommandLineW()), u"\"x y\" --z");
  w32::SetCommandLineW(own);
}

}  // namespace
