#include "runtime/osm_db.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>

#include "runtime/osm_crypto.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_random.h"
#include "runtime/osm_str.h"
#include "runtime/osm_thread_annotations.h"

#define DB_TAG "DB"

struct osm_db {
  osm_obj_t obj;
  bool opened;
  sqlite3* conn;
  osm_crypto_aes_ctr_t* cipher;  // null in plain mode
  char* info;                    // OSM_DB_INFO_SIZE bytes in the zone, null until loaded
  char tmp_dir[4096];
  osm_zone_t* zone;  // retained
};

namespace {

const char kKvTable[] = "KEY_VALUE_MAP";
const char kInfoTable[] = "DB_INFO";
const char kKeyColumn[] = "KEY";
const char kValueColumn[] = "VALUE";

constexpr size_t kIvSize = 16;
constexpr size_t kKeyTextSize = 1024;    // encoded key, with its terminator
constexpr size_t kValueTextSize = 2048;  // encoded value, with its terminator
constexpr size_t kInfoHalf = OSM_DB_INFO_SIZE / 2;
constexpr size_t kSaltSize = 8;
constexpr int kPbkdf1Iterations = 2;
// How long a statement waits for a lock that another connection holds (a
// reader of the same file, in this process or another) before it gives up:
// a short read delays a write instead of failing it.
constexpr int kBusyTimeoutMs = 300;

std::atomic<int> g_sqlite_initialised{0};

// A finalised-on-scope-exit prepared statement.
class Stmt {
 public:
  Stmt(sqlite3* conn, const char* sql) { rc_ = sqlite3_prepare_v2(conn, sql, -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return rc_ == SQLITE_OK && stmt_; }
  bool bind_text(int idx, const char* text) {
    return sqlite3_bind_text(stmt_, idx, text, -1, SQLITE_TRANSIENT) == SQLITE_OK;
  }
  int step() { return sqlite3_step(stmt_); }
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// SQLite keeps a pointer to the temporary directory; every text handed to it
// stays allocated, in place, for the life of the process (one copy per
// distinct text; a deque never moves its elements). The lock also
// serialises the writes of sqlite3_temp_directory.
void set_sqlite_temp_directory(const char* dir) {
  static osm::Mutex mu;
  static std::deque<std::string>* dirs OSM_PT_GUARDED_BY(mu) = new std::deque<std::string>();  // never freed on purpose
  osm::MutexLock lock(mu);
  for (const std::string& d : *dirs) {
    if (d == dir) {
      sqlite3_temp_directory = const_cast<char*>(d.c_str());
      return;
    }
  }
  dirs->emplace_back(dir);
  sqlite3_temp_directory = const_cast<char*>(dirs->back().c_str());
}

bool _osm_db_init() {
  int expected = 0;
  if (!g_sqlite_initialised.compare_exchange_strong(expected, 1)) {
    OSM_LOG(OSM_LOG_INFO, DB_TAG, "sqlite is already initialized");
    return true;
  }
  if (sqlite3_config(SQLITE_CONFIG_SERIALIZED) != SQLITE_OK)
    OSM_LOG(OSM_LOG_MAJ, DB_TAG, "cannot config serialization of sqlite");
  if (sqlite3_initialize() != SQLITE_OK) {
    g_sqlite_initialised.store(0);
    OSM_LOG(OSM_LOG_MAJ, DB_TAG, "cannot initialize sqlite");
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, DB_TAG, "sqlite is initialized");
  return true;
}

bool _create_table(sqlite3* conn, const char* table) {
  char sql[256];
  osm_snprintf(sql, sizeof(sql), "CREATE TABLE IF NOT EXISTS %s (%s TEXT PRIMARY KEY, %s TEXT)", table, kKeyColumn,
               kValueColumn);
  char* err = nullptr;
  if (sqlite3_exec(conn, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "create table(%s) failed. err=%s", table, err ? err : sqlite3_errmsg(conn));
    sqlite3_free(err);
    return false;
  }
  return true;
}

// True when `text` is base64 exactly as the encoder writes it: alphabet
// characters, "=" padding only at the end, a multiple of four characters.
bool canonical_base64(const char* text, size_t len) {
  if (len == 0 || len % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++pad;
    } else if (!alpha || pad > 0) {
      return false;
    }
  }
  return pad <= 2;
}

// Encodes a key into `text` (kKeyTextSize bytes): the same key always gives
// the same text. Keys longer than the text can carry are refused, never cut,
// so two keys never share a row.
bool _make_key_str(osm_db_t* db, const osm_db_key_t& key, char* text) {
  if (key.len > OSM_DB_MAX_KEY_LEN) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "cannot encrypt key. len=%d", int(key.len));
    return false;
  }
  uint8_t plain[OSM_DB_MAX_KEY_LEN];
  const uint8_t* bytes = key.data;
  if (db->cipher) {
    static const uint8_t kZeroIv[kIvSize] = {};
    if (osm_crypto_aes_ctr_do(db->cipher, kZeroIv, sizeof(kZeroIv), key.data, key.len, plain, sizeof(plain)) !=
        ssize_t(key.len)) {
      OSM_LOG(OSM_LOG_CRIT, DB_TAG, "cannot encrypt key. len=%d", int(key.len));
      return false;
    }
    bytes = plain;
  }
  bool ok = osm_crypto_base64_encode(bytes, int(key.len), text, kKeyTextSize) > 0;
  explicit_bzero(plain, sizeof(plain));
  return ok;
}

