#include "runtime/osm_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"

using crypto_test::Hex;
using crypto_test::RunTool;
using crypto_test::ScratchDir;

namespace {

// The call engine's key field: 32 key bytes followed by the key length as a
// 64-bit little-endian integer.
std::vector<uint8_t> KeyField(size_t key_len) {
  std::vector<uint8_t> field(40, 0);
  for (size_t i = 0; i < 32; ++i) field[i] = uint8_t(0xa0 + i);
  for (int i = 0; i < 8; ++i) field[32 + size_t(i)] = uint8_t(uint64_t(key_len) >> (8 * i));
  return field;
}

osm_db_key_t Key(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

bool Set(osm_db_t* db, const std::string& key, const std::string& value) {
  return osm_db_set(db, Key(key), reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

// The value as text, "<absent>" for 0 and "<error>" for -1.
std::string Get(osm_db_t* db, const std::string& key, size_t out_size = 2048) {
  std::vector<uint8_t> out(out_size);
  ssize_t n = osm_db_get(db, Key(key), out.data(), out.size());
  if (n == 0) return "<absent>";
  if (n < 0) return "<error>";
  return std::string(reinterpret_cast<char*>(out.data()), size_t(n));
}

std::string Sqlite(const std::string& path, const std::string& sql) {
  return RunTool("sqlite3 " + path + " \"" + sql + "\" 2>&1");
}

// Decrypts one stored value as the file format defines it: AES key = the
// first 16 bytes of SHA-1 PBKDF1 (2 iterations) with salt = field[0..8) and
// passphrase = field[8..8 + key_len); KEY = base64(AES-128-CTR(key, IV 0));
// VALUE = base64(IV | AES-128-CTR(value, IV)). Plain mode: base64 only.
const char kDecryptScript[] = R"PY(
import base64, hashlib, sqlite3, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
path, field_hex, key_len, key = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].encode()
def ctr(aes_key, iv, data):
    e = Cipher(algorithms.AES(aes_key), modes.CTR(iv)).encryptor()
    return e.update(data) + e.finalize()
db = sqlite3.connect(path)
if key_len > 8:
    field = bytes.fromhex(field_hex)
    t = hashlib.sha1(field[8:8 + key_len] + field[0:8]).digest()
    t = hashlib.sha1(t).digest()
    aes_key = t[:16]
    key_text = base64.b64encode(ctr(aes_key, bytes(16), key)).decode()
else:
    key_text = base64.b64encode(key).decode()
row = db.execute('SELECT VALUE FROM KEY_VALUE_MAP WHERE KEY = ?', (key_text,)).fetchone()
raw = base64.b64decode(row[0])
value = ctr(aes_key, raw[:16], raw[16:]) if key_len > 8 else raw
print(value.decode())
)PY";

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    path_ = dir_.file("store.db");
  }
  // A store opened on path_ (secure with the key field when key_len > 8),
  // with the call engine's label and version written.
  osm_db_t* Open(size_t key_len, bool with_info = true, const std::string& path = "") {
    field_ = KeyField(key_len);
    osm_db_t* db = osm_db_create(nullptr);
    if (!db) return nullptr;
    if (!_osm_db_open(db, path.empty() ? path_.c_str() : path.c_str(), nullptr, key_len ? field_.data() : nullptr,
                      field_.size(), key_len)) {
      osm_db_release(db);
      return nullptr;
    }
    if (with_info && !osm_db_set_info(db, "mrl-db", "1.0")) {
      osm_db_release(db);
      return nullptr;
    }
    return db;
  }
  ScratchDir dir_;
  std::string path_;
  std::vector<uint8_t> field_;
};

}  // namespace

