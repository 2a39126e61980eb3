/*
 * Drives the registry calls against the JSON files that back the user and machine hives, and
 * checks the outcome from two sides: through the API again, and by running jq or the store parser
 * on the files themselves. Small helpers turn text into the raw bytes the API takes and read
 * values back with the usual size-then-data pair of calls. The later tests feed in damaged stores
 * and let forked processes write at the same time, to show that a store is either whole or left
 * alone.
 */
#include "w32_registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "w32_test_support.h"

using w32test::ScopedRegistry;
using w32::LONG;

namespace {

// Gives each UTF-16 unit low byte first, then a two-byte terminator unless told not to. u"0"
// becomes 30 00 00 00, four bytes.
std::vector<uint8_t> Sz(std::u16string_view text, bool terminated = true) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

LONG SetBytes(w32::HKEY key, const char16_t* name, w32::DWORD type, const std::vector<uint8_t>& v) {
  return w32::RegSetValueExW(key, name, type, v.data(), static_cast<w32::DWORD>(v.size()));
}

// Asks for the size with a null buffer, then reads into a vector of that size. If the first call
// fails, its code stays in *rc and the second is skipped. For an empty value data.data() may be
// null, and the result is an empty vector either way.
std::vector<uint8_t> Query(w32::HKEY key, const char16_t* name, w32::DWORD* type, LONG* rc) {
  w32::DWORD size = 0;
  *rc = w32::RegQueryValueExW(key, name, type, nullptr, &size);
  std::vector<uint8_t> data(size);
  if (*rc == 0) *rc = w32::RegQueryValueExW(key, name, type, data.data(), &size);
  return data;
}

// googletest builds a new fixture object for each test, so each test has a ScopedRegistry of its
// own.
class RegistryTest : public ::testing::Test {
 protected:
  ScopedRegistry registry_;
};

TEST_F(RegistryTest, CreateSetQueryDeleteAndErrors) {
  w32::HKEY key = nullptr;
  w32::DWORD disposition = 0;
  ASSERT_EQ(w32::RegCreateKeyExW(w32::HKEY_CURRENT_USER, u"Software\\Kestov Pelto", w32::KEY_ALL_ACCESS,
                                 &key, &disposition),
            0);
  EXPECT_EQ(disposition, w32::REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetBytes(key, u"PeltoInstallerCleanup", w32::REG_SZ, Sz(u"0")), 0);
  ASSERT_EQ(SetBytes(key, u"Count", w32::REG_DWORD, {2, 0, 3, 0}), 0);

  w32::DWORD type = 0;
  LONG rc;
  // Value names match without regard to case: this was stored as PeltoInstallerCleanup.
  EXPECT_EQ(Query(key, u"peltoinstallercleanup", &type, &rc), Sz(u"0"));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(type, w32::REG_SZ);

  // A buffer too small: ERROR_MORE_DATA with the size needed.
  uint8_t small[2];
  w32::DWORD size = sizeof small;
  EXPECT_EQ(w32::RegQueryValueExW(key, u"PeltoInstallerCleanup", &type, small, &size), 234);
  // The size reported is that of the stored value, "0" and its terminator at two bytes each, not
  // the two bytes offered.
  EXPECT_EQ(size, 4u);

  EXPECT_EQ(w32::RegDeleteValueW(key, u"COUNT"), 0);
  // The value went under another spelling, so the original spelling must miss too. Only rc matters
  // here, and a second delete gives the same 2.
  Query(key, u"Count", &type, &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(w32::RegDeleteValueW(key, u"Count"), 2);
  EXPECT_EQ(w32::RegCloseKey(key), 0);

  // Opening for reading only: writes are refused.
  ASSERT_EQ(w32::RegOpenKeyExW(w32::HKEY_CURRENT_USER, u"SOFTWARE\\kestov pelto", 0, w32::KEY_QUERY_VALUE,
                               &key),
            0);
  EXPECT_EQ(SetBytes(key, u"x", w32::REG_DWORD, {1, 0, 0, 0}), 5);
  w32::RegCloseKey(key);
  // The reverse case: write access alone does not allow a read, which fails with the same 5 as the
  // refused write above.
  ASSERT_EQ(w32::RegOpenKeyExW(w32::HKEY_CURRENT_USER, u"Software\\Kestov Pelto", 0, w32::KEY_SET_VALUE, &key),
            0);
  Query(key, u"PeltoInstallerCleanup", &type, &rc);
  EXPECT_EQ(rc, 5);
  w32::RegCloseKey(key);

  EXPECT_EQ(w32::RegOpenKeyExW(w32::HKEY_CURRENT_USER, u"Software\\Missing", 0, w32::KEY_READ, &key), 2);
  // The variable still held the handle closed above, so this shows that a failed open clears it.
  EXPECT_EQ(key, nullptr);
  // A leading backslash makes the path itself invalid, which is reported differently from a key
  // that is missing.
  EXPECT_EQ(w32::RegOpenKeyExW(w32::HKEY_CURRENT_USER, u"\\Software", 0, w32::KEY_READ, &key),
            static_cast<LONG>(w32::ERROR_BAD_PATHNAME));
  EXPECT_EQ(w32::RegQueryValueExW(nullptr, u"x", nullptr, nullptr, nullptr), 6);
}

TEST_F(RegistryTest, KeysAndNamesKeepTheirCase) {
  w32::HKEY key = nullptr;
  ASSERT_EQ(w32::RegCreateKeyExW(w32::HKEY_CURRENT_USER, u"Software\\MiXed", w32::KEY_ALL_ACCESS, &key, nullptr),
            0);
  SetBytes(key, u"ValueName", w32::REG_SZ, Sz(u"one"));
  SetBytes(key, u"VALUENAME", w32::REG_SZ, Sz(u"two"));  // same value, case kept from the first
  w32::RegCloseKey(key);
  w32::DWORD disposition = 0;
  // Both parents exist under other spellings, so only Sub may be added. A store that compared case
  // would gain a second Software branch.
  ASSERT_EQ(w32::RegCreateKeyExW(w32::HKEY_CURRENT_USER, u"SOFTWARE\\MIXED\\Sub", w32::KEY_ALL_ACCESS, &key,
                                 &disposition),
            0);
  w32::RegCloseKey(key);
  // The store is flat, with each key under its full path, and keys_unsorted gives them in file
  // order. Software has an entry of its own although it was only created on the way to MiXed.
  EXPECT_EQ(ScopedRegistry::Jq(R"(keys_unsorted | join(","))", registry_.user()),
            R"(Software,Software\MiXed,Software\MiXed\Sub)");
  EXPECT_EQ(ScopedRegistry::Jq(R"(.["Software\\MiXed"].ValueName.data)", registry_.user()), "two");
}

TEST_F(RegistryTest, ValuesKeepTypeAndExactBytesAndReadNaturallyWithJq) {
  w32::HKEY key = nullptr;
  ASSERT_EQ(w32::RegCreateKeyExW(w32::HKEY_CURRENT_USER, u"Software\\T", w32::KEY_ALL_ACCESS, &key, nullptr), 0);
  // The next three are REG_SZ values that are not well-formed text: no terminator, an odd number
  // of bytes, and a NUL in the middle. The API must hand them back byte for byte.
  const std::vector<uint8_t> unterminated = Sz(u"abc", false);
  const std::vector<uint8_t> odd = {0x61, 0x00, 0x62};
  // The explicit length is needed, since a string built from the bare literal would end at the
  // NUL.
  const std::vector<uint8_t> embedded = Sz(std::u16string(u"a\0b", 3));
  SetBytes(key, u"text", w32::REG_SZ, Sz(u"caf\u00e9 \u20ac"));
  SetBytes(key, u"raw", w32::REG_SZ, unterminated);
  SetBytes(key, u"odd", w32::REG_SZ, odd);
  SetBytes(key, u"embedded", w32::REG_SZ, embedded);
  SetBytes(key, u"number", w32::REG_DWORD, {0x02, 0x00, 0x03, 0x00});
  // Two bytes are too few for a DWORD number, so this value is kept as hex under its declared
  // type.
  SetBytes(key, u"short", w32::REG_DWORD, {1, 2});
  SetBytes(key, u"blob", w32::REG_BINARY, {0xDE, 0xAD});
  // An empty value name, no data, and a type without a name, which the store writes as the number
  // itself.
  SetBytes(key, u"", 99, {});
  w32::RegCloseKey(key);

  const std::string& file = registry_.user();
  EXPECT_EQ(ScopedRegistry::Jq(R"(.["Software\\T"].text.data)", file), "caf\xC3\xA9 \xE2\x82\xAC");
  // The bytes 02 00 03 00 are 0x00030002 with the low byte first: 3 * 65536 + 2 = 196610.
  EXPECT_EQ(ScopedRegistry::Jq(R"(.["Software\\T"].number.data)", file), "196610");
  EXPECT_EQ(ScopedRegistry::Jq(R"(.["Software\\T"].number.type)", file), "REG_DWORD");
  // Without a terminator the plain text form could not be told from "abc" with one, so the bytes
  // are stored instead.
  EXPECT_EQ(ScopedRegistry::Jq(R"(.["Software\\T"].raw.hex)", file), "610062006300");
  EXPECT_EQ(ScopedRegistry::Jq(R"(.["Software\\T"].short.hex)", file), "0102");
  EXPECT_EQ(ScopedRegistry::Jq(R"(.["Software\\T"][""].type)", file), "99");

  ASSERT_EQ(w32::RegOpenKeyExW(w32::HKEY_CURRENT_USER, u"Software\\T", 0, w32::KEY_READ, &key), 0);
  struct Expect {
    const char16_t* name;
    w32::DWORD type;
    std::vector<uint8_t> data;
  };
  // The values whose exact bytes or type are easiest to lose on the way through JSON, read back
  // through a newly opened key.
  const Expect expected[] = {{u"raw", w32::REG_SZ, unterminated},   {u"odd", w32::REG_SZ, odd},
                             {u"embedded", w32::REG_SZ, embedded}, {u"short", w32::REG_DWORD, {1, 2}},
                             {u"blob", w32::REG_BINARY, {0xDE, 0xAD}}, {u"", 99, {}}};
  for (const auto& e : expected) {
    w32::DWORD type = 0;
    LONG rc;
    EXPECT_EQ(Query(key, e.name, &type, &rc), e.data) << w32test::U8(e.name);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(type, e.type);
  }
  w32::RegCloseKey(key);
}

TEST_F(RegistryTest, ThirtyTwoBitViewOfMachineSoftwareIsRedirected) {
  w32::HKEY key = nullptr;
  // The access flag alone selects the view; the path is written without WOW6432Node.
  ASSERT_EQ(w32::RegCreateKeyExW(w32::HKEY_LOCAL_MACHINE, u"Software\\Kestov\\X",
                                 w32::KEY_ALL_ACCESS | w32::KEY_WOW64_32KEY, &key, nullptr),
            0);
  SetBytes(key, u"v", w32::REG_DWORD, {1, 0, 0, 0});
  w32::RegCloseKey(key);
  EXPECT_EQ(ScopedRegistry::Jq(R"(.["Software\\WOW6432Node\\Kestov\\X"].v.data)", registry_.machine()), "1");
  // The 64-bit view does not see it; opening the redirected path directly does.
  EXPECT_EQ(w32::RegOpenKeyExW(w32::HKEY_LOCAL_MACHINE, u"Software\\Kestov\\X", 0,
                               w32::KEY_READ | w32::KEY_WOW64_64KEY, &key),
            2);
  ASSERT_EQ(w32::RegOpenKeyExW(w32::HKEY_LOCAL_MACHINE, u"Software\\WOW6432Node\\Kestov\\X", 0,
                               w32::KEY_READ | w32::KEY_WOW64_64KEY, &key),
            0);
  w32::RegCloseKey(key);
  // The program's default view applies when the access names none.
  w32::SetDefaultRegistryView(w32::RegistryView::k32Bit);
  // EXPECT and not ASSERT: an ASSERT that failed would leave the test before the default view is
  // put back.
  EXPECT_EQ(w32::RegOpenKeyExW(w32::HKEY_LOCAL_MACHINE, u"Software\\Kestov\\X", 0, w32::KEY_READ, &key), 0);
  w32::RegCloseKey(key);
  // The default outlasts this test, so it must be restored for tests that run later in the same
  // process.
  w32::SetDefaultRegistryView(w32::RegistryView::k64Bit);

  // The user's Software is shared by both views.
  ASSERT_EQ(w32::RegCreateKeyExW(w32::HKEY_CURRENT_USER, u"Software\\Kestov\\Y",
                                 w32::KEY_ALL_ACCESS | w32::KEY_WOW64_32KEY, &key, nullptr),
            0);
  w32::RegCloseKey(key);
  EXPECT_EQ(ScopedRegistry::Jq(R"(has("Software\\Kestov\\Y"))", registry_.user()), "true");
  // The user's store is the user's alone.
  struct stat st;
  ASSERT_EQ(::stat(registry_.user().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(registry_.machine().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(RegistryTest, MalformedStoreFailsAndIsNeverOverwritten) {
  // Three braces are opened and two closed, so this is not complete JSON.
  const std::string broken = "{\"Software\": {\"v\": {\"type\": \"REG_SZ\"}}";
  w32test::WriteFile(registry_.user(), broken);
  w32::HKEY key = nullptr;
  EXPECT_EQ(w32::RegOpenKeyExW(w32::HKEY_CURRENT_USER, u"Software", 0, w32::KEY_READ, &key),
            static_cast<LONG>(w32::ERROR_BADDB));
  // Creating a key would need a write. It must fail in the same way and not start a new store over
  // the unreadable one.
  EXPECT_EQ(w32::RegCreateKeyExW(w32::HKEY_CURRENT_USER, u"Software\\New", w32::KEY_ALL_ACCESS, &key, nullptr),
            static_cast<LONG>(w32::ERROR_BADDB));
  EXPECT_EQ(w32test::ReadFile(registry_.user()), broken);
}

TEST(RegistryStoreFormat, RejectsMalformedShapes) {
  // Each entry breaks one rule. 4294967296 is 2^32, one more than a DWORD holds; "abc" is an odd
  // number of hex digits; a value has either data or hex, not both; and the pairs K/k and v/V
  // clash because names ignore case.
  const char* bad[] = {
      "[]",
      "{\"K\": []}",
      "{\"K\": {\"v\": {\"type\": \"REG_SZ\", \"data\": 5}}}",
      "{\"K\": {\"v\": {\"type\": \"REG_DWORD\", \"data\": 4294967296}}}",
      "{\"K\": {\"v\": {\"type\": \"REG_BINARY\", \"hex\": \"abc\"}}}",
      "{\"K\": {\"v\": {\"type\": \"REG_BINARY\", \"data\": \"x\"}}}",
      "{\"K\": {\"v\": {\"type\": \"REG_SZ\", \"data\": \"x\", \"hex\": \"00\"}}}",
      "{\"K\": {}, \"k\": {}}",
      "{\"K\": {\"v\": {\"type\": \"REG_NONE\", \"hex\": \"\"}, \"V\": {\"type\": \"REG_NONE\", \"hex\": \"\"}}}",
      "{\"K\": {\"v\": {\"type\": \"REG_WHAT\", \"hex\": \"\"}}}",
  };
  for (const char* text : bad) {
    w32::RegistryStore store;
    std::string error;
    EXPECT_FALSE(w32::ParseRegistryStore(text, &store, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

// Writers in several processes: every value lands, and a writer killed at
// any moment leaves a store that still parses.
TEST_F(RegistryTest, ConcurrentWritersAndKilledWriterLeaveWholeStore) {
  w32::HKEY key = nullptr;
  ASSERT_EQ(w32::RegCreateKeyExW(w32::HKEY_CURRENT_USER, u"Software\\C", w32::KEY_ALL_ACCESS, &key, nullptr), 0);
  // The key exists and is closed before the fork, so each child opens a handle of its own.
  w32::RegCloseKey(key);
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    // The child leaves through _exit on each path, so neither the fixture's destructors nor the
    // rest of the test run twice. The exit code tells a failed open (1) from a failed write (2).
    if (pid == 0) {
      w32::HKEY k = nullptr;
      if (w32::RegOpenKeyExW(w32::HKEY_CURRENT_USER, u"Software\\C", 0, w32::KEY_SET_VALUE, &k) != 0) _exit(1);
      for (int i = 0; i < kValuesEach; ++i) {
        // Names run from w0_0 to w3_14 with no repeats. A writer that saved over another's update
        // would therefore leave fewer than 4 * 15 = 60 values.
        std::string text = "w";
        text += std::to_string(w);
        text += '_';
        text += std::to_string(i);
        const std::u16string name = w32test::U16(text);
        const uint8_t v[4] = {static_cast<uint8_t>(i), 0, 0, 0};
        if (w32::RegSetValueExW(k, name.c_str(), w32::REG_DWORD, v, 4) != 0) _exit(2);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(ScopedRegistry::Jq(R"(.["Software\\C"] | length)", registry_.user()),
            std::to_string(kWriters * kValuesEach));

  // The delay grows from 2000 to 8000 microseconds in steps of 1500, so that the kill falls at
  // different points of the child's writes.
  for (int round = 0; round < 5; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      w32::HKEY k = nullptr;
      w32::RegOpenKeyExW(w32::HKEY_CURRENT_USER, u"Software\\C", 0, w32::KEY_SET_VALUE, &k);
      // No exit condition: the child rewrites one value until SIGKILL ends it.
      for (uint32_t i = 0;; ++i) {
        const uint8_t v[4] = {static_cast<uint8_t>(i), 0, 0, 0};
        w32::RegSetValueExW(k, u"spin", w32::REG_DWORD, v, 4);
      }
    }
    ::usleep(static_cast<useconds_t>(2000 + round * 1500));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    w32::RegistryStore store;
    std::string error;
    // Parsing straight from the file shows that no half-written store was left in place.
    EXPECT_TRUE(w32::ParseRegistryStore(w32test::ReadFile(registry_.user()), &store, &error)) << error;
  }
}

}  // namespace