// Encodes a value into `text` (kValueTextSize bytes).
bool make_value_str(osm_db_t* db, const uint8_t* value, size_t len, char* text) {
  const size_t limit = db->cipher ? OSM_DB_MAX_VALUE_SECURE : OSM_DB_MAX_VALUE_PLAIN;
  if (len > limit) return false;
  if (!db->cipher) return osm_crypto_base64_encode(value, int(len), text, kValueTextSize) > 0;
  uint8_t area[kIvSize + OSM_DB_MAX_VALUE_SECURE];
  osm_random_buf(area, kIvSize);
  bool ok = osm_crypto_aes_ctr_do(db->cipher, area, kIvSize, value, len, area + kIvSize, sizeof(area) - kIvSize) ==
                ssize_t(len) &&
            osm_crypto_base64_encode(area, int(kIvSize + len), text, kValueTextSize) > 0;
  explicit_bzero(area, sizeof(area));
  return ok;
}

// Decodes a stored value into `out`; the value length or -1.
ssize_t _decrypt_buffer(osm_db_t* db, const char* text, size_t text_len, uint8_t* out, size_t out_size) {
  uint8_t area[kValueTextSize];
  ssize_t n = -1;
  if (canonical_base64(text, text_len) && text_len < kValueTextSize)
    n = osm_crypto_base64_decode(text, int(text_len), area, sizeof(area));
  if (n <= 0 || (db->cipher && size_t(n) <= kIvSize)) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "base64 decode fail while decryption");
    return -1;
  }
  ssize_t ret;
  if (db->cipher) {
    ret = osm_crypto_aes_ctr_do(db->cipher, area, kIvSize, area + kIvSize, size_t(n) - kIvSize, out, out_size);
  } else if (size_t(n) > out_size) {
    ret = -1;  // a value cut to the caller's area would pass for the whole one
  } else {
    memcpy(out, area, size_t(n));
    ret = n;
  }
  explicit_bzero(area, sizeof(area));
  return ret;
}

// Reads the VALUE of `key_text` in `table`: 1 with the text copied to
// `value`, 0 when there is no row, -1 on failure.
int select_value(osm_db_t* db, const char* table, const char* key_text, std::string* value) {
  char sql[128];
  osm_snprintf(sql, sizeof(sql), "SELECT %s FROM %s WHERE %s = ?1", kValueColumn, table, kKeyColumn);
  Stmt stmt(db->conn, sql);
  if (!stmt.ok() || !stmt.bind_text(1, key_text)) return -1;
  int rc = stmt.step();
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return -1;
  const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
  int bytes = sqlite3_column_bytes(stmt.get(), 0);
  value->assign(text ? reinterpret_cast<const char*>(text) : "", text ? size_t(bytes) : 0);
  return 1;
}

ssize_t _get_value(osm_db_t* db, const char* key_text, uint8_t* out, size_t out_size) {
  std::string value;
  int found = select_value(db, kKvTable, key_text, &value);
  if (found < 0) {
    OSM_LOG(OSM_LOG_INFO, DB_TAG, "db-get failed. cannot execute query. err=%s", sqlite3_errmsg(db->conn));
    return -1;
  }
  if (found == 0) return 0;
  ssize_t n = _decrypt_buffer(db, value.data(), value.size(), out, out_size);
  explicit_bzero(value.data(), value.size());
  return n;
}