// `sqlite3` shows the two tables with their columns and the information rows
// in plain text.
TEST_F(DbTest, FileHasTheTwoTables) {
  if (!crypto_test::HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 not installed";
  osm_db_t* db = Open(32);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(Set(db, "user-id", "alice"));
  osm_db_release(db);
  EXPECT_EQ(Sqlite(path_, ".tables"), "DB_INFO        KEY_VALUE_MAP\n");
  EXPECT_EQ(Sqlite(path_, ".schema KEY_VALUE_MAP"), "CREATE TABLE KEY_VALUE_MAP (KEY TEXT PRIMARY KEY, VALUE TEXT);\n");
  EXPECT_EQ(Sqlite(path_, ".schema DB_INFO"), "CREATE TABLE DB_INFO (KEY TEXT PRIMARY KEY, VALUE TEXT);\n");
  EXPECT_EQ(Sqlite(path_, "SELECT KEY, VALUE FROM DB_INFO ORDER BY KEY"), "LABEL|mrl-db\nVERSION|1.0\n");
  EXPECT_EQ(Sqlite(path_, "SELECT COUNT(*) FROM KEY_VALUE_MAP"), "1\n");
}

TEST_F(DbTest, PythonDecryptsStoredValues) {
  if (!crypto_test::HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 not installed";
  if (RunTool(crypto_test::Python() + " -c 'import cryptography' 2>&1") != "") GTEST_SKIP() << "no python3-cryptography";
  crypto_test::WriteFile(dir_.file("decrypt.py"), std::string(kDecryptScript));
  struct Case {
    size_t key_len;
    const char* file;
  };
  // 32: passphrase = field bytes 8..31 and the 8 length bytes; 9: the
  // shortest secure key; 5: plain mode.
  const Case cases[] = {{32, "k32.db"}, {9, "k9.db"}, {20, "k20.db"}, {5, "plain.db"}};
  for (const auto& c : cases) {
    std::string path = dir_.file(c.file);
    osm_db_t* db = Open(c.key_len, true, path);
    ASSERT_NE(db, nullptr) << c.key_len;
    ASSERT_TRUE(Set(db, "device-key", "value for " + std::to_string(c.key_len)));
    osm_db_release(db);
    std::string out = RunTool(crypto_test::Python() + " " + dir_.file("decrypt.py") + " " + path + " " +
                              Hex(KeyField(c.key_len)) + " " + std::to_string(c.key_len) + " device-key 2>&1");
    EXPECT_EQ(out, "value for " + std::to_string(c.key_len) + "\n") << c.key_len;
  }
}

TEST_F(DbTest, ValuesSurviveReopening) {
  for (size_t key_len : {size_t(32), size_t(0)}) {
    std::string path = dir_.file("reopen" + std::to_string(key_len) + ".db");
    osm_db_t* db = Open(key_len, true, path);
    ASSERT_NE(db, nullptr);
    std::string binary("\x00\x01\xff\x80zero", 8);
    ASSERT_TRUE(Set(db, "a", "first"));
    ASSERT_TRUE(Set(db, "b", binary));
    ASSERT_TRUE(Set(db, std::string("\x00k", 2), "nul in key"));
    osm_db_release(db);

    db = Open(key_len, false, path);
    ASSERT_NE(db, nullptr);
    const char* info = osm_db_get_info(db);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info, "mrl-db");
    EXPECT_STREQ(info + 128, "1.0");
    EXPECT_EQ(Get(db, "a"), "first");
    EXPECT_EQ(Get(db, "b"), binary);
    EXPECT_EQ(Get(db, std::string("\x00k", 2)), "nul in key");
    EXPECT_EQ(Get(db, "missing"), "<absent>");
    osm_db_release(db);
  }
  // Another key finds nothing it can read under its own key texts.
  osm_db_t* db = osm_db_create(nullptr);
  std::vector<uint8_t> other = KeyField(32);
  other[0] ^= 1;
  ASSERT_TRUE(_osm_db_open(db, dir_.file("reopen32.db").c_str(), nullptr, other.data(), other.size(), 32));
  EXPECT_EQ(Get(db, "a"), "<absent>");
  osm_db_release(db);
}

// A stored value that is not one the store wrote gives -1, not bytes.
TEST_F(DbTest, CorruptedValuesGiveErrors) {
  if (!crypto_test::HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 not installed";
  for (size_t key_len : {size_t(32), size_t(0)}) {
    std::string path = dir_.file("corrupt" + std::to_string(key_len) + ".db");
    osm_db_t* db = Open(key_len, true, path);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(Set(db, "k", "a value long enough to corrupt"));
    const char* edits[] = {
        "UPDATE KEY_VALUE_MAP SET VALUE = substr(VALUE, 1, length(VALUE) - 1)",    // truncated
        "UPDATE KEY_VALUE_MAP SET VALUE = '!' || substr(VALUE, 2)",                // not base64
        "UPDATE KEY_VALUE_MAP SET VALUE = 'QUJD'",                                 // no room for an IV
        "UPDATE KEY_VALUE_MAP SET VALUE = ''",                                     // empty
        "UPDATE KEY_VALUE_MAP SET VALUE = NULL",                                   // null
        "UPDATE KEY_VALUE_MAP SET VALUE = substr(VALUE, 1, 8) || '=' || substr(VALUE, 10)",  // inner padding
    };
    for (const char* edit : edits) {
      ASSERT_TRUE(Set(db, "k", "a value long enough to corrupt"));
      ASSERT_EQ(Sqlite(path, edit), "");
      std::string got = Get(db, "k");
      if (key_len == 0 && std::string(edit).find("QUJD") != std::string::npos) {
        EXPECT_EQ(got, "ABC");  // plain mode: valid base64 of other bytes is a value
      } else {
        EXPECT_EQ(got, "<error>") << edit << " key_len=" << key_len;
      }
    }
    osm_db_release(db);
  }
}

TEST_F(DbTest, SameKeyTwiceKeepsOneRow) {
  if (!crypto_test::HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 not installed";
  osm_db_t* db = Open(32);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(Set(db, "k", "one"));
  std::string key_text1 = Sqlite(path_, "SELECT KEY FROM KEY_VALUE_MAP");
  std::string value_text1 = Sqlite(path_, "SELECT VALUE FROM KEY_VALUE_MAP");
  ASSERT_TRUE(Set(db, "k", "one"));
  EXPECT_EQ(Sqlite(path_, "SELECT COUNT(*) FROM KEY_VALUE_MAP"), "1\n");
  // The key text is fixed; the value text changes with every write (fresh IV).
  EXPECT_EQ(Sqlite(path_, "SELECT KEY FROM KEY_VALUE_MAP"), key_text1);
  EXPECT_NE(Sqlite(path_, "SELECT VALUE FROM KEY_VALUE_MAP"), value_text1);
  ASSERT_TRUE(Set(db, "k", "two"));
  EXPECT_EQ(Get(db, "k"), "two");
  osm_db_release(db);
  // The same key text in a later run.
  db = Open(32, false);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(Set(db, "k", "three"));
  EXPECT_EQ(Sqlite(path_, "SELECT KEY FROM KEY_VALUE_MAP"), key_text1);
  osm_db_release(db);
}

TEST_F(DbTest, SizeLimits) {
  LogCapture cap;
  struct Case {
    size_t key_len;  // 0: plain
    size_t key_size, value_size;
    bool ok;
  };
  const Case cases[] = {
      {32, 1, 1517, true},   {32, 1, 1518, false},  {0, 1, 1533, true},   {0, 1, 1534, false},
      {32, 765, 10, true},   {32, 766, 10, false},  {0, 765, 10, true},   {0, 2000, 10, false},
  };
  for (const auto& c : cases) {
    osm_db_t* db = Open(c.key_len, true, dir_.file("limits" + std::to_string(c.key_len) + ".db"));
    ASSERT_NE(db, nullptr);
    std::string key(c.key_size, 'k'), value(c.value_size, 'v');
    cap.Clear();
    EXPECT_EQ(Set(db, key, value), c.ok) << c.key_len << " " << c.key_size << " " << c.value_size;
    if (c.ok) {
      EXPECT_EQ(Get(db, key), value);
    } else if (c.value_size > 1000) {
      EXPECT_TRUE(cap.Has("DB", "db-set failed. cannot process value."));
    } else {
      EXPECT_TRUE(cap.Has("DB", "db-set failed. cannot process key."));
      EXPECT_EQ(Get(db, key), "<error>");  // refused, never cut to a shorter key
    }
    osm_db_release(db);
  }
}

// Neither mode hands out part of a value: an area too small fails.
TEST_F(DbTest, GetIntoSmallAreaFails) {
  for (size_t key_len : {size_t(32), size_t(0)}) {
    osm_db_t* db = Open(key_len, true, dir_.file("small" + std::to_string(key_len) + ".db"));
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(Set(db, "k", "0123456789"));
    EXPECT_EQ(Get(db, "k", 9), "<error>") << key_len;
    EXPECT_EQ(Get(db, "k", 10), "0123456789") << key_len;
    osm_db_release(db);
  }
}

TEST_F(DbTest, InformationTable) {
  LogCapture cap;
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE KEY_VALUE_MAP (KEY TEXT PRIMARY KEY, VALUE TEXT);"
                         "INSERT INTO KEY_VALUE_MAP VALUES ('aw==', 'dg==');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  osm_db_t* db = Open(0, false);
  ASSERT_NE(db, nullptr);
  // No information yet: get fails even with rows present.
  EXPECT_EQ(osm_db_get_info(db), nullptr);
  EXPECT_TRUE(cap.Has("DB", "db info - no label is stored"));
  EXPECT_EQ(Get(db, "k"), "<error>");
  EXPECT_TRUE(cap.Has("DB", "db-get failed. db has no info table yet."));
  EXPECT_FALSE(Set(db, "k", "v"));
  EXPECT_TRUE(cap.Has("DB", "db-set failed. db has no info table yet."));
  EXPECT_FALSE(osm_db_remove(db, Key("k")));
  EXPECT_TRUE(cap.Has("DB", "db-remove failed. db has no info table yet."));

  EXPECT_FALSE(osm_db_set_info(db, nullptr, nullptr));
  EXPECT_TRUE(HasAssert(cap, "osm_db_set_info", "label and version must not be null"));
  ASSERT_TRUE(osm_db_set_info(db, std::string(200, 'L').c_str(), nullptr));
  const char* info = osm_db_get_info(db);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(info), std::string(127, 'L'));
  EXPECT_STREQ(info + 128, "");
  ASSERT_TRUE(osm_db_set_info(db, nullptr, "2.5"));
  EXPECT_STREQ(info + 128, "2.5");
  osm_db_release(db);

  db = Open(32, false);
  ASSERT_NE(db, nullptr);
  info = osm_db_get_info(db);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(info), std::string(127, 'L'));
  EXPECT_STREQ(info + 128, "2.5");
  osm_db_release(db);
}

TEST_F(DbTest, ResetDropsEarlierKeys) {
  if (!crypto_test::HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 not installed";
  osm_db_t* db = Open(32);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(Set(db, "a", "1"));
  ASSERT_TRUE(Set(db, "b", "2"));
  osm_db_reset(db, false);
  EXPECT_EQ(Get(db, "a"), "<absent>");
  ASSERT_TRUE(Set(db, "a", "3"));
  osm_db_reset(db, true);
  EXPECT_EQ(Sqlite(path_, ".tables"), "KEY_VALUE_MAP\n");
  ASSERT_TRUE(osm_db_set_info(db, "mrl-db", "1.0"));
  EXPECT_EQ(Get(db, "a"), "<absent>");
  EXPECT_EQ(Get(db, "b"), "<absent>");
  ASSERT_TRUE(osm_db_remove(db, Key("never-stored")));
  ASSERT_TRUE(Set(db, "c", "4"));
  ASSERT_TRUE(osm_db_remove(db, Key("c")));
  EXPECT_EQ(Get(db, "c"), "<absent>");
  osm_db_release(db);
}

TEST_F(DbTest, OpenModesAndFailures) {
  LogCapture cap;
  // key_len 9 reads 17 bytes: a 16-byte buffer is refused.
  uint8_t key[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  osm_db_t* db = osm_db_create(nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(_osm_db_open(db, path_.c_str(), nullptr, key, 16, 9));
  ASSERT_TRUE(_osm_db_open(db, path_.c_str(), nullptr, key, 17, 9));
  EXPECT_TRUE(cap.Has("DB", "opening with secure-db mode"));
  EXPECT_TRUE(_osm_db_open(db, path_.c_str(), nullptr, key, 17, 9));
  EXPECT_TRUE(cap.HasPart("is already opened."));
  osm_db_release(db);
  EXPECT_TRUE(cap.Has("DB", "osm-db is released"));

  // 8 key bytes or fewer: plain mode.
  db = osm_db_create(nullptr);
  ASSERT_TRUE(_osm_db_open(db, dir_.file("plain.db").c_str(), nullptr, key, 17, 8));
  EXPECT_TRUE(cap.HasPart("opening with un-secure-db mode. key="));
  osm_db_release(db);

  // A path that cannot be opened leaves the store closed; it may be opened later.
  db = osm_db_create(nullptr);
  cap.Clear();
  EXPECT_FALSE(_osm_db_open(db, dir_.file("no/such/dir/x.db").c_str(), nullptr, nullptr, 0, 0));
  EXPECT_TRUE(cap.HasPart("cannot open database. path:"));
  EXPECT_EQ(Get(db, "k"), "<error>");
  EXPECT_TRUE(_osm_db_open(db, path_.c_str(), nullptr, key, 17, 9));
  osm_db_release(db);
}

TEST_F(DbTest, TemporaryDirectorySetting) {
  osm_db_t* db = osm_db_create(nullptr);
  ASSERT_NE(db, nullptr);
  std::string tmp = dir_.path();
  ASSERT_TRUE(_osm_db_open(db, path_.c_str(), tmp.c_str(), nullptr, 0, 0));
  osm_db_release(db);
  // The setting outlives the store that installed it.
  ASSERT_NE(sqlite3_temp_directory, nullptr);
  EXPECT_EQ(std::string(sqlite3_temp_directory), tmp);
}

TEST_F(DbTest, ArgumentFaults) {
  LogCapture cap;
  uint8_t out[16];
  const uint8_t v[1] = {1};
  EXPECT_EQ(osm_db_get(nullptr, Key("k"), out, sizeof(out)), 0);
  EXPECT_TRUE(HasAssert(cap, "osm_db_get", "Null Instance"));
  EXPECT_FALSE(osm_db_set(nullptr, Key("k"), v, 1));
  EXPECT_FALSE(osm_db_remove(nullptr, Key("k")));
  osm_db_t* db = Open(32);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(osm_db_get(db, osm_db_key_t{nullptr, 1}, out, sizeof(out)), 0);
  EXPECT_TRUE(HasAssert(cap, "osm_db_get", "Invalid key"));
  EXPECT_EQ(osm_db_get(db, Key(""), out, sizeof(out)), 0);
  EXPECT_FALSE(osm_db_set(db, Key("k"), nullptr, 1));
  EXPECT_TRUE(HasAssert(cap, "osm_db_set", "Invalid value"));
  EXPECT_FALSE(osm_db_set(db, Key("k"), v, 0));
  EXPECT_FALSE(osm_db_remove(db, osm_db_key_t{nullptr, 0}));
  EXPECT_TRUE(HasAssert(cap, "osm_db_remove", "Invalid key"));
  osm_db_release(db);
  osm_db_release(nullptr);
}

// Keys and values never reach the log, whatever the level.
TEST_F(DbTest, SecretsStayOutOfTheLog) {
  LogCapture cap(7);
  osm_db_t* db = Open(32);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(Set(db, "secret-key-name", "secret-value-text"));
  EXPECT_EQ(Get(db, "secret-key-name"), "secret-value-text");
  EXPECT_FALSE(Set(db, "secret-key-name", std::string(1600, 'x')));
  osm_db_release(db);
  EXPECT_FALSE(cap.Lines().empty());
  EXPECT_FALSE(cap.HasPart("secret-key-name"));
  EXPECT_FALSE(cap.HasPart("secret-value-text"));
  EXPECT_FALSE(cap.HasPart(Hex(KeyField(32)).substr(16, 16)));
}

TEST_F(DbTest, StoreInAZoneAndFromThreads) {
  osm_zone_t* zone = osm_zone_create("db-test-zone");
  ASSERT_NE(zone, nullptr);
  osm_db_t* db = osm_db_create(zone);
  ASSERT_NE(db, nullptr);
  field_ = KeyField(32);
  ASSERT_TRUE(_osm_db_open(db, path_.c_str(), nullptr, field_.data(), field_.size(), 32));
  ASSERT_TRUE(osm_db_set_info(db, "mrl-db", "1.0"));
  // The creator's zone reference goes; the store keeps the zone alive.
  osm_obj_release_default(zone);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([db, t, &failures] {
      for (int i = 0; i < 25; ++i) {
        // GCC 12 at -O2/-O3 reports a bogus -Wrestrict inside std::string for
        // "literal" + std::string&& (GCC bug 105329); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        if (!Set(db, key, key + "-value") || Get(db, key) != key + "-value") ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(osm_db_retain(db));
  osm_db_release(db);
  EXPECT_EQ(Get(db, "t3-24"), "t3-24-value");
  osm_db_release(db);
}

// A write while another connection reads: a read that ends within the busy
// time-out only delays the write; one that outlasts it makes the write fail,
// logged, with the row left as it was. A write never reports success for a
// row that is not in the file.
TEST_F(DbTest, WritesWaitForShortReadsAndFailAfterTheBusyTimeOut) {
  LogCapture cap;
  osm_db_t* db = Open(32);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(Set(db, "k", "old"));
  // Another connection to the file (as another process would hold one),
  // with a read transaction open.
  const auto connect = [&](sqlite3** conn) {
    return sqlite3_open_v2(path_.c_str(), conn, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  };
  sqlite3* reader = nullptr;
  ASSERT_TRUE(connect(&reader));
  const auto begin_read = [&] {
    return sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM KEY_VALUE_MAP;", nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  const auto end_read = [&] { return sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK; };

  // The reader outlasts the time-out: both an update and a new key fail.
  ASSERT_TRUE(begin_read());
  EXPECT_FALSE(Set(db, "k", "new"));
  EXPECT_FALSE(Set(db, "fresh", "value"));
  ASSERT_TRUE(end_read());
  EXPECT_TRUE(cap.HasPart("db-set failed. cannot execute query. err=database is locked"));
  EXPECT_EQ(Get(db, "k"), "old");
  EXPECT_EQ(Get(db, "fresh"), "<absent>");

  // The reader ends while the write waits: the write goes through. The
  // write has started waiting once a third connection can no longer take
  // the write lock (the store holds it, waiting for the reader to leave).
  ASSERT_TRUE(begin_read());
  std::atomic<int> stored{-1};
  std::thread writer([&] { stored = Set(db, "k", "new") ? 1 : 0; });
  sqlite3* probe = nullptr;
  ASSERT_TRUE(connect(&probe));
  for (;;) {
    int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_BUSY) break;
    ASSERT_EQ(rc, SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(probe, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(stored.load(), -1) << "the write cannot finish while the reader is there";
    std::this_thread::yield();
  }
  ASSERT_TRUE(end_read());
  writer.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(Get(db, "k"), stored.load() == 1 ? "new" : "old");
  sqlite3_close_v2(probe);
  sqlite3_close_v2(reader);
  osm_db_release(db);
}
