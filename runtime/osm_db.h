// The encrypted key-value store: a persistent map from byte-string keys to
// byte-string values in one SQLite file, with optional AES-128-CTR
// encryption under a key that the application supplies, and a small
// information table (label and version) by which the owner recognises a
// database of its own layout.
//
// File format: tables "KEY_VALUE_MAP" and "DB_INFO", each (KEY TEXT PRIMARY
// KEY, VALUE TEXT). Secure mode stores base64(AES-CTR(key, IV = 0)) as KEY
// (the same key always gives the same text) and base64(IV | AES-CTR(value,
// IV)) with a fresh random IV as VALUE; plain mode stores base64 of the bytes.
// DB_INFO holds "LABEL" and "VERSION" as plain text.
//
// Limits: keys up to 765 bytes; values up to 1517 bytes (secure) or 1533
// (plain). The store has no lock of its own: SQLite runs serialized with a
// full-mutex connection. The owner opens the store and writes its
// information before sharing it between threads. Keys and values never reach
// the log.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "runtime/osm_mem.h"

typedef struct osm_db osm_db_t;

// A key: byte pointer and length.
typedef struct osm_db_key {
  const uint8_t* data;
  size_t len;
} osm_db_key_t;

#define OSM_DB_INFO_SIZE 256      // label (127 characters) at 0, version at 128
#define OSM_DB_MAX_KEY_LEN 765
#define OSM_DB_MAX_VALUE_SECURE 1517
#define OSM_DB_MAX_VALUE_PLAIN 1533

// New closed store in `zone` (may be null), labelled "db-%p"; null on failure.
osm_db_t* osm_db_create(osm_zone_t* zone);

// Opens (creating if needed) the database at `path`. `tmp_dir` (may be null)
// becomes SQLite's process-wide temporary-file directory. With `key` given
// and key_len above 8 the store runs in secure mode: the AES key is derived
// (PBKDF1-SHA-1, 2 iterations) with salt = key[0..8) and passphrase =
// key[8..8 + key_len), so `key_size` (the bytes readable at `key`) must be at
// least key_len + 8; a shorter buffer is refused. Otherwise plain mode. A
// store opened with a key never falls back to plain mode. True when open.
bool _osm_db_open(osm_db_t* db, const char* path, const char* tmp_dir, const uint8_t* key, size_t key_size,
                  size_t key_len);

// The information buffer (label, then version at offset 128), loaded from
// the file on first use; null when neither is stored.
const char* osm_db_get_info(osm_db_t* db);
// Writes the given label and/or version (at least one), each cut to 127 characters.
bool osm_db_set_info(osm_db_t* db, const char* label, const char* version);

// Value length; 0 when the key is absent (or on an argument fault); -1 on
// failure, including a value that does not fit `out` or a stored value that
// is not one this store wrote.
ssize_t osm_db_get(osm_db_t* db, osm_db_key_t key, uint8_t* out, size_t out_size);
// Stores the value under the key (replacing an earlier one); false when
// nothing was stored.
bool osm_db_set(osm_db_t* db, osm_db_key_t key, const uint8_t* value, size_t value_len);
// Removes the key; removing an absent key succeeds.
bool osm_db_remove(osm_db_t* db, osm_db_key_t key);
// Empties the key-value table; with `also_info`, drops the information table
// too (osm_db_set_info creates it again). The loaded information stays.
void osm_db_reset(osm_db_t* db, bool also_info);

bool osm_db_retain(osm_db_t* db);
// The last release closes the store and frees it; null is ignored.
void osm_db_release(osm_db_t* db);