// One statement: insert, or replace the VALUE of an existing KEY. True only
// when a row was written and committed: the statement runs in its own
// transaction, which commits on the step that returns SQLITE_DONE; a commit
// that fails there (SQLITE_BUSY once the busy time-out has passed) rolls the
// row back and is reported.
bool _set_key_value(osm_db_t* db, const char* table, const char* key_text, const char* value_text,
                    std::string* err) {
  char sql[256];
  osm_snprintf(sql, sizeof(sql),
               "INSERT INTO %s (%s, %s) VALUES (?1, ?2) ON CONFLICT(%s) DO UPDATE SET %s = excluded.%s RETURNING 1",
               table, kKeyColumn, kValueColumn, kKeyColumn, kValueColumn, kValueColumn);
  Stmt stmt(db->conn, sql);
  if (!stmt.ok() || !stmt.bind_text(1, key_text) || !stmt.bind_text(2, value_text)) {
    *err = sqlite3_errmsg(db->conn);
    return false;
  }
  int rc = stmt.step();
  if (rc != SQLITE_ROW) {
    *err = rc == SQLITE_DONE ? "no row written" : sqlite3_errmsg(db->conn);
    return false;
  }
  do {
    rc = stmt.step();
  } while (rc == SQLITE_ROW);
  if (rc != SQLITE_DONE) {
    *err = sqlite3_errmsg(db->conn);
    return false;
  }
  return true;
}

bool _remove_value(osm_db_t* db, const char* key_text) {
  char sql[128];
  osm_snprintf(sql, sizeof(sql), "DELETE FROM %s WHERE %s = ?1", kKvTable, kKeyColumn);
  Stmt stmt(db->conn, sql);
  if (!stmt.ok() || !stmt.bind_text(1, key_text) || stmt.step() != SQLITE_DONE) {
    OSM_LOG(OSM_LOG_INFO, DB_TAG, "db-remove failed. err=%s", sqlite3_errmsg(db->conn));
    return false;
  }
  return true;
}

bool drop_table(osm_db_t* db, const char* table, const char* fail_fmt) {
  char sql[64];
  osm_snprintf(sql, sizeof(sql), "DROP TABLE %s", table);
  char* err = nullptr;
  if (sqlite3_exec(db->conn, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, fail_fmt, err ? err : sqlite3_errmsg(db->conn));
    sqlite3_free(err);
    return false;
  }
  return true;
}

void _osm_db_close_imple(osm_db_t* db) {
  if (!db->opened) {
    OSM_LOG(OSM_LOG_INFO, DB_TAG, "db[%s] is already closed", db->obj.label);
    return;
  }
  sqlite3_close_v2(db->conn);
  db->conn = nullptr;
  OSM_LOG(OSM_LOG_INFO, DB_TAG, "osm-db is closed (info=\"%s-%s\")", db->info ? db->info : "(null)",
          db->info ? db->info + kInfoHalf : "(null)");
  osm_mem_release(db->info);
  db->info = nullptr;
  osm_crypto_aes_ctr_release(db->cipher);
  db->cipher = nullptr;
  db->opened = false;
}

void _osm_db_release_imple(void* arg) {
  osm_db_t* db = static_cast<osm_db_t*>(arg);
  _osm_db_close_imple(db);
  osm_zone_t* zone = db->zone;
  osm_mem_release(db);
  if (zone) osm_obj_release_default(zone);
  OSM_LOG(OSM_LOG_INFO, DB_TAG, "osm-db is released");
}

}  // namespace

bool _osm_db_open(osm_db_t* db, const char* path, const char* tmp_dir, const uint8_t* key, size_t key_size,
                  size_t key_len) {
  if (!db || !path) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  if (db->opened) {
    OSM_LOG(OSM_LOG_INFO, DB_TAG, "db[%s] is already opened.", db->obj.label);
    return true;
  }
  const bool secure = key && key_len > kSaltSize;
  if (secure && (key_size < key_len || key_size - key_len < kSaltSize)) {
    // The passphrase starts 8 bytes into the buffer and runs key_len bytes.
    OSM_LOG_ASSERT("key buffer too short(size=%zu, key_len=%zu)", key_size, key_len);
    return false;
  }
  if (tmp_dir) {
    osm_strlcpy(db->tmp_dir, sizeof(db->tmp_dir), tmp_dir);
    set_sqlite_temp_directory(db->tmp_dir);
  }
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(path, &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "cannot open database. path:%s err:%s", path,
            conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc));
    sqlite3_close_v2(conn);
    return false;
  }
  sqlite3_busy_timeout(conn, kBusyTimeoutMs);
  if (!_create_table(conn, kKvTable)) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "cannot create key-value table.");
    sqlite3_close_v2(conn);
    return false;
  }
  if (secure) {
    OSM_LOG(OSM_LOG_INFO, DB_TAG, "opening with secure-db mode");
    db->cipher = osm_crypto_aes_ctr_pkcs5_create(key + kSaltSize, key_len, key, kSaltSize, kPbkdf1Iterations);
    if (!db->cipher) {
      OSM_LOG(OSM_LOG_CRIT, DB_TAG, "secure-db opening failed.");
      sqlite3_close_v2(conn);
      return false;
    }
  } else {
    OSM_LOG(OSM_LOG_INFO, DB_TAG, "opening with un-secure-db mode. key=%p  key_len=%zu",
            static_cast<const void*>(key), key_len);
  }
  db->conn = conn;
  db->opened = true;
  OSM_LOG(OSM_LOG_INFO, DB_TAG, "osm-db open success (path=\"%s\")", path);
  return true;
}

osm_db_t* osm_db_create(osm_zone_t* zone) {
  if (!g_sqlite_initialised.load()) _osm_db_init();
  if (!g_sqlite_initialised.load()) {
    OSM_LOG(OSM_LOG_MAJ, DB_TAG, "cannot create db, sqlite is not initialized");
    return nullptr;
  }
  if (zone && !osm_obj_retain_default(zone)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  osm_db_t* db = static_cast<osm_db_t*>(osm_mem_calloc(zone, alignof(osm_db_t), 1, sizeof(osm_db_t)));
  if (!db) {
    OSM_LOG_ASSERT("Mem allocation failure");
    if (zone) osm_obj_release_default(zone);
    return nullptr;
  }
  char label[32];
  osm_snprintf(label, sizeof(label), "db-%p", static_cast<void*>(db));
  osm_obj_init(db, label, _osm_db_release_imple, db);
  db->zone = zone;
  OSM_LOG(OSM_LOG_INFO, DB_TAG, "Create Completed(%s:%p) zone(%s)", db->obj.label, static_cast<void*>(db),
          osm_zone_get_label(zone));
  return db;
}

ssize_t osm_db_get(osm_db_t* db, osm_db_key_t key, uint8_t* out, size_t out_size) {
  if (!db) {
    OSM_LOG_ASSERT("Null Instance");
    return 0;
  }
  if (!key.data || key.len == 0) {
    OSM_LOG_ASSERT("Invalid key");
    return 0;
  }
  if (!out && out_size > 0) {
    OSM_LOG_ASSERT_EMPTY();
    return 0;
  }
  if (!db->opened) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  if (!osm_db_get_info(db)) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "db-get failed. db has no info table yet.");
    return -1;
  }
  char key_text[kKeyTextSize];
  if (!_make_key_str(db, key, key_text)) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "db-get failed. cannot generate key-str");
    return -1;
  }
  return _get_value(db, key_text, out, out_size);
}

const char* osm_db_get_info(osm_db_t* db) {
  if (!db) {
    OSM_LOG_ASSERT("Null Instance");
    return nullptr;
  }
  if (db->info) return db->info;
  if (!db->opened) return nullptr;
  char* info = static_cast<char*>(osm_mem_calloc(db->zone, 8, 1, OSM_DB_INFO_SIZE));
  if (!info) {
    OSM_LOG_ASSERT("Mem allocation failure");
    return nullptr;
  }
  std::string label, version;
  bool has_label = select_value(db, kInfoTable, "LABEL", &label) == 1;
  bool has_version = select_value(db, kInfoTable, "VERSION", &version) == 1;
  if (!has_label) OSM_LOG(OSM_LOG_INFO, DB_TAG, "db info - no label is stored");
  if (!has_version) OSM_LOG(OSM_LOG_INFO, DB_TAG, "db info - no version is stored");
  if (!has_label && !has_version) {
    osm_mem_release(info);
    return nullptr;
  }
  if (has_label) osm_strlcpy(info, kInfoHalf, label.c_str());
  if (has_version) osm_strlcpy(info + kInfoHalf, kInfoHalf, version.c_str());
  db->info = info;
  return info;
}

void osm_db_release(osm_db_t* db) { osm_obj_release(db, "dflt-user", "--", __LINE__); }

bool osm_db_remove(osm_db_t* db, osm_db_key_t key) {
  if (!db) {
    OSM_LOG_ASSERT("Null Instance");
    return false;
  }
  if (!key.data || key.len == 0) {
    OSM_LOG_ASSERT("Invalid key");
    return false;
  }
  if (!db->opened) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  if (!osm_db_get_info(db)) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "db-remove failed. db has no info table yet.");
    return false;
  }
  char key_text[kKeyTextSize];
  if (!_make_key_str(db, key, key_text)) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "db-remove failed. cannot generate key-str");
    return false;
  }
  return _remove_value(db, key_text);
}

void osm_db_reset(osm_db_t* db, bool also_info) {
  if (!db) {
    OSM_LOG_ASSERT("Null Instance");
    return;
  }
  if (!db->opened) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  if (drop_table(db, kKvTable, "key-value table reset failed. err=%s")) _create_table(db->conn, kKvTable);
  if (also_info) drop_table(db, kInfoTable, "db-info table reset failed. err=%s");
}

bool osm_db_retain(osm_db_t* db) { return osm_obj_retain(db, "dflt-user", "--", __LINE__); }

bool osm_db_set(osm_db_t* db, osm_db_key_t key, const uint8_t* value, size_t value_len) {
  if (!db) {
    OSM_LOG_ASSERT("Null Instance");
    return false;
  }
  if (!key.data || key.len == 0) {
    OSM_LOG_ASSERT("Invalid key");
    return false;
  }
  if (!value || value_len == 0) {
    OSM_LOG_ASSERT("Invalid value");
    return false;
  }
  if (!db->opened) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  if (!osm_db_get_info(db)) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "db-set failed. db has no info table yet.");
    return false;
  }
  char key_text[kKeyTextSize];
  if (!_make_key_str(db, key, key_text)) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "db-set failed. cannot process key.");
    return false;
  }
  char value_text[kValueTextSize];
  if (!make_value_str(db, value, value_len, value_text)) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "db-set failed. cannot process value.");
    return false;
  }
  std::string err;
  bool ok = _set_key_value(db, kKvTable, key_text, value_text, &err);
  if (!ok) OSM_LOG(OSM_LOG_CRIT, DB_TAG, "db-set failed. cannot execute query. err=%s", err.c_str());
  return ok;
}

bool osm_db_set_info(osm_db_t* db, const char* label, const char* version) {
  if (!db) {
    OSM_LOG_ASSERT("Null Instance");
    return false;
  }
  if (!label && !version) {
    OSM_LOG_ASSERT("label and version must not be null");
    return false;
  }
  if (!db->opened) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  if (!_create_table(db->conn, kInfoTable)) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "cannot create db-info table.");
    return false;
  }
  char cut_label[kInfoHalf], cut_version[kInfoHalf];
  if (label) osm_strlcpy(cut_label, sizeof(cut_label), label);
  if (version) osm_strlcpy(cut_version, sizeof(cut_version), version);
  std::string err;
  if ((label && !_set_key_value(db, kInfoTable, "LABEL", cut_label, &err)) ||
      (version && !_set_key_value(db, kInfoTable, "VERSION", cut_version, &err))) {
    OSM_LOG(OSM_LOG_CRIT, DB_TAG, "db-set failed. cannot execute query. err=%s", err.c_str());
    return false;
  }
  if (!db->info) {
    db->info = static_cast<char*>(osm_mem_calloc(db->zone, 8, 1, OSM_DB_INFO_SIZE));
    if (!db->info) {
      OSM_LOG_ASSERT("Mem allocation failure");
      return false;
    }
    // The half not given keeps what the file holds.
    std::string stored;
    if (!label && select_value(db, kInfoTable, "LABEL", &stored) == 1) osm_strlcpy(db->info, kInfoHalf, stored.c_str());
    if (!version && select_value(db, kInfoTable, "VERSION", &stored) == 1)
      osm_strlcpy(db->info + kInfoHalf, kInfoHalf, stored.c_str());
  }
  if (label) osm_strlcpy(db->info, kInfoHalf, cut_label);
  if (version) osm_strlcpy(db->info + kInfoHalf, kInfoHalf, cut_version);
  return true;
}
